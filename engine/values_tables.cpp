// Values, interned strings and tables.
//
// Strings are interned in the state's string table, so two strings are equal
// exactly when they are the same record. A table has an array part for the
// integer keys 1 .. sizearray and a hash part of 2^lsizenode nodes with
// chained collisions inside the node vector (a node's next points at another
// node of the same vector). Tables without hash entries share the one dummy
// node of the global state. The key nil is the number key 0.
#include "engine/vm_internal.h"

#include <cmath>
#include <cstddef>

const kvValue kv_nil_object = {KV_TNIL, {0}};

// Largest array part and largest integer key that may live there.
constexpr int32_t kMaxArraySize = int32_t(1) << KV_MAX_TABLE_BITS;

// ---- Strings ------------------------------------------------------------------

uint32_t vm_str_hash(const char* bytes, size_t len) {
    // Strings of up to 31 bytes hash every byte; longer ones about 32 bytes
    // spread from the end toward the start.
    uint32_t h = static_cast<uint32_t>(len);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    if (len < 32) {
        // Four bytes a round: the steps depend on each other, so the loop's
        // own count and test are what unrolling saves.
        size_t i = len;
        for (; i >= 4; i -= 4) {
            h = vm_str_hash_step(h, b[i - 1]);
            h = vm_str_hash_step(h, b[i - 2]);
            h = vm_str_hash_step(h, b[i - 3]);
            h = vm_str_hash_step(h, b[i - 4]);
        }
        for (; i > 0; i--)
            h = vm_str_hash_step(h, b[i - 1]);
        return h;
    }
    const size_t step = (len >> 5) + 1;
    for (size_t i = len; i >= step; i -= step)
        h = vm_str_hash_step(h, b[i - 1]);
    return h;
}

// The split a doubling left waiting (link_string): each chain of the lower
// half goes between its own bucket and the one `chained` buckets higher by
// the next bit of the hash, keeping its order (the newest strings first).
// Touches every string of the table.
static void str_split_waiting(kvStringTable* tb) {
    const int32_t half = tb->chained;
    const uint32_t high_bit = static_cast<uint32_t>(half);
    kvString** buckets = tb->hash;
    for (int32_t i = 0; i < half; i++) {
        kvGCObject* low = nullptr;
        kvGCObject* high = nullptr;
        kvGCObject** low_end = &low;
        kvGCObject** high_end = &high;
        for (kvGCObject* p = buckets[i]; p; p = p->next) {
            kvGCObject*** end = (static_cast<kvString*>(p)->hash & high_bit) ? &high_end : &low_end;
            **end = p;
            *end = &p->next;
        }
        *low_end = nullptr;
        *high_end = nullptr;
        buckets[i] = static_cast<kvString*>(low);
        buckets[i + half] = static_cast<kvString*>(high);
    }
    tb->chained = tb->size;
}

void vm_str_resize(kvState* L, int32_t newsize) {
    kvStringTable* tb = &G(L)->strt;
    kvString** buckets = vm_new_vector<kvString*>(L, static_cast<size_t>(newsize));
    for (int32_t i = 0; i < newsize; i++)
        buckets[i] = nullptr;
    for (int32_t i = 0; i < tb->size; i++) {
        kvGCObject* p = tb->hash[i];
        while (p) {
            kvGCObject* next = p->next;
            kvString* s = static_cast<kvString*>(p);
            uint32_t h = s->hash & static_cast<uint32_t>(newsize - 1);
            s->next = buckets[h];
            buckets[h] = s;
            p = next;
        }
    }
    vm_free_vector(L, tb->hash, static_cast<size_t>(tb->size));
    tb->hash = buckets;
    tb->size = newsize;
    tb->chained = newsize;
}

// The doubling of a full table, its split left waiting: the array of twice
// the buckets is allocated (and counted) at once, as a rebuild would, but
// the chains stay in the lower half until the next collection, which most
// often halves the table again after its sweep and then only gives the
// upper half back (vm_str_halve_after_sweep). So a table that breathes
// with each collection never moves a string. A chain then holds the
// strings of two buckets; a second doubling splits them first, so a chain
// never holds more than two buckets' worth.
static void str_double_waiting(kvState* L, kvStringTable* tb) {
    if (tb->chained != tb->size) str_split_waiting(tb);
    const int32_t size = tb->size;
    kvString** buckets = static_cast<kvString**>(
        vm_realloc_vector(L, tb->hash, size_t(size), 2 * size_t(size), sizeof(kvString*)));
    for (int32_t i = size; i < 2 * size; i++)
        buckets[i] = nullptr;
    tb->hash = buckets;
    tb->size = 2 * size;
    tb->chained = size;
}

