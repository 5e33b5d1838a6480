// The collector: reachability, weak tables, thresholds, shrinking and finalisers.
#include "data_fixture.h"

#include <string>
#include <vector>

namespace {

class CollectorTest : public DataTest {
  protected:
    bool alive(const kvGCObject* obj) {
        for (kvGCObject* o = G(L)->rootgc; o; o = o->next)
            if (o == obj) return true;
        for (kvGCObject* o = G(L)->rootudata; o; o = o->next)
            if (o == obj) return true;
        return false;
    }
    // A table whose metatable has the given "__mode", kept on the stack.
    kvTable* weak_table(const char* mode) {
        kvTable* t = vm_table_new(L, 0, 0);
        kvTable* mt = vm_table_new(L, 0, 0);
        kvValue name;
        kv_setstring(&name, G(L)->tmname[TM_MODE]);
        set(mt, name, string(mode));
        t->metatable = mt;
        push(table_value(t));
        return t;
    }
    size_t entries(kvTable* t) {
        size_t n = 0;
        kvValue key, val;
        kv_setnil(&key);
        while (vm_table_next(L, t, &key, &val))
            n++;
        return n;
    }
};

TEST_F(CollectorTest, UnreachableObjectsAreFreedAndReachableOnesKept) {
    kvTable* kept = vm_table_new(L, 0, 0);
    push(table_value(kept));
    kvTable* inner = vm_table_new(L, 0, 0);
    set(kept, string("inner"), table_value(inner));
    kvTable* lost = vm_table_new(L, 0, 0);
    kvString* lost_string = vm_str_new(L, "only here");
    kvUserdata* plain = vm_new_userdata(L, 16); // no "__gc": freed at once
    int32_t strings = G(L)->strt.nuse;
    vm_gc_collect(L);
    EXPECT_TRUE(alive(kept));
    EXPECT_TRUE(alive(inner));
    EXPECT_FALSE(alive(lost));
    EXPECT_FALSE(alive(plain));
    EXPECT_EQ(G(L)->strt.nuse, strings - 1); // "only here" went, "inner" stays
    (void)lost_string;
    EXPECT_EQ(get(kept, string("inner"))->value.gc, inner);
    // Survivors lose the reached bit, so the next collection starts clean.
    EXPECT_EQ(kept->marked & KV_GC_REACHED, 0);
}

TEST_F(CollectorTest, WeakKeysDropUnreachableTablesButNeverStrings) {
    kvTable* w = weak_table("k");
    kvTable* gone = vm_table_new(L, 0, 0);
    kvTable* held = vm_table_new(L, 0, 0);
    push(table_value(held));
    set(w, table_value(gone), number(1));
    set(w, table_value(held), number(2));
    set(w, string("never reached elsewhere"), number(3));
    set(w, number(4), table_value(vm_table_new(L, 0, 0))); // strong value, number key
    vm_gc_collect(L);
    EXPECT_FALSE(alive(gone));
    EXPECT_EQ(get(w, table_value(held))->value.n, 2);
    EXPECT_EQ(get(w, string("never reached elsewhere"))->value.n, 3);
    EXPECT_EQ(get(w, number(4))->tt, KV_TTABLE);
    EXPECT_EQ(entries(w), 3u);
    EXPECT_TRUE(w->marked & KV_GC_FINALIZE_OR_WEAKKEY);
    EXPECT_FALSE(w->marked & KV_GC_WEAKVALUE);
}

TEST_F(CollectorTest, WeakValuesDropUnreachableTablesAndKeepNumbers) {
    kvTable* w = weak_table("v");
    kvTable* held = vm_table_new(L, 0, 0);
    push(table_value(held));
    kv_settable(vm_table_set_int(L, w, 1), vm_table_new(L, 0, 0)); // array part
    kv_setnumber(vm_table_set_int(L, w, 2), 22);
    set(w, string("table"), table_value(vm_table_new(L, 0, 0)));
    set(w, string("number"), number(5));
    set(w, string("held"), table_value(held));
    set(w, string("text"), string("a string value"));
    vm_gc_collect(L);
    EXPECT_EQ(vm_table_get_int(w, 1)->tt, KV_TNIL);
    EXPECT_EQ(vm_table_get_int(w, 2)->value.n, 22);
    EXPECT_EQ(get(w, string("table"))->tt, KV_TNIL);
    EXPECT_EQ(get(w, string("number"))->value.n, 5);
    EXPECT_EQ(get(w, string("held"))->value.gc, held);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(get(w, string("text")))), "a string value");
    EXPECT_EQ(entries(w), 4u);
}

