// The draw library through assembled applets on a black display with
// layers off: the style commands and their invariants, Plot and ReadPixel
// at the clip edge and with transparency, and every shape read back pixel
// by pixel with ReadPixel — circles and polygons against OpenCV's
// fillPoly and polylines of the outline computed here, shadows and edges
// against the same outline moved and grown, gradients against the
// gradient kernel, textures against their brush — and the layer each
// shape adds with layers on.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/draw/draw.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "pixel/gradient.h"
#include "platform/amigaos4/os_bitmap.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <tuple>
#include <vector>

namespace {

// Colours are 0xRRGGBB numbers, the form ReadPixel hands back. An argument may carry a
// transparency in the byte above them, so 0x80FF0000 is red at transparency 128.
constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF,
                   kLime = 0x00FF00;
// Script arguments travel as doubles, so the style values are doubles too.
constexpr double kFillColor = 1, kFillNone = 0, kFillGradient = 2, kFillTexture = 3;
// These are single bits that SetFormStyle ors into form_flags, where bit 1 is set from the start:
// 1 | 32 is the default style with a shadow.
constexpr double kShadow = 32, kEdge = 64, kAntialias = 16;

// The arc generator as the shape renderer's description gives it: sines
// of whole degrees in single precision, the points in 16.16 rounded to
// nearest (ties to even) and shifted down, repeats dropped, no rotation.
std::vector<cv::Point> arc_outline(int start, int end, int step, bool to_centre, int64_t cx,
                                   int64_t cy, int64_t a, int64_t b) {
    // The value goes through float before it is widened again. Keeping the full double could put a
    // point on the other side of a rounding step and move the outline by a pixel.
    auto sine = [](int k) { return double(float(std::sin(k * std::numbers::pi / 180.0))); };
    std::vector<cv::Point> out;
    // The bound is end + step, not end, so the last t is the first one at or past end and is
    // clamped to it. From 0 to 100 in steps of 18 the angles end 72, 90, 100; from 0 to 90 they
    // end at 90 without a repeat.
    for (int t = start; t < end + step; t += step) {
        const int tau = std::min(t, end);
        // sine(450 - tau) is the cosine of tau, taken from the same sine function; 450 instead of
        // 90 keeps the angle positive up to tau = 360. The y part is subtracted below because rows
        // count downwards.
        const double x = double(a) * sine(450 - tau), y = double(b) * sine(tau);
        // The rounding happens in 16.16 and the shift then drops the fraction, so a coordinate is
        // floored to its pixel and not rounded to the nearest one: 10.9 gives 10.
        const cv::Point p(int(int64_t(std::nearbyint(double(cx) + x)) >> 16),
                          int(int64_t(std::nearbyint(double(cy) - y)) >> 16));
        if (out.empty() || out.back() != p) out.push_back(p);
    }
    // The centre turns a partial arc into a pie slice. A full turn leaves it out even when
    // to_centre is true, or a circle would get a spoke from its last point to the middle.
    if (to_centre && end - start < 360) out.emplace_back(int(cx >> 16), int(cy >> 16));
    // At 360 degrees the last point already equals the first and nothing is added. The loop has
    // put in at least one point as long as end is not below start and step is positive, which
    // front and back rely on.
    if (out.back() != out.front()) out.push_back(out.front());
    return out;
}

// The angle between two points in degrees, coarser for small radii. Radius 10 and radius 13 both
// give 18, so these circles are polygons of 20 sides; radius 9 gives 30 and only 12 sides.
int arc_step(int radius) {
    return radius <= 2 ? 90 : radius <= 9 ? 30 : radius <= 14 ? 18 : 5;
}

// The outline of a circle of radius r whose box has its corner at (x, y).
std::vector<cv::Point> circle_outline(int x, int y, int r) {
    // The centre is put at (r, r), so the outline runs from 0 to 2r and the box is 2r + 1 pixels
    // wide: 21 for a radius of 10. The move to (x, y) comes afterwards in whole pixels and cannot
    // change the rounding.
    std::vector<cv::Point> pts =
        arc_outline(0, 360, arc_step(r), true, int64_t(r) << 16, int64_t(r) << 16,
                    int64_t(r) << 16, int64_t(r) << 16);
    for (cv::Point& p : pts)
        p += cv::Point(x, y);
    return pts;
}

// Builds the expected body as a mask with 255 inside and 0 outside. fillPoly sets the boundary
// pixels too, so a square from 10 to 20 covers 11 columns. Read it with at(y, x), row first.
cv::Mat filled(int w, int h, const std::vector<cv::Point>& pts) {
    cv::Mat m = cv::Mat::zeros(h, w, CV_8UC1);
    const cv::Point* contour = pts.data();
    const int n = int(pts.size());
    cv::fillPoly(m, &contour, &n, 1, cv::Scalar(255), cv::LINE_8);
    return m;
}

cv::Mat outlined(int w, int h, const std::vector<cv::Point>& pts) {
    cv::Mat m = cv::Mat::zeros(h, w, CV_8UC1);
    // The outline may already repeat its first point at the end. Closing it again then adds a line
    // of no length, which sets no new pixel.
    cv::polylines(m, pts, true, cv::Scalar(255), 1, cv::LINE_8);
    return m;
}

// Fixture for the tests that draw with layers off and read the result back. The comparing helpers
// walk width_ by height_ pixels, so these two must match whatever ReadPixel currently reads, be it
// the display or a selected brush.
class Draw : public GraphicsTest {
  protected:
    // The size is stored only once the applet has played. Tests that play a script of their own
    // set width_ and height_ themselves before they call wrong.
    void open(int width, int height) {
        Script s({".display size " + std::to_string(width) + " " + std::to_string(height),
                  ".display background $000000"});
        ASSERT_EQ(play(s), 0);
        width_ = width;
        height_ = height;
    }
    uint32_t pixel(int x, int y) {
        // A failing read is reported with its position and the test goes on. The value is the
        // first result of that very call, so no other call may come between the two lines.
        EXPECT_EQ(call("ReadPixel", {N(x), N(y)}), 0) << x << "," << y;
        return uint32_t(num(1));
    }
    // Every pixel of the display by ReadPixel, row by row.
    std::vector<uint32_t> grab() {
        // Row-major order, so the pixel at (x, y) has index y * width_ + x; wrong depends on it.
        // It costs one ReadPixel call per pixel, which is why the displays here are small.
        std::vector<uint32_t> all;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                all.push_back(pixel(x, y));
        return all;
    }
    // How many pixels differ from what the function expects.
    int wrong(const std::function<uint32_t(int, int)>& expected) {
        // The whole picture is read before anything is compared.
        const std::vector<uint32_t> got = grab();
        int n = 0;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (got[size_t(y) * width_ + x] != expected(x, y)) {
                    // Only the first five differences are printed, but all are counted and
                    // returned. The printing calls expected a second time for that pixel, which
                    // matters to a function that counts something on the side.
                    if (++n <= 5)
                        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex
                                      << got[size_t(y) * width_ + x] << " expected "
                                      << expected(x, y);
                }
        return n;
    }
    void clear() { ASSERT_EQ(call("Cls"), 0); }
    // The current BGPic's layers, bottom first.
    std::vector<kvLayer*> layers() {
        // The pointers belong to the BGPic's list and are dead after drop_layers.
        std::vector<kvLayer*> all;
        for (kvLayer* l = layer_first(g_current_bgpic); l; l = layer_next(l))
            all.push_back(l);
        return all;
    }
    // Layers on for the calls of the function, then off with every layer
    // freed again.
    void with_layers(const std::function<void()>& calls) {
        // The flag is set directly instead of through EnableLayers. Layers added by the calls stay
        // in the BGPic's list after it is cleared, so a test can look at them through layers() and
        // then has to call drop_layers itself.
        g_output_state.layers_enabled = 1;
        calls();
        g_output_state.layers_enabled = 0;
    }
    void drop_layers() { layer_free_all(L, g_current_bgpic, 1); }

