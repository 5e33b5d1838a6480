// What every harness shares: the platform started once, a scratch
// directory for the files that readers open by name, and the report of a
// broken promise.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_req.h"
#include "runtime/error_raise.h"
#include "runtime/attributes.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Cleared again by kv_fuzz_stop, so a later start sets up the platform and a new directory.
bool g_started = false;
std::string g_scratch;

} // namespace

// Cheap to call repeatedly: after the first call it returns at once. The environment is set before
// os_init, so that start-up code reading it finds these values.
void kv_fuzz_start() {
    if (g_started) return;
    g_started = true;
    // No window, no sound card, no requester that waits for a person.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The last argument 1 replaces a value the caller's environment already has.
    setenv("KV_VIDEO", "headless", 1);
    setenv("KV_AUDIO", "memory", 1);
    setenv("KV_AUDIO_DETERMINISTIC", "1", 1);
    setenv("KV_REQUESTER", "script", 1);
    // The readers refuse sizes beyond these limits with their own codes;
    // small limits make a hostile size cost microseconds, not gigabytes.
    setenv("KV_MAX_BITMAP_BYTES", "1048576", 1);
    setenv("KV_MAX_UNPACKED", "16M", 1);
    host_req_use_backend("script");
    g_quiet = 1;
    if (int32_t code = os_init()) {
        std::fprintf(stderr, "fuzz: the platform did not start (%d)\n", int(code));
        std::abort();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-fuzz-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable string, and pattern holds the
    // real directory name afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("fuzz: scratch directory");
        std::abort();
    }
    g_scratch = pattern;
}

// The platform goes down before its files are removed. Errors of the removal are dropped, and the
// quit flag is cleared so that it cannot stop a later run.
void kv_fuzz_stop() {
    if (!g_started) return;
    os_shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
    g_started = false;
    g_quiet = 0;
    g_quit_flag = 0;
}

// Only builds the name: a subdirectory in it must be created by the caller before a file is
// written there.
std::string kv_fuzz_path(const char* name) {
    kv_fuzz_start();
    return g_scratch + "/" + name;
}

// An older file of that name is truncated, so a shorter input keeps no tail of the previous one.
std::string kv_fuzz_write(const char* name, const void* data, size_t size) {
    const std::string path = kv_fuzz_path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Buffered bytes may reach the disk only here, so the stream is tested after closing, not
    // before.
    out.close();
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

// A missing file and an empty one give the same result.
std::string kv_fuzz_read(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Precondition: argv is not empty, since its first entry is the program, looked up through PATH.
void kv_fuzz_tool(const std::vector<std::string>& argv, const char* stdout_path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdout_path) {
            const int fd = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, so nothing is printed twice.
        _exit(127);
    }
    int status = 0;
    // The test of pid comes first: waitpid with -1 would wait for any child. A tool ended by a
    // signal fails WIFEXITED, and the codes 126 and 127 from above count as failures too.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "fuzz: %s failed (is the set-up complete?)\n", argv[0].c_str());
        std::abort();
    }
}

int32_t kv_fuzz_load_picture(const char* path, bool palette, int32_t one_bit_colour, bool key,
                             bool alpha, int32_t* width, int32_t* height) {
    uint32_t colours[256] = {};
    uint8_t* pixels = nullptr;
    kvAlphaPlane* plane = nullptr;
    uint32_t* out_palette = nullptr;
    int32_t transparent = -1, w = 0, h = 0;
    const int32_t code =
        os_picture_load(path, palette ? colours : nullptr, one_bit_colour, key ? 1 : 0,
                        alpha ? 1 : 0, &pixels, alpha ? &plane : nullptr, &out_palette,
                        &transparent, &w, &h);
    // On this path width and height are left untouched.
    if (code) return code;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // A bitmap that cannot be made does not change the answer: the loader took the picture, so the
    // result is still 0.
    if (os_bitmap_from_argb(pixels, transparent, w, h, &bitmap, &mask) == 0) {
        os_mask_free(mask);
        os_bitmap_free(bitmap);
    }
    // The loader's buffers are released here whether or not a bitmap was made from them.
    os_free(pixels);
    os_free(out_palette);
    os_alpha_free(plane);
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

void kv_fuzz_fail(const char* target, const char* what) {
    std::fprintf(stderr, "fuzz %s: %s\n", target, what);
    // abort need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}
