// The drawing core as a module opened on first use: a player start that
// draws no shape maps none of it (nor OpenCV), the first shape opens it
// once, and without it every shape that needs it fails with 1000 while
// plotting and thin lines go on.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/host/host_modules.h"
#include "runtime/error_codes.h"

#include <string>
#include <vector>

namespace {

// These tests check when the drawing module is opened and what happens if it cannot be. The first
// runs inside the test process: it redirects the module search to an unusable file, draws, then
// lifts the redirection and draws again. The second starts the player as a child process and
// counts libraries in the dynamic loader's own log, so modules already mapped by the test process
// cannot affect it.
constexpr uint32_t kBlack = 0x000000, kRed = 0xFF0000, kWhite = 0xFFFFFF;
constexpr double kFillColor = 1, kAntialias = 16;

class DrawCoreModule : public GraphicsTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The redirection is not part of the fixture, so it is lifted here as well; a failed ASSERT
    // can leave the test before its own reset, and later tests would then find no module.
    void TearDown() override {
        host_module_search_only_for_test(HOST_MODULE_DRAW_CORE, nullptr);
        GraphicsTest::TearDown();
    }
    // Reading goes through the script command, whose result is a double and is converted back to a
    // colour.
    uint32_t pixel(int x, int y) {
        EXPECT_EQ(call("ReadPixel", {N(x), N(y)}), 0);
        return uint32_t(num(1));
    }
    int drawn_pixels() {
        int n = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                n += pixel(x, y) != kBlack;
        return n;
    }
};

// Missing (false) or present without its entry (true).
TEST_P(DrawCoreModule, ShapesFailWith1000WithoutTheModuleAndDrawOnceItIsBack) {
    const std::string module = GetParam() ? KV_TEST_MODULE_WITHOUT_ENTRY : path("missing.so");
    // This has to come before the first shape, because the module is opened on first use.
    host_module_search_only_for_test(HOST_MODULE_DRAW_CORE, module.c_str());
    ASSERT_EQ(play(Script({".display size 32 32", ".display background $000000"})), 0);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);

    // The points are x and y pairs, so six numbers make the three points that Polygon is told to
    // take.
    const Arg triangle = A({N(0), N(0), N(20), N(0), N(10), N(15)});
    struct Case {
        const char* what;
        const char* command;
        std::vector<Arg> args;
        double form;
        bool layers;
    };
    const Case cases[] = {
        {"filled circle", "Circle", {N(2), N(2), N(8), N(kRed)}, 0, false},
        {"polygon", "Polygon", {N(1), N(1), triangle, N(3), N(kRed)}, 0, false},
        {"thick line", "Line", {N(0), N(0), N(30), N(20), N(kRed), N(5)}, 0, false},
        {"smooth circle", "Circle", {N(2), N(2), N(8), N(kRed)}, kAntialias, false},
        {"smooth box", "Box", {N(2), N(2), N(20), N(10), N(kRed)}, kAntialias, false},
        {"circle as a layer", "Circle", {N(2), N(2), N(8), N(kRed)}, 0, true},
    };
    // The capture spans all six cases, so that a message repeated by a later shape would be
    // noticed.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        ASSERT_EQ(call("SetFormStyle", {N(c.form)}), 0);
        // The switch is set directly and cleared after each case, so the later drawing goes to the
        // picture. The layer count below shows that the failed circle left no layer behind.
        g_output_state.layers_enabled = c.layers;
        EXPECT_EQ(call(c.command, c.args), KV_ERR_OUT_OF_MEMORY) << c.what;
        g_output_state.layers_enabled = 0;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(layer_count(g_current_bgpic), 0);
    EXPECT_EQ(drawn_pixels(), 0);
    // Said once, naming the module and what was wrong with it.
    EXPECT_EQ(said.find("cannot open the module"), said.rfind("cannot open the module")) << said;
    // An equal first and last position shows that the message is not repeated; this check asks for
    // the reason, which depends on the parameter.
    EXPECT_NE(said.find(GetParam() ? "has no kv_draw_core" : "not found in"), std::string::npos)
        << said;
    // A file that opens but lacks the entry must not count as loaded either.
    EXPECT_FALSE(host_module_loaded(HOST_MODULE_DRAW_CORE));

    // What the plotter draws alone needs no module.
    ASSERT_EQ(call("SetFormStyle", {N(0)}), 0);
    EXPECT_EQ(call("Line", {N(0), N(31), N(31), N(31), N(kWhite)}), 0);
    EXPECT_EQ(call("Plot", {N(0), N(0), N(kWhite)}), 0);
    EXPECT_EQ(pixel(16, 31), kWhite);
    // The line covers x 0 to 31, which is 32 pixels, and the plotted corner makes 33.
    EXPECT_EQ(drawn_pixels(), 33);

    // The earlier failures must not be final: with the normal search back, the next shape tries
    // again. The circle's box starts at 2, 2 with radius 8, so 10, 10 is its centre.
    host_module_search_only_for_test(HOST_MODULE_DRAW_CORE, nullptr);
    EXPECT_EQ(call("Circle", {N(2), N(2), N(8), N(kRed)}), 0);
    EXPECT_EQ(pixel(10, 10), kRed);
    EXPECT_TRUE(host_module_loaded(HOST_MODULE_DRAW_CORE));
}