TEST_F(CollectorTest, WeakKeysAndValuesTogether) {
    kvTable* w = weak_table("kv");
    kvTable* held = vm_table_new(L, 0, 0);
    push(table_value(held));
    set(w, table_value(held), table_value(vm_table_new(L, 0, 0))); // value unreachable
    set(w, table_value(vm_table_new(L, 0, 0)), table_value(held)); // key unreachable
    set(w, table_value(held), table_value(held));                  // replaces the first
    set(w, string("k"), table_value(held));
    vm_gc_collect(L);
    EXPECT_EQ(entries(w), 2u);
    EXPECT_EQ(get(w, table_value(held))->value.gc, held);
}

TEST_F(CollectorTest, UnreachableWeakTableIsFreed) {
    kvTable* w = weak_table("k");
    vm_gc_collect(L); // traced once with its weak mode: the weak bit is set
    ASSERT_TRUE(w->marked & KV_GC_FINALIZE_OR_WEAKKEY);
    kvTable* mt = w->metatable;
    L->top--;
    vm_gc_collect(L);
    EXPECT_FALSE(alive(w));
    EXPECT_FALSE(alive(mt));
}

TEST_F(CollectorTest, RemovedModeMakesTheTableStrongAgain) {
    kvTable* w = weak_table("k");
    vm_gc_collect(L);
    ASSERT_TRUE(w->marked & KV_GC_FINALIZE_OR_WEAKKEY);
    kvValue name, nil;
    kv_setstring(&name, G(L)->tmname[TM_MODE]);
    kv_setnil(&nil);
    set(w->metatable, name, nil);
    kvTable* key = vm_table_new(L, 0, 0);
    kvTable* value = vm_table_new(L, 0, 0);
    set(w, table_value(key), table_value(value));
    vm_gc_collect(L);
    EXPECT_EQ(w->marked & (KV_GC_FINALIZE_OR_WEAKKEY | KV_GC_WEAKVALUE), 0);
    EXPECT_TRUE(alive(key));
    EXPECT_TRUE(alive(value));
    EXPECT_EQ(get(w, table_value(key))->value.gc, value);
}

TEST_F(CollectorTest, ThresholdIsTwiceTheLiveBytes) {
    kvTable* keep = vm_table_new(L, 0, 0);
    push(table_value(keep));
    for (int i = 0; G(L)->nblocks < 100 * 1024; i++)
        set(keep, number(i + 0.5), string(("live string " + std::to_string(i)).c_str()));
    for (int i = 0; i < 500; i++)
        vm_table_new(L, 8, 2); // garbage
    vm_gc_collect(L);
    uint64_t live = G(L)->nblocks;
    EXPECT_GE(live, 100u * 1024);
    EXPECT_EQ(G(L)->GCthreshold, 2 * live);
}

TEST_F(CollectorTest, StringTableShrinksToHalfWhenMostlyEmpty) {
    for (int i = 0; i < 1000; i++)
        vm_str_new(L, ("temporary" + std::to_string(i)).c_str());
    ASSERT_EQ(G(L)->strt.size, 1024);
    vm_gc_collect(L);
    EXPECT_LT(G(L)->strt.nuse, 256);
    EXPECT_EQ(G(L)->strt.size, 512);
    // Strings keep working after the table shrank.
    EXPECT_EQ(vm_str_new(L, "__index"), G(L)->tmname[TM_INDEX]);
}