    // Zero until a script has played, and then the size of the picture that grab reads.
    int width_ = 0, height_ = 0;
};

TEST_F(Draw, StyleCommandsKeepTheirInvariants) {
    open(16, 16);
    // A copy of the style as the applet starts with it. Each case is reset to it, and the first
    // case compares against it byte by byte.
    const kvDrawStyle defaults = g_draw_style;
    EXPECT_EQ(defaults.fill_style, 0);
    EXPECT_EQ(defaults.form_flags, 1);
    EXPECT_EQ(defaults.edge_colour, 0x0093DDu);
    EXPECT_EQ(defaults.shadow_size, 4);
    EXPECT_EQ(defaults.shadow_direction, 3);
    EXPECT_EQ(defaults.gradient_start, 0x0000FFu);

    // One of the two argument lists is filled and the empty one tells which command to run: an
    // empty set_fill means SetFormStyle. code is the expected error and check looks at the style
    // after the call.
    struct Case {
        std::vector<Arg> set_fill, set_form;
        int32_t code;
        std::function<void(const kvDrawStyle&)> check;
    };
    // Numbers out of range are pulled in rather than refused: thickness -3 becomes 1, shadow size
    // 100 becomes 64 and edge size 0 becomes 1. An unknown fill style or an argument too many is
    // an error and must leave the style as it was.
    const Case cases[] = {
        // An unknown fill style changes nothing.
        {{N(5)}, {}, KV_ERR_WRONG_USAGE,
         [&](const kvDrawStyle& s) { EXPECT_EQ(std::memcmp(&s, &defaults, sizeof s), 0); }},
        {{N(kFillNone), N(7)}, {}, 0, [](const kvDrawStyle& s) { EXPECT_EQ(s.outline_thickness, 7); }},
        {{N(kFillNone), N(-3)}, {}, 0, [](const kvDrawStyle& s) { EXPECT_EQ(s.outline_thickness, 1); }},
        {{N(kFillGradient), N(1), N(0x112233), N(0x445566)}, {}, 0,
         [](const kvDrawStyle& s) {
             EXPECT_EQ(s.fill_style, 2);
             EXPECT_EQ(s.gradient_type, 1);
             EXPECT_EQ(s.gradient_end, 0x445566u);
             // The angle was not passed, so it has to read 0.
             EXPECT_EQ(s.gradient_angle, 0);
         }},
        {{N(kFillTexture), N(9)}, {}, 0,
         [](const kvDrawStyle& s) { EXPECT_EQ(s.texture.number, 9); }},
        {{}, {N(kShadow), N(kRed), N(100), N(9)}, 0,
         [](const kvDrawStyle& s) {
             EXPECT_EQ(s.shadow_size, 64);
             // Direction 9 is not taken over; the field reads 3, the same as the default.
             EXPECT_EQ(s.shadow_direction, 3);
             EXPECT_EQ(s.shadow_colour, kRed);
             EXPECT_EQ(s.form_flags, 1 | 32);
         }},
        {{}, {N(kEdge), N(kBlue), N(0)}, 0,
         [](const kvDrawStyle& s) {
             EXPECT_EQ(s.edge_size, 1);
             EXPECT_EQ(s.form_flags, 1 | 64);
         }},
        {{}, {N(kAntialias), N(1)}, KV_ERR_TOO_MANY_ARGUMENTS,
         [&](const kvDrawStyle& s) { EXPECT_EQ(s.form_flags, defaults.form_flags); }},
    };
    for (const Case& c : cases) {
        // Without this reset the cases would depend on their order, since form flags add up from
        // call to call.
        g_draw_style = defaults;
        EXPECT_EQ(call(c.set_fill.empty() ? "SetFormStyle" : "SetFillStyle",
                       c.set_fill.empty() ? c.set_form : c.set_fill),
                  c.code);
        c.check(g_draw_style);
    }

    // Flags accumulate, a second #SHADOW adds nothing more, and only an
    // odd value turns them all off again, keeping sizes and colours.
    g_draw_style = defaults;
    EXPECT_EQ(call("SetFormStyle", {N(kShadow)}), 0);
    EXPECT_EQ(call("SetFormStyle", {N(kShadow)}), 0);
    EXPECT_EQ(g_draw_style.form_flags, 1 | 32);
    EXPECT_EQ(call("SetFormStyle", {N(kEdge), N(kLime), N(5)}), 0);
    EXPECT_EQ(call("SetFormStyle", {N(kAntialias)}), 0);
    // 1, then 33 with the shadow, 97 with the edge and 113 with anti-aliasing: no call has removed
    // a bit set before it.
    EXPECT_EQ(g_draw_style.form_flags, 1 | 16 | 32 | 64);
    // 3 is odd, so it resets the flags to 1. The two further arguments are accepted but not
    // stored, and the edge size stays at the 5 set above.
    EXPECT_EQ(call("SetFormStyle", {N(3), N(1), N(2)}), 0);
    EXPECT_EQ(g_draw_style.form_flags, 1);
    EXPECT_EQ(g_draw_style.edge_size, 5);

    // The constants scripts name.
    const std::pair<const char*, double> constants[] = {
        {"maroon", 0x800000}, {"silver", 0xC0C0C0}, {"aqua", 0x00FFFF}, {"fillnone", 0},
        {"filltexture", 3},   {"box", 14},          {"plot", 18},       {"polygon", 27},
        {"arc", 31},
    };
    for (const auto& [name, value] : constants) {
        const char* text = nullptr;
        // Starts at -1, a value none of the constants has, so a lookup that succeeds without
        // writing the number still fails the comparison.
        double number = -1;
        EXPECT_TRUE(vm_find_constant(L, name, &text, &number)) << name;
        EXPECT_EQ(number, value) << name;
    }
}

TEST_F(Draw, PlotAndReadPixelStayInsideTheDisplay) {
    Script s({".display size 64 16", ".display background $000000"});
    // The calls are collected in the script and run by play. The number returned here names the
    // call for error_at afterwards, and a third argument names the global that receives its
    // result.
    const int fill = s.call("SetFillStyle", {N(5)});
    const int form = s.call("SetFormStyle", {N(kShadow), N(kRed), N(100), N(9)});
    // Columns run from 0 to 63. Plotting at 64 is clipped without an error, while reading there is
    // an error because there is no colour to return.
    const int outside = s.call("Plot", {N(64), N(0), N(kWhite)});
    const int read_outside = s.call("ReadPixel", {N(64), N(0)});
    const int edge = s.call("Plot", {N(63), N(0), N(kWhite)});
    s.call("ReadPixel", {N(63), N(0)}, "edge");
    s.call("Plot", {N(5), N(5), N(0x80FF0000)});
    s.call("ReadPixel", {N(5), N(5)}, "blended");
    ASSERT_EQ(play(s), 0);
    width_ = 64;
    height_ = 16;
    EXPECT_EQ(error_at(fill), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(g_draw_style.fill_style, 0);
    EXPECT_EQ(error_at(form), 0);
    EXPECT_EQ(g_draw_style.shadow_size, 64);
    EXPECT_EQ(g_draw_style.shadow_direction, 3);
    EXPECT_EQ(error_at(outside), 0);
    EXPECT_EQ(error_at(read_outside), KV_ERR_PIXEL_RANGE);
    EXPECT_EQ(error_at(edge), 0);
    EXPECT_EQ(global("edge"), double(kWhite));
    // 0 + ((255 - 128) * 255 >> 8)
    EXPECT_EQ(global("blended"), double(0x7E0000));
    // Read from the window this time: the plotted pixel must have been shown and not just stored
    // in the bitmap.
    EXPECT_EQ(window_pixel(5, 5), 0x7E0000u);
    EXPECT_EQ(wrong([](int x, int y) {
                  return x == 63 && y == 0 ? kWhite : x == 5 && y == 5 ? 0x7E0000 : kBlack;
              }),
              0);
    // With layers Plot refuses.
    g_output_state.layers_enabled = 1;
    // The flag has to be cleared again right after, or the Cls and the reads below would run with
    // layers on.
    EXPECT_EQ(call("Plot", {N(1), N(1)}), KV_ERR_LAYERS_MUST_BE_DISABLED);
    g_output_state.layers_enabled = 0;
    // Cls takes the BGPic's picture back, whatever its colour says.
    EXPECT_EQ(call("Cls", {N(kRed)}), 0);
    EXPECT_EQ(pixel(63, 0), kBlack);
    EXPECT_EQ(window_pixel(63, 0), kBlack);
}

TEST_F(Draw, CircleFillsAndOutlinesWhatOpenCvDrawsForItsOutline) {
    open(48, 32);
    const std::vector<cv::Point> outline = circle_outline(0, 0, 10);
    // 360 / 18 = 20 steps plus the closing point. A smaller count would mean that neighbouring
    // points fell together and the helper had dropped one.
    ASSERT_EQ(outline.size(), 21u);
    // The default fill style: a closed one-pixel polyline.
    ASSERT_EQ(call("Circle", {N(0), N(0), N(10), N(kWhite)}), 0);
    const cv::Mat line = outlined(48, 32, outline);
    // The whole display is compared, so a stray pixel outside the circle fails as much as a gap in
    // its line.
    EXPECT_EQ(wrong([&](int x, int y) { return line.at<uint8_t>(y, x) ? kWhite : kBlack; }), 0);
    clear();
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("Circle", {N(0), N(0), N(10), N(kWhite)}), 0);
    const cv::Mat fill = filled(48, 32, outline);
    EXPECT_EQ(wrong([&](int x, int y) { return fill.at<uint8_t>(y, x) ? kWhite : kBlack; }), 0);
    // The box's corner is the position: the centre lies at (10, 10).
    EXPECT_EQ(pixel(10, 10), kWhite);
    // The topmost and bottommost rows of the 21-pixel box, 0 and 2 * 10.
    EXPECT_EQ(pixel(10, 0), kWhite);
    EXPECT_EQ(pixel(10, 20), kWhite);
    EXPECT_EQ(call("Circle", {N(0), N(0), N(0)}), KV_ERR_WRONG_USAGE);
}

TEST_F(Draw, ArcsArePieSlicesInTheirDirection) {
    // An arc with both radii 50 has a box of 2 * 50 + 1 = 101 pixels and its centre at (50, 50),
    // so the display holds it exactly.
    open(101, 101);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("Arc", {N(0), N(0), N(50), N(50), N(0), N(90), N(kWhite)}), 0);
    // Without a direction the slice runs clockwise on the screen: from 0 at the right to 90 at the
    // bottom. (70, 70) is in the lower right quarter, about 28 pixels from the centre and well
    // within the radius.
    EXPECT_EQ(pixel(70, 70), kWhite);
    EXPECT_EQ(pixel(30, 30), kBlack);
    EXPECT_EQ(pixel(70, 30), kBlack);
    clear();
    // Counter-clockwise from 0 to 90: the other three quarters.
    ASSERT_EQ(call("Arc", {N(0), N(0), N(50), N(50), N(0), N(90), N(kWhite), N(0)}), 0);
    EXPECT_EQ(pixel(70, 70), kBlack);
    EXPECT_EQ(pixel(30, 30), kWhite);
    EXPECT_EQ(pixel(70, 30), kWhite);
    EXPECT_EQ(pixel(30, 70), kWhite);
    clear();
    // Equal angles are an empty slice and not a full circle. The call succeeds and draws nothing.
    ASSERT_EQ(call("Arc", {N(0), N(0), N(50), N(50), N(45), N(45), N(kWhite)}), 0);
    EXPECT_EQ(wrong([](int, int) { return kBlack; }), 0);
    EXPECT_EQ(call("Arc", {N(0), N(0), N(50), N(50), N(-1), N(45)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("Arc", {N(0), N(0), N(0), N(50), N(0), N(45)}), KV_ERR_WRONG_USAGE);
}

TEST_F(Draw, PolygonsReadTheirVerticesAndCloseThemselves) {
    open(40, 40);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    // The vertices are one flat list of x, y pairs relative to the polygon's position.
    const Arg triangle = A({N(5), N(2), N(25), N(2), N(25), N(22)});
    ASSERT_EQ(call("Polygon", {N(10), N(10), triangle, N(3), N(kRed)}), 0);
    // Each vertex moved by the position (10, 10): (5, 2) becomes (15, 12). The script passes three
    // vertices, and the first is repeated here to close the expected shape.
    const cv::Mat fill = filled(40, 40, {{15, 12}, {35, 12}, {35, 32}, {15, 12}});
    EXPECT_EQ(wrong([&](int x, int y) { return fill.at<uint8_t>(y, x) ? kRed : kBlack; }), 0);

    // One vertex is too few, and 1000 is more than the six numbers in the table can supply. The
    // count must be checked against the table before the vertices are read.
    EXPECT_EQ(call("Polygon", {N(0), N(0), triangle, N(1)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("Polygon", {N(0), N(0), triangle, N(1000)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("Polygon", {N(0), N(0), N(3), N(3)}), KV_ERR_TABLE_ARGUMENT);
    EXPECT_EQ(call("Polygon", {N(0), N(0), A({N(0), N(0), S("x"), N(1)}), N(2)}),
              KV_ERR_NUMBER_FIELD);
    // The text names the argument at fault. The next failing call replaces it, so it is checked at
    // once.
    EXPECT_STREQ(g_error_text_arg, "polygon");
    EXPECT_EQ(call("Polygon", {N(0), N(0), triangle, N(3), N(0), T({{"rotate", S("x")}})}),
              KV_ERR_NUMBER_FIELD);
    EXPECT_STREQ(g_error_text_arg, "rotate");
}

TEST_F(Draw, BoxShadowLiesUnderTheBoxAndOutlinesStayOutlines) {
    open(48, 32);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("SetFormStyle", {N(kShadow), N(kBlue), N(4), N(3)}), 0);
    ASSERT_EQ(call("Box", {N(10), N(10), N(20), N(10), N(kRed)}), 0);
    // The box covers columns 10 to 29 and rows 10 to 19. Direction 3 puts the shadow 4 pixels
    // right and down, at columns 14 to 33 and rows 14 to 23; (33, 23) is its last corner and (14,
    // 21) its leftmost column.
    EXPECT_EQ(pixel(29, 19), kRed);
    EXPECT_EQ(pixel(33, 23), kBlue);
    EXPECT_EQ(pixel(14, 21), kBlue);
    // Left of the shadow at column 12, and above it at row 12: only the shifted copy may be blue,
    // not the area between box and shadow.
    EXPECT_EQ(pixel(12, 21), kBlack);
    EXPECT_EQ(pixel(30, 12), kBlack);
    clear();
    // Form flags add up, so the shadow has to be switched off with an odd value before the plain
    // outline is tested.
    ASSERT_EQ(call("SetFormStyle", {N(1)}), 0);
    ASSERT_EQ(call("SetFillStyle", {N(kFillNone)}), 0);
    ASSERT_EQ(call("Box", {N(10), N(10), N(20), N(10), N(kRed)}), 0);
    EXPECT_EQ(wrong([](int x, int y) {
                  // The outline lies inside the box: its right side is column 10 + 20 - 1 = 29 and
                  // not 30.
                  const bool inside = x >= 10 && x < 30 && y >= 10 && y < 20;
                  const bool border = x == 10 || x == 29 || y == 10 || y == 19;
                  return inside && border ? kRed : kBlack;
              }),
              0);
    EXPECT_EQ(call("Box", {N(0), N(0), N(0), N(5)}), KV_ERR_WRONG_USAGE);
}

TEST_F(Draw, LinesRotateAboutTheirFrameAndClampTheirThickness) {
    open(100, 100);
    // The line fills row 0 with 100 pixels and is turned about its middle at column 50. The upper
    // half leaves the display and the lower half ends at row 50, so (50, 51) is black again.
    ASSERT_EQ(call("Line", {N(0), N(0), N(99), N(0), N(kWhite), N(1), N(90)}), 0);
    EXPECT_EQ(pixel(50, 0), kWhite);
    EXPECT_EQ(pixel(50, 50), kWhite);
    EXPECT_EQ(pixel(50, 51), kBlack);
    EXPECT_EQ(pixel(49, 20), kBlack);

    // Thickness 0 draws as 1, 100 as 64.
    auto drawn = [&](double thickness) {
        clear();
        EXPECT_EQ(call("Line", {N(10), N(20), N(90), N(70), N(kWhite), N(thickness)}), 0);
        return grab();
    };
    EXPECT_EQ(drawn(0), drawn(1));
    const std::vector<uint32_t> thick = drawn(64);
    EXPECT_EQ(drawn(100), thick);
    // 40 is below the limit and must look different from 64. This rules out that the pictures
    // above were equal because the limit is lower or nothing was drawn.
    EXPECT_NE(drawn(40), thick);
}

TEST_F(Draw, ShadowsAndEdgesOfACircleFollowItsOutline) {
    open(48, 48);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("SetFormStyle", {N(kShadow), N(kBlue), N(4), N(3)}), 0);
    ASSERT_EQ(call("Circle", {N(10), N(10), N(10), N(kWhite)}), 0);
    const std::vector<cv::Point> body = circle_outline(10, 10, 10);
    // The shadow is the same outline moved by 4 in both directions, not an outline calculated
    // again.
    std::vector<cv::Point> moved = body;
    for (cv::Point& p : moved)
        p += cv::Point(4, 4);
    const cv::Mat shape = filled(48, 48, body), shadow = filled(48, 48, moved);
    EXPECT_EQ(wrong([&](int x, int y) {
                  // The body is tested first because it covers the shadow where the two overlap.
                  return shape.at<uint8_t>(y, x)    ? kWhite
                         : shadow.at<uint8_t>(y, x) ? kBlue
                                                    : kBlack;
              }),
              0);
    // The image is 4 wider and higher than the circle's box.
    with_layers([&] { ASSERT_EQ(call("Circle", {N(10), N(10), N(10), N(kWhite)}), 0); });
    ASSERT_EQ(layers().size(), 1u);
    const kvLayerImage* shown = layers()[0]->shown;
    // 21 for the circle plus 4 for the shadow. The shadow lies to the right and below, so the
    // image still begins at column 10.
    EXPECT_EQ(shown->drawn_width, 25);
    EXPECT_EQ(shown->drawn_height, 25);
    EXPECT_EQ(shown->drawn_x, 10);
    drop_layers();

    // An edge of size 3: the outline of the box grown by 3 on every side.
    clear();
    // Removes the shadow bit; otherwise edge and shadow would be drawn together.
    ASSERT_EQ(call("SetFormStyle", {N(1)}), 0);
    ASSERT_EQ(call("SetFormStyle", {N(kEdge), N(kLime), N(3)}), 0);
    ASSERT_EQ(call("Circle", {N(10), N(10), N(10), N(kWhite)}), 0);
    // Radius 10 + 3 = 13, and the box starts at 10 - 3 = 7. The points are calculated anew for the
    // larger radius, because moving the old ones outwards would round differently.
    std::vector<cv::Point> grown = arc_outline(0, 360, arc_step(13), true, 13 << 16, 13 << 16,
                                               13 << 16, 13 << 16);
    for (cv::Point& p : grown)
        p += cv::Point(7, 7);
    const cv::Mat edge = filled(48, 48, grown);
    EXPECT_EQ(wrong([&](int x, int y) {
                  return shape.at<uint8_t>(y, x)  ? kWhite
                         : edge.at<uint8_t>(y, x) ? kLime
                                                  : kBlack;
              }),
              0);
}

TEST_F(Draw, EveryShapeAddsOneLayerOfItsKindWithLayersOn) {
    open(64, 64);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    const Arg triangle = A({N(0), N(0), N(10), N(0), N(10), N(10)});
    // Eight of these calls succeed and add a layer each, in this order. The refused Plot adds
    // none.
    with_layers([&] {
        EXPECT_EQ(call("Circle", {N(1), N(1), N(5)}), 0);
        EXPECT_EQ(call("Ellipse", {N(1), N(1), N(5), N(3)}), 0);
        EXPECT_EQ(call("Arc", {N(1), N(1), N(5), N(3), N(0), N(180)}), 0);
        EXPECT_EQ(call("Polygon", {N(1), N(1), triangle, N(3)}), 0);
        EXPECT_EQ(call("Line", {N(1), N(1), N(20), N(9)}), 0);
        EXPECT_EQ(call("Box", {N(1), N(1), N(8), N(8)}), 0);
        // A rotation is the layers engine's to build; a line turns itself.
        EXPECT_EQ(call("Ellipse", {N(40), N(40), N(5), N(3), N(kWhite), N(90)}), 0);
        EXPECT_EQ(call("Line", {N(1), N(1), N(20), N(9), N(0), N(1), N(30)}), 0);
        EXPECT_EQ(call("Plot", {N(1), N(1)}), KV_ERR_LAYERS_MUST_BE_DISABLED);
    });
    const std::vector<kvLayer*> all = layers();
    ASSERT_EQ(all.size(), 8u);
    // The kinds in the order of the calls above. The two at the end belong to the rotated ellipse
    // and the rotated line.
    const int32_t kinds[] = {15, 16, 31, 27, 17, 14, 16, 17};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->kind, kinds[i]) << i;
        // Every layer shows pixels; the rotated ellipse's are the engine's.
        ASSERT_NE(all[i]->shown->bitmap, nullptr) << i;
        // The drawer leaves the image of the rotated ellipse, index 6, to the layers engine and so
        // stores no original bitmap. The other layers keep the image they were drawn with.
        EXPECT_EQ(all[i]->original->bitmap == nullptr, i == 6) << i;
    }
    EXPECT_EQ(all[6]->options.rotate, 90);
    // The line has already turned its end points while drawing. Storing the 30 degrees as an
    // option as well would turn it twice.
    EXPECT_EQ(all[7]->options.rotate, 0);
    // Turned on its side about the centre (45, 43) of its 11 x 7 box: 7
    // wide and 11 high, composed into the window.
    EXPECT_EQ(all[6]->shown->drawn_width, 7);
    EXPECT_EQ(all[6]->shown->drawn_height, 11);
    // The turned ellipse covers columns 42 to 48 and rows 38 to 48. (45, 39) lies above the flat
    // ellipse's box and (41, 43) inside it, so both would come out the other way round without the
    // rotation.
    EXPECT_EQ(window_pixel(45, 39), kWhite);
    EXPECT_EQ(window_pixel(41, 43), kBlack);
    drop_layers();
}

TEST_F(Draw, GradientAndTextureBoxesFillFromTheBoxCorner) {
    // All six pixels have different colours, so a tile that is shifted or mirrored shows up. The
    // last one, at (2, 1), is 0x306090 + 0x40 = 0x3060D0.
    write_ppm("tile.ppm", 3, 2, [](int x, int y) { return uint32_t(0x102030 * (x + 1) + 0x40 * y); });
    // Needs the pnmtopng tool of Netpbm on the machine that runs the tests.
    ASSERT_EQ(shell("pnmtopng tile.ppm > tile.png 2>/dev/null"), 0);
    Script s({".display size 40 30", ".display background $000000"});
    const int loaded = s.call("LoadBrush", {N(7), S(path("tile.png"))});
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(error_at(loaded), 0);
    width_ = 40;
    height_ = 30;
    ASSERT_EQ(call("SetFillStyle", {N(kFillGradient), N(0), N(0xFF8000), N(0x0040FF), N(90)}), 0);
    ASSERT_EQ(call("Box", {N(4), N(6), N(20), N(10)}), 0);
    // Four bytes for each pixel of the 20 x 10 box: the gradient is calculated into a buffer of
    // its own and compared with what the box shows.
    std::vector<uint8_t> rows(20 * 10 * 4);
    kvPixGradientArgs a = {};
    a.pixels = rows.data();
    a.width = 20;
    a.height = 10;
    a.start_colour = 0xFF8000;
    a.end_colour = 0x0040FF;
    a.angle = 90;
    a.row_length = 20;
    a.format = PIX_FMT_ARGB32;
    a.size = {20, 10};
    pix_gradient32(&a);
    auto kernel = [&](int x, int y) {
        // Byte 0 of a pixel is the alpha value and is skipped; red, green and blue follow it.
        const uint8_t* p = &rows[(size_t(y) * 20 + x) * 4];
        return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(wrong([&](int x, int y) {
                  const bool inside = x >= 4 && x < 24 && y >= 6 && y < 16;
                  // The gradient starts at the box and not at the display, so display pixel (4, 6)
                  // is pixel (0, 0) of the kernel's buffer.
                  return inside ? kernel(x - 4, y - 6) : kBlack;
              }),
              0);

    clear();
    ASSERT_EQ(call("SetFillStyle", {N(kFillTexture), N(7)}), 0);
    ASSERT_EQ(call("Box", {N(5), N(5), N(10), N(7)}), 0);
    EXPECT_EQ(wrong([](int x, int y) {
                  const bool inside = x >= 5 && x < 15 && y >= 5 && y < 12;
                  // The tile repeats every 3 columns and 2 rows, counted from the box corner. At
                  // (9, 6) the column is 4 % 3 = 1 and the row 1, which gives 0x204060 + 0x40 =
                  // 0x2040A0.
                  return inside ? uint32_t(0x102030 * ((x - 5) % 3 + 1) + 0x40 * ((y - 5) % 2))
                                : kBlack;
              }),
              0);
    // An unknown texture brush is the lookup's error.
    ASSERT_EQ(call("SetFillStyle", {N(kFillTexture), N(8)}), 0);
    EXPECT_EQ(call("Box", {N(5), N(5), N(10), N(7)}), KV_ERR_BRUSH_NOT_FOUND);
    EXPECT_EQ(call("Circle", {N(5), N(5), N(10)}), KV_ERR_BRUSH_NOT_FOUND);
}

TEST_F(Draw, AntialiasedShapesBlendTheirOpenCvCoverage) {
    open(40, 40);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("SetFormStyle", {N(kAntialias)}), 0);
    ASSERT_EQ(call("Circle", {N(10), N(10), N(10), N(kWhite)}), 0);
    // The coverage of the outline moved into the margin of 2, blended
    // white over black through the alpha plane.
    std::vector<cv::Point> pts = circle_outline(2, 2, 10);
    // A square of 26 pixels holds the 21 of the circle and the margin. Its corner lies at 10 - 2 =
    // 8 on the display, which is the 8 subtracted below.
    cv::Mat coverage = cv::Mat::zeros(26, 26, CV_8UC1);
    const cv::Point* contour = pts.data();
    const int n = int(pts.size());
    cv::fillPoly(coverage, &contour, &n, 1, cv::Scalar(255), cv::LINE_AA);
    int soft = 0;
    EXPECT_EQ(wrong([&](int x, int y) {
                  const int i = x - 8, j = y - 8;
                  if (i < 0 || j < 0 || i >= 26 || j >= 26) return kBlack;
                  // The blend takes the source at 255, else d + a (s - d) >> 8.
                  const uint32_t a = coverage.at<uint8_t>(j, i);
                  // A coverage of 128 gives 128 * 255 >> 8 = 127. Without the case for 255 a fully
                  // covered pixel would come out as 254 and not as white.
                  const uint32_t c = a == 255 ? 255 : (a * 255) >> 8;
                  // Counts the partly covered pixels. The highest of them, a = 254, gives 253, so
                  // the range leaves out black and full white.
                  soft += c > 0 && c < 254;
                  return c * 0x010101u;
              }),
              0);
    // A hard-edged circle could not pass: there must be more than 20 grey pixels in the expected
    // picture that the display has just matched.
    EXPECT_GT(soft, 20);
}

TEST_F(Draw, TransparencyBlendsAndAnInvisibleBodyClearsItsEdge) {
    open(40, 40);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    // Transparency 128 over black gives 127 * 255 >> 8 = 126 for red, the same 0x7E that Plot
    // produces.
    ASSERT_EQ(call("Circle", {N(0), N(0), N(10), N(0x80FF0000)}), 0);
    EXPECT_EQ(pixel(10, 10), 0x7E0000u);
    clear();
    ASSERT_EQ(call("SetFormStyle", {N(kEdge), N(kLime), N(3)}), 0);
    // A transparency of 0xFF makes the body invisible, yet it still cuts its shape out of the
    // edge. Only the ring remains: row 8 lies within the 3 pixels around the circle, while row 11
    // lies inside it, where the background shows.
    ASSERT_EQ(call("Circle", {N(10), N(10), N(10), N(0xFF000000)}), 0);
    EXPECT_EQ(pixel(20, 20), kBlack);
    EXPECT_EQ(pixel(20, 8), kLime);
    EXPECT_EQ(pixel(20, 11), kBlack);
}

TEST_F(Draw, PolygonEdgesAreMitredOrTheGrownBox) {
    open(40, 40);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("SetFormStyle", {N(kEdge), N(kLime), N(2)}), 0);
    // A square's corners move by the edge size along both axes.
    ASSERT_EQ(call("Polygon", {N(10), N(10), A({N(0), N(0), N(10), N(0), N(10), N(10), N(0), N(10)}),
                               N(4), N(kRed)}),
              0);
    const cv::Mat body = filled(40, 40, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    // The corner (10, 10) goes to (8, 8) and (20, 20) to (22, 22), so the edge keeps sharp
    // corners.
    const cv::Mat edge = filled(40, 40, {{8, 8}, {22, 8}, {22, 22}, {8, 22}});
    EXPECT_EQ(wrong([&](int x, int y) {
                  return body.at<uint8_t>(y, x) ? kRed : edge.at<uint8_t>(y, x) ? kLime : kBlack;
              }),
              0);
    // A run of collinear points at an angle: the bounding box grown.
    clear();
    ASSERT_EQ(call("Polygon", {N(10), N(10), A({N(0), N(0), N(5), N(5), N(10), N(10), N(0), N(10)}),
                               N(4), N(kRed)}),
              0);
    // (5, 5) lies on the diagonal between its neighbours, so the shape is really a triangle. Its
    // edge no longer follows the sides but is the whole rectangle from 10 - 2 = 8 to 20 + 2 = 22.
    const cv::Mat triangle = filled(40, 40, {{10, 10}, {15, 15}, {20, 20}, {10, 20}, {10, 10}});
    EXPECT_EQ(wrong([&](int x, int y) {
                  const bool grown = x >= 8 && x <= 22 && y >= 8 && y <= 22;
                  return triangle.at<uint8_t>(y, x) ? kRed : grown ? kLime : kBlack;
              }),
              0);
}

TEST_F(Draw, SizesBeyondAnyImageFailAndHugeOutlinesDrawNothing) {
    open(32, 32);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    // The width would be 2 * 2^30 + 1, more than a signed 32-bit number holds. It has to fail as
    // out of memory and not wrap round to a small or negative size.
    EXPECT_EQ(call("Circle", {N(0), N(0), N(1 << 30)}), KV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(call("Ellipse", {N(0), N(0), N(2147483647.0), N(4)}), KV_ERR_OUT_OF_MEMORY);
    // This size fits 32 bits, but the image would have 400001 pixels on each side, about 160
    // thousand million in all.
    EXPECT_EQ(call("Circle", {N(0), N(0), N(200000)}), KV_ERR_OUT_OF_MEMORY);
    ASSERT_EQ(call("SetFormStyle", {N(kAntialias)}), 0);
    // With anti-aliasing the box is refused for its size, while the hard-edged one below succeeds.
    EXPECT_EQ(call("Box", {N(0), N(0), N(2147483647.0), N(2147483647.0)}), KV_ERR_OUT_OF_MEMORY);
    ASSERT_EQ(call("SetFormStyle", {N(1)}), 0);
    // A box of the whole 32-bit range is clipped, not allocated.
    EXPECT_EQ(call("Box", {N(-1073741824.0), N(-1073741824.0), N(2147483647.0), N(2147483647.0),
                           N(kRed)}),
              0);
    EXPECT_EQ(pixel(31, 31), kRed);
    clear();
    // An outline thicker than OpenCV's polylines draw grows the image only.
    ASSERT_EQ(call("SetFillStyle", {N(kFillNone), N(300)}), 0);
    ASSERT_EQ(call("Circle", {N(0), N(0), N(10), N(kWhite)}), 0);
    EXPECT_EQ(wrong([](int, int) { return kBlack; }), 0);
    with_layers([&] { ASSERT_EQ(call("Circle", {N(0), N(0), N(10), N(kWhite)}), 0); });
    ASSERT_EQ(layers().size(), 1u);
    // Half of the 300 goes to each side of the 21-pixel box: the width is 321 and the left edge 0
    // - 150.
    EXPECT_EQ(layers()[0]->shown->drawn_width, 21 + 300);
    EXPECT_EQ(layers()[0]->shown->drawn_x, -150);
    drop_layers();
}

TEST_F(Draw, ClipRegionsCutLinesAndBoxOutlines) {
    open(40, 40);
    // The region covers columns and rows 10 to 29. The BGPic only holds a pointer to this local
    // variable, so it has to be taken out again before the test ends.
    kvClipRegion region = {};
    region.x = 10;
    region.y = 10;
    region.width = 20;
    region.height = 20;
    g_current_bgpic->clip = &region;
    // Special coordinates refer to the region.
    EXPECT_EQ(call("Plot", {N(-100000), N(-100000), N(kBlue)}), 0);
    EXPECT_EQ(call("Line", {N(0), N(15), N(39), N(15), N(kWhite)}), 0);
    EXPECT_EQ(call("Box", {N(20), N(20), N(20), N(20), N(kRed)}), 0);
    EXPECT_EQ(call("ReadPixel", {N(5), N(5)}), KV_ERR_PIXEL_RANGE);
    // Column 30 is the first one past the region. Reading obeys the region although the display
    // itself is 40 wide.
    EXPECT_EQ(call("ReadPixel", {N(30), N(10)}), KV_ERR_PIXEL_RANGE);
    // wrong reads the whole display, which ReadPixel would refuse with the region still in place.
    g_current_bgpic->clip = nullptr;
    EXPECT_EQ(wrong([](int x, int y) {
                  if (x < 10 || x >= 30 || y < 10 || y >= 30) return kBlack;
                  if (x == 19 && y == 19) return kBlue;
                  if (y == 15) return kWhite;
                  // The outline's right and bottom sides lie outside.
                  if ((x == 20 && y >= 20) || (y == 20 && x >= 20)) return kRed;
                  return kBlack;
              }),
              0);
}

TEST_F(Draw, SelectedBrushMaskAndAlphaChannel) {
    Script s({".display size 16 16", ".display background $000000"});
    // From here on the size that counts is the brush's 8 x 6. The box from column 4 is 10 wide and
    // is cut at column 7, and reading column 8 is an error although the display has 16.
    s.call("CreateBrush", {N(1), N(8), N(6), N(kBlack)});
    s.call("SelectBrush", {N(1)});
    s.call("Plot", {N(1), N(1), N(kRed)});
    s.call("Line", {N(0), N(5), N(7), N(5), N(kWhite)});
    s.call("SetFillStyle", {N(kFillColor)});
    s.call("Box", {N(4), N(0), N(10), N(2), N(kBlue)});
    s.call("ReadPixel", {N(1), N(1)}, "plotted");
    const int outside = s.call("ReadPixel", {N(8), N(0)});
    s.call("EndSelect");
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(global("plotted"), double(kRed));
    EXPECT_EQ(error_at(outside), KV_ERR_PIXEL_RANGE);
    ASSERT_EQ(call("SelectBrush", {N(1)}), 0);
    // The brush is selected again, so wrong now walks its pixels and not the display's.
    width_ = 8;
    height_ = 6;
    EXPECT_EQ(wrong([](int x, int y) {
                  if (y == 5) return kWhite;
                  if (x >= 4 && y < 2) return kBlue;
                  return x == 1 && y == 1 ? kRed : kBlack;
              }),
              0);
    // A brush has no BGPic picture to go back to, so here Cls does fill with the colour it is
    // given.
    EXPECT_EQ(call("Cls", {N(kLime)}), 0);
    EXPECT_EQ(pixel(7, 5), kLime);

    // A mask reads 1 before anything made it; shapes set or clear bits by
    // the mask mode whatever their colour.
    ASSERT_EQ(call("SelectMask", {N(1)}), 0);
    EXPECT_EQ(pixel(3, 3), 1u);
    // Mode 1 clears bits: the white circle and the white line both leave zeros, and (6, 2), which
    // neither touches, keeps its 1.
    ASSERT_EQ(call("SetMaskMode", {N(1)}), 0);
    EXPECT_EQ(call("Circle", {N(0), N(0), N(2), N(kWhite)}), 0);
    EXPECT_EQ(call("Line", {N(0), N(5), N(7), N(5), N(kWhite)}), 0);
    EXPECT_EQ(pixel(2, 2), 0u);
    EXPECT_EQ(pixel(3, 5), 0u);
    EXPECT_EQ(pixel(6, 2), 1u);
    // Mode 3 inverts bits. It shows whether an outline touches a pixel twice, because a corner
    // drawn by two sides would be back at 1.
    ASSERT_EQ(call("SetMaskMode", {N(3)}), 0);
    ASSERT_EQ(call("SetFillStyle", {N(kFillNone)}), 0);
    EXPECT_EQ(call("Box", {N(4), N(0), N(4), N(3)}), 0);
    // Complemented once at every pixel of the outline, corners too.
    EXPECT_EQ(pixel(4, 0), 0u);
    EXPECT_EQ(pixel(7, 2), 0u);
    EXPECT_EQ(pixel(5, 1), 1u);

    // An alpha channel reads 255 before it exists; a box with intensity
    // -1 draws nothing where a line draws 255.
    ASSERT_EQ(call("SelectAlphaChannel", {N(1)}), 0);
    EXPECT_EQ(pixel(3, 3), 255u);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    ASSERT_EQ(call("SetAlphaIntensity", {N(40)}), 0);
    EXPECT_EQ(call("Cls"), 0);
    EXPECT_EQ(pixel(3, 3), 40u);
    // Lines and boxes treat -1 differently. The box leaves the 40 written by Cls, and the line
    // through the same pixel then writes 255.
    ASSERT_EQ(call("SetAlphaIntensity", {N(-1)}), 0);
    EXPECT_EQ(call("Box", {N(0), N(0), N(8), N(6)}), 0);
    EXPECT_EQ(pixel(3, 3), 40u);
    EXPECT_EQ(call("Line", {N(0), N(3), N(7), N(3)}), 0);
    EXPECT_EQ(pixel(3, 3), 255u);
    ASSERT_EQ(call("SetAlphaIntensity", {N(90)}), 0);
    EXPECT_EQ(call("Plot", {N(0), N(0)}), 0);
    EXPECT_EQ(pixel(0, 0), 90u);
    // Gives the output back to the display.
    EXPECT_EQ(call("EndSelect"), 0);
}

TEST_F(Draw, UnderLayerScalingPixelsStayInsideTheDisplayBitmap) {
    Script s({".display size 64 32"});
    ASSERT_EQ(play(s, "-LAYERSCALE -SCALEWIDTH 32 -SCALEHEIGHT 16"), 0);
    ASSERT_TRUE(g_display_bitmap);
    // The sizes are taken from the real bitmap, because it need not have the 64 x 32 of the BGPic
    // when the layers are scaled.
    const int32_t w = g_display_bitmap->width, h = g_display_bitmap->height;
    g_output_state.layers_enabled = 0;
    // Beyond the display bitmap but inside the BGPic's own size.
    for (int32_t x : {w - 1, w, 63}) {
        const int32_t code = call("ReadPixel", {N(x), N(0)});
        EXPECT_EQ(code, x < w ? 0 : KV_ERR_PIXEL_RANGE) << x;
        // Row h is the first one below the bitmap. Plot has to drop the pixel and still report
        // success.
        EXPECT_EQ(call("Plot", {N(x), N(h)}), 0);
    }
    // Both span the BGPic's full size. Only the return codes are checked; the point is that the
    // drawing is cut at the bitmap.
    EXPECT_EQ(call("Line", {N(0), N(0), N(63), N(31), N(kWhite)}), 0);
    EXPECT_EQ(call("Box", {N(0), N(0), N(64), N(32), N(kWhite)}), 0);
}

TEST_F(Draw, SpecialCoordinatesPlaceTheBox) {
    open(40, 30);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    // Centred with its own size taken off: (40 - 10) / 2 = 15 and (30 - 10) / 2 = 10. The box
    // covers columns 15 to 24 and rows 10 to 19, and the four reads lie on both sides of its
    // borders.
    ASSERT_EQ(call("Box", {N(-100000), N(-100000), N(10), N(10), N(kRed)}), 0);
    EXPECT_EQ(pixel(15, 10), kRed);
    EXPECT_EQ(pixel(24, 19), kRed);
    EXPECT_EQ(pixel(14, 10), kBlack);
    EXPECT_EQ(pixel(25, 19), kBlack);
}

TEST_F(Draw, PolygonScaleOptionsGoToTheLayer) {
    open(32, 32);
    // The box of these vertices is 10 x 20, and the scale options below are measured against it.
    const Arg square = A({N(0), N(0), N(9), N(0), N(9), N(19), N(0), N(19)});
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    with_layers([&] {
        // A size of 100000 asks for the other side's proportion: the width goes from 10 to 20, so
        // the height goes from 20 to 40. Asking for it on both sides leaves nothing to measure by
        // and is refused.
        EXPECT_EQ(call("Polygon", {N(0), N(0), square, N(4), N(0),
                                   T({{"scale", A({N(20), N(100000)})}, {"rotate", N(15)}})}),
                  0);
        EXPECT_EQ(call("Polygon", {N(0), N(0), square, N(4), N(0),
                                   T({{"scale", A({S("50%"), N(20)})}})}),
                  0);
        // The box's own size is no transform.
        EXPECT_EQ(call("Polygon",
                       {N(0), N(0), square, N(4), N(0), T({{"scale", A({N(10), N(20)})}})}),
                  0);
        EXPECT_EQ(call("Polygon", {N(0), N(0), square, N(4), N(0),
                                   T({{"scale", A({N(100000), N(100000)})}})}),
                  KV_ERR_WRONG_USAGE);
        EXPECT_EQ(call("Polygon",
                       {N(0), N(0), square, N(4), N(0), T({{"scale", A({N(0), N(5)})}})}),
                  KV_ERR_SIZE_NOT_POSITIVE);
    });
    const std::vector<kvLayer*> all = layers();
    // The two refused calls must not leave a layer behind.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->options.width, 20);
    EXPECT_EQ(all[0]->options.height, 40);
    EXPECT_EQ(all[0]->options.rotate, 15);
    EXPECT_EQ(all[0]->original->bitmap, nullptr);
    EXPECT_EQ(all[1]->options.width, 5);
    // No scaling is recorded when the asked size equals the box, and the drawer's own image is
    // kept. The first polygon differs: it has options and no original bitmap.
    EXPECT_EQ(all[2]->options.width, 0);
    ASSERT_NE(all[2]->original->bitmap, nullptr);
    EXPECT_EQ(all[2]->shown->drawn_width, 10);
    EXPECT_EQ(all[2]->shown->drawn_height, 20);
    // The engine draws the scaled polygon again: 5 x 20 as asked, and
    // twice the size turned by 15 degrees (its box grows beyond 20 x 40).
    ASSERT_NE(all[1]->shown->bitmap, nullptr);
    EXPECT_EQ(all[1]->shown->drawn_width, 5);
    EXPECT_EQ(all[1]->shown->drawn_height, 20);
    ASSERT_NE(all[0]->shown->bitmap, nullptr);
    // A 20 x 40 box turned by 15 degrees measures about 30 x 44.
    EXPECT_GT(all[0]->shown->drawn_width, 20);
    EXPECT_GT(all[0]->shown->drawn_height, 40);
    drop_layers();
}

// What the layers engine asks of the drawers: the geometry alone, a new
// image for the layer, or a new layer in place of another.
TEST_F(Draw, DrawersRenderAgainForTheLayersEngine) {
    open(32, 32);
    // A copy, so the fill style reaches the drawers as an argument and the global style stays
    // unchanged.
    kvDrawStyle style = g_draw_style;
    style.fill_style = KV_FILL_COLOR;
    const kvDisplayOptions turned = {0, 0, 90, 0, 1.0, 1.0};
    kvLayerImage shown = {};
    kvLayer layer = {};
    // Kind and shown image are all that is filled in. The layer is a local variable and does not
    // belong to a BGPic's list.
    layer.kind = KV_SHAPE_ELLIPSE;
    layer.shown = &shown;
    kvLayerRect rect = {0, 0, -1, -1, 0};
    ASSERT_EQ(gfx_draw_ellipse(L, &layer, -1, &rect, &style, KV_SHAPE_ELLIPSE, 4, 6, 8, 3, kRed,
                               &turned, GFX_DRAW_GEOMETRY_ONLY),
              0);
    // Turned by 90 degrees about its centre: 7 wide, 17 high.
    EXPECT_EQ(shown.drawn_width, 7);
    EXPECT_EQ(shown.drawn_height, 17);
    // The centre column is 4 + 8 = 12, and the turned ellipse reaches 3 pixels to its left.
    EXPECT_EQ(shown.drawn_x, 4 + 8 - 3);
    // The geometry pass fills in the place and size and makes no image. The second call, with the
    // rerender flag, adds the bitmap.
    EXPECT_EQ(shown.bitmap, nullptr);
    EXPECT_EQ(rect.width, 7);
    ASSERT_EQ(gfx_draw_ellipse(L, &layer, -1, &rect, &style, KV_SHAPE_ELLIPSE, 4, 6, 8, 3, kRed,
                               &turned, GFX_DRAW_RERENDER),
              0);
    ASSERT_NE(shown.bitmap, nullptr);
    EXPECT_EQ(shown.bitmap->width, 7);
    EXPECT_EQ(pixel(12, 12), kBlack); // nothing went into the output
    // The image state is a local variable, so the test frees the planes one by one and not the
    // state itself.
    os_bitmap_free(shown.bitmap);
    os_mask_free(shown.mask);
    os_alpha_free(shown.alpha);

    // New layers in place of others draw nothing into the output.
    with_layers([&] {
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(call("Circle", {N(20), N(20), N(3)}), 0);
    });
    // Removes the circles' pixels from the display, so that the black check below shows what the
    // recreating calls draw. The three layers stay.
    clear();
    with_layers([&] {
        // Positions count from 1 at the bottom. The line takes the place of the second circle and
        // the box that of the first, so there are still three layers and the last circle is on
        // top.
        ASSERT_EQ(gfx_draw_line(L, nullptr, 2, nullptr, &style, 1, 1, 9, 9, kRed, 3, nullptr,
                                GFX_DRAW_RECREATE),
                  0);
        ASSERT_EQ(gfx_draw_box(L, nullptr, 1, nullptr, &style, 1, 1, 9, 9, kRed, 0, nullptr,
                               GFX_DRAW_RECREATE),
                  0);
    });
    std::vector<kvLayer*> all = layers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->kind, KV_SHAPE_BOX);
    EXPECT_EQ(all[1]->kind, KV_SHAPE_LINE);
    EXPECT_EQ(all[2]->kind, KV_SHAPE_CIRCLE);
    // A line of thickness 3 grows by it: 9 + 3 wide, one pixel further left.
    EXPECT_EQ(all[1]->shown->drawn_width, 12);
    EXPECT_EQ(all[1]->shown->drawn_x, 0);
    EXPECT_EQ(wrong([](int, int) { return kBlack; }), 0);

    // The engine's own road: the layer's kept shape drawn again where the
    // layer stands now, into a new image state of its own.
    kvLayer* line = all[1];
    // The size is passed by address; with both factors at 1.0 the clone keeps the line's own size.
    int32_t width = line->original->width, height = line->original->height;
    kvLayerImage* moved =
        gfx_clone_shape_image(line->kind, line->original, 1.0, 1.0, &width, &height);
    ASSERT_NE(moved, nullptr);
    moved->x += 10;
    kvLayerRect none = {0, 0, -1, -1, 1};
    kvLayerImage* kept = line->shown;
    // The layer shows the clone while it is drawn and gets its own image back afterwards. This way
    // the clone is freed once, here, and the kept image once by drop_layers.
    line->shown = moved;
    ASSERT_EQ(layer_draw_object(L, line, line, 0, moved, &none, &line->options, LAYER_DRAW_RENDER),
              0);
    // The image began at column 0 and was moved by 10. The width stays 12, since moving changes no
    // geometry.
    EXPECT_EQ(moved->drawn_x, 10);
    EXPECT_EQ(moved->drawn_width, 12);
    EXPECT_NE(moved->bitmap, nullptr);
    line->shown = kept;
    layer_free_image(line->kind, moved);
    drop_layers();
}

} // namespace

namespace {

TEST_F(Draw, SpritesStayAboveDrawingAndClsTakesThemAway) {
    Script s({".display size 32 32", ".display background $000000"});
    s.call("CreateBrush", {N(1), N(4), N(4), N(kRed)});
    // No pixel of the brush is blue, so the sprite remains a full red square over columns and rows
    // 10 to 13.
    s.call("SetBrushTransparency", {N(1), N(kBlue)});
    s.call("CreateSprite", {N(1), N(3), N(1)});
    s.call("DisplaySprite", {N(1), N(10), N(10)});
    ASSERT_EQ(play(s), 0);
    width_ = height_ = 32;
    // The sprite's mask hides what Plot would set under it.
    EXPECT_EQ(call("Plot", {N(11), N(11), N(kWhite)}), 0);
    EXPECT_EQ(pixel(11, 11), kBlack);
    // A line and a box through the sprite reach the picture and stay
    // under the sprite in the window.
    EXPECT_EQ(call("Line", {N(0), N(12), N(31), N(12), N(kWhite)}), 0);
    ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
    EXPECT_EQ(call("Box", {N(8), N(0), N(3), N(32), N(kLime)}), 0);
    // Each row gives a position, the colour ReadPixel finds in the picture and the colour the
    // window shows. They differ only under the sprite, where the picture has the new drawing and
    // the window still has red.
    for (const auto& [x, y, picture, window] :
         std::vector<std::tuple<int, int, uint32_t, uint32_t>>{{12, 12, kWhite, kRed},
                                                               {5, 12, kWhite, kWhite},
                                                               {10, 11, kLime, kRed},
                                                               {9, 11, kLime, kLime}}) {
        EXPECT_EQ(pixel(x, y), picture) << x << "," << y;
        EXPECT_EQ(window_pixel(x, y), window) << x << "," << y;
    }
    // Cls takes the sprite away with the drawing.
    EXPECT_EQ(call("Cls"), 0);
    EXPECT_EQ(window_pixel(12, 12), kBlack);
    EXPECT_EQ(pixel(12, 12), kBlack);
    // The same Plot that had no effect under the sprite now works, so Cls has removed the sprite's
    // mask as well as its pixels.
    EXPECT_EQ(call("Plot", {N(11), N(11), N(kWhite)}), 0);
    EXPECT_EQ(pixel(11, 11), kWhite);
}

} // namespace

namespace {

// With layers off a plain shape is painted straight into the display;
// with layers on the same shape is an image composed over the picture.
// Both give the same pixels in every pixel format, hard and anti-aliased,
// filled and outlined, inside the display and across its edge.
class DrawFormats : public GraphicsTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        // The base fixture is set up first, and the pixel format is chosen before the test plays
        // its applet.
        GraphicsTest::SetUp();
        use_screen_format(GetParam());
    }
    void shapes() {
        // The sides of this polygon cross each other, so both ways of painting must agree on which
        // of the enclosed areas are filled.
        const Arg star = A({N(0), N(10), N(30), N(0), N(20), N(25), N(12), N(3), N(2), N(30)});
        // The list below ends with anti-aliasing on. Without this reset the second run would start
        // with another style than the first and the pictures could not be equal.
        ASSERT_EQ(call("SetFormStyle", {N(1)}), 0);
        ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
        ASSERT_EQ(call("Polygon", {N(2), N(2), star, N(5), N(0xE0A030)}), 0);
        // The box runs over columns 50 to 74 and rows -6 to 18 and so crosses the top and the
        // right border of the display.
        ASSERT_EQ(call("Circle", {N(50), N(-6), N(12), N(0x30C0F0)}), 0);
        ASSERT_EQ(call("SetFillStyle", {N(kFillNone), N(3)}), 0);
        ASSERT_EQ(call("Ellipse", {N(30), N(30), N(14), N(9), N(0xF04080)}), 0);
        ASSERT_EQ(call("SetFormStyle", {N(kAntialias)}), 0);
        ASSERT_EQ(call("Circle", {N(4), N(40), N(10), N(0x80FF80)}), 0);
        ASSERT_EQ(call("SetFillStyle", {N(kFillColor)}), 0);
        ASSERT_EQ(call("Circle", {N(36), N(8), N(9), N(0xFFFFFF)}), 0);
        ASSERT_EQ(call("Arc", {N(40), N(44), N(12), N(8), N(30), N(250), N(0xF0F000)}), 0);
    }
    // Reads the window and not the picture, because the window is where the layers are composed.
    std::vector<uint32_t> window() const {
        std::vector<uint32_t> all;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                all.push_back(window_pixel(x, y));
        return all;
    }
};

