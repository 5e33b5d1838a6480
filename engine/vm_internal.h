// Records and internal routines of the script engine. Only engine units,
// the bytecode assembler and engine tests include this header; command
// libraries use engine/vm.h.
//
// Two rules hold everywhere below:
// - The value stack and the call-record array move when they grow. A pointer
//   into either is valid only until the next operation that may grow them
//   (a call, a push, a tag method). Code that must survive such an operation
//   keeps an offset (vm_save_stack / vm_restore_stack, vm_ci_index) instead.
// - Errors are numeric codes thrown as a C++ exception (kvThrow) by vm_throw;
//   vm_run_protected catches them. Nothing else may catch kvThrow.
#pragma once

#include "engine/vm.h"
#include "runtime/error_codes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct kvGCObject;
struct kvString;
struct kvTable;
struct kvProto;
struct kvUpvalue;
struct kvClosureHeader;
struct kvUserdata;
struct kvGlobalState;

// Collectable kinds that scripts never see as values.
enum : int {
    KV_TPROTO = 9,
    KV_TUPVAL = 10,
    // Tag of a key whose entry was removed from a weak table: equals no key.
    KV_TDEADKEY = -1,
};

// ---- Values ----------------------------------------------------------------

// A tagged value: 16 bytes, a type tag and an 8-byte payload.
struct kvValue {
    int32_t tt;
    union {
        double n;
        void* p;     // light userdata
        int32_t b;   // boolean
        kvGCObject* gc;
    } value;
};
static_assert(sizeof(kvValue) == 16, "a value is 16 bytes");

// The shared constant nil value: getters return its address for an absent key.
extern const kvValue kv_nil_object;

// Common head of every collectable object. The declared default constructor
// lets the records below begin their own fields in the head's tail padding,
// as their layouts expect (a string header is 24 bytes, not 32), so every
// object costs the collector only the bytes it needs.
struct kvGCObject {
    kvGCObject() = default;
    kvGCObject* next;  // link in the list that owns the object
    uint8_t kind;      // KV_TSTRING ... KV_TUPVAL
    uint8_t marked;    // collector bits, below
};

// Collector bits.
enum : uint8_t {
    KV_GC_REACHED = 1 << 0,
    KV_GC_FINALIZE_OR_WEAKKEY = 1 << 1,  // userdata: finaliser pending; table: weak keys
    KV_GC_WEAKVALUE = 1 << 2,
    KV_GC_FIXED = 1 << 4,
};

// One interned string. The bytes follow the record (kv_str_data), with a
// terminating zero that the length excludes.
struct kvString : kvGCObject {
    uint8_t reserved;
    uint32_t hash;
    uint32_t len;
};
static_assert(sizeof(kvString) == 24, "next, kind, collector byte, reserved, hash, length");
inline char* kv_str_data(kvString* s) { return reinterpret_cast<char*>(s + 1); }
// The bytes a string record of len bytes takes: its header, the bytes and a zero.
inline size_t kv_str_record_size(size_t len) { return sizeof(kvString) + len + 1; }
inline const char* kv_str_data(const kvString* s) { return reinterpret_cast<const char*>(s + 1); }

// Full userdata; its payload follows the record (kv_udata_payload), aligned to 8.
struct kvUserdata : kvGCObject {
    kvTable* metatable;
    uint32_t len;
};
static_assert(sizeof(kvUserdata) % 8 == 0, "payload is aligned to 8");
inline void* kv_udata_payload(kvUserdata* u) { return u + 1; }

struct kvTableNode {
    kvValue key;
    kvValue val;
    kvTableNode* next;
};

// Tag-method absence cache bits cover events 0 .. 7.
constexpr uint8_t KV_TM_CACHE_ALL = 0xFF;
constexpr int KV_MAX_TABLE_BITS = 24;  // array part and hash part both at most 2^24

struct kvTable : kvGCObject {
    uint8_t flags;      // tag-method absence cache
    uint8_t lsizenode;  // log2 of the number of hash nodes
    // One bit (kv_string_key_bit) for every string key the node vector has
    // held since it was made: a key whose bit is clear is not in the table,
    // which a method read of an object tests before it looks.
    uint16_t strkeys;
    // Set once the method cache holds a result read through this table (a
    // metatable or its "__index" table): every store into it from then on
    // invalidates the method cache (kvMethodCache).
    uint8_t watched;
    kvTable* metatable; // never null: the default metatable when none was set
    kvValue* array;
    kvTableNode* node;
    kvTableNode* firstfree;
    kvGCObject* gclist;
    int32_t sizearray;
    uint32_t nodemask; // the number of hash nodes less one, kept with lsizenode
};
inline int32_t kv_table_node_count(const kvTable* t) { return int32_t(1) << t->lsizenode; }
// Four bits of the hash, mixed from all of it (short strings have small
// hashes), choose the bit.
inline uint16_t kv_string_key_bit(const kvString* s) {
    return static_cast<uint16_t>(1u << ((s->hash * 0x9E3779B1u) >> 28));
}

