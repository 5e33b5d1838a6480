// The show applet (examples/show.kvs) in the real player: without a desktop
// it runs to its end by itself, exit status 0, names a PNG still of every
// scene and plays its music; under Xvfb its real window shows, at each
// still, the very pixels of that PNG (grabbed from the X server), a key
// goes on to the next scene and Escape ends the show.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kApplet = std::string(KV_TEST_BINARY_DIR) + "/examples/show.kva";
constexpr int32_t kWidth = 400, kHeight = 300;
// The show lasts about 30 s; a loaded machine may stretch its transitions.
constexpr int kRunSeconds = 150;

// The player with its debug device on the standard output.
std::vector<std::string> player_words() {
    return {KV_TEST_PLAYER, "-DEBUGDEVICE", "@stdout", kApplet};
}

// The path of a still the player names ("... the display was saved as PATH").
bool still_path(const std::string& line, std::string* path) {
    static const std::string kSaid = "KovalanthPlayer: the display was saved as ";
    if (line.compare(0, kSaid.size(), kSaid) != 0) return false;
    *path = line.substr(kSaid.size());
    return true;
}

struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB
    uint32_t at(int32_t x, int32_t y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

bool read_png(const std::string& path, Image* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    out->width = int32_t(image.width);
    out->height = int32_t(image.height);
    out->rgb.resize(size_t(out->width) * size_t(out->height));
    for (size_t i = 0; i < out->rgb.size(); ++i)
        out->rgb[i] = uint32_t(bytes[i * 3]) << 16 | uint32_t(bytes[i * 3 + 1]) << 8 | bytes[i * 3 + 2];
    return true;
}

int64_t differing_pixels(const Image& a, const Image& b) {
    int64_t n = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) n += a.rgb[i] != b.rgb[i];
    return n;
}

// The loudest 16-bit sample of a WAV file's data chunk.
int32_t wav_peak(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return -1;
    int32_t peak = 0;
    for (size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
        const int16_t v = int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        peak = std::max(peak, std::abs(int32_t(v)));
    }
    return peak;
}

