// A fresh engine state per test, and a way to run a command function as the
// engine would call it: inside a protected call, with its arguments on the stack.
#pragma once

#include "engine/vm_internal.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"

#include <gtest/gtest.h>

#include <string>

class ApiTest : public ::testing::Test {
  public:
    kvState* L = nullptr;

    void SetUp() override {
        L = vm_open();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { vm_close(L); }

    // Calls fn with the top nargs values as arguments in a protected call;
    // returns 0 or the code raised inside. The stack is reset to what lay
    // below the arguments (vm_pcall leaves it where an error left it).
    int run(kvCommandFn fn, int nargs, int nresults = 0) {
        int below = vm_get_top(L) - nargs;
        vm_push_native_closure(L, fn, 0);
        vm_insert(L, below + 1);
        int code = vm_pcall(L, nargs, nresults, 0);
        if (code != 0) vm_set_top(L, below);
        return code;
    }

    std::string str_at(int index) {
        size_t len = 0;
        const char* s = vm_to_string(L, index);
        if (!s) return "<null>";
        len = vm_str_len(L, index);
        return std::string(s, len);
    }

    // The error text of a code as the player shows it, placeholders filled
    // from g_error_int_arg and g_error_text_arg.
    std::string error_text(int code) {
        char text[1024];
        return rt_error_text(L, code, text, sizeof text, nullptr, nullptr);
    }

    void push_boolean(int b) {
        kvValue v;
        kv_setboolean(&v, b);
        vm_push_value(L, &v);
    }
};