// ---- Prototypes, closures, upvalues ------------------------------------------

// An entry of a prototype's hook map (vm_hook_map).
struct kvHookEntry {
    int32_t line; // of the instruction before the position
    int32_t next; // the first hook point at or after the position's instruction
};

struct kvLocalVar {
    kvString* varname;
    int32_t startpc;  // first instruction where the local is active
    int32_t endpc;    // first instruction where it is dead
};

struct kvProto : kvGCObject {
    kvValue* k;
    int32_t sizek;
    uint32_t* code;
    int32_t sizecode;
    kvProto** p;
    int32_t sizep;
    int32_t* lineinfo;
    int32_t sizelineinfo;
    kvLocalVar* locvars;
    int32_t sizelocvars;
    kvString** upvalues;
    int32_t sizeupvalues;
    kvString* source;
    int32_t lineDefined;
    kvGCObject* gclist;
    // Where the line hook can fire and the lines (vm_hook_map); built on
    // first need.
    kvHookEntry* hookmap;
    // Which concatenations may format their operands straight into the
    // result (vm_concat_operands_dead); built on first need.
    uint64_t* concatmap;
    uint8_t nups;
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;
};

// An upvalue: v points at the stack slot while open, at its own value when closed.
struct kvUpvalue : kvGCObject {
    kvValue* v;
    kvValue value;
};

// Both closure kinds (kind KV_TFUNCTION) begin with this head.
struct kvClosureHeader : kvGCObject {
    uint8_t isnative;
    uint8_t nupvalues;
    kvGCObject* gclist;
};

// A script closure; its upvalue references follow the record (kv_sclosure_upvals).
struct kvScriptClosure : kvClosureHeader {
    kvProto* p;
    kvValue g;  // globals table
};
inline kvUpvalue** kv_sclosure_upvals(kvScriptClosure* c) {
    return reinterpret_cast<kvUpvalue**>(c + 1);
}
inline size_t kv_sclosure_size(int n) { return sizeof(kvScriptClosure) + sizeof(kvUpvalue*) * n; }

// A native closure; its upvalue values follow the record (kv_nclosure_upvals).
struct kvNativeClosure : kvClosureHeader {
    kvCommandFn f;
};
inline kvValue* kv_nclosure_upvals(kvNativeClosure* c) { return reinterpret_cast<kvValue*>(c + 1); }
inline size_t kv_nclosure_size(int n) { return sizeof(kvNativeClosure) + sizeof(kvValue) * n; }
static_assert(sizeof(kvNativeClosure) % 8 == 0, "upvalue values are aligned");

// ---- Calls and protection -----------------------------------------------------

// Call-record state bits.
enum : uint32_t {
    KV_CI_NATIVE = 1,     // a native (command) function
    KV_CI_HASFRAME = 2,   // the interpreter runs the frame; livepc is its position
    KV_CI_CALLING = 4,    // a script caller waiting in the same interpreter activation
    KV_CI_SAVEDPC = 8,    // savedpc is valid
    KV_CI_SUSPENDED = 16, // never set in this system
};

struct kvCallInfo {
    kvValue* base;              // register 0 / argument 1; the function sits below it
    kvValue* top;               // end of the frame
    uint32_t state;
    const uint32_t* savedpc;    // next instruction of a script frame
    // The interpreter's position while KV_CI_HASFRAME, published before
    // whatever can read it (an error, a hook, a call, a tag method); savedpc
    // meanwhile keeps what the line hook compares with.
    const uint32_t* livepc;
    int32_t tailcalls;
    // While a script frame waits in the interpreter for a script function
    // it called (KV_CI_CALLING): its closure and constants, and the number
    // of results the call wants (-1 for all), which its return takes up
    // without reading them again from the frame and the code.
    int32_t nresults;
    kvScriptClosure* callercl;
    kvValue* callerk;
};

