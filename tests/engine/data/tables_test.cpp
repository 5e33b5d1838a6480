// Tables: key rules, array and hash parts, rehash, traversal and errors.
#include "data_fixture.h"

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using TableTest = DataTest;

// A nil key is stored as the number 0, so a read with nil and a read with 0 reach the same value
// and traversal hands back 0. This leaves nil free to mean the start of a traversal: returned as a
// key, it would restart the loop.
TEST_F(TableTest, NilKeyIsTheNumberZero) {
    kvTable* t = vm_table_new(L, 0, 0);
    kvValue nil;
    kv_setnil(&nil);
    set(t, nil, number(42));
    EXPECT_EQ(get(t, number(0))->value.n, 42);
    EXPECT_EQ(get(t, nil)->value.n, 42);
    kvValue key, val;
    kv_setnil(&key);
    ASSERT_EQ(vm_table_next(L, t, &key, &val), 1);
    EXPECT_EQ(key.tt, KV_TNUMBER);
    EXPECT_EQ(key.value.n, 0);
    EXPECT_EQ(val.value.n, 42);
    EXPECT_EQ(vm_table_next(L, t, &key, &val), 0);
}

// NaN is unequal to itself, so an entry stored under it could not be found again. The store
// therefore raises 1208, while a read just misses and yields the shared nil object.
TEST_F(TableTest, NanKeyRaisesOnStoreAndReadsNil) {
    kvTable* t = vm_table_new(L, 0, 2);
    EXPECT_EQ(get(t, number(NAN)), &kv_nil_object);
    EXPECT_EQ(run_protected([&] { set(t, number(NAN), number(1)); }), 1208);
    EXPECT_EQ(error_text(1208), "Table index is NaN!");
    // Nothing was stored.
    kvValue key, val;
    kv_setnil(&key);
    EXPECT_EQ(vm_table_next(L, t, &key, &val), 0);
}

// Starting from an empty table, the array part grows to a power of two: 100 keys need 128 slots.
// No entry stays behind in the hash part, whose node pointer goes back to the dummy node shared
// through the global state.
TEST_F(TableTest, KeysOneToHundredEndInTheArrayPart) {
    kvTable* t = vm_table_new(L, 0, 0);
    for (int i = 1; i <= 100; i++)
        kv_setnumber(vm_table_set_int(L, t, i), i * 10);
    EXPECT_EQ(t->sizearray, 128);
    EXPECT_EQ(t->lsizenode, 0);
    EXPECT_EQ(t->node, &G(L)->dummynode);
    for (int i = 1; i <= 100; i++) {
        // Comparing addresses, not values, proves that key i sits in array slot i - 1 and is not
        // served from a node.
        ASSERT_EQ(vm_table_get_int(t, i), &t->array[i - 1]);
        EXPECT_EQ(vm_table_get_int(t, i)->value.n, i * 10);
    }
    // The shared dummy node is left clean for every other table.
    EXPECT_EQ(G(L)->dummynode.key.tt, KV_TNIL);
    EXPECT_EQ(G(L)->dummynode.val.tt, KV_TNIL);
}

// Only whole numbers may index the array part. Cutting 3.5 or 3.25 down to 3 would overwrite or
// return the value 30 of key 3.
TEST_F(TableTest, FractionalKeysStayInTheHashPart) {
    kvTable* t = vm_table_new(L, 0, 0);
    for (int i = 1; i <= 4; i++)
        set(t, number(i), number(i * 10));
    set(t, number(3.5), number(35));
    EXPECT_EQ(t->sizearray, 4);
    EXPECT_EQ(get(t, number(3)), &t->array[2]);
    const kvValue* v = get(t, number(3.5));
    EXPECT_EQ(v->value.n, 35);
    // The slot's address must lie outside the array's range, which places the entry in a node.
    EXPECT_FALSE(v >= t->array && v < t->array + t->sizearray);
    EXPECT_EQ(get(t, number(3.25)), &kv_nil_object);
}

// The two zeros compare equal but differ in their sign bit, so a hash taken from the raw bits
// could split them. The second store must overwrite the first, leaving one entry with the value 2.
TEST_F(TableTest, PlusAndMinusZeroAreOneKey) {
    kvTable* t = vm_table_new(L, 0, 0);
    set(t, number(-0.0), number(1));
    set(t, number(+0.0), number(2));
    EXPECT_EQ(get(t, number(-0.0))->value.n, 2);
    int count = 0;
    kvValue key, val;
    kv_setnil(&key);
    while (vm_table_next(L, t, &key, &val))
        count++;
    EXPECT_EQ(count, 1);
}

