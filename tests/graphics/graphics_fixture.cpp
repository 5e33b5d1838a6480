/*
 * Tests describe an applet as a Script, whose calls become assembler text; play assembles that
 * text with kvasm, starts the player in process and leaves its state live. After play, call and
 * global work on that state through L, and finish, or TearDown in its place, shuts the player down
 * and hands back the captured output. The VM's native callback reports through two file-level
 * variables, and the quit flag is cleared around each run so that one test's state does not reach
 * the next. L, options and applet are null outside the span from play to finish.
 */
#include "tests/graphics/graphics_fixture.h"

#include "graphics/output_state.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_req.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"
#include "runtime/error_raise.h"
#include "runtime/player.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

const std::string kKvasm = KV_TEST_BINARY_DIR "/tools/kvasm/kvasm";

// Written by call_and_keep_code and read by call once the protected call is back, since the
// callback receives nothing but the state.
int g_returned_code = 0;
int g_result_count = 0;

// Runs inside vm_pcall with the command at stack index 1 and its arguments above, so top minus one
// is the argument count: three arguments give a top of 4. Keeping vm_call's return value lets call
// tell a returned error code from a raised one.
int call_and_keep_code(kvState* L) {
    g_returned_code = vm_call(L, vm_get_top(L) - 1, KV_MULTRET);
    g_result_count = vm_get_top(L);
    return g_result_count <= 999 ? g_result_count : 0;
}

// 17 significant digits let a double survive the trip through text unchanged. Kinds other than
// Text are written as the number, so a nil or a nested table used as a field of a Script table
// would come out as 0.
std::string constant(const Arg& a) {
    if (a.kind == Arg::Text) return kvasm_quoted(a.text);
    std::ostringstream s;
    s.precision(17);
    s << a.number;
    return s.str();
}

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

Arg N(double x) {
    Arg a;
    a.kind = Arg::Number;
    a.number = x;
    return a;
}
Arg S(const std::string& text) {
    Arg a;
    a.kind = Arg::Text;
    a.text = text;
    return a;
}
Arg G(const std::string& global) {
    Arg a;
    a.kind = Arg::Global;
    a.text = global;
    return a;
}
Arg T(std::vector<std::pair<std::string, Arg>> fields) {
    Arg a;
    a.kind = Arg::Table;
    a.fields = std::move(fields);
    return a;
}
// Keys are stored as the texts "0", "1" and so on; the indexed flag makes Script::call write them
// unquoted and push turn them back into numbers.
Arg A(std::vector<Arg> items) {
    Arg a;
    a.kind = Arg::Table;
    a.indexed = true;
    for (size_t i = 0; i < items.size(); ++i)
        a.fields.emplace_back(std::to_string(i), std::move(items[i]));
    return a;
}
Arg Nil() {
    return Arg();
}

Script::Script(std::vector<std::string> directives) : directives_(std::move(directives)) {
    // Errors are kept for the test to read; the script goes on.
    call("ExitOnError", {N(0)});
}

// The command sits in r0 and the arguments in r1 upwards, with the count written one too high:
// CreateBrush with three arguments fills r1 to r3 and emits "CALL r0 4 2". text() declares 40
// registers, which leaves room for 39 arguments.
int Script::call(const std::string& command, const std::vector<Arg>& args,
                 const std::string& result) {
    const int line = line_++;
    std::ostringstream s;
    s << ".line " << line << "\n  GET_GLOBAL r0 " << kvasm_quoted(lower(command)) << "\n";
    int r = 1;
    for (const Arg& a : args) {
        switch (a.kind) {
        case Arg::Number:
        case Arg::Text: s << "  LOAD_CONST r" << r << " " << constant(a) << "\n"; break;
        case Arg::Nil: s << "  LOAD_NIL r" << r << " r" << r << "\n"; break;
        case Arg::Global: s << "  GET_GLOBAL r" << r << " " << kvasm_quoted(a.text) << "\n"; break;
        case Arg::Table:
            s << "  NEW_TABLE r" << r << " 0 " << a.fields.size() << "\n";
            for (const auto& [key, value] : a.fields)
                s << "  SET_FIELD r" << r << " " << (a.indexed ? key : kvasm_quoted(key)) << " "
                  << constant(value) << "\n";
            break;
        }
        ++r;
    }
    s << "  CALL r0 " << args.size() + 1 << " 2\n";
    // The result has to be saved before r0 is reused for getlasterror, which in turn runs before
    // the next command can change the error.
    if (!result.empty()) s << "  SET_GLOBAL r0 " << kvasm_quoted(result) << "\n";
    s << "  GET_GLOBAL r0 \"getlasterror\"\n  CALL r0 1 2\n  SET_GLOBAL r0 \"e" << line << "\"\n";
    body_ += s.str();
    return line;
}