// The exception that carries an error code to the innermost protection point.
struct kvThrow {
    int32_t code;
};

// A protection point, on the native stack of the protected caller.
struct kvProtection {
    kvProtection* previous;
    volatile int32_t status;
};

// ---- The state ------------------------------------------------------------------

struct kvStringTable {
    kvString** hash;
    int32_t nuse;
    int32_t size;
    // The buckets the chains are kept in: size, or size / 2 while the split
    // of a doubling waits (the upper half of the array is then empty and
    // each chain holds the strings of two buckets). See link_string.
    int32_t chained;
};

constexpr int KV_TM_COUNT = 23;

// Small blocks the engine freed, kept for its next allocations of their
// size (vm_realloc): strings, tables, closures and upvalues come and go by
// the thousand, and a list is quicker than the system allocator. Blocks are
// allocated in classes of 16 bytes; class c holds blocks of (c + 1) * 16
// bytes.
constexpr size_t KV_BLOCK_GRAIN = 16;
constexpr size_t KV_BLOCK_CACHE_MAX = 256; // the largest block kept
constexpr int KV_BLOCK_CLASSES = int(KV_BLOCK_CACHE_MAX / KV_BLOCK_GRAIN);
struct kvBlockCache {
    void* heads[KV_BLOCK_CLASSES]; // each block's first word links the next
    size_t bytes;                  // kept in all classes
};
// Frees every block a cache keeps.
void vm_block_cache_free(kvBlockCache* cache);
// The most a cache keeps; blocks freed beyond it go back to the system.
constexpr size_t KV_BLOCK_CACHE_BUDGET = size_t(4) << 20;
// Puts a block of class c at the head of its list, unless the cache is full
// (false: the caller frees it).
inline bool vm_block_cache_keep(kvBlockCache* cache, void* block, size_t c) {
    const size_t bytes = (c + 1) * KV_BLOCK_GRAIN;
    if (cache->bytes + bytes > KV_BLOCK_CACHE_BUDGET) return false;
    *static_cast<void**>(block) = cache->heads[c];
    cache->heads[c] = block;
    cache->bytes += bytes;
    return true;
}

struct kvMethodCacheEntry {
    const uint32_t* pc; // the position after the method read
    uint64_t epoch;
    const kvTable* mt;  // the object's metatable
    kvValue value;
};
constexpr int KV_METHOD_CACHE_SIZE = 64;
// The method cache: for a method read by a constant name at a code
// position, the value found in the "__index" table of the object's
// metatable when the object itself lacked the name. An entry holds while
// its epoch is the cache's, which a store into a watched table and every
// sweep (the only place tables, prototypes and weak entries go) advance.
struct kvMethodCache {
    uint64_t epoch;
    kvMethodCacheEntry entry[KV_METHOD_CACHE_SIZE];
};

struct kvGlobalState {
    kvStringTable strt;
    kvGCObject* rootgc;   // tables, closures, prototypes, closed upvalues, threads
    kvGCObject* rootudata;
    kvGCObject* tmudata;  // to-finalise list
    char* buff;           // scratch buffer (concatenation, chunk reader)
    size_t buffsize;
    uint64_t GCthreshold;
    uint64_t nblocks;     // bytes in use
    int (*panic)(kvState* L);
    kvValue registry;
    kvValue defaultmeta;
    kvState* mainthread;
    kvTableNode dummynode;
    kvString* tmname[KV_TM_COUNT];
    // The generator of a generic for loop over a table when the script has
    // no global "next" (vm_next_step_function); made on first use, fixed.
    kvNativeClosure* nextstep;
    kvBlockCache blocks;
    kvMethodCache methods;
};

struct kvState : kvGCObject {
    kvValue* top;
    kvValue* base;
    kvGlobalState* l_G;
    kvCallInfo* ci;
    kvValue* stack_last;
    kvValue* stack;
    int32_t stacksize;
    kvCallInfo* end_ci;
    kvCallInfo* base_ci;
    uint16_t size_ci;
    uint16_t nCcalls;
    uint8_t hookmask;
    uint8_t allowhook;
    uint8_t hookinit;
    int32_t basehookcount;
    int32_t hookcount;
    kvHook hook;
    const std::atomic<uint32_t>* hookwake; // vm_set_line_hook_wake
    kvValue gt;  // globals table
    kvGCObject* openupval;
    kvGCObject* gclist;
    kvProtection* errorJmp;
    ptrdiff_t errfunc;
};
inline kvGlobalState* G(kvState* L) { return L->l_G; }