void vm_str_after_sweep(kvState* L) {
    kvStringTable* tb = &G(L)->strt;
    if (tb->nuse < tb->size / 4 && tb->size > 64) {
        if (tb->chained == tb->size / 2) {
            // The waiting doubling is undone: every chain is already in its
            // bucket of the halved table.
            const int32_t half = tb->chained;
            tb->hash = static_cast<kvString**>(
                vm_realloc_vector(L, tb->hash, size_t(tb->size), size_t(half), sizeof(kvString*)));
            tb->size = half;
        } else {
            vm_str_resize(L, tb->size / 2);
        }
    } else if (tb->chained != tb->size) {
        // The table keeps its size: the survivors, just swept, are split now.
        str_split_waiting(tb);
    }
}

void vm_str_free_table(kvState* L) {
    kvStringTable* tb = &G(L)->strt;
    vm_free_vector(L, tb->hash, static_cast<size_t>(tb->size));
    tb->hash = nullptr;
    tb->size = 0;
    tb->chained = 0;
    tb->nuse = 0;
}

// The bits in which the 8 bytes at a and b differ.
static inline uint64_t differ8(const char* a, const char* b) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x ^ y;
}

// Whether n bytes (at most 32) at a and b are equal: words that may overlap,
// without a call.
static inline bool same_short_bytes(const char* a, const char* b, size_t n) {
    if (n > 16)
        return (differ8(a, b) | differ8(a + 8, b + 8) | differ8(a + n - 16, b + n - 16) |
                differ8(a + n - 8, b + n - 8)) == 0;
    if (n >= 8) return (differ8(a, b) | differ8(a + n - 8, b + n - 8)) == 0;
    if (n >= 4) {
        uint32_t a0, a1, b0, b1;
        memcpy(&a0, a, 4);
        memcpy(&b0, b, 4);
        memcpy(&a1, a + n - 4, 4);
        memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// Copies n bytes, at most 32, without a call: two runs of 16 that may
// overlap above 16.
static inline void copy_short_bytes(char* dst, const char* src, size_t n) {
    if (n > 16) {
        char head[16], tail[16];
        memcpy(head, src, 16);
        memcpy(tail, src + n - 16, 16);
        memcpy(dst, head, 16);
        memcpy(dst + n - 16, tail, 16);
    } else {
        vm_copy_bytes(dst, src, n);
    }
}

// The header of a new record; the bytes and the link come after.
static inline void init_string(kvString* s, size_t len, uint32_t h) {
    s->kind = KV_TSTRING;
    s->marked = 0;
    s->reserved = 0;
    s->hash = h;
    s->len = static_cast<uint32_t>(len);
}

[[gnu::noinline]] static kvString* grow_then(kvState* L, kvString* s) {
    str_double_waiting(L, &G(L)->strt);
    return s;
}

// Pushes a new record at its bucket's head and counts it; the table doubles
// when it holds more strings than buckets. Allocating never collects, so a
// bucket found before the allocation stays valid.
static inline kvString* link_string(kvState* L, kvString** bucket, kvString* s) {
    s->next = *bucket;
    *bucket = s;
    kvStringTable* tb = &G(L)->strt;
    tb->nuse++;
    if (tb->nuse > tb->size && tb->size <= 0x3FFFFFFE) return grow_then(L, s);
    return s;
}

// A new record for bytes that the bucket does not hold, by any allocation.
[[gnu::noinline]] static kvString* new_string(kvState* L, kvString** bucket, const char* bytes,
                                              size_t len, uint32_t h) {
    kvString* s = static_cast<kvString*>(vm_alloc(L, kv_str_record_size(len)));
    init_string(s, len, h);
    vm_copy_bytes(kv_str_data(s), bytes, len);
    kv_str_data(s)[len] = 0;
    return link_string(L, bucket, s);
}

// The rest of a lookup of more than 32 bytes from the chain's record o on,
// with the library's comparison.
[[gnu::noinline]] static kvString* intern_long(kvState* L, kvString** bucket, kvGCObject* o,
                                               const char* bytes, size_t len, uint32_t h) {
    for (; o; o = o->next) {
        kvString* s = static_cast<kvString*>(o);
        if (s->hash == h && s->len == len && memcmp(kv_str_data(s), bytes, len) == 0) return s;
    }
    return new_string(L, bucket, bytes, len, h);
}

// One walk of the chain, and the record made in the same bucket when the
// bytes are new. For up to 32 bytes with a cached block at hand nothing is
// called, so no registers are saved: the other paths are tail calls.
kvString* vm_str_intern_hashed(kvState* L, const char* bytes, size_t len, uint32_t h) {
    kvStringTable* tb = &G(L)->strt;
    kvString** bucket = &tb->hash[h & static_cast<uint32_t>(tb->chained - 1)];
    if (len > 32) return intern_long(L, bucket, *bucket, bytes, len, h);
    for (kvGCObject* o = *bucket; o; o = o->next) {
        kvString* s = static_cast<kvString*>(o);
        if (s->hash == h && s->len == len && same_short_bytes(kv_str_data(s), bytes, len)) return s;
    }
    kvString* s = static_cast<kvString*>(vm_alloc_cached(L, kv_str_record_size(len)));
    if (!s) return new_string(L, bucket, bytes, len, h);
    init_string(s, len, h);
    copy_short_bytes(kv_str_data(s), bytes, len);
    kv_str_data(s)[len] = 0;
    return link_string(L, bucket, s);
}

kvString* vm_str_intern(kvState* L, const char* bytes, size_t len) {
    // The length field is 32 bits and the record adds a header and a zero byte.
    if (len > UINT32_MAX - sizeof(kvString) - 1) vm_raise_error(L, KV_ERR_OUT_OF_MEMORY);
    // No bytes may come as a null pointer (vm_push_lstring(L, nullptr, 0)); the
    // byte routines below must never see it. Without a pointer there are no bytes.
    if (!bytes || len == 0) {
        bytes = "";
        len = 0;
    }
    return vm_str_intern_hashed(L, bytes, len, vm_str_hash(bytes, len));
}

// ---- Key helpers -----------------------------------------------------------------

// The int of an integral number, range-checked before the conversion.
static bool integral_int(double x, int32_t* out) {
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return false; // also NaN
    int32_t k = static_cast<int32_t>(x);
    if (static_cast<double>(k) != x) return false;
    *out = k;
    return true;
}

// Index 0 .. sizearray-1 of the array slot of a number key, or -1.
static int32_t array_index(const kvTable* t, double x) {
    int32_t k;
    if (integral_int(x, &k) && k >= 1 && k <= t->sizearray) return k - 1;
    return -1;
}

static kvTableNode* node_at(const kvTable* t, uint64_t i) {
    return &t->node[i];
}

static kvTableNode* hash_number(const kvTable* t, double x) {
    // +1 makes +0 and -0 the same bit pattern.
    double d = x + 1;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    uint32_t sum = static_cast<uint32_t>(bits) + static_cast<uint32_t>(bits >> 32);
    uint32_t n = static_cast<uint32_t>(kv_table_node_count(t));
    return node_at(t, sum % ((n - 1) | 1));
}

static kvTableNode* hash_pointer(const kvTable* t, const void* p) {
    // The whole address, so the hash cannot change while the object lives.
    uint64_t a = reinterpret_cast<uintptr_t>(p);
    uint64_t n = static_cast<uint64_t>(kv_table_node_count(t));
    return node_at(t, a % ((n - 1) | 1));
}

static kvTableNode* hash_string(const kvTable* t, const kvString* s) {
    return node_at(t, s->hash & static_cast<uint32_t>(kv_table_node_count(t) - 1));
}

kvTableNode* vm_table_main_position(const kvTable* t, const kvValue* key) {
    switch (key->tt) {
    case KV_TNUMBER: return hash_number(t, key->value.n);
    case KV_TSTRING: return hash_string(t, kv_tsvalue(key));
    case KV_TBOOLEAN:
        return node_at(t, static_cast<uint32_t>(key->value.b) &
                              static_cast<uint32_t>(kv_table_node_count(t) - 1));
    case KV_TNIL: return hash_number(t, 0);
    case KV_TLIGHTUSERDATA: return hash_pointer(t, key->value.p);
    default: return hash_pointer(t, key->value.gc);
    }
}

// ---- Lookup ------------------------------------------------------------------------

static kvTableNode* find_number_node(const kvTable* t, double x) {
    for (kvTableNode* n = hash_number(t, x); n; n = n->next)
        if (n->key.tt == KV_TNUMBER && n->key.value.n == x) return n;
    return nullptr;
}

static kvTableNode* find_string_node(const kvTable* t, const kvString* s) {
    for (kvTableNode* n = hash_string(t, s); n; n = n->next)
        if (n->key.tt == KV_TSTRING && n->key.value.gc == s) return n;
    return nullptr;
}

static kvTableNode* find_other_node(const kvTable* t, const kvValue* key) {
    for (kvTableNode* n = vm_table_main_position(t, key); n; n = n->next)
        if (vm_values_raw_equal(&n->key, key)) return n;
    return nullptr;
}

// The slot of a key, or null when the table does not hold it.
static kvValue* find_slot(const kvTable* t, const kvValue* key) {
    kvTableNode* n;
    switch (key->tt) {
    case KV_TNIL: n = find_number_node(t, 0); break;
    case KV_TNUMBER: {
        int32_t i = array_index(t, key->value.n);
        if (i >= 0) return &t->array[i];
        n = find_number_node(t, key->value.n);
        break;
    }
    case KV_TSTRING: n = find_string_node(t, kv_tsvalue(key)); break;
    default: n = find_other_node(t, key); break;
    }
    return n ? &n->val : nullptr;
}

static kvValue* find_int_slot(const kvTable* t, int32_t key) {
    if (key >= 1 && key <= t->sizearray) return &t->array[key - 1];
    kvTableNode* n = find_number_node(t, key);
    return n ? &n->val : nullptr;
}

const kvValue* vm_table_get(const kvTable* t, const kvValue* key) {
    const kvValue* v = find_slot(t, key);
    return v ? v : &kv_nil_object;
}

const kvValue* vm_table_get_int(const kvTable* t, int32_t key) {
    const kvValue* v = find_int_slot(t, key);
    return v ? v : &kv_nil_object;
}

const kvValue* vm_table_get_str(const kvTable* t, const kvString* key) {
    kvTableNode* n = find_string_node(t, key);
    return n ? &n->val : &kv_nil_object;
}

// ---- Sizing ------------------------------------------------------------------------

static void set_array_vector(kvState* L, kvTable* t, int32_t size) {
    t->array =
        static_cast<kvValue*>(vm_realloc_vector(L, t->array, static_cast<size_t>(t->sizearray),
                                                static_cast<size_t>(size), sizeof(kvValue)));
    for (int32_t i = t->sizearray; i < size; i++)
        kv_setnil(&t->array[i]);
    t->sizearray = size;
}

// Installs a node vector of 2^lsize nodes (the dummy node for 0), all cleared.
static void set_node_vector(kvState* L, kvTable* t, int lsize) {
    if (lsize == 0) {
        t->node = &G(L)->dummynode;
    } else {
        size_t n = size_t(1) << lsize;
        kvTableNode* nodes = vm_new_vector<kvTableNode>(L, n);
        for (size_t i = 0; i < n; i++) {
            kv_setnil(&nodes[i].key);
            kv_setnil(&nodes[i].val);
            nodes[i].next = nullptr;
        }
        t->node = nodes;
    }
    t->lsizenode = static_cast<uint8_t>(lsize);
    t->strkeys = 0;
    t->nodemask = (uint32_t(1) << lsize) - 1;
    t->firstfree = &t->node[kv_table_node_count(t) - 1];
}

// Slice of an integer key: 0 for key 1, else floor(log2(k - 1)) + 1.
static int key_slice(int32_t k) {
    return k == 1 ? 0 : vm_log2(static_cast<uint32_t>(k - 1)) + 1;
}

// Rebuilds the table with sizes computed from its live content. The node
// that the caller just filled holds the value false so that it is counted
// and kept; pending points at that value.
static void rehash(kvState* L, kvTable* t, kvValue* pending) {
    kvGlobalState* g = G(L);
    kvTableNode dummy_copy;
    kvTableNode* old_nodes = t->node;
    int32_t old_count = kv_table_node_count(t);
    bool was_dummy = t->lsizenode == 0;
    if (was_dummy) {
        // The shared dummy node carries the new key only for this moment.
        dummy_copy = g->dummynode;
        dummy_copy.next = nullptr;
        kv_setnil(&g->dummynode.key);
        kv_setnil(&g->dummynode.val);
        g->dummynode.next = nullptr;
        old_nodes = &dummy_copy;
        pending = &dummy_copy.val;
    }

    int32_t nums[KV_MAX_TABLE_BITS + 1] = {};
    int64_t total = 0, int_keys = 0;
    for (int32_t k = 1; k <= t->sizearray; k++) {
        if (t->array[k - 1].tt == KV_TNIL) continue;
        nums[key_slice(k)]++;
        int_keys++;
        total++;
    }
    for (int32_t i = 0; i < old_count; i++) {
        const kvTableNode* n = &old_nodes[i];
        if (n->val.tt == KV_TNIL) continue;
        total++;
        int32_t k;
        if (n->key.tt == KV_TNUMBER && integral_int(n->key.value.n, &k) && k >= 1 &&
            k <= kMaxArraySize) {
            nums[key_slice(k)]++;
            int_keys++;
        }
    }

    // The largest power of two n such that more than half of 1 .. n is in use.
    int64_t a = nums[0];
    int64_t array_count = a;
    int best = a == 0 ? -1 : 0;
    for (int i = 1; i <= KV_MAX_TABLE_BITS && a < int_keys && int_keys >= (int64_t(1) << (i - 1));
         i++) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a >= (int64_t(1) << (i - 1))) {
                best = i;
                array_count = a;
            }
        }
    }
    int32_t new_array = best < 0 ? 0 : int32_t(1) << best;
    int64_t hash_count = total - array_count;
    int lsize = hash_count == 0 ? 0 : vm_log2(static_cast<uint32_t>(hash_count)) + 1;
    if (lsize > KV_MAX_TABLE_BITS) {
        // Leave the table as it was: the new key stays dead in its node.
        kv_setnil(pending);
        vm_raise_error(L, KV_ERR_TABLE_OVERFLOW);
    }

    int32_t old_array = t->sizearray;
    if (new_array > old_array) set_array_vector(L, t, new_array);
    // The record keeps the old vector until the new one exists, so an
    // allocation failure leaves a consistent table.
    set_node_vector(L, t, lsize);
    if (new_array < old_array) {
        t->sizearray = new_array;
        for (int32_t i = new_array; i < old_array; i++) {
            if (t->array[i].tt != KV_TNIL) kv_setobj(vm_table_set_int(L, t, i + 1), &t->array[i]);
        }
        // sizearray already says new_array: shrink from the old count.
        t->array = static_cast<kvValue*>(
            vm_realloc_vector(L, t->array, static_cast<size_t>(old_array),
                              static_cast<size_t>(new_array), sizeof(kvValue)));
    }
    for (int32_t i = old_count - 1; i >= 0; i--) {
        kvTableNode* old = &old_nodes[i];
        if (old->val.tt != KV_TNIL) kv_setobj(vm_table_set(L, t, &old->key), &old->val);
    }
    if (!was_dummy) vm_free_vector(L, old_nodes, static_cast<size_t>(old_count));
}

