// The graphics suites' fixture: applets written as assembler text by a
// small builder (one call a line, each call's error code kept in a global),
// assembled with the kvasm tool and played in process through the player's
// own start-up and run. The display stays open after the script ended, so
// a test reads the window's framebuffer, the display bitmaps and the
// objects, and can call commands on the live state, before shutdown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/vm.h"
#include "tests/support/test_support.h"

struct kvOptions;
struct kvApplet;
struct kvBitmap;

// One argument of a call: a number, a text, Nil, the value of a global (a
// handle kept by an earlier call) or a table of number or text fields.
struct Arg {
    enum Kind { Number, Text, Nil, Global, Table } kind = Nil;
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, Arg>> fields;
    bool indexed = false; // the fields' keys are the numbers 0, 1, ...
};
Arg N(double x);
Arg S(const std::string& text);
Arg G(const std::string& global);
Arg T(std::vector<std::pair<std::string, Arg>> fields);
// A table of the items at the indices 0, 1, ...
Arg A(std::vector<Arg> items);
Arg Nil();

// Assembler text of an applet: directives, then one line per call.
class Script {
  public:
    explicit Script(std::vector<std::string> directives = {});
    // Calls the command; its first result goes into the global "result"
    // when one is named, its error code (0 when it succeeded) into
    // "e<line>". Returns the line.
    int call(const std::string& command, const std::vector<Arg>& args = {},
             const std::string& result = "");
    // Assembler lines of main as they stand, and a function of main's
    // (".function NAME" ... ".end").
    void raw(const std::string& lines) { body_ += lines; }
    void function(const std::string& text) { functions_ += text; }
    std::string text() const;

  private:
    std::vector<std::string> directives_;
    std::string body_;
    std::string functions_;
    int line_ = 1;
};

class GraphicsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_.path(name); }
    // Runs a shell command in the scratch directory; its exit status.
    int shell(const std::string& command) const;
    // Pictures of the scratch directory: binary PPM (0xRRGGBB) and PGM.
    void write_ppm(const std::string& name, int width, int height,
                   const std::function<uint32_t(int, int)>& colour) const;
    void write_pgm(const std::string& name, int width, int height,
                   const std::function<uint8_t(int, int)>& value) const;
    // A PPM or PGM as 0xRRGGBB (gray: the value in all three); empty when
    // it cannot be read.
    std::vector<uint32_t> read_pnm(const std::string& name, int* width, int* height) const;

    // Assembles and plays the script with the options; the run's code.
    // The display stays open until finish() (or the end of the test).
    int play(const Script& script, const std::string& options = "");
    // The player's shutdown; the standard output of the whole run.
    std::string finish();

    // Calls a command on the live state; 0 or its error code. Results at
    // result(1) ... result(results()).
    int call(const std::string& command, const std::vector<Arg>& args = {});
    double num(int i) const { return vm_to_number(L, base_ + i); }
    void* handle(int i) const { return vm_to_userdata(L, base_ + i); }
    int results() const { return results_; }

    // A global as a number, and the error code of a script line.
    double global(const std::string& name) const;
    int32_t error_at(int line) const { return int32_t(global("e" + std::to_string(line))); }

    kvEnvGuard env;
    kvState* L = nullptr;
    kvOptions* options = nullptr;
    kvApplet* applet = nullptr;
    int32_t code = 0;

  private:
    void push(const Arg& a);
    kvTestDir dir_{"kv-graphics"};
    bool running_ = false;
    bool capturing_ = false;
    int base_ = 0;
    int results_ = 0;
};

// 0xRRGGBB of a pixel of the display window's inner area (its framebuffer).
uint32_t window_pixel(int32_t x, int32_t y);
// 0xRRGGBB of a pixel of a bitmap.
uint32_t bitmap_pixel(kvBitmap* bitmap, int32_t x, int32_t y);
// Switches the public screen (and so every bitmap) to a pixel format.
void use_screen_format(int32_t format);