TEST(Show, HeadlessRunEndsByItselfWithAStillOfEveryScene) {
    kvTestDir dir("kv-show");
    kvProcessRun run(player_words(),
                     {{"KV_VIDEO", "headless"},
                      {"KV_SNAPSHOT_DIR", dir.path()},
                      {"KV_AUDIO", "wav"},
                      {"KV_AUDIO_WAV", dir.path("music.wav")}},
                     kRunSeconds);
    ASSERT_GT(run.pid(), 0);
    std::vector<std::string> stills, errors;
    std::string line, path;
    while (run.next_line(&line)) {
        if (still_path(line, &path))
            stills.push_back(path);
        else if (line.find("show.kvs") != std::string::npos)
            errors.push_back(line);
    }
    EXPECT_EQ(run.wait_status(), 0) << "the show did not end by itself within " << kRunSeconds << " s";
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Eight transitions (the title, four wipes, the sprite, the layers, the
    // end) and the window as it closes.
    ASSERT_EQ(stills.size(), 9u);
    Image previous;
    for (size_t i = 0; i < stills.size(); ++i) {
        SCOPED_TRACE(stills[i]);
        EXPECT_EQ(stills[i].rfind(dir.path() + "/display-", 0), 0u);
        Image still;
        ASSERT_TRUE(read_png(stills[i], &still));
        EXPECT_EQ(still.width, kWidth);
        EXPECT_EQ(still.height, kHeight);
        // Every still shows something new: another picture, or the summary.
        if (i > 0) {
            EXPECT_GT(differing_pixels(still, previous), 1000);
        }
        previous = still;
    }
    // The module played all along.
    EXPECT_GT(wav_peak(dir.path("music.wav")), 1000);
}

// Where the still lies in the X server's screen: the place whose first row
// equals the still's first row (-1, -1 when none does).
void find_still(const kvXwdGrab& grab, const Image& still, int32_t* left, int32_t* top) {
    *left = *top = -1;
    for (int32_t y = 0; y + still.height <= grab.height; ++y)
        for (int32_t x = 0; x + still.width <= grab.width; ++x) {
            bool same = true;
            for (int32_t i = 0; i < still.width && same; i += 7)
                same = grab.pixels[size_t(y) * size_t(grab.width) + size_t(x + i)] == still.at(i, 0);
            if (same) {
                *left = x;
                *top = y;
                return;
            }
        }
}

// Under Xvfb: at each still the player is stopped while the X server's
// screen is grabbed, so the window holds that frame, and a key (or Escape)
// is sent to the window before it goes on.
struct XvfbShow {
    int status = -1;
    int stills = 0;
    int compared = 0; // stills found in the X server's screen
    int64_t wrong = 0; // their pixels that differ from the PNG
    std::string said;  // the other lines of the run
};

XvfbShow run_in_x_window(const char* key, int keys_before_escape) {
    XvfbShow out;
    kvTestDir dir("kv-show-x");
    kvProcessRun run(player_words(),
                     {{"KV_VIDEO", "sdl"}, {"KV_SNAPSHOT_DIR", dir.path()}, {"KV_AUDIO", "memory"}},
                     kRunSeconds);
    if (run.pid() <= 0) return out;
    std::string line, path;
    int keys = 0;
    while (run.next_line(&line)) {
        if (!still_path(line, &path)) {
            out.said += line + "\n";
            continue;
        }
        ++out.stills;
        // The player stays stopped until the key is on its way, so the key
        // counts from this still however slowly this harness runs.
        kill(run.pid(), SIGSTOP);
        const std::string dump = dir.path("grab.xwd");
        kvXwdGrab grab;
        Image still;
        int32_t left = -1, top = -1;
        if (kv_run({"xwd", "-root", "-silent"}, dump) == 0 && kv_read_xwd(dump, &grab) &&
            read_png(path, &still))
            find_still(grab, still, &left, &top);
        if (left >= 0) { // not for the last still: the window may be gone already
            ++out.compared;
            for (int32_t y = 0; y < still.height; ++y)
                for (int32_t x = 0; x < still.width; ++x)
                    out.wrong += grab.pixels[size_t(top + y) * size_t(grab.width) + size_t(left + x)] !=
                                 still.at(x, y);
            // Keys go to the window under the pointer (there is no window manager).
            kv_run({"xdotool", "mousemove", std::to_string(left + kWidth / 2),
                    std::to_string(top + kHeight / 2)});
            kv_run({"xdotool", "key", keys++ < keys_before_escape ? key : "Escape"});
        }
        kill(run.pid(), SIGCONT);
    }
    out.status = run.wait_status();
    return out;
}

void run_child_scenes() {
    kv_xvfb_started();
    // A key at every still: title, first wipe (the rest of the wipes is
    // skipped), sprite, layers, end, and the window as it closes.
    const XvfbShow keyed = run_in_x_window("space", 1000);
    EXPECT_EQ(keyed.status, 0) << keyed.said;
    EXPECT_EQ(keyed.stills, 6) << keyed.said;
    EXPECT_GE(keyed.compared, 5);
    EXPECT_EQ(keyed.wrong, 0);
    // Escape at the title ends the show: the title and the closing window.
    const XvfbShow quit = run_in_x_window("space", 0);
    EXPECT_EQ(quit.status, 0) << quit.said;
    EXPECT_EQ(quit.stills, 2) << quit.said;
    EXPECT_EQ(quit.wrong, 0);
}

TEST(Show, RealWindowShowsTheStillsAndTakesKeys) {
    if (kv_in_xvfb_child()) {
        run_child_scenes();
        return;
    }
    if (const char* tool = kv_xvfb_missing_tool())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    const kvXvfbRun run = kv_run_under_xvfb("Show.RealWindowShowsTheStillsAndTakesKeys");
    if (!run.started) GTEST_SKIP() << "the X server (Xvfb) could not start: " << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