// The RETURN comes after all calls, and the added functions stand between it and main's own .end,
// so they are nested in main.
std::string Script::text() const {
    std::string out;
    for (const std::string& d : directives_)
        out += d + "\n";
    out += ".function main\n.source \"t.kvs\"\n.registers 40\n" + body_ + "  RETURN r0 1 0\n" +
           functions_ + ".end\n";
    return out;
}

void GraphicsTest::SetUp() {
    host_screen_reset();
    host_req_use_backend("script");
    host_req_script_clear();
    host_req_log_clear();
    g_quit_flag = 0;
}

// Shutdown comes before the screen reset because the player's display is still open until then.
void GraphicsTest::TearDown() {
    // What a failing test printed went into the captured output.
    if (running_) {
        const std::string out = finish();
        if (HasFailure()) std::fprintf(stderr, "%s", out.c_str());
    }
    host_req_script_clear();
    host_screen_reset();
    g_quit_flag = 0;
}

int GraphicsTest::shell(const std::string& command) const {
    return std::system(("cd '" + dir_.path() + "' && " + command).c_str());
}

// A failed start-up skips the run but still leaves running_ set, so finish shuts down whatever was
// set up and passes on the code.
int GraphicsTest::play(const Script& script, const std::string& extra) {
    { std::ofstream(path("t.kvs")) << script.text(); }
    // The temporary stream is destroyed at the end of its statement, so the source is flushed and
    // closed before kvasm opens it.
    EXPECT_EQ(std::system(
                  ("'" + kKvasm + "' -o '" + path("t.kva") + "' '" + path("t.kvs") + "'").c_str()),
              0)
        << script.text();
    // The extra options are split at white space and cannot contain quoted blanks; the applet's
    // path is added as one word and can.
    std::vector<std::string> words = {"KovalanthPlayer", "-DEBUGDEVICE", "@stdout"};
    std::istringstream in(extra);
    for (std::string w; in >> w;)
        words.push_back(w);
    words.push_back(path("t.kva"));
    // These pointers refer into the strings of words, which must not grow from here on. Two extra
    // options make six words and seven entries, the last one null.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // GoogleTest allows one stdout capture at a time, so a second play in the same test needs
    // finish first.
    testing::internal::CaptureStdout();
    capturing_ = true;
    options = static_cast<kvOptions*>(os_alloc(sizeof(kvOptions), 1));
    applet = static_cast<kvApplet*>(os_alloc(sizeof(kvApplet), 1));
    L = vm_open();
    running_ = true;
    kvPlayerSignature signature;
    rt_copy_signature(&signature);
    code = rt_startup(L, options, applet, &signature, int(words.size()), argv.data());
    if (code == 0) code = rt_run_applet(L, options, applet);
    g_quit_flag = 0;
    return code;
}

// Shutdown runs before the capture is read, so its output is included. A second call skips both
// steps and returns an empty text.
std::string GraphicsTest::finish() {
    if (running_) rt_shutdown(code, L, options, applet);
    running_ = false;
    L = nullptr;
    options = nullptr;
    applet = nullptr;
    g_quit_flag = 0;
    if (!capturing_) return "";
    capturing_ = false;
    return testing::internal::GetCapturedStdout();
}

// Each cast keeps the low eight bits, so 0x12AB34 is written as the bytes 12, AB, 34.
void GraphicsTest::write_ppm(const std::string& name, int width, int height,
                             const std::function<uint32_t(int, int)>& colour) const {
    std::ofstream out(path(name), std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            out.put(char(c >> 16)).put(char(c >> 8)).put(char(c));
        }
}