// Every string of the table, each with the bucket it is chained in.
std::vector<std::pair<const kvString*, int32_t>> chained_strings(const kvStringTable& tb) {
    std::vector<std::pair<const kvString*, int32_t>> all;
    for (int32_t i = 0; i < tb.size; i++)
        for (kvGCObject* o = tb.hash[i]; o; o = o->next)
            all.emplace_back(static_cast<kvString*>(o), i);
    return all;
}

// A doubling's bucket array is counted at once; whether the collection after
// it halves the table (most strings gone) or keeps its size (the strings
// live), every string is then in the bucket of its hash, found once, and the
// bytes in use are those of the table's size.
TEST_F(CollectorTest, StringTableDoublingThenCollectionLeavesEveryStringInItsBucket) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "strings kept" : "strings dropped");
        vm_gc_collect(L);
        vm_str_resize(L, 128); // so that the strings dropped leave it under a quarter full
        kvTable* holder = vm_table_new(L, 0, 0);
        push(table_value(holder));
        const int32_t size = G(L)->strt.size;
        const uint64_t before = G(L)->nblocks;
        std::vector<kvString*> made;
        for (int i = 0; G(L)->strt.size == size; i++) {
            made.push_back(vm_str_new(L, ("breathing " + std::to_string(i)).c_str()));
            if (keep) set(holder, number(i + 0.5), string(kv_str_data(made.back())));
        }
        const int32_t doubled = G(L)->strt.size;
        ASSERT_EQ(doubled, 2 * size);
        // Each string is found again as the same record, once.
        for (size_t i = 0; i < made.size(); i++)
            ASSERT_EQ(vm_str_new(L, ("breathing " + std::to_string(i)).c_str()), made[i]);
        EXPECT_EQ(chained_strings(G(L)->strt).size(), size_t(G(L)->strt.nuse));
        if (!keep) {
            uint64_t string_bytes = 0;
            for (const kvString* s : made)
                string_bytes += sizeof(kvString) + s->len + 1;
            EXPECT_EQ(G(L)->nblocks - before, uint64_t(size) * sizeof(kvString*) + string_bytes);
        }
        vm_gc_collect(L);
        const kvStringTable& tb = G(L)->strt;
        EXPECT_EQ(tb.size, keep ? doubled : size);
        const auto all = chained_strings(tb);
        EXPECT_EQ(all.size(), size_t(tb.nuse));
        for (const auto& [s, bucket] : all)
            ASSERT_EQ(int64_t(s->hash & uint32_t(tb.size - 1)), bucket);
        if (keep) {
            for (size_t i = 0; i < made.size(); i++)
                ASSERT_EQ(vm_str_new(L, ("breathing " + std::to_string(i)).c_str()), made[i]);
        }
        EXPECT_EQ(vm_str_new(L, "__index"), G(L)->tmname[TM_INDEX]);
        L->top--;
    }
}

// Two doublings between collections: the first one's strings are split
// before the second, so every string is still found.
TEST_F(CollectorTest, StringTableDoublesTwiceBetweenCollections) {
    std::vector<kvString*> made;
    for (int i = 0; G(L)->strt.size < 512; i++)
        made.push_back(vm_str_new(L, ("twice " + std::to_string(i)).c_str()));
    for (size_t i = 0; i < made.size(); i++)
        ASSERT_EQ(vm_str_new(L, ("twice " + std::to_string(i)).c_str()), made[i]);
    const auto all = chained_strings(G(L)->strt);
    EXPECT_EQ(all.size(), size_t(G(L)->strt.nuse));
    // The array of 512 buckets is what is counted, as after a rebuild.
    vm_str_resize(L, 512 * 2);
    for (const auto& [s, bucket] : chained_strings(G(L)->strt))
        ASSERT_EQ(int64_t(s->hash & 1023u), bucket);
}