// Inserts a key that the table does not hold and returns its slot (nil).
static kvValue* new_key(kvState* L, kvTable* t, const kvValue* key) {
    kvTableNode* mp = vm_table_main_position(t, key);
    if (mp->val.tt != KV_TNIL) {
        kvTableNode* other = vm_table_main_position(t, &mp->key);
        kvTableNode* f = t->firstfree;
        if (other != mp) {
            // The occupant is not in its main position: move it to the free
            // node and give the new key its main position.
            while (other->next != mp)
                other = other->next;
            other->next = f;
            *f = *mp;
            mp->next = nullptr;
            kv_setnil(&mp->val);
        } else {
            f->next = mp->next;
            mp->next = f;
            mp = f;
        }
    }
    mp->key = *key;
    if (key->tt == KV_TSTRING) t->strkeys |= kv_string_key_bit(kv_tsvalue(key));
    for (;;) {
        if (t->firstfree->key.tt == KV_TNIL) return &mp->val;
        if (t->firstfree == t->node) break;
        t->firstfree--;
    }
    // The last free node was taken: grow and find the key again.
    kv_setboolean(&mp->val, 0);
    rehash(L, t, &mp->val);
    kvValue* v = find_slot(t, key);
    kv_setnil(v);
    return v;
}

kvValue* vm_table_set(kvState* L, kvTable* t, const kvValue* key) {
    kvValue* v = find_slot(t, key);
    t->flags = 0;
    if (t->watched) G(L)->methods.epoch++;
    if (v) return v;
    if (key->tt == KV_TNIL) {
        kvValue zero;
        kv_setnumber(&zero, 0);
        return new_key(L, t, &zero);
    }
    if (key->tt == KV_TNUMBER && std::isnan(key->value.n))
        vm_raise_error(L, KV_ERR_TABLE_INDEX_NAN);
    return new_key(L, t, key);
}