// Stack sizes.
constexpr int KV_BASIC_STACK_SIZE = 45;
constexpr int KV_EXTRA_STACK = 5;
constexpr int KV_MINSTACK = 20;          // slots a command function may push unchecked
constexpr int KV_BASIC_CI_SIZE = 8;
constexpr int KV_MAX_CALLS = 4096;       // call records in normal running
constexpr int KV_MAX_NATIVE_CALLS = 200; // nested vm_do_call runs
constexpr int KV_MAX_STACK_REQUEST = 2048;
constexpr int KV_MAX_REGISTERS = 250;

inline ptrdiff_t vm_save_stack(kvState* L, const kvValue* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline kvValue* vm_restore_stack(kvState* L, ptrdiff_t n) {
    return reinterpret_cast<kvValue*>(reinterpret_cast<char*>(L->stack) + n);
}
inline ptrdiff_t vm_ci_index(kvState* L, const kvCallInfo* ci) { return ci - L->base_ci; }

// ---- Value helpers ---------------------------------------------------------------

inline void kv_setnil(kvValue* o) { o->tt = KV_TNIL; o->value.gc = nullptr; }
inline void kv_setnumber(kvValue* o, double n) { o->tt = KV_TNUMBER; o->value.n = n; }
// A copy by fields. The setters above store the tag and the payload
// separately; a value read back at once as one 16-byte block cannot be
// taken from those two pending stores and waits for them to reach the
// cache, which copying field by field avoids.
inline void kv_copy(kvValue* to, const kvValue* from) {
    const int32_t tt = from->tt;
    const auto payload = from->value;
    to->tt = tt;
    to->value = payload;
}
inline void kv_setboolean(kvValue* o, int b) { o->tt = KV_TBOOLEAN; o->value.gc = nullptr; o->value.b = b; }
inline void kv_setpointer(kvValue* o, void* p) { o->tt = KV_TLIGHTUSERDATA; o->value.p = p; }
inline void kv_setgc(kvValue* o, int tt, kvGCObject* gc) { o->tt = tt; o->value.gc = gc; }
inline void kv_setstring(kvValue* o, kvString* s) { kv_setgc(o, KV_TSTRING, s); }
inline void kv_settable(kvValue* o, kvTable* t) { kv_setgc(o, KV_TTABLE, t); }
inline void kv_setclosure(kvValue* o, kvClosureHeader* c) { kv_setgc(o, KV_TFUNCTION, c); }
inline void kv_setobj(kvValue* dst, const kvValue* src) { *dst = *src; }
inline bool kv_iscollectable(const kvValue* o) { return o->tt >= KV_TSTRING; }
inline kvString* kv_tsvalue(const kvValue* o) { return static_cast<kvString*>(o->value.gc); }
inline kvTable* kv_hvalue(const kvValue* o) { return static_cast<kvTable*>(o->value.gc); }
inline kvClosureHeader* kv_clvalue(const kvValue* o) { return static_cast<kvClosureHeader*>(o->value.gc); }
inline kvUserdata* kv_uvalue(const kvValue* o) { return static_cast<kvUserdata*>(o->value.gc); }
inline kvState* kv_thvalue(const kvValue* o) { return static_cast<kvState*>(o->value.gc); }
// The truth rule: nil, false, 0 and the empty string are false.
inline bool kv_is_false(const kvValue* o) {
    return o->tt == KV_TNIL || (o->tt == KV_TBOOLEAN && o->value.b == 0) ||
           (o->tt == KV_TNUMBER && o->value.n == 0) ||
           (o->tt == KV_TSTRING && kv_str_data(kv_tsvalue(o))[0] == 0);
}

// ---- Memory (calls unit) ------------------------------------------------------------

// The engine's one allocator. New size 0 frees. With a state it accounts the
// bytes in use and throws 1000 on failure; without one it returns null.
void* vm_realloc(kvState* L, void* block, size_t oldsize, size_t newsize);
// Array helpers over vm_realloc with the count x size product checked (1000 on overflow).
void* vm_realloc_vector(kvState* L, void* block, size_t oldn, size_t newn, size_t elem);
template <typename T>
inline T* vm_new_vector(kvState* L, size_t n) {
    return static_cast<T*>(vm_realloc_vector(L, nullptr, 0, n, sizeof(T)));
}
template <typename T>
inline void vm_free_vector(kvState* L, T* block, size_t n) {
    vm_realloc_vector(L, block, n, 0, sizeof(T));
}

// Copies n bytes where n is mostly small (string bytes): short copies
// without a call into the C library.
inline void vm_copy_bytes(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n > 16) {
        memcpy(d, s, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, s, 8);
        memcpy(&tail, s + n - 8, 8);
        memcpy(d, &head, 8);
        memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, s, 4);
        memcpy(&tail, s + n - 4, 4);
        memcpy(d, &head, 4);
        memcpy(d + n - 4, &tail, 4);
    } else if (n > 0) {
        // 1 to 3 bytes: the first, the middle and the last, which may coincide.
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

// A block of size bytes from the block cache, or null when the cache holds
// none of the size's class. (Always null under AddressSanitizer: cached
// blocks are poisoned there, and vm_realloc takes them.)
inline void* vm_alloc_cached(kvState* L, size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
    if (size - 1 < KV_BLOCK_CACHE_MAX) {
        kvBlockCache* cache = &G(L)->blocks;
        const size_t c = (size - 1) / KV_BLOCK_GRAIN;
        if (void* block = cache->heads[c]) {
            cache->heads[c] = *static_cast<void**>(block);
            cache->bytes -= (c + 1) * KV_BLOCK_GRAIN;
            G(L)->nblocks += size;
            return block;
        }
    }
#endif
    (void)L;
    (void)size;
    return nullptr;
}

// A new block of size bytes: from the block cache when it has one of the
// size's class, else through vm_realloc.
inline void* vm_alloc(kvState* L, size_t size) {
    if (void* block = vm_alloc_cached(L, size)) return block;
    return vm_realloc(L, nullptr, 0, size);
}

// Frees a block of size bytes (vm_realloc to 0): into the block cache when
// the cache has room for the size's class, else through vm_realloc.
inline void vm_free_block(kvState* L, void* block, size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
    if (size - 1 < KV_BLOCK_CACHE_MAX &&
        vm_block_cache_keep(&G(L)->blocks, block, (size - 1) / KV_BLOCK_GRAIN)) {
        G(L)->nblocks -= size;
        return;
    }
#endif
    vm_realloc(L, block, size, 0);
}

// ---- Values, strings and tables ----------------------------------------------------
kvString* vm_str_intern(kvState* L, const char* bytes, size_t len);
// One step of the string hash, which takes the bytes from the last to the
// first, starting from the length: code that writes a string's bytes from
// its end can hash them as it goes.
constexpr uint32_t vm_str_hash_step(uint32_t h, unsigned char byte) {
    return h ^ ((h << 5) + (h >> 2) + byte);
}
uint32_t vm_str_hash(const char* bytes, size_t len);
// vm_str_intern for bytes whose hash is known (vm_str_hash), of a length
// well inside the record's limit and with a byte pointer even when empty.
kvString* vm_str_intern_hashed(kvState* L, const char* bytes, size_t len, uint32_t h);
inline kvString* vm_str_new(kvState* L, const char* text) { return vm_str_intern(L, text, strlen(text)); }
void vm_str_resize(kvState* L, int32_t newsize);
// After a sweep: the table halves when it holds fewer strings than a quarter
// of its buckets (and has more than 64), else a doubling's waiting split is
// made.
void vm_str_after_sweep(kvState* L);
void vm_str_free_table(kvState* L);
kvTable* vm_table_new(kvState* L, int32_t narray, int32_t lnhash);
void vm_table_free(kvState* L, kvTable* t);
const kvValue* vm_table_get(const kvTable* t, const kvValue* key);
const kvValue* vm_table_get_int(const kvTable* t, int32_t key);
const kvValue* vm_table_get_str(const kvTable* t, const kvString* key);
kvValue* vm_table_set(kvState* L, kvTable* t, const kvValue* key);
kvValue* vm_table_set_int(kvState* L, kvTable* t, int32_t key);
// Key in/out: nil starts; returns 1 with the next key and value, 0 at the end.
int vm_table_next(kvState* L, kvTable* t, kvValue* key, kvValue* val);
kvTableNode* vm_table_main_position(const kvTable* t, const kvValue* key);

// The lookups of the interpreter's hot paths, inline: the rules of
// vm_table_get_str, and the array part of vm_table_get for a number key.
inline const kvValue* vm_table_find_str(const kvTable* t, const kvString* key) {
    const kvTableNode* n = &t->node[key->hash & t->nodemask];
    do {
        if (n->key.tt == KV_TSTRING && n->key.value.gc == key) return &n->val;
        n = n->next;
    } while (n);
    return &kv_nil_object;
}
// The array slot of a number key that is a whole number from 1 to the array
// size, or null when the key lives in the hash part (or nowhere).
inline kvValue* vm_table_array_slot(const kvTable* t, double x) {
    if (!(x >= 1.0 && x <= static_cast<double>(t->sizearray))) return nullptr; // also NaN
    const int32_t k = static_cast<int32_t>(x);
    if (static_cast<double>(k) != x) return nullptr;
    return &t->array[k - 1];
}

// ---- State ----------------------------------------------------------------------------
void vm_close_state(kvState* L);
int vm_default_panic(kvState* L);

// ---- Closures, upvalues, prototypes ---------------------------------------------------
kvProto* vm_new_proto(kvState* L);
void vm_free_proto(kvState* L, kvProto* f);
kvScriptClosure* vm_new_script_closure(kvState* L, int nupvals, const kvValue* globals);
kvNativeClosure* vm_new_native_closure(kvState* L, int nupvals);
void vm_free_closure(kvState* L, kvClosureHeader* c);
kvUpvalue* vm_find_upvalue(kvState* L, kvValue* slot);
void vm_close_upvalues(kvState* L, kvValue* level);
const char* vm_local_name(const kvProto* f, int n, int pc);

// ---- Conversions ------------------------------------------------------------------------
int vm_str_to_number(const char* text, double* out);
const kvValue* vm_value_to_number(const kvValue* obj, kvValue* scratch);
int vm_value_to_string(kvState* L, kvValue* slot);
// The interned text of a number, as "%.14g" writes it.
kvString* vm_number_to_string(kvState* L, double x);
int vm_values_raw_equal(const kvValue* a, const kvValue* b);
int vm_log2(uint32_t x);
void vm_chunk_id(char* out, const char* source, int bufflen);

// ---- Collector ---------------------------------------------------------------------------
void vm_gc_collect(kvState* L);
void vm_gc_link(kvState* L, kvGCObject* o, uint8_t kind);
size_t vm_gc_separate_udata(kvState* L);
void vm_gc_call_finalizers(kvState* L);
void vm_gc_sweep(kvState* L, int all);
void vm_gc_free_object(kvState* L, kvGCObject* o);
// A collection step: collect when bytes in use reached the threshold.
inline void vm_gc_check(kvState* L) {
    if (G(L)->nblocks >= G(L)->GCthreshold) vm_gc_collect(L);
}
// Full userdata; no command makes one, the collector and tests do.
kvUserdata* vm_new_userdata(kvState* L, size_t size);

// ---- Tag methods and operators ------------------------------------------------------------
enum kvTMS : int {
    TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_EQ,
    TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_DIVINT, TM_MOD, TM_LSH, TM_RSH,
    TM_OR, TM_AND, TM_XOR, TM_POW, TM_UNM, TM_NOT, TM_LT, TM_LE, TM_CONCAT, TM_CALL,
    TM_N
};
static_assert(TM_N == KV_TM_COUNT, "23 tag-method events");
void vm_tm_init(kvState* L);
// The method in a metatable, or null when absent (events 0 .. 7 use the absence bits).
const kvValue* vm_tm_get(kvTable* events, int event, kvString* ename);
// The method of a table's or userdata's metatable; &kv_nil_object for none.
const kvValue* vm_tm_get_by_value(kvState* L, const kvValue* o, int event);
// The operator routines take pointers that may lie on the stack; they keep
// offsets across the tag-method calls they make.
void vm_arith(kvState* L, kvValue* ra, const kvValue* rb, const kvValue* rc, int event);
int vm_equal_values(kvState* L, const kvValue* a, const kvValue* b);
int vm_lt_values(kvState* L, const kvValue* a, const kvValue* b);
int vm_le_values(kvState* L, const kvValue* a, const kvValue* b);
void vm_concat_values(kvState* L, int total, int last);
// True when no path from the OP_CONCAT at pc can read its operand registers
// other than the first (which takes the result) before writing them, so
// that converting them in place would make texts nothing reads.
bool vm_concat_operands_dead(kvProto* p, int32_t pc);
void vm_free_concat_map(kvProto* p);
inline bool vm_concat_is_plain(kvProto* p, int32_t pc) {
    if (__builtin_expect(p->concatmap != nullptr, 1)) return (p->concatmap[pc / 64] >> (pc % 64)) & 1;
    return vm_concat_operands_dead(p, pc);
}
// The concatenation of registers first .. last when each is a string, a
// number or nil, into R(first), the numbers formatted straight into the
// result and the other registers left as they are; false (nothing done)
// when a value has no string form. The bytes in use and the scratch buffer
// change as the in-place concatenation would change them, less the texts
// of the numbers.
bool vm_concat_plain(kvState* L, int first, int last);
// The "%.14g" text of x into out (at least 32 bytes); returns its length.
size_t vm_number_text(double x, char* out);
// Reads t[key] into res with the "__index" rules; strict (the field instruction)
// raises 1159 for an absent table field.
void vm_get_field(kvState* L, const kvValue* t, kvValue* key, kvValue* res, int steps, int strict);
void vm_set_field(kvState* L, const kvValue* t, kvValue* key, kvValue* val);
// The 32-bit integer conversions of the operators.
int32_t vm_trunc32(double x);
uint32_t vm_word32(double x);

// ---- Calls ------------------------------------------------------------------------------------
// Result of vm_precall for a script function: the frame is prepared.
constexpr ptrdiff_t KV_PCRSCRIPT = -3;
// Returns KV_PCRSCRIPT, the stack offset of the first result of a native
// function, or -1 / -2 for a label jump. *err receives a command's error code.
ptrdiff_t vm_precall(kvState* L, kvValue* func, int* err);
// firstResult: a stack pointer, or null for none (also for -1/-2).
void vm_postcall(kvState* L, int wanted, kvValue* firstResult);
int vm_do_call(kvState* L, kvValue* func, int nresults);
void vm_grow_stack(kvState* L, int n);
// Grows the call-record array when the running record is its last (1135
// beyond 4096 records).
void vm_grow_call_records(kvState* L);
inline kvCallInfo* vm_next_call_record(kvState* L) {
    if (L->ci + 1 >= L->end_ci) vm_grow_call_records(L);
    return ++L->ci;
}
// Closes the open upvalues at or above level; nothing to do (and no call)
// when no upvalue that high is open.
inline void vm_close_upvalues_from(kvState* L, kvValue* level) {
    if (L->openupval && static_cast<kvUpvalue*>(L->openupval)->v >= level)
        vm_close_upvalues(L, level);
}
void vm_realloc_stack(kvState* L, int newsize);
void vm_realloc_call_records(kvState* L, int newsize);
[[noreturn]] void vm_throw(kvState* L, int code);
using kvProtectedBody = void (*)(kvState* L, void* data);
int vm_run_protected(kvState* L, kvProtectedBody body, void* data);
int vm_protected_call(kvState* L, kvProtectedBody body, void* data, ptrdiff_t oldtop, ptrdiff_t errfunc);
int vm_protected_load(kvState* L, struct kvStream* z, int bin);
// Ensures n free slots above top.
inline void vm_check_stack_room(kvState* L, int n) {
    if ((reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top)) <=
        static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(kvValue)))
        vm_grow_stack(L, n);
}
// Pushes one slot; the caller has ensured room.
inline void vm_incr_top(kvState* L) {
    L->top++;
    vm_check_stack_room(L, 0);
}

