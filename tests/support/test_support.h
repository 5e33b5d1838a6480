// Helpers that many suites share: a temporary directory that goes away with
// the test, a guard that restores the environment variables a test changes,
// and the assembler texts that tests write their scripts in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A new empty directory below $TMPDIR (else /tmp), removed with everything
// in it when the object goes.
class kvTestDir {
  public:
    explicit kvTestDir(const char* prefix = "kv-test");
    ~kvTestDir();
    kvTestDir(const kvTestDir&) = delete;
    kvTestDir& operator=(const kvTestDir&) = delete;

    const std::string& path() const { return path_; }
    // A path inside the directory.
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file inside the directory (mode 0755 when executable); its path.
    std::string write(const std::string& name, const std::string& bytes,
                      bool executable = false) const;
    std::string read(const std::string& name) const;

  private:
    std::string path_;
};

// Sets environment variables for one test and puts back what they were.
class kvEnvGuard {
  public:
    kvEnvGuard() = default;
    ~kvEnvGuard();
    kvEnvGuard(const kvEnvGuard&) = delete;
    kvEnvGuard& operator=(const kvEnvGuard&) = delete;
    // value null: the variable is removed.
    void set(const char* name, const char* value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Assembler texts (tools/kvasm).
// A string operand: the text in double quotes, with '"' and '\' escaped.
std::string kvasm_quoted(const std::string& text);
// The lines of one command call: the command in register `base`, the
// constant operands (written as they stand: numbers, kvasm_quoted texts)
// after it, then CALL with `results` results (the first lands in `base`).
std::string kvasm_call(const std::string& command, std::initializer_list<std::string> operands,
                       int results = 1, int base = 0);
// The chunk bytes of assembler text (kvasm and the engine's chunk writer)
// into *chunk: 0, or 1 with the assembler's error in *error.
int kvasm_chunk(const std::string& text, std::vector<uint8_t>* chunk, std::string* error);

// Programs run by tests.
// Whether a program of that name lies on $PATH.
bool kv_on_path(const char* program);
// Runs a command of fixed words (no shell), its standard output into the
// file `output` when one is named; its exit status (-1: it did not run).
int kv_run(const std::vector<std::string>& words, const std::string& output = "");

// A program (the player) run in the background with both of its outputs in
// one pipe, read line by line until a deadline; the child gets the
// variables of env (an empty value removes one) and starts in cwd (when
// not empty). A run still going when the object goes is killed.
class kvProcessRun {
  public:
    kvProcessRun(const std::vector<std::string>& words,
                 const std::vector<std::pair<std::string, std::string>>& env, int seconds,
                 const std::string& cwd = "");
    ~kvProcessRun();
    kvProcessRun(const kvProcessRun&) = delete;
    kvProcessRun& operator=(const kvProcessRun&) = delete;
    int pid() const { return pid_; }
    // The next line of output; false at its end or once the deadline passed.
    bool next_line(std::string* line);
    // The exit status after the output ended (128 + signal for a signal);
    // -1 when the process did not end within 20 s.
    int wait_status();

  private:
    int pid_ = -1;
    int fd_ = -1;
    int status_ = -2;
    std::string buffer_;
    int64_t deadline_ms_ = 0;
};

// Tests against a real X window run their test binary again under xvfb-run
// (a 1920x1080x24 X server, the SDL video backend, KV_XVFB_CHILD set) with
// only the one test; the second run does the work.
// True in that second run; it calls kv_xvfb_started() first.
bool kv_in_xvfb_child();
void kv_xvfb_started();
struct kvXvfbRun {
    bool started = false; // false: the X server could not start
    int status = -1;      // the second run's exit status
    std::string output;   // its standard output
};
// Runs the named test (its gtest filter) under Xvfb. The caller skips when
// a tool is missing (kv_xvfb_missing_tool) or the run did not start.
kvXvfbRun kv_run_under_xvfb(const std::string& test_filter);
// The first of xvfb-run, xdotool and xwd that is not installed, else null.
const char* kv_xvfb_missing_tool();
// A 24- or 32-bit ZPixmap dump of xwd (the X server's pixels) as 0xRRGGBB
// rows; false when the file is not one.
struct kvXwdGrab {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
bool kv_read_xwd(const std::string& path, kvXwdGrab* out);
