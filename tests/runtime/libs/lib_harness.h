// A small fixture for calling the core libraries' commands the way a script
// does: the four libraries are opened into the globals of a fresh state and
// a command is called by its name with the arguments pushed, inside a
// protected call, so that both the codes that commands return and the codes
// that the argument checks raise come back to the test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/vm.h"

// One argument of a call: a number, a string, Nil, or a copy of a value
// already on the stack (a table the test built, for example).
struct LibArg {
    enum Kind { Number, String, Nil, Stack } kind;
    double number = 0;
    std::string text;
    int index = 0;
};
inline LibArg N(double x) {
    return {LibArg::Number, x, {}, 0};
}
inline LibArg S(std::string s) {
    return {LibArg::String, 0, std::move(s), 0};
}
inline LibArg Nil() {
    return {LibArg::Nil, 0, {}, 0};
}
inline LibArg V(int index) {
    return {LibArg::Stack, 0, {}, index};
}

class LibTest : public ::testing::Test {
  public:
    // Raw t[i] of the table at the stack index, as a number or a string.
    double item_num(int table, int i);
    std::string item_str(int table, int i);
    int item_type(int table, int i);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Calls the command; returns 0 or the error code (returned or raised).
    // The results stand at result(1) ... result(results()).
    int call(const char* name, std::initializer_list<LibArg> args) {
        return call(name, std::vector<LibArg>(args));
    }
    int call(const char* name, const std::vector<LibArg>& args);
    int results() const { return results_; }
    int result(int i) const { return base_ + i; }
    double num(int i) { return vm_to_number(L, result(i)); }
    std::string str(int i);
    int type(int i) { return vm_type(L, result(i)); }

    // Values that the following calls keep: everything on the stack now.
    void keep() { kept_ = vm_get_top(L); }
    // A new table holding the items at indices 0, 1, ... (kept on the stack);
    // returns its stack index.
    int list(std::initializer_list<LibArg> items);
    // Pushes one argument value.
    void push(const LibArg& a);
    kvState* L = nullptr;

  private:
    int kept_ = 0;
    int base_ = 0;
    int results_ = 0;
};
