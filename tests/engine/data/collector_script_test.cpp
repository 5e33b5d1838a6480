// The collector under running scripts: closures, their shared upvalues and
// prototypes stay intact when a collection runs at every allocation point.
#include "data_fixture.h"
#include "tools/kvasm/kvasm.h"

#include <string>

namespace {

// maker() returns inc and get, two closures over one local counter.
const char* kMaker = R"(
.function main
.registers 1
  CLOSURE r0 maker
  RETURN r0 2 0
.function maker
.registers 3
  LOAD_CONST r0 0
  CLOSURE r1 inc
  MOVE r0 r0
  CLOSURE r2 get
  MOVE r0 r0
  RETURN r1 3 0
.function inc
.upvalue "count"
.registers 1
  GET_UPVALUE r0 0
  ADD r0 r0 1
  SET_UPVALUE r0 0
  RETURN r0 1 0
.end
.function get
.upvalue "count"
.registers 1
  GET_UPVALUE r0 0
  RETURN r0 2 0
.end
.end
.end
)";

class CollectorScriptTest : public DataTest {
  protected:
    // Calls the function below the nargs top values in a protected call,
    // with a collection due at every allocation point.
    int call(int nargs, int nresults) {
        ptrdiff_t func = vm_save_stack(L, L->top - nargs - 1);
        G(L)->GCthreshold = 0;
        return run_protected([&] { vm_do_call(L, vm_restore_stack(L, func), nresults); });
    }
    double call_number(const kvValue& f) {
        push(f);
        EXPECT_EQ(call(0, 1), 0);
        L->top--;
        return L->top->value.n;
    }
};

TEST_F(CollectorScriptTest, ClosuresSurviveCollectionsAtEveryStep) {
    std::string error;
    ASSERT_EQ(kvasm_load(L, kMaker, &error), 0) << error;
    ASSERT_EQ(call(0, 1), 0);
    kvValue maker = L->top[-1];
    kvTable* keep = vm_table_new(L, 0, 0);
    push(table_value(keep));
    int kept = 0;
    for (int i = 0; i < 200; i++) {
        push(maker);
        ASSERT_EQ(call(0, 2), 0);
        kvValue inc = L->top[-2], get = L->top[-1];
        for (int n = 0; n < i % 7; n++)
            call_number(inc);
        if (i % 4 == 0) {
            kv_setobj(vm_table_set_int(L, keep, ++kept), &inc);
            kv_setobj(vm_table_set_int(L, keep, ++kept), &get);
        }
        L->top -= 2;
    }
    vm_gc_collect(L);
    // Only the kept pairs and maker are left.
    int closures = 0;
    for (kvGCObject* o = G(L)->rootgc; o; o = o->next)
        if (o->kind == KV_TFUNCTION) closures++;
    EXPECT_EQ(closures, kept + 1);
    for (int i = 0, slot = 1; i < 200; i += 4, slot += 2) {
        kvValue inc = *vm_table_get_int(keep, slot);
        kvValue get = *vm_table_get_int(keep, slot + 1);
        ASSERT_EQ(get.tt, KV_TFUNCTION);
        EXPECT_EQ(call_number(get), i % 7) << i;
        call_number(inc);
        EXPECT_EQ(call_number(get), i % 7 + 1) << i;
    }
}

} // namespace