void GraphicsTest::write_pgm(const std::string& name, int width, int height,
                             const std::function<uint8_t(int, int)>& value) const {
    std::ofstream out(path(name), std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.put(char(value(x, y)));
}

std::vector<uint32_t> GraphicsTest::read_pnm(const std::string& name, int* width,
                                             int* height) const {
    std::ifstream in(path(name), std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> *width >> *height >> maxval;
    // Exactly one separator byte follows the maximum value; skipping white space here would
    // swallow pixels whose value happens to be a blank or newline.
    in.get();
    std::vector<uint32_t> out;
    if (!in || (magic != "P6" && magic != "P5") || maxval != 255) return out;
    const bool gray = magic == "P5";
    for (int i = 0; i < *width * *height; ++i) {
        uint8_t c[3];
        in.read(reinterpret_cast<char*>(c), gray ? 1 : 3);
        if (!in) return {};
        // Multiplying by 0x010101 copies a gray value into all three channels: 0x80 becomes
        // 0x808080.
        out.push_back(gray ? uint32_t(c[0]) * 0x010101u
                           : uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
    }
    return out;
}

// Leaves one value on the stack for each argument. Tables recurse, so nested ones work here, and
// with key and value pushed the table is at -3.
void GraphicsTest::push(const Arg& a) {
    switch (a.kind) {
    case Arg::Number: vm_push_number(L, a.number); break;
    case Arg::Text: vm_push_lstring(L, a.text.data(), a.text.size()); break;
    case Arg::Nil: vm_push_nil(L); break;
    case Arg::Global:
        vm_push_string(L, a.text.c_str());
        vm_get_table(L, KV_GLOBALS_INDEX);
        break;
    case Arg::Table:
        vm_new_table(L);
        for (const auto& [key, value] : a.fields) {
            if (a.indexed)
                vm_push_number(L, std::stod(key));
            else
                vm_push_string(L, key.c_str());
            push(value);
            vm_set_table(L, -3);
        }
        break;
    }
}

// The wrapper is called with the command as its first argument, hence one more than args.size().
// Clearing the stack first makes the results start at index 1, and invalidates those of the
// previous call.
int GraphicsTest::call(const std::string& command, const std::vector<Arg>& args) {
    vm_set_top(L, 0);
    base_ = 0;
    vm_push_native_closure(L, call_and_keep_code, 0);
    vm_push_string(L, lower(command).c_str());
    vm_get_table(L, KV_GLOBALS_INDEX);
    EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION) << command << " is not registered";
    for (const Arg& a : args)
        push(a);
    g_returned_code = 0;
    const int raised = vm_pcall(L, int(args.size()) + 1, KV_MULTRET, 0);
    g_quit_flag = 0;
    if (raised) {
        vm_set_top(L, 0);
        results_ = 0;
        return raised;
    }
    results_ = g_result_count;
    return g_returned_code;
}

// Pops the one value it pushed, so the results of the last call stay readable.
double GraphicsTest::global(const std::string& name) const {
    vm_push_string(L, name.c_str());
    vm_get_table(L, KV_GLOBALS_INDEX);
    const double value = vm_to_number(L, -1);
    vm_set_top(L, vm_get_top(L) - 1);
    return value;
}

// The framebuffer includes the window borders, so inner coordinates are shifted by them.
// 0xFFFFFFFF cannot be mistaken for a 24-bit colour.
uint32_t window_pixel(int32_t x, int32_t y) {
    if (!g_window) return 0xFFFFFFFF;
    return host_bitmap_read_rgb(g_window->framebuffer, x + g_border_left, y + g_border_top);
}

uint32_t bitmap_pixel(kvBitmap* bitmap, int32_t x, int32_t y) {
    kvBitmapLock lock;
    if (!os_bitmap_lock(bitmap, &lock)) return 0xFFFFFFFF;
    uint8_t r = 0, g = 0, b = 0;
    // row_length counts pixels, not bytes: with 16 a row and 4 bytes each, pixel (3, 2) is at (2 *
    // 16 + 3) * 4 = 140. Widening y keeps the product in 64 bits.
    pix_read_rgb(lock.base + (int64_t(y) * lock.row_length + x) * lock.bytes_per_pixel, lock.format,
                 &r, &g, &b);
    os_bitmap_unlock(&lock);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void use_screen_format(int32_t format) {
    hostScreen* s = host_screen_workbench();
    // The screen stores the format number plus one, and its depth follows from the pixel size: 2
    // bytes give 16, 4 give 32.
    s->pixfmt = format + 1;
    s->bytes_per_pixel = pix_format_bytes(format);
    s->depth = s->bytes_per_pixel == 2 ? 16 : s->bytes_per_pixel * 8;
}