TEST_P(DrawFormats, ShapesPaintedStraightEqualTheirImages) {
    // The background is not black, so a blend against the wrong colour underneath shows up at the
    // soft edges.
    ASSERT_EQ(play(Script({".display size 64 64", ".display background $304050"})), 0);
    shapes();
    const std::vector<uint32_t> straight = window();
    // Takes the straight drawing away before the same shapes are added as layers; otherwise they
    // would be composed over themselves.
    ASSERT_EQ(call("Cls"), 0);
    ASSERT_EQ(call("EnableLayers"), 0);
    shapes();
    // One layer for each of the six shapes, which shows that the second run did take the layer
    // path.
    ASSERT_EQ(layer_count(g_current_bgpic), 6);
    const std::vector<uint32_t> composed = window();
    int differ = 0;
    for (size_t i = 0; i < straight.size(); ++i)
        if (straight[i] != composed[i] && ++differ <= 5)
            ADD_FAILURE() << "at " << i % 64 << "," << i / 64 << ": " << std::hex << straight[i]
                          << " straight, " << composed[i] << " composed";
    EXPECT_EQ(differ, 0);
    // Column 10 of row 10 lies inside the first polygon and must no longer have the background's
    // colour.
    EXPECT_NE(straight[64 * 10 + 10], 0x304050u);
}

INSTANTIATE_TEST_SUITE_P(Formats, DrawFormats,
                         ::testing::Values(PIX_FMT_ARGB32, PIX_FMT_BGRA32, PIX_FMT_RGB24,
                                           PIX_FMT_RGB16),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             // The name is made of letters and digits alone, because GoogleTest
                             // does not accept other signs apart from the underscore here.
                             return "format" + std::to_string(info.param);
                         });

} // namespace