// ---- Interpreter -------------------------------------------------------------------------------
// The engine's own traversal step, NextItem's results: (table, key) gives
// the next key and its value, or one nil at the end. The closure a generic
// for loop over a table runs when the script defines no global "next".
int vm_next_step(kvState* L);
kvNativeClosure* vm_next_step_function(kvState* L);
// Returns the first-result position, or null when the activation stopped
// without results (quit flag, a failed OP_SET_LIST / OP_METHOD check).
kvValue* vm_execute(kvState* L);

// ---- Errors and debug information ----------------------------------------------------------------
[[noreturn]] void vm_type_error(kvState* L, const kvValue* operand, int code, const char* op);
// Calls the installed hook (when hooks are allowed) with the event and the
// line, with 20 free slots above the top for it; the tops are restored
// afterwards. Inline: the line hook runs on every new script line.
inline void vm_call_hook(kvState* L, int event, int line) {
    if (!L->hook || !L->allowhook) return;
    const ptrdiff_t top = vm_save_stack(L, L->top);
    const ptrdiff_t ci_top = vm_save_stack(L, L->ci->top);
    // The record gets what the hook is handed (the event, the line, the
    // call record); vm_get_info fills the rest on request.
    kvDebugInfo ar;
    ar.event = event;
    ar.name = nullptr;
    ar.namewhat = "";
    ar.currentline = line;
    ar.i_ci = event == KV_HOOKTAILRET ? 0 : int32_t(vm_ci_index(L, L->ci));
    vm_check_stack_room(L, KV_MINSTACK);
    L->ci->top = L->top + KV_MINSTACK;
    L->allowhook = 0;
    L->hook(L, &ar);
    L->allowhook = 1;
    L->ci->top = vm_restore_stack(L, ci_top);
    L->top = vm_restore_stack(L, top);
}
// The line/count hook step before an instruction; pc is the position after it.
void vm_hook_step(kvState* L, const uint32_t* pc);
// Line of instruction index pc: -1 for none, 0 without line info.
inline int vm_line_at(const kvProto* p, int pc) {
    if (pc < 0) return -1;
    if (p->sizelineinfo == 0 || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}
// The line part of the hook step for the running script frame ci of p, once
// the hooks are initialised; now is the position after the instruction. The
// hook is called at a function's first instruction, when the instruction
// lies at or before the saved position (a backward jump, a new pass) or
// when its line differs from the saved position's, unless the hook's wake
// word is down. The saved position then becomes the instruction; it does so
// before the hook runs, which reads the live position (the same one) and
// never the saved one. map is p's hook map. True when the hook was called.
inline bool vm_line_step(kvState* L, kvCallInfo* ci, const kvProto* p, const kvHookEntry* map,
                         const uint32_t* now) {
    const ptrdiff_t at = now - p->code;
    const uint32_t* saved = ci->savedpc;
    ci->savedpc = now;
    if (L->hookwake && L->hookwake->load(std::memory_order_relaxed) == 0) return false;
    const int32_t newline = map[at].line;
    if (!(at == 1 || now <= saved || newline != map[saved - p->code].line)) return false;
    ci->livepc = now;
    vm_call_hook(L, KV_HOOKLINE, newline);
    return true;
}
// The hook map of a prototype of n instructions: n + 1 entries, one per
// position (a position is a distance from the code start; the position after
// instruction j is j + 1, and position 0 is "not started", line -1). An
// entry holds the line of the instruction before the position, and the
// index of the first hook point at or after the position (n when none is
// left). The hook points are where the line hook step can call the hook when
// they are reached in sequence: the first instruction and every instruction
// whose line differs from the one before it. Elsewhere in sequence the step
// would neither call the hook nor change what it compares with later, so the
// interpreter skips it there; wherever pc jumps to, it runs. Built on first
// use.
const kvHookEntry* vm_hook_map(kvState* L, kvProto* p);
inline size_t vm_hook_map_size(const kvProto* p) {
    return static_cast<size_t>(p->sizecode > 0 ? p->sizecode : 0) + 1;
}
int vm_current_line(kvState* L, kvCallInfo* ci);
const char* vm_get_object_name(kvState* L, kvCallInfo* ci, int reg, const char** name);
// The deepest nesting of functions in a chunk: the main function and 199
// levels of nested ones; the reader and the writer refuse more (1203).
constexpr int KV_MAX_FUNCTION_NESTING = 200;

// Why the verifier refused a prototype: the instruction (-1 for the
// function as a whole) and the rule it broke.
struct kvCheckFailure {
    int pc;
    const char* rule;
};
uint32_t vm_symbolic_exec(const kvProto* p, int lastpc, int reg, kvCheckFailure* why = nullptr);
int vm_check_code(const kvProto* p, kvCheckFailure* why = nullptr);

// ---- Chunks ---------------------------------------------------------------------------------------
struct kvStream {
    size_t n;          // bytes left in the current block
    const char* p;     // read position
    kvChunkReader reader;
    void* data;
    const char* name;
};
struct kvLoadBuffer {
    char* buffer;
    size_t size;
};
void vm_stream_init(kvStream* z, kvChunkReader reader, void* data, const char* name);
int vm_stream_fill(kvStream* z);
int vm_stream_peek(kvStream* z);
size_t vm_stream_read(kvStream* z, void* dst, size_t n);
char* vm_buffer_reserve(kvState* L, kvLoadBuffer* buff, size_t n);
kvProto* vm_undump(kvState* L, kvStream* z, kvLoadBuffer* buff);
// Writes the prototype tree of f as a chunk in the host byte order.
int vm_dump_proto(kvState* L, const kvProto* f, kvChunkWriter writer, void* data);
int vm_byte_order();
