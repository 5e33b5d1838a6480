// A started platform and a fresh engine state with the string, math, system
// and event libraries for each test, on the virtual clock. When the main task
// is about to sleep, the clock moves to the next timer; with no timer left
// the test counts as stalled and a break ends the script, so no test hangs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/vm.h"

class EventTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Assembles the text (its .label entries become the script's labels),
    // runs it in a protected call with the line hook installed and returns
    // the code the run stopped with; the debug output goes to *output.
    // Without a device (nullptr) the debug output stays as the player has it
    // before the display opens.
    int run(const std::string& text, std::string* output, const char* debug_device = "@stdout");

    kvState* L = nullptr;

  public:
    // Set when the main task had to sleep with no timer to wake it.
    static bool stalled;
    // Records of the native command "record": for each call, the message's
    // action and its sorted keys ("OnKeyDown:action,key").
    static std::vector<std::string> records;
    // The same calls with the values: "SizeWindow:action=SizeWindow,height=3".
    // Numbers print as integers, light user data as "handle".
    static std::vector<std::string> values;
    // Runs (once) the first time the main task is about to sleep, instead of
    // moving the clock: a test injects input there that must arrive while
    // the script waits.
    static std::function<void()> on_first_idle;
};

// Virtual microseconds per millisecond.
constexpr uint64_t kMs = 1000;