kvValue* vm_table_set_int(kvState* L, kvTable* t, int32_t key) {
    if (t->watched) G(L)->methods.epoch++;
    kvValue* v = find_int_slot(t, key);
    if (v) return v;
    kvValue k;
    kv_setnumber(&k, key);
    return new_key(L, t, &k);
}

// ---- Creation, traversal, freeing ---------------------------------------------------

kvTable* vm_table_new(kvState* L, int32_t narray, int32_t lnhash) {
    if (narray < 0) narray = 0;
    if (narray > kMaxArraySize || lnhash < 0 || lnhash > KV_MAX_TABLE_BITS)
        vm_raise_error(L, KV_ERR_TABLE_OVERFLOW);
    kvGlobalState* g = G(L);
    kvTable* t = static_cast<kvTable*>(vm_realloc(L, nullptr, 0, sizeof(kvTable)));
    // A complete empty table first, so a failing allocation below leaves
    // something the collector can free.
    t->flags = KV_TM_CACHE_ALL;
    t->watched = 0;
    t->metatable = g->defaultmeta.tt == KV_TTABLE ? kv_hvalue(&g->defaultmeta) : t;
    t->array = nullptr;
    t->sizearray = 0;
    t->gclist = nullptr;
    set_node_vector(L, t, 0);
    vm_gc_link(L, t, KV_TTABLE);
    if (narray > 0) set_array_vector(L, t, narray);
    if (lnhash > 0) set_node_vector(L, t, lnhash);
    return t;
}

