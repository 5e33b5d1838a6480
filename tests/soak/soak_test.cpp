// The soak test: the player runs tests/soak/soak.kvs for KV_SOAK_SECONDS
// (make soak: 600), with its media beside it in a temporary directory,
// while this harness samples its resident memory and open descriptors from
// /proc every two seconds and reads the lateness of its 1000 ms clock,
// minute by minute, from the applet's output. After the
// first minute memory and descriptors stay flat, and no minute's least
// lateness moves from the first minute's by more than one frame period
// (a timer that drifts would move it a little every tick). Without
// KV_SOAK_SECONDS the test is skipped.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kFramePeriodMs = 1000.0 / 60.0;
// Resident memory may grow by this much after the first minute (allocator
// pages and caches settling); a sample may catch the work with a file or
// two open for a moment, a leak would pile up hundreds.
constexpr int64_t kMemoryToleranceKiB = 4096;
constexpr int64_t kTransientDescriptors = 2;

int64_t resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

int64_t open_descriptors(int pid) {
    std::error_code error;
    int64_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return error ? -1 : n;
}

struct Sample {
    double seconds;
    int64_t resident_kib, descriptors;
};

struct Minute {
    int number;
    double late_min, late_max;
};

TEST(Soak, MemoryDescriptorsAndTimersStayFlat) {
    const char* setting = std::getenv("KV_SOAK_SECONDS");
    if (!setting || std::atoi(setting) < 1)
        GTEST_SKIP() << "set KV_SOAK_SECONDS (make soak runs 600 s)";
    const int seconds = std::atoi(setting);
    ASSERT_GE(seconds, 120) << "the soak needs two minutes at least: one to settle, one to compare";

    // The media: the show's pictures and module, a WAVE sample made by sox.
    kvTestDir dir("kv-soak");
    ASSERT_EQ(kv_run({KV_TEST_BINARY_DIR "/examples/show_media", dir.path()}), 0);
    ASSERT_EQ(kv_run({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", dir.path("soak.wav"),
                      "synth", "0.3", "sine", "440", "vol", "0.5"}),
              0);
    dir.write("soak.txt", std::to_string(seconds) + "\n");
    // The applet names its files relative to its own directory.
    std::filesystem::copy_file(KV_TEST_BINARY_DIR "/tests/soak/soak.kva", dir.path("soak.kva"));

    kvProcessRun run({KV_TEST_PLAYER, "-DEBUGDEVICE", "@stdout", dir.path("soak.kva")},
                     {{"KV_VIDEO", "headless"}, {"KV_AUDIO", "wav"}, {"KV_AUDIO_WAV", "/dev/null"}},
                     seconds + 120, dir.path());
    ASSERT_GT(run.pid(), 0);
    // /proc is sampled beside the reading of the output.
    std::vector<Sample> samples;
    std::atomic<bool> reading = true;
    std::thread sampler([&] {
        const auto start = std::chrono::steady_clock::now();
        while (reading) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int64_t rss = resident_kib(run.pid()), fds = open_descriptors(run.pid());
            if (rss > 0 && fds > 0) samples.push_back({t, rss, fds});
            for (int i = 0; i < 20 && reading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<Minute> minutes;
    std::string line, done, said;
    while (run.next_line(&line)) {
        Minute m{};
        if (std::sscanf(line.c_str(), "soak minute %d late %lf %lf", &m.number, &m.late_min, &m.late_max) == 3)
            minutes.push_back(m);
        else if (line.rfind("soak done", 0) == 0)
            done = line;
        else
            said += line + "\n";
    }
    const int status = run.wait_status();
    reading = false;
    sampler.join();
    ASSERT_EQ(status, 0) << said;
    ASSERT_FALSE(done.empty()) << said;
    EXPECT_NE(done.find("errors 0"), std::string::npos) << done;

    // Memory and descriptors: the samples after the first minute against
    // the one at the first minute.
    const Sample* at_minute = nullptr;
    for (const Sample& s : samples)
        if (s.seconds >= 60) {
            at_minute = &s;
            break;
        }
    ASSERT_NE(at_minute, nullptr);
    int64_t rss_max = 0, fds_max = 0;
    for (const Sample& s : samples)
        if (s.seconds >= 60) {
            rss_max = std::max(rss_max, s.resident_kib);
            fds_max = std::max(fds_max, s.descriptors);
        }
    const Sample& last = samples.back();
    // Minutes of lateness: each against the first.
    ASSERT_GE(minutes.size(), size_t(seconds / 60 - 1)) << said;
    double drift = 0;
    for (const Minute& m : minutes) drift = std::max(drift, std::fabs(m.late_min - minutes.front().late_min));
    double late_max = 0;
    for (const Minute& m : minutes) late_max = std::max(late_max, m.late_max);
    std::printf("soak: %d s, resident memory %lld KiB at minute 1, %lld KiB at the end (at most %lld KiB "
                "after minute 1); descriptors %lld at minute 1, %lld at the end (at most %lld); clock "
                "lateness at least %.0f ms in minute 1, drift at most %.0f ms, latest tick %.0f ms; %s\n",
                seconds, (long long)at_minute->resident_kib, (long long)last.resident_kib,
                (long long)rss_max, (long long)at_minute->descriptors, (long long)last.descriptors,
                (long long)fds_max, minutes.front().late_min, drift, late_max, done.c_str());
    EXPECT_LE(rss_max, at_minute->resident_kib + kMemoryToleranceKiB);
    EXPECT_LE(fds_max, at_minute->descriptors + kTransientDescriptors);
    EXPECT_LE(drift, kFramePeriodMs);
}

} // namespace
