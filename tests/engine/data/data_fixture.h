// A fresh interpreter state per test and a protected runner for bodies that
// must raise an error code.
#pragma once

#include "engine/vm_internal.h"
#include "runtime/error_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

class DataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        L = vm_open();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) vm_close(L);
    }

    // Runs body in a protected call; returns 0 or the code it raised.
    int run_protected(const std::function<void()>& body) {
        auto call = [](kvState*, void* data) {
            (*static_cast<const std::function<void()>*>(data))();
        };
        return vm_run_protected(L, call, const_cast<std::function<void()>*>(&body));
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
    kvValue table_value(kvTable* t) {
        kvValue v;
        kv_settable(&v, t);
        return v;
    }
    void set(kvTable* t, kvValue key, kvValue val) { kv_setobj(vm_table_set(L, t, &key), &val); }
    const kvValue* get(kvTable* t, kvValue key) { return vm_table_get(t, &key); }
    // Pushes a value on the stack so the collector sees it as reachable.
    void push(kvValue v) {
        kv_setobj(L->top, &v);
        L->top++;
    }

    // The error text of a code as the player shows it.
    std::string error_text(int code) {
        char text[1024];
        return rt_error_text(L, code, text, sizeof text, nullptr, nullptr);
    }

    kvState* L = nullptr;
};