TEST_F(TableTest, KeysOfEveryKindSurviveRehashes) {
    kvTable* t = vm_table_new(L, 0, 0);
    kvTable* other = vm_table_new(L, 0, 0);
    push(table_value(other));
    // The array only supplies distinct addresses for the pointer keys; its contents are not read.
    int cells[8];
    kvValue keys[8];
    kv_setboolean(&keys[0], 1);
    kv_setboolean(&keys[1], 0);
    kv_setpointer(&keys[2], &cells[0]);
    kv_setpointer(&keys[3], &cells[1]);
    keys[4] = table_value(other);
    keys[5] = number(-7);
    // This key is a whole number far beyond the range of int, so it has to be kept out of the
    // array part without a wrapped index.
    keys[6] = number(1e300);
    keys[7] = string("");
    for (int i = 0; i < 8; i++)
        set(t, keys[i], number(i));
    // Many string keys force collisions and several rehashes.
    for (int i = 0; i < 2000; i++)
        set(t, string(("key" + std::to_string(i)).c_str()), number(i));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(get(t, keys[i])->value.n, i) << "key " << i;
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(get(t, string(("key" + std::to_string(i)).c_str()))->value.n, i);
    // Neither true, -7 nor 1e300 counts as an array index, so the array part stays empty.
    EXPECT_EQ(t->sizearray, 0);
    EXPECT_EQ(t->lsizenode, 11); // 2008 entries need 2048 nodes
}

// Clearing slots leaves holes in the array part. The string stores that follow fill the hash part
// and force a rehash, which counts the integer keys still in use and finds just 1 and 40. Key 40
// must keep its value when the smaller array no longer covers it.
TEST_F(TableTest, ShrinkingArrayMovesSparseKeysToTheHashPart) {
    kvTable* t = vm_table_new(L, 0, 0);
    for (int i = 1; i <= 64; i++)
        kv_setnumber(vm_table_set_int(L, t, i), i);
    ASSERT_EQ(t->sizearray, 64);
    for (int i = 2; i <= 64; i++)
        if (i != 40) kv_setnil(vm_table_set_int(L, t, i));
    for (int i = 0; i < 40; i++)
        set(t, string(("s" + std::to_string(i)).c_str()), number(i));
    EXPECT_LT(t->sizearray, 64);
    EXPECT_EQ(vm_table_get_int(t, 1)->value.n, 1);
    EXPECT_EQ(vm_table_get_int(t, 40)->value.n, 40);
    // An array still covering 41 would return the address of its own cleared slot, so getting the
    // shared nil object shows the slot is gone.
    EXPECT_EQ(vm_table_get_int(t, 41), &kv_nil_object);
}

