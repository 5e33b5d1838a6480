// The helpers of test_support.h.
#include "tests/support/test_support.h"

#include "engine/vm.h"
#include "tools/kvasm/kvasm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

kvTestDir::kvTestDir(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, since it would otherwise put the directory below the root.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes its letters over the XXXXXX in place, so it gets a writable copy with a
    // terminating zero. If it fails, path_ stays empty.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data())) path_ = name.data();
    EXPECT_FALSE(path_.empty()) << "cannot make a directory like " << pattern;
}

kvTestDir::~kvTestDir() {
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string kvTestDir::write(const std::string& name, const std::string& bytes,
                             bool executable) const {
    const std::string file = path(name);
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the mode changes and before a caller runs the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    if (executable) ::chmod(file.c_str(), 0755);
    return file;
}

std::string kvTestDir::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

kvEnvGuard::~kvEnvGuard() {
    // Goes backwards so that the oldest value wins. If A was unset and then set to 1 and to 2, the
    // list holds "unset" and "1"; undoing gives 1 first and then removes A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void kvEnvGuard::set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string kvasm_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

std::string kvasm_call(const std::string& command, std::initializer_list<std::string> operands,
                       int results, int base) {
    // With base 0, two operands and one result this gives GET_GLOBAL r0, LOAD_CONST r1, LOAD_CONST
    // r2 and CALL r0 3 2. The first count includes the command's own register, and the second is
    // the results plus one.
    std::string s = "  GET_GLOBAL r" + std::to_string(base) + " " + kvasm_quoted(command) + "\n";
    int reg = base + 1;
    for (const std::string& operand : operands)
        s += "  LOAD_CONST r" + std::to_string(reg++) + " " + operand + "\n";
    return s + "  CALL r" + std::to_string(base) + " " + std::to_string(reg - base) + " " +
           std::to_string(results + 1) + "\n";
}

namespace {

// Writer callback for vm_dump. It appends, so the chunk may come in several blocks.
int collect(kvState*, const void* block, size_t size, void* data) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    out->insert(out->end(), static_cast<const uint8_t*>(block),
                static_cast<const uint8_t*>(block) + size);
    return 0;
}

} // namespace

int kvasm_chunk(const std::string& text, std::vector<uint8_t>* chunk, std::string* error) {
    // Cleared first, so the caller finds an empty chunk after a failure and not the bytes of an
    // earlier call.
    chunk->clear();
    kvState* L = vm_open();
    if (!L) return 1;
    const int code = kvasm_load(L, text, error);
    if (code == 0) vm_dump(L, -1, collect, chunk);
    vm_close(L);
    return code;
}

bool kv_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    // Empty entries in PATH are skipped and not taken as the current directory.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

int kv_run(const std::vector<std::string>& words, const std::string& output) {
    if (words.empty()) return -1;
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which stay alive across the fork; the child
    // works on its own copy of them.
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves with _exit, so it neither runs the test program's exit handlers nor
        // flushes its copied buffers a second time. A program that cannot be started therefore
        // shows as status 127, not as -1.
        if (!output.empty() && !std::freopen(output.c_str(), "wb", stdout)) ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool kv_in_xvfb_child() { return std::getenv("KV_XVFB_CHILD") != nullptr; }

void kv_xvfb_started() {
    if (const char* marker = std::getenv("KV_XVFB_MARKER")) std::ofstream(marker) << "1";
}

const char* kv_xvfb_missing_tool() {
    for (const char* tool : {"xvfb-run", "xdotool", "xwd"})
        if (!kv_on_path(tool)) return tool;
    return nullptr;
}

kvXvfbRun kv_run_under_xvfb(const std::string& test_filter) {
    kvXvfbRun result;
    kvTestDir dir("kv-xvfb");
    char self[4096];
    // readlink adds no terminating zero, so one byte is held back for it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return result;
    self[length] = 0;
    // The variables are set in this process, where the child inherits them, and are put back when
    // the function returns.
    kvEnvGuard env;
    env.set("KV_XVFB_CHILD", "1");
    env.set("KV_XVFB_MARKER", dir.path("started").c_str());
    env.set("KV_VIDEO", "sdl");
    env.set("SDL_VIDEODRIVER", "x11");
    env.set("KV_SCREEN_SIZE", nullptr);
    // SDL's desktop integration leaves D-Bus's own allocations to the end of
    // the process; under LeakSanitizer they are not ours to report.
    const std::string suppressions = dir.write("lsan.supp", "leak:libdbus-1.so\n");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Options already set are kept in front, joined by a colon: "verbosity=1" becomes
    // "verbosity=1:suppressions=" and the path.
    const std::string lsan_options =
        (lsan && *lsan ? std::string(lsan) + ":" : std::string()) + "suppressions=" + suppressions;
    env.set("LSAN_OPTIONS", lsan_options.c_str());
    const std::string log = dir.path("log");
    result.status = kv_run({"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", self,
                            "--gtest_filter=" + test_filter},
                           log);
    result.output = dir.read("log");
    // The second run writes this marker once it is under way. The exit status alone could not tell
    // a server that did not start from a test that failed.
    result.started = ::access(dir.path("started").c_str(), F_OK) == 0;
    return result;
}

namespace {

// The caller must make sure that four bytes exist at the offset. The casts matter because a signed
// char of 0xff would otherwise widen to 0xffffffff.
uint32_t be32(const std::string& d, size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
           uint32_t(uint8_t(d[at + 2])) << 8 | uint8_t(d[at + 3]);
}

int shift_of(uint32_t mask) {
    int s = 0;
    // Counts the zero bits below the mask: 0xff0000 gives 16. The test of the mask itself stops
    // the loop for a mask of 0.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

} // namespace

bool kv_read_xwd(const std::string& path, kvXwdGrab* out) {
    std::ifstream in(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed header fields take 100 bytes, so the reads below stay inside the data.
    if (d.size() < 100) return false;
    const uint32_t header = be32(d, 0), format = be32(d, 8), width = be32(d, 16), height = be32(d, 20);
    const uint32_t order = be32(d, 28), bpp = be32(d, 44), line = be32(d, 48);
    const uint32_t rmask = be32(d, 56), gmask = be32(d, 60), bmask = be32(d, 64), ncolors = be32(d, 76);
    if (format != 2 || (bpp != 32 && bpp != 24)) return false;
    // The pixels follow the header, whose stated size includes the window name, and 12 bytes for
    // each colour entry. A header of 107 with 256 entries puts them at 107 + 3072 = 3179.
    const size_t data = size_t(header) + size_t(ncolors) * 12;
    if (d.size() < data + size_t(line) * height) return false;
    out->width = int32_t(width);
    out->height = int32_t(height);
    out->pixels.resize(size_t(width) * height);
    const int bytes = int(bpp / 8);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are stepped by the stated line length, which may include padding beyond width
            // times bytes.
            const size_t at = data + size_t(y) * line + size_t(x) * size_t(bytes);
            uint32_t p = 0;
            for (int i = 0; i < bytes; ++i) {
                const uint32_t byte = uint8_t(d[at + size_t(i)]);
                // Order 0 has the lowest byte first, so 33 22 11 gives 0x112233; in the other
                // order 11 22 33 gives the same.
                p |= order == 0 ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
            }
            const uint32_t r = (p & rmask) >> shift_of(rmask), g = (p & gmask) >> shift_of(gmask),
                           b = (p & bmask) >> shift_of(bmask);
            out->pixels[size_t(y) * width + x] = r << 16 | g << 8 | b;
        }
    return true;
}

namespace {

// A steady clock, so that setting the system time does not move a deadline.
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

kvProcessRun::kvProcessRun(const std::vector<std::string>& words,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           int seconds, const std::string& cwd) {
    int fds[2];
    // On this return pid_ and fd_ keep their -1, which makes the other methods report failure and
    // the destructor do nothing.
    if (words.empty() || pipe(fds) != 0) return;
    deadline_ms_ = steady_ms() + int64_t(seconds) * 1000;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const auto& [name, value] : env)
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        // Done before execv, so a relative program path counts from cwd. execv does not search
        // PATH.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up its write end, or reading would never see the end of the child's
    // output.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    fd_ = fds[0];
}

kvProcessRun::~kvProcessRun() {
    // A status of -2 means the child has not been collected yet. After that its pid may belong to
    // another process, so it must not be killed.
    if (pid_ > 0 && status_ == -2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
}

bool kvProcessRun::next_line(std::string* line) {
    for (;;) {
        // Lines already in the buffer are returned first, even when the deadline has passed, since
        // one read can bring several.
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            *line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        // Worked out anew in each round, so output that arrives in small pieces does not extend
        // the deadline.
        const int64_t left = deadline_ms_ - steady_ms();
        if (fd_ < 0 || left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, size_t(n));
    }
}

int kvProcessRun::wait_status() {
    if (pid_ <= 0) return -1;
    // 2000 rounds of 10 ms make the 20 s limit. A child killed by signal 9 gives 128 + 9 = 137.
    for (int waited = 0; waited < 20000; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        usleep(10000);
    }
    return -1;
}