void vm_table_free(kvState* L, kvTable* t) {
    if (t->lsizenode > 0) vm_free_vector(L, t->node, static_cast<size_t>(kv_table_node_count(t)));
    vm_free_vector(L, t->array, static_cast<size_t>(t->sizearray));
    vm_realloc(L, t, sizeof(kvTable), 0);
}

int vm_table_next(kvState* L, kvTable* t, kvValue* key, kvValue* val) {
    // Position: 0 .. sizearray-1 are array slots, then the nodes.
    int64_t i;
    int32_t k;
    if (key->tt == KV_TNIL) {
        i = 0;
    } else if (key->tt == KV_TNUMBER && integral_int(key->value.n, &k) && k >= 1 &&
               k <= kMaxArraySize && k <= t->sizearray) {
        i = k;
    } else {
        kvValue* v = find_slot(t, key);
        if (!v) vm_raise_error(L, KV_ERR_INVALID_NEXT_KEY);
        // A key found outside the array part lies in a node.
        kvTableNode* n =
            reinterpret_cast<kvTableNode*>(reinterpret_cast<char*>(v) - offsetof(kvTableNode, val));
        i = t->sizearray + (n - t->node) + 1;
    }
    for (; i < t->sizearray; i++) {
        if (t->array[i].tt != KV_TNIL) {
            kv_setnumber(key, static_cast<double>(i + 1));
            kv_setobj(val, &t->array[i]);
            return 1;
        }
    }
    int64_t nodes = kv_table_node_count(t);
    for (i -= t->sizearray; i < nodes; i++) {
        kvTableNode* n = &t->node[i];
        if (n->val.tt != KV_TNIL) {
            kv_setobj(key, &n->key);
            kv_setobj(val, &n->val);
            return 1;
        }
    }
    return 0;
}
