// Bytecode chunks: the input stream, the reader (vm_undump), the protected
// load and the writer (vm_dump).
//
// The reader trusts nothing in the chunk: every count is checked, arrays grow
// with the data that actually arrives (so a huge count in a short chunk ends
// with 1198, not with a huge allocation), nesting is limited, and every
// prototype is verified before it is used. The prototype under construction
// is always reachable from the stack or from its parent, and each of its
// arrays holds exactly as many initialised entries as its count field says.
#include "engine/opcodes.h"
#include "engine/stack_index.h"
#include "engine/vm_internal.h"
#include "platform/amigaos4/os_byte_order.h"

#include <bit>
#include <cstring>

namespace {

constexpr char kSignature[4] = {'\x1B', 'K', 'V', 'B'};
constexpr uint8_t kSizes[8] = {4, 4, 4, 6, 8, 9, 9, 8};
constexpr double kTestNumber = 31415926.535897933;
constexpr int32_t kTestInteger = 31415926;
constexpr int32_t kFirstChunk = 64;       // first array size while reading
constexpr size_t kStringPiece = 1u << 20; // string bytes read per step

enum : uint8_t { CONST_NIL = 0, CONST_NUMBER = 3, CONST_STRING = 4 };

// ---- Reading -----------------------------------------------------------------------------

struct Reader {
    kvState* L;
    kvStream* z;
    kvLoadBuffer* buff;
    bool little_endian; // the chunk's byte order (its header says which)
    int depth;
};

// A 32-bit word of the chunk, in the chunk's byte order.
uint32_t chunk_word(const Reader* r, const uint8_t* p) {
    return r->little_endian ? os_load_le32(p) : os_load_be32(p);
}

void read_block(Reader* r, void* dst, size_t n) {
    if (vm_stream_read(r->z, dst, n) != 0) vm_raise_error(r->L, KV_ERR_UNEXPECTED_END_OF_FILE);
}

uint8_t read_byte(Reader* r) {
    uint8_t b;
    read_block(r, &b, 1);
    return b;
}

int32_t read_int(Reader* r) {
    uint8_t b[4];
    read_block(r, b, sizeof b);
    return int32_t(chunk_word(r, b));
}

// An integer field that must not be negative.
int32_t read_count(Reader* r) {
    int32_t v = read_int(r);
    if (v < 0) vm_raise_error(r->L, KV_ERR_CHUNK_BAD_INTEGER);
    return v;
}

double read_number(Reader* r) {
    uint8_t b[8];
    read_block(r, b, sizeof b);
    const uint64_t bits = r->little_endian ? os_load_le64(b) : os_load_be64(b);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A string: its length counts the terminating zero; 0 stands for none. The
// buffer grows with the bytes that arrive.
kvString* read_string(Reader* r) {
    const uint32_t len = uint32_t(read_int(r));
    if (len == 0) return nullptr;
    size_t total = len, have = 0;
    while (have < total) {
        size_t piece = total - have < kStringPiece ? total - have : kStringPiece;
        char* area = vm_buffer_reserve(r->L, r->buff, have + piece);
        read_block(r, area + have, piece);
        have += piece;
    }
    return vm_str_intern(r->L, r->buff->buffer, total - 1);
}

// Makes room for entry `index` of an array that will hold `count` entries;
// the array grows geometrically up to count and new entries get `init`.
template <typename T>
void grow_for(kvState* L, T** array, int32_t* size, int32_t index, int32_t count, T init) {
    if (index < *size) return;
    int64_t want = *size == 0 ? kFirstChunk : int64_t(*size) * 2;
    if (want > count) want = count;
    T* grown =
        static_cast<T*>(vm_realloc_vector(L, *array, size_t(*size), size_t(want), sizeof(T)));
    for (int64_t i = *size; i < want; i++)
        grown[i] = init;
    *array = grown;
    *size = int32_t(want);
}

// Reads count words (instructions or line numbers) into an array that
// grows with the data.
template <typename T>
void read_words(Reader* r, T** array, int32_t* size, int32_t count) {
    static_assert(sizeof(T) == 4, "instructions and line numbers are 32-bit words");
    for (int32_t i = 0; i < count;) {
        grow_for<T>(r->L, array, size, i, count, T(0));
        int32_t n = *size - i;
        read_block(r, *array + i, size_t(n) * sizeof(T));
        for (int32_t j = i; j < i + n; j++)
            (*array)[j] = T(chunk_word(r, reinterpret_cast<const uint8_t*>(*array + j)));
        i += n;
    }
}

void read_function(Reader* r, kvProto* f, kvString* parent_source);

void read_constants(Reader* r, kvProto* f) {
    kvValue nil;
    kv_setnil(&nil);
    int32_t n = read_count(r);
    for (int32_t i = 0; i < n; i++) {
        grow_for(r->L, &f->k, &f->sizek, i, n, nil);
        uint8_t type = read_byte(r);
        switch (type) {
        case CONST_NIL: break;
        case CONST_NUMBER: kv_setnumber(&f->k[i], read_number(r)); break;
        case CONST_STRING: {
            kvString* s = read_string(r);
            if (!s)
                vm_raise_error(r->L,
                               KV_ERR_CHUNK_BAD_CONSTANT); // a string constant needs its string
            kv_setstring(&f->k[i], s);
            break;
        }
        default: vm_raise_error(r->L, KV_ERR_CHUNK_BAD_CONSTANT);
        }
    }
}

void read_function(Reader* r, kvProto* f, kvString* parent_source) {
    kvState* L = r->L;
    if (++r->depth > KV_MAX_FUNCTION_NESTING) vm_raise_error(L, KV_ERR_BAD_BYTECODE);
    kvString* source = read_string(r);
    f->source = source ? source : parent_source;
    f->lineDefined = read_count(r);
    f->nups = read_byte(r);
    f->numparams = read_byte(r);
    f->is_vararg = read_byte(r);
    f->maxstacksize = read_byte(r);

    int32_t n = read_count(r);
    read_words(r, &f->lineinfo, &f->sizelineinfo, n);

    n = read_count(r);
    for (int32_t i = 0; i < n; i++) {
        grow_for(L, &f->locvars, &f->sizelocvars, i, n, kvLocalVar{nullptr, 0, 0});
        f->locvars[i].varname = read_string(r);
        f->locvars[i].startpc = read_count(r);
        f->locvars[i].endpc = read_count(r);
    }

    n = read_count(r);
    if (n != 0 && n != f->nups) vm_raise_error(L, KV_ERR_CHUNK_BAD_UPVALUES);
    for (int32_t i = 0; i < n; i++) {
        grow_for<kvString*>(L, &f->upvalues, &f->sizeupvalues, i, n, nullptr);
        f->upvalues[i] = read_string(r);
    }

    read_constants(r, f);

    n = read_count(r);
    for (int32_t i = 0; i < n; i++) {
        grow_for<kvProto*>(L, &f->p, &f->sizep, i, n, nullptr);
        kvProto* child = vm_new_proto(L);
        f->p[i] = child; // reachable from its parent before anything else is allocated
        read_function(r, child, f->source);
    }

    n = read_count(r);
    read_words(r, &f->code, &f->sizecode, n);

    if (!vm_check_code(f)) vm_raise_error(L, KV_ERR_BAD_BYTECODE);
    r->depth--;
}

void read_header(Reader* r) {
    for (char expected : kSignature)
        if (char(read_byte(r)) != expected) vm_raise_error(r->L, KV_ERR_CHUNK_SIGNATURE);
    r->little_endian = read_byte(r) != 0;
    for (uint8_t expected : kSizes)
        if (read_byte(r) != expected) vm_raise_error(r->L, KV_ERR_CHUNK_TYPE_SIZES);
    double x = read_number(r);
    // Range-checked before the conversion (NaN fails the comparisons).
    if (!(x > -2147483649.0 && x < 2147483648.0) || int32_t(x) != kTestInteger)
        vm_raise_error(r->L, KV_ERR_CHUNK_NUMBER_FORMAT);
}

// ---- Protected load --------------------------------------------------------------------------

struct LoadJob {
    kvStream* z;
    kvLoadBuffer buff;
};

// Wraps the loaded main prototype in a closure with the state's globals. A
// prototype that declares upvalues (a saved function can) gets closed
// upvalues of its own holding nil, so its code never reaches outside the
// closure.
void load_body(kvState* L, void* data) {
    LoadJob* job = static_cast<LoadJob*>(data);
    vm_gc_check(L);
    kvProto* p = vm_undump(L, job->z, &job->buff);
    vm_check_stack_room(L, 1);
    kvScriptClosure* c = vm_new_script_closure(L, p->nups, &L->gt);
    c->p = p;
    kv_setclosure(L->top, c);
    vm_incr_top(L);
    for (int i = 0; i < p->nups; i++) {
        kvUpvalue* uv = static_cast<kvUpvalue*>(vm_realloc(L, nullptr, 0, sizeof(kvUpvalue)));
        kv_setnil(&uv->value);
        uv->v = &uv->value;
        uv->marked = 0;
        vm_gc_link(L, uv, KV_TUPVAL);
        kv_sclosure_upvals(c)[i] = uv;
    }
}

// ---- Writing
// -------------------------------------------------------------------------------------

struct Writer {
    kvState* L;
    kvChunkWriter write;
    void* data;
    int depth;
};

void put(Writer* w, const void* p, size_t n) {
    if (n) w->write(w->L, p, n, w->data);
}
void put_byte(Writer* w, uint8_t b) {
    put(w, &b, 1);
}
void put_int(Writer* w, int32_t v) {
    put(w, &v, sizeof v);
}
void put_number(Writer* w, double v) {
    put(w, &v, sizeof v);
}

void put_string(Writer* w, const kvString* s) {
    if (!s) {
        put_int(w, 0);
        return;
    }
    uint32_t len = s->len + 1; // the terminating zero is part of it
    put(w, &len, sizeof len);
    put(w, kv_str_data(s), len);
}

int put_function(Writer* w, const kvProto* f, const kvString* parent_source) {
    if (++w->depth > KV_MAX_FUNCTION_NESTING) return KV_ERR_BAD_BYTECODE;
    put_string(w, f->source == parent_source ? nullptr : f->source);
    put_int(w, f->lineDefined);
    put_byte(w, f->nups);
    put_byte(w, f->numparams);
    put_byte(w, f->is_vararg);
    put_byte(w, f->maxstacksize);
    put_int(w, f->sizelineinfo);
    put(w, f->lineinfo, size_t(f->sizelineinfo) * sizeof(int32_t));
    put_int(w, f->sizelocvars);
    for (int32_t i = 0; i < f->sizelocvars; i++) {
        put_string(w, f->locvars[i].varname);
        put_int(w, f->locvars[i].startpc);
        put_int(w, f->locvars[i].endpc);
    }
    put_int(w, f->sizeupvalues);
    for (int32_t i = 0; i < f->sizeupvalues; i++)
        put_string(w, f->upvalues[i]);
    put_int(w, f->sizek);
    for (int32_t i = 0; i < f->sizek; i++) {
        const kvValue* k = &f->k[i];
        put_byte(w, uint8_t(k->tt));
        if (k->tt == KV_TNUMBER) put_number(w, k->value.n);
        if (k->tt == KV_TSTRING) put_string(w, kv_tsvalue(k));
    }
    put_int(w, f->sizep);
    for (int32_t i = 0; i < f->sizep; i++)
        if (int rc = put_function(w, f->p[i], f->source)) return rc;
    put_int(w, f->sizecode);
    put(w, f->code, size_t(f->sizecode) * sizeof(uint32_t));
    w->depth--;
    return 0;
}

} // namespace

// ---- Streams ---------------------------------------------------------------------------------

void vm_stream_init(kvStream* z, kvChunkReader reader, void* data, const char* name) {
    z->n = 0;
    z->p = nullptr;
    z->reader = reader;
    z->data = data;
    z->name = name;
}

int vm_stream_fill(kvStream* z) {
    size_t size = 0;
    const char* block = z->reader(nullptr, z->data, &size);
    if (!block || size == 0) return -1;
    z->n = size - 1;
    z->p = block;
    return static_cast<unsigned char>(*z->p++);
}

int vm_stream_peek(kvStream* z) {
    if (z->n == 0) {
        if (vm_stream_fill(z) == -1) return -1;
        z->n++; // give the byte back
        z->p--;
    }
    return static_cast<unsigned char>(*z->p);
}

size_t vm_stream_read(kvStream* z, void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    while (n) {
        if (vm_stream_peek(z) == -1) return n;
        size_t m = n <= z->n ? n : z->n;
        memcpy(out, z->p, m);
        z->n -= m;
        z->p += m;
        out += m;
        n -= m;
    }
    return 0;
}

char* vm_buffer_reserve(kvState* L, kvLoadBuffer* buff, size_t n) {
    if (n > buff->size) {
        if (n < 32) n = 32;
        buff->buffer = static_cast<char*>(vm_realloc(L, buff->buffer, buff->size, n));
        buff->size = n;
    }
    return buff->buffer;
}

// ---- Reader
// --------------------------------------------------------------------------------------

int vm_byte_order() {
    return std::endian::native == std::endian::big ? 0 : 1;
}

kvProto* vm_undump(kvState* L, kvStream* z, kvLoadBuffer* buff) {
    Reader r{L, z, buff, false, 0};
    read_header(&r);
    // The main prototype stays on the stack while it is read.
    vm_check_stack_room(L, 1);
    kvProto* f = vm_new_proto(L);
    kv_setgc(L->top, KV_TPROTO, f);
    vm_incr_top(L);
    read_function(&r, f, nullptr);
    L->top--;
    return f;
}

int vm_protected_load(kvState* L, kvStream* z, int bin) {
    (void)bin; // every chunk is read as bytecode
    LoadJob job{z, {nullptr, 0}};
    ptrdiff_t old_top = vm_save_stack(L, L->top);
    int status = vm_run_protected(L, load_body, &job);
    vm_realloc(L, job.buff.buffer, job.buff.size, 0);
    if (status != 0) L->top = vm_restore_stack(L, old_top);
    return status;
}

// ---- Writer
// ---------------------------------------------------------------------------------------

int vm_dump_proto(kvState* L, const kvProto* f, kvChunkWriter writer, void* data) {
    Writer w{L, writer, data, 0};
    put(&w, kSignature, sizeof kSignature);
    put_byte(&w, uint8_t(vm_byte_order()));
    put(&w, kSizes, sizeof kSizes);
    put_number(&w, kTestNumber);
    return put_function(&w, f, nullptr);
}

int vm_dump(kvState* L, int index, kvChunkWriter writer, void* data) {
    const kvValue* o = vm_index_slot(L, index);
    if (!o || o->tt != KV_TFUNCTION || kv_clvalue(o)->isnative) return KV_ERR_NOT_A_USER_FUNCTION;
    return vm_dump_proto(L, static_cast<kvScriptClosure*>(kv_clvalue(o))->p, writer, data);
}