INSTANTIATE_TEST_SUITE_P(Module, DrawCoreModule, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "withoutEntry" : "missing";
                         });

// How often the player's dynamic loader brought in a library whose name
// holds `name` during a run of the applet.
int loads_of(const std::vector<std::string>& loader_lines, const std::string& name) {
    // The loader writes several lines about a library, but only the one that generates its link
    // map is counted. The name is matched as a substring, so "libopencv" covers all of its parts.
    int n = 0;
    for (const std::string& line : loader_lines)
        if (line.find("file=") != std::string::npos && line.find(name) != std::string::npos &&
            line.find("generating link map") != std::string::npos)
            ++n;
    return n;
}

TEST(DrawCoreLoading, OnlyAShapeMapsTheDrawingCoreAndOpenCvOnce) {
    kvTestDir dir("kv-draw-core");
    const std::string display = ".display size 32 32\n.display background $000000\n";
    const std::string quiet = dir.write("quiet.kvs", display + ".function main\n"
                                                     "  RETURN r0 1 0\n.end\n");
    // The second circle is centred on 18, 18 with radius 6, so it leaves 10, 10 red. The pixel is
    // moved to r2 first, because fetching debugprint overwrites r0.
    const std::string circle =
        ".function main\n" + kvasm_call("setfillstyle", {"1"}) +
        kvasm_call("circle", {"2", "2", "8", "0xFF0000"}) +
        kvasm_call("circle", {"12", "12", "6", "0x00FF00"}) +
        kvasm_call("readpixel", {"10", "10"}) +
        "  MOVE r2 r0\n  GET_GLOBAL r0 \"debugprint\"\n  MOVE r1 r2\n  CALL r0 2 1\n"
        "  RETURN r0 1 0\n.end\n";
    const std::string shapes = dir.write("shapes.kvs", display + circle);
    const std::string kvasm = KV_TEST_BINARY_DIR "/tools/kvasm/kvasm";
    for (const std::string& applet : {quiet, shapes}) {
        ASSERT_EQ(kv_run({kvasm, "-o", applet + ".kva", applet}), 0) << applet;
    }

    auto run = [&](const std::string& applet) {
        // LD_DEBUG makes the loader report its files, and the dummy video driver removes the need
        // for a screen. All output is read before the exit status is asked for.
        kvProcessRun player({KV_TEST_PLAYER, "-QUIET", "-DEBUGDEVICE", "@stdout", applet + ".kva"},
                            {{"LD_DEBUG", "files"}, {"SDL_VIDEODRIVER", "dummy"}}, 30);
        std::vector<std::string> lines;
        std::string line;
        while (player.next_line(&line))
            lines.push_back(line);
        EXPECT_EQ(player.wait_status(), 0) << applet;
        return lines;
    };
    const std::vector<std::string> quiet_run = run(quiet);
    EXPECT_EQ(loads_of(quiet_run, "libkv_draw_opencv"), 0);
    EXPECT_EQ(loads_of(quiet_run, "libopencv"), 0);
    EXPECT_EQ(loads_of(quiet_run, "libtbb"), 0);

    const std::vector<std::string> shapes_run = run(shapes);
    // Two circles were drawn, so a count of 1 shows that the second reused the open module.
    EXPECT_EQ(loads_of(shapes_run, "libkv_draw_opencv"), 1);
    EXPECT_EQ(loads_of(shapes_run, "libopencv_core"), 1);
    EXPECT_EQ(loads_of(shapes_run, "libopencv_imgproc"), 1);
    bool printed_red = false;
    // The whole line must equal 16711680, which is 0xFF0000 in decimal, so loader lines cannot
    // match by chance.
    for (const std::string& line : shapes_run)
        printed_red = printed_red || line == "16711680";
    EXPECT_TRUE(printed_red);
}

} // namespace
