// Upvalues, closures, prototypes and local-variable names.
#include "data_fixture.h"

#include <vector>

namespace {

using ClosureTest = DataTest;

// Returns the stack slots in list order, so one comparison checks both which upvalues are open and
// how they are sorted.
std::vector<kvValue*> open_slots(kvState* L) {
    std::vector<kvValue*> slots;
    for (kvGCObject* o = L->openupval; o; o = o->next)
        slots.push_back(static_cast<kvUpvalue*>(o)->v);
    return slots;
}

// Compares by address along the collector's root list; an upvalue that is still open is not found
// there.
bool in_object_list(kvState* L, const kvGCObject* obj) {
    for (kvGCObject* o = G(L)->rootgc; o; o = o->next)
        if (o == obj) return true;
    return false;
}

TEST_F(ClosureTest, OpenUpvaluesStayOrderedAndCloseFromALevel) {
    kvValue* s = L->stack;
    // Slot i holds i * 100, so a value read later tells which slot it came from.
    for (int i = 0; i < 10; i++)
        kv_setnumber(&s[i], i * 100);
    // The slots are asked for in the order 5, 3, 7, which is unsorted, so the 7, 5, 3 expected
    // below must come from sorted insertion, highest slot first.
    kvUpvalue* u5 = vm_find_upvalue(L, &s[5]);
    kvUpvalue* u3 = vm_find_upvalue(L, &s[3]);
    kvUpvalue* u7 = vm_find_upvalue(L, &s[7]);
    EXPECT_EQ(open_slots(L), (std::vector<kvValue*>{&s[7], &s[5], &s[3]}));
    // A second request for an open slot returns the same object, which is how closures come to
    // share one variable.
    EXPECT_EQ(vm_find_upvalue(L, &s[5]), u5);
    EXPECT_EQ(u7->marked, 1);
    EXPECT_EQ(u7->kind, KV_TUPVAL);

    // Closing takes every open upvalue at or above the given slot: 7 and 5 go, 3 stays open.
    vm_close_upvalues(L, &s[5]);
    EXPECT_EQ(open_slots(L), (std::vector<kvValue*>{&s[3]}));
    // A closed upvalue points at its own storage, so code that reads through v works the same
    // before and after closing.
    EXPECT_EQ(u7->v, &u7->value);
    EXPECT_EQ(u5->v, &u5->value);
    EXPECT_EQ(u3->v, &s[3]);
    // Closed upvalues keep the values the slots had, whatever the stack does next.
    kv_setnumber(&s[5], -1);
    kv_setnumber(&s[7], -1);
    EXPECT_EQ(u5->v->value.n, 500);
    EXPECT_EQ(u7->v->value.n, 700);
    // Closing puts the upvalue on the root list; u3 is still open and so is absent.
    EXPECT_TRUE(in_object_list(L, u5));
    EXPECT_TRUE(in_object_list(L, u7));
    EXPECT_FALSE(in_object_list(L, u3));
    // A new upvalue for a closed slot is a different one.
    EXPECT_NE(vm_find_upvalue(L, &s[5]), u5);
}

TEST_F(ClosureTest, ClosuresAreAccountedBySize) {
    // Despite its name, nblocks grows by the object's size, so nothing else may be allocated
    // between this reading and the comparison.
    uint64_t before = G(L)->nblocks;
    kvScriptClosure* sc = vm_new_script_closure(L, 3, &L->gt);
    EXPECT_EQ(G(L)->nblocks - before, kv_sclosure_size(3));
    EXPECT_EQ(sc->isnative, 0);
    EXPECT_EQ(sc->nupvalues, 3);
    EXPECT_EQ(sc->g.value.gc, L->gt.value.gc);
    // Script closures hold pointers to upvalues, null until the creator fills them in; native
    // closures hold the values themselves, which start as nil.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(kv_sclosure_upvals(sc)[i], nullptr);
    before = G(L)->nblocks;
    kvNativeClosure* nc = vm_new_native_closure(L, 2);
    EXPECT_EQ(G(L)->nblocks - before, kv_nclosure_size(2));
    EXPECT_EQ(nc->isnative, 1);
    EXPECT_EQ(kv_nclosure_upvals(nc)[1].tt, KV_TNIL);
    EXPECT_TRUE(in_object_list(L, sc));
    EXPECT_TRUE(in_object_list(L, nc));
}

// A prototype with one array of every kind, the way the chunk reader builds it.
kvProto* filled_proto(kvState* L) {
    // Nothing roots the prototype yet, so the caller must make it reachable before a collection
    // runs.
    kvProto* f = vm_new_proto(L);
    f->source = vm_str_new(L, "@test.kv");
    f->code = vm_new_vector<uint32_t>(L, 3);
    // Each size field must equal the length allocated.
    f->sizecode = 3;
    for (int i = 0; i < 3; i++)
        f->code[i] = 0;
    f->lineinfo = vm_new_vector<int32_t>(L, 3);
    f->sizelineinfo = 3;
    f->k = vm_new_vector<kvValue>(L, 2);
    f->sizek = 2;
    kv_setstring(&f->k[0], vm_str_new(L, "constant"));
    kv_setnumber(&f->k[1], 5);
    f->locvars = vm_new_vector<kvLocalVar>(L, 4);
    f->sizelocvars = 4;
    // a: 0..9, b: 2..4, c: 5..9, d: 6..6 (first position, end position)
    const char* names[] = {"a", "b", "c", "d"};
    // The end is exclusive: b stops at 5, exactly where c starts, so the two never overlap.
    int32_t ranges[4][2] = {{0, 10}, {2, 5}, {5, 10}, {6, 7}};
    for (int i = 0; i < 4; i++)
        f->locvars[i] = kvLocalVar{vm_str_new(L, names[i]), ranges[i][0], ranges[i][1]};
    f->upvalues = vm_new_vector<kvString*>(L, 1);
    f->sizeupvalues = 1;
    f->upvalues[0] = vm_str_new(L, "up");
    f->p = vm_new_vector<kvProto*>(L, 1);
    f->sizep = 1;
    f->p[0] = vm_new_proto(L);
    return f;
}

TEST_F(ClosureTest, LocalNamesByPosition) {
    kvProto* f = filled_proto(L);
    struct Case {
        int n, pc;
        const char* name;
    } cases[] = {
        {1, 0, "a"}, {2, 0, nullptr},  {2, 2, "b"},     {2, 4, "b"},
        {2, 5, "c"}, {3, 5, nullptr},  {3, 6, "d"},     {3, 7, nullptr},
        {2, 9, "c"}, {1, 10, nullptr}, {2, 1, nullptr},
    };
    for (const Case& c : cases) {
        // n counts from 1 among the locals live at pc, not among all entries. At 5, b has ended,
        // so number 2 is c; at 6, a, c and d are live, so number 3 is d.
        const char* name = vm_local_name(f, c.n, c.pc);
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.n << "@" << c.pc;
        else
            EXPECT_EQ(name, nullptr) << c.n << "@" << c.pc;
    }
}

TEST_F(ClosureTest, PrototypeTreeLivesThroughAClosureAndIsFreedAfter) {
    // Clears existing garbage first, as otherwise the last collection could free more than this
    // test made and miss the baseline.
    vm_gc_collect(L);
    uint64_t baseline = G(L)->nblocks;
    kvProto* f = filled_proto(L);
    kvScriptClosure* c = vm_new_script_closure(L, 1, &L->gt);
    c->p = f;
    kv_setnumber(&L->stack[10], 77);
    kv_sclosure_upvals(c)[0] = vm_find_upvalue(L, &L->stack[10]);
    // Closing moves 77 into the upvalue itself, so the later check doesn't depend on stack slot
    // 10.
    vm_close_upvalues(L, &L->stack[10]);
    kvValue cv;
    kv_setclosure(&cv, c);
    // The stack slot is the only root; the C++ variables f, c and cv keep nothing alive.
    push(cv);
    vm_gc_collect(L);
    EXPECT_STREQ(kv_str_data(f->source), "@test.kv");
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&f->k[0])), "constant");
    EXPECT_STREQ(kv_str_data(f->locvars[3].varname), "d");
    EXPECT_EQ(kv_sclosure_upvals(c)[0]->v->value.n, 77);
    EXPECT_TRUE(in_object_list(L, f->p[0]));
    // Dropping the slot makes the whole tree unreachable, so the next collection must return the
    // total exactly to the baseline.
    L->top--;
    vm_gc_collect(L);
    EXPECT_EQ(G(L)->nblocks, baseline);
}

} // namespace
