// A fresh engine state and a fresh host directory per test, and a way to run
// a dos command as the engine would: in a protected call, with its
// arguments on the stack, reporting both raised and returned codes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/vm.h"

// One argument of a command call.
struct Arg {
    enum Kind { kNumber, kString, kNil, kPointer, kStackValue } kind;
    double number = 0;
    std::string text;
    void* pointer = nullptr;
    int index = 0;
    Arg(double n) : kind(kNumber), number(n) {}
    Arg(int n) : kind(kNumber), number(n) {}
    Arg(const char* s) : kind(kString), text(s) {}
    Arg(const std::string& s) : kind(kString), text(s) {}
    static Arg nil() { return Arg(kNil); }
    static Arg ptr(void* p) {
        Arg a(kPointer);
        a.pointer = p;
        return a;
    }
    // A copy of the value at an absolute stack index.
    static Arg at(int stack_index) {
        Arg a(kStackValue);
        a.index = stack_index;
        return a;
    }

  private:
    explicit Arg(Kind k) : kind(k) {}
};

class DosTest : public ::testing::Test {
  protected:
    kvState* L = nullptr;
    std::string dir; // a fresh host directory
    int results = 0; // results of the last run
    int first = 0;   // stack index of the first result

    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Runs fn with args; 0, or the code the command raised or returned.
    int run(kvCommandFn fn, std::initializer_list<Arg> args);
    double num(int k = 0) { return vm_to_number(L, first + k); }
    std::string str(int k = 0);
    void* ptr(int k = 0) { return vm_to_userdata(L, first + k); }
    // A field of the table result k.
    double field_num(int k, const char* name);
    std::string field_str(int k, const char* name);
    int field_type(int k, const char* name);
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