TEST_F(CollectorTest, SlotsAboveTopAreCleared) {
    kvTable* t = vm_table_new(L, 0, 0);
    push(table_value(t));
    L->top--; // left behind by a deeper call
    vm_gc_collect(L);
    EXPECT_EQ(L->top->tt, KV_TNIL);
    EXPECT_FALSE(alive(t));
}

TEST_F(CollectorTest, FixedStringsSurviveEveryCollection) {
    vm_gc_collect(L);
    vm_gc_collect(L);
    EXPECT_EQ(G(L)->strt.nuse, 24);
    EXPECT_STREQ(kv_str_data(G(L)->tmname[TM_CONCAT]), "__concat");
}

TEST_F(CollectorTest, ScratchBufferIsHalved) {
    G(L)->buff = static_cast<char*>(vm_realloc(L, nullptr, 0, 1024));
    G(L)->buffsize = 1024;
    vm_gc_collect(L);
    EXPECT_EQ(G(L)->buffsize, 512u);
}

// ---- Finalisers ----------------------------------------------------------------

std::vector<int> g_finalised;

// "__gc" method: records the int stored in the userdata's payload.
int record_finaliser(kvState* L) {
    kvUserdata* u = kv_uvalue(L->base);
    int id = *static_cast<int*>(kv_udata_payload(u));
    g_finalised.push_back(id);
    if (id < 0) vm_throw(L, 1234);
    return 0;
}

class FinaliserTest : public CollectorTest {
  protected:
    void SetUp() override {
        CollectorTest::SetUp();
        g_finalised.clear();
        gc_meta = vm_table_new(L, 0, 0);
        push(table_value(gc_meta));
        kvNativeClosure* c = vm_new_native_closure(L, 0);
        c->f = record_finaliser;
        kvValue name, fn;
        kv_setstring(&name, G(L)->tmname[TM_GC]);
        kv_setclosure(&fn, c);
        set(gc_meta, name, fn);
    }
    kvUserdata* userdata(int id, bool with_gc = true) {
        kvUserdata* u = vm_new_userdata(L, sizeof(int));
        *static_cast<int*>(kv_udata_payload(u)) = id;
        if (with_gc) u->metatable = gc_meta;
        return u;
    }
    kvTable* gc_meta = nullptr;
};

TEST_F(FinaliserTest, UnreachedUserdataIsFinalisedOnceThenFreed) {
    kvUserdata* held = userdata(1);
    kvValue hv;
    kv_setgc(&hv, KV_TUSERDATA, held);
    push(hv);
    kvUserdata* dropped = userdata(2);
    uint64_t before = G(L)->nblocks;
    vm_gc_collect(L);
    EXPECT_EQ(g_finalised, std::vector<int>{2});
    // The finalised userdata counted as dead memory for the threshold.
    EXPECT_EQ(G(L)->GCthreshold, 2 * before - (sizeof(kvUserdata) + sizeof(int)));
    EXPECT_TRUE(alive(dropped)); // back in the userdata list until the next collection
    EXPECT_EQ(dropped->marked & KV_GC_FINALIZE_OR_WEAKKEY, 0);
    vm_gc_collect(L);
    EXPECT_EQ(g_finalised, std::vector<int>{2});
    EXPECT_FALSE(alive(dropped));
    EXPECT_TRUE(alive(held));
}

TEST_F(FinaliserTest, FailingFinaliserAtCloseDoesNotStopTheOthers) {
    userdata(1);
    userdata(-2); // raises an error from its finaliser
    userdata(3);
    userdata(4, false); // no "__gc"
    vm_close(L);
    L = nullptr;
    ASSERT_EQ(g_finalised.size(), 3u);
    EXPECT_EQ(g_finalised, (std::vector<int>{3, -2, 1}));
}

} // namespace
