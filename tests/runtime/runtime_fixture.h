// Shared helpers of the runtime tests: a fresh engine state with the two
// run records in its registry, scratch files, and calls of native
// functions inside a protected call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/player.h"
#include "tests/support/test_support.h"

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A path in a scratch directory of this test.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> read_file(const std::string& name) const;

    // Calls fn with the arguments already pushed, inside a protected call;
    // 0 or the code it returned or raised. Results are left on the stack.
    int pcall_native(kvCommandFn fn, int nargs, int nresults = 0);

    kvState* L = nullptr;
    kvOptions* options = nullptr;
    kvApplet* applet = nullptr;
    kvTestDir scratch_{"kv_runtime"};
    std::string dir_;
};

// Runs a shell command; its exit status, with its standard output in *out.
int run_command(const std::string& command, std::string* out);
std::vector<uint8_t> bytes_of(const std::string& text);