// A traversal may clear the entry it stands on, because the key stays in place and the next step
// can still find its position from it. All 20 + 50 = 70 entries are visited although each is
// removed on the way.
TEST_F(TableTest, RemovingEntriesDuringTraversalIsSafe) {
    kvTable* t = vm_table_new(L, 0, 0);
    for (int i = 1; i <= 20; i++)
        kv_setnumber(vm_table_set_int(L, t, i), i);
    for (int i = 0; i < 50; i++)
        set(t, string(("k" + std::to_string(i)).c_str()), number(i));
    int visited = 0;
    int status = run_protected([&] {
        kvValue key, val;
        kv_setnil(&key);
        while (vm_table_next(L, t, &key, &val)) {
            // The key already exists, so this returns its slot without inserting. An insertion
            // could trigger a rehash and move the entries under the running traversal.
            kv_setnil(vm_table_set(L, t, &key));
            visited++;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(visited, 70);
    kvValue key, val;
    kv_setnil(&key);
    EXPECT_EQ(vm_table_next(L, t, &key, &val), 0);
}

// The size arguments are a slot count for the array and a power of two for the nodes, here 4 slots
// and 2^3 = 8 nodes. Both parts are large enough that no store has to resize them.
TEST_F(TableTest, TraversalVisitsArrayThenNodesOnce) {
    kvTable* t = vm_table_new(L, 4, 3);
    for (int i = 1; i <= 4; i++)
        kv_setnumber(vm_table_set_int(L, t, i), i);
    set(t, string("a"), number(5));
    set(t, number(2.5), number(6));
    // Array keys come in rising order, but the order of nodes depends on the hash, so their values
    // are compared as a set.
    std::set<double> seen;
    kvValue key, val;
    kv_setnil(&key);
    for (int expect = 1; expect <= 4; expect++) {
        ASSERT_EQ(vm_table_next(L, t, &key, &val), 1);
        EXPECT_EQ(key.value.n, expect);
    }
    while (vm_table_next(L, t, &key, &val))
        seen.insert(val.value.n);
    EXPECT_EQ(seen, (std::set<double>{5, 6}));
}

// The traversal keeps no state but the key, so a key that is not in the table gives no position to
// continue from and raises 1206 instead of ending the loop.
TEST_F(TableTest, ForeignKeyForNextRaises1206) {
    kvTable* t = vm_table_new(L, 0, 2);
    set(t, string("present"), number(1));
    kvValue key = string("absent"), val;
    EXPECT_EQ(run_protected([&] { vm_table_next(L, t, &key, &val); }), 1206);
    key = number(7); // beyond the (empty) array part and not in the hash part
    EXPECT_EQ(run_protected([&] { vm_table_next(L, t, &key, &val); }), 1206);
    EXPECT_EQ(error_text(1206), "Invalid key for next table item!");
}

// Each call goes one past its limit: the node argument is an exponent and the array argument a
// plain count, hence the different forms.
TEST_F(TableTest, OversizedPartsRaise1207) {
    EXPECT_EQ(run_protected([&] { vm_table_new(L, 0, KV_MAX_TABLE_BITS + 1); }), 1207);
    EXPECT_EQ(run_protected([&] { vm_table_new(L, (1 << KV_MAX_TABLE_BITS) + 1, 0); }), 1207);
    EXPECT_EQ(error_text(1207), "Table overflow!");
}

// Object keys hash by their whole address: keys that differ only above the
// low 32 bits stay distinct, and every key is found again after rehashes and
// collections for as long as the object lives.
TEST_F(TableTest, PointerKeysStayFoundForTheObjectsLife) {
    kvTable* t = vm_table_new(L, 0, 0);
    push(table_value(t));
    // The anchor refers to every object on its own, so the collections below cannot free an object
    // whose address is still used as a key.
    kvTable* anchor = vm_table_new(L, 0, 0);
    push(table_value(anchor));
    std::vector<kvTable*> objects;
    for (int i = 0; i < 300; i++) {
        kvTable* o = vm_table_new(L, 0, 0);
        kv_settable(vm_table_set_int(L, anchor, i + 1), o);
        objects.push_back(o);
        set(t, table_value(o), number(i));
    }
    kvValue high[4];
    for (int i = 0; i < 4; i++) {
        // The addresses are 0x100000010, 0x200000010 and so on, equal in their low 32 bits. They
        // serve as key values only and are not dereferenced.
        uintptr_t address = (uintptr_t(i + 1) << 32) | 0x10;
        kv_setpointer(&high[i], reinterpret_cast<void*>(address));
        set(t, high[i], number(1000 + i));
    }
    // Three rounds take the table from 304 entries to 904, more than 512 nodes can hold, with a
    // full collection before each batch.
    for (int round = 0; round < 3; round++) {
        vm_gc_collect(L);
        for (int i = 0; i < 200; i++) // more keys: the node vector is rebuilt
            set(t, string(("filler" + std::to_string(round) + "_" + std::to_string(i)).c_str()),
                number(i));
        for (int i = 0; i < 300; i++)
            ASSERT_EQ(get(t, table_value(objects[size_t(i)]))->value.n, i) << i;
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(get(t, high[i])->value.n, 1000 + i) << i;
    }
}

TEST_F(TableTest, DeadKeyIsRevivedInPlace) {
    kvTable* t = vm_table_new(L, 0, 2);
    set(t, string("x"), number(1));
    // The slot pointer stays valid only while the table is not rehashed; four nodes for one key
    // leave room for that.
    const kvValue* slot = get(t, string("x"));
    kvValue nil;
    kv_setnil(&nil);
    set(t, string("x"), nil);
    EXPECT_EQ(get(t, string("x"))->tt, KV_TNIL);
    set(t, string("x"), number(2));
    EXPECT_EQ(get(t, string("x")), slot);
    EXPECT_EQ(slot->value.n, 2);
}

// A set flag bit records that a tag method is known to be missing. A new table starts with all
// bits set, a failed lookup sets its own bit, and any store must clear them. Otherwise the method
// stored last would stay hidden behind the bit of the earlier miss.
TEST_F(TableTest, StoresClearTheTagMethodCache) {
    kvTable* mt = vm_table_new(L, 0, 0);
    EXPECT_EQ(mt->flags, KV_TM_CACHE_ALL);
    set(mt, string("other"), number(1));
    EXPECT_EQ(mt->flags, 0);
    kvString* index_name = G(L)->tmname[TM_INDEX];
    EXPECT_EQ(vm_tm_get(mt, TM_INDEX, index_name), nullptr);
    EXPECT_EQ(mt->flags, 1u << TM_INDEX);
    kvValue method = number(9);
    kvValue name;
    kv_setstring(&name, index_name);
    set(mt, name, method);
    EXPECT_EQ(mt->flags, 0);
    const kvValue* tm = vm_tm_get(mt, TM_INDEX, index_name);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->value.n, 9);
}

// Tables and userdata are looked up through their own metatable. A missing method gives the shared
// nil object here, whereas vm_tm_get returns a null pointer.
TEST_F(TableTest, TagMethodsByValue) {
    kvTable* t = vm_table_new(L, 0, 0);
    EXPECT_EQ(t->metatable, kv_hvalue(&G(L)->defaultmeta));
    kvTable* mt = vm_table_new(L, 0, 0);
    t->metatable = mt;
    kvValue name;
    kv_setstring(&name, G(L)->tmname[TM_ADD]);
    set(mt, name, number(3));
    kvValue tv = table_value(t);
    EXPECT_EQ(vm_tm_get_by_value(L, &tv, TM_ADD)->value.n, 3);
    EXPECT_EQ(vm_tm_get_by_value(L, &tv, TM_SUB), &kv_nil_object);
    kvValue n = number(1);
    EXPECT_EQ(vm_tm_get_by_value(L, &n, TM_ADD), &kv_nil_object);
    kvUserdata* u = vm_new_userdata(L, 8);
    u->metatable = mt;
    kvValue uv;
    kv_setgc(&uv, KV_TUSERDATA, u);
    EXPECT_EQ(vm_tm_get_by_value(L, &uv, TM_ADD)->value.n, 3);
}

// Random stores and removals against a reference map: every read and every
// traversal must agree after each step of growth, shrinking and dead keys.
TEST_F(TableTest, AgreesWithAReferenceMapUnderRandomChanges) {
    kvTable* t = vm_table_new(L, 0, 0);
    std::map<std::string, double> reference; // key as text: "n<number>" or "s<string>"
    // The fixed seed makes the generator repeat the same sequence, so a failing step can be
    // reproduced.
    std::mt19937 rng(12345);
    // Maps 0 to 899 onto 300 values in three kinds. For example, 7 gives kind 1 and v = 2, so the
    // key is 2.25 and its name "n2.250000", distinct from "n2" and "s2".
    auto make_key = [&](int r, kvValue* key) {
        int kind = r % 3;
        int v = (r / 3) % 300;
        if (kind == 0) {
            *key = number(v); // integers, some in the array range
            return "n" + std::to_string(v);
        }
        if (kind == 1) {
            *key = number(v + 0.25);
            return "n" + std::to_string(v + 0.25);
        }
        *key = string(("s" + std::to_string(v)).c_str());
        return "s" + std::to_string(v);
    };
    for (int step = 0; step < 20000; step++) {
        kvValue key;
        std::string name = make_key(static_cast<int>(rng() % 900), &key);
        // About a third of the steps remove a key, which may be absent already; both sides must
        // accept that.
        if (rng() % 3 == 0) {
            kvValue nil;
            kv_setnil(&nil);
            set(t, key, nil);
            reference.erase(name);
        } else {
            set(t, key, number(step));
            reference[name] = step;
        }
        if (step % 1000 != 999) continue;
        // Going through all 900 possible keys also checks the ones that must be absent.
        for (int r = 0; r < 900; r++) {
            kvValue k;
            std::string n = make_key(r, &k);
            auto it = reference.find(n);
            const kvValue* v = get(t, k);
            if (it == reference.end()) {
                ASSERT_EQ(v->tt, KV_TNIL) << n;
            } else {
                ASSERT_EQ(v->value.n, it->second) << n;
            }
        }
        size_t count = 0;
        kvValue k, v;
        kv_setnil(&k);
        while (vm_table_next(L, t, &k, &v))
            count++;
        // Equal counts show that traversal skips removed entries and misses no live one.
        ASSERT_EQ(count, reference.size());
    }
}

} // namespace
