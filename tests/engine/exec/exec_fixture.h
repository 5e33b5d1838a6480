// A fresh interpreter state per test, the program-wide globals of the
// execution units reset, helpers to install native commands as globals, to
// assemble script functions and to run calls inside a protected call.
#pragma once

#include "engine/opcodes.h"
#include "engine/vm_internal.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "tools/kvasm/kvasm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

class ExecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_globals();
        L = vm_open();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) vm_close(L);
        rt_free_registered_libraries();
        reset_globals();
    }

    static void reset_globals() {
        g_quit_flag = 0;
        g_last_error = 0;
        g_gosub_depth = 0;
        g_call_pc = 0;
        g_jump_offset = 0;
        g_debug_output = 0;
        g_get_last_error_fn = nullptr;
        g_exit_on_error = 1;
        g_callback_depth = 0;
        g_current_line = -1;
        snprintf(g_current_command, sizeof g_current_command, "%s", "----");
        g_error_text_arg[0] = 0;
    }

    kvValue number(double n) {
        kvValue v;
        kv_setnumber(&v, n);
        return v;
    }
    kvValue string(const char* s) {
        kvValue v;
        kv_setstring(&v, vm_str_new(L, s));
        return v;
    }
    kvValue nil() {
        kvValue v;
        kv_setnil(&v);
        return v;
    }
    kvValue new_table() {
        kvValue v;
        kv_settable(&v, vm_table_new(L, 0, 0));
        return v;
    }
    kvValue native(kvCommandFn f) {
        kvNativeClosure* c = vm_new_native_closure(L, 0);
        c->f = f;
        kvValue v;
        kv_setclosure(&v, c);
        return v;
    }
    void set_field(const kvValue& t, const char* key, const kvValue& v) {
        kvValue k = string(key);
        *vm_table_set(L, kv_hvalue(&t), &k) = v;
    }
    const kvValue* get_field(const kvValue& t, const char* key) {
        kvValue k = string(key);
        return vm_table_get(kv_hvalue(&t), &k);
    }
    void set_global(const char* name, const kvValue& v) { set_field(L->gt, name, v); }
    void set_native(const char* name, kvCommandFn f) { set_global(name, native(f)); }
    const kvValue* global(const char* name) { return get_field(L->gt, name); }

    void push(const kvValue& v) {
        vm_check_stack_room(L, 1);
        *L->top++ = v;
    }

    // Assembles text and pushes its main function; fails the test on a syntax error.
    void load(const std::string& text, bool raw = false) {
        std::string error;
        kvAsmOptions options;
        options.raw = raw;
        ASSERT_EQ(kvasm_load(L, text, &error, options), 0) << error;
    }

    // Runs body in a protected call that restores the state after an error;
    // returns 0 or the code raised.
    int protect(const std::function<void()>& body) {
        auto call = [](kvState*, void* data) {
            (*static_cast<const std::function<void()>*>(data))();
        };
        return vm_protected_call(L, call, const_cast<std::function<void()>*>(&body),
                                 vm_save_stack(L, L->top), 0);
    }

    // Calls the function below the nargs top values for nresults results in a
    // protected call. Returns the raised code, or 0; the returned code of a
    // command goes to *command_code.
    int pcall(int nargs, int nresults, int* command_code = nullptr) {
        ptrdiff_t func = vm_save_stack(L, L->top - nargs - 1);
        int code = 0;
        int status = protect([&] { code = vm_do_call(L, vm_restore_stack(L, func), nresults); });
        if (command_code) *command_code = code;
        return status;
    }

    // Loads and runs a main function with no arguments for nresults results.
    int run(const std::string& text, int nresults = 1, bool raw = false) {
        load(text, raw);
        if (HasFatalFailure()) return -1;
        return pcall(0, nresults);
    }

    // Value i (1-based from the bottom) of the n values below the top.
    const kvValue* result(int n, int i = 1) { return L->top - n + (i - 1); }
    double result_number(int n, int i = 1) {
        const kvValue* v = result(n, i);
        EXPECT_EQ(v->tt, KV_TNUMBER);
        return v->tt == KV_TNUMBER ? v->value.n : -1e300;
    }

    kvState* L = nullptr;
};
