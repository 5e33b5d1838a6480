// Flood fill against OpenCV floodFill, and the polygon mask against libgd's
// gdImageFilledPolygon and OpenCV fillPoly.
#include <gtest/gtest.h>

#include <gd.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "pixel/flood_fill.h"
#include "pixel/polygon_mask.h"
#include "pixel_fixture.h"

namespace {

constexpr uint32_t kBorder = 0x000000, kFill = 0x00FF00;

TEST(FloodFill, EqualsOpenCvOnSeededImages) {
    for (uint32_t seed = 0; seed < 200; ++seed) {
        PixRandom rnd(seed);
        const int32_t W = rnd.range(1, 40), H = rnd.range(1, 40);
        // Between 0 and 59 percent of the pixels become border, so the runs range from open fields
        // to pictures cut into many small pockets.
        const uint32_t density = rnd.next() % 60;
        // Border pixels and other colours, none of them the fill colour.
        PixImage im = pix_image(PIX_FMT_ARGB32, W, H, [&](int32_t, int32_t) {
            // Other colours are 0x100000 to 0x1000FE, so they can equal neither the border nor the
            // fill colour. After the fill, any pixel of the fill colour was therefore painted by
            // it.
            return rnd.next() % 100 < density ? kBorder : 0x100000u | (rnd.next() % 0xFF);
        });
        for (int32_t y = 0; y < H; ++y) // random alpha bytes: masked off
            for (int32_t x = 0; x < W; ++x)
                im.at(x, y)[0] = uint8_t(rnd.next());
        // OpenCV floods an area of equal values, while our fill runs through any colour until it
        // meets the border. Reducing the picture to 255 for border and 0 for all else makes the
        // two rules describe the same area.
        cv::Mat ref(H, W, CV_8UC1);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                ref.at<uint8_t>(y, x) = im.rgb(x, y) == kBorder ? 255 : 0;
        const int32_t sx = rnd.range(0, W - 1), sy = rnd.range(0, H - 1);
        kvPixFloodArgs a{im.px(), W, H, im.row_length, kBorder, kFill, 0, 0};
        pix_flood_fill32(&a, sx, sy, 0x00FFFFFF);
        // A start on the border must fill nothing, so OpenCV is not run then and the reference
        // holds no 128. The zero tolerances restrict its fill to value 0, and the final 4 means
        // neighbours by side, not by corner.
        if (ref.at<uint8_t>(sy, sx) == 0)
            cv::floodFill(ref, cv::Point(sx, sy), cv::Scalar(128), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                ASSERT_EQ(ref.at<uint8_t>(y, x) == 128, im.rgb(x, y) == kFill)
                    << "seed " << seed << " at " << x << "," << y;
    }
}

// One-pixel vertical stripes joined at alternate ends: every pixel of the
// area is a span of its own.
TEST(FloodFill, SerpentineOfOnePixelSpans) {
    // The picture takes 4096 * 4096 * 2 bytes, 32 MiB. Nearly all open pixels form a one-pixel run
    // in their row, so a fill that recursed for each span would nest millions of calls deep.
    const int32_t N = 4096;
    std::vector<uint8_t> px(size_t(N) * N * 2, 0);
    auto set = [&](int32_t x, int32_t y, uint32_t v) { pix_store16(&px[(size_t(y) * N + x) * 2], v); };
    // Odd columns are walls. Column 1 is open at the bottom row, column 3 at the top, column 5 at
    // the bottom again, so the path has to travel the full height of each open column to reach the
    // next.
    for (int32_t x = 1; x < N; x += 2)
        for (int32_t y = 0; y < N; ++y)
            if (!((x / 2) % 2 == 0 ? y == N - 1 : y == 0)) // the wall column leaves a gap at alternate ends
                set(x, y, 0xFFFF);
    kvPixFloodArgs a{px.data(), N, N, N, 0xFFFF, 0x1234, 0, 0};
    pix_flood_fill16(&a, 0, 0);
    size_t filled = 0;
    for (size_t i = 0; i < px.size(); i += 2)
        filled += pix_load16(&px[i]) == 0x1234;
    // That is 8388608 pixels in the even columns plus 2048 gaps, one per wall: 8390656. A lower
    // count means the fill gave up along the way.
    EXPECT_EQ(size_t(N) * N / 2 + N / 2, filled); // the open columns and the gaps
}

TEST(FloodFill, PixelsOfTheFillColour) {
    // '#' border, 'f' fill colour, '.' other; the start is marked 's' (other) or 'S' (fill colour).
    struct Case {
        // In the second case the start already has the fill colour and the area is filled all the
        // same. In the third the run in the top row passes over an 'f', but the row of 'f' below
        // is not crossed, so the bottom row stays as it was. The single 'f' in the fourth is
        // simply gone around.
        std::vector<std::string> before, after;
    } cases[] = {
        {{"#s#", "#.#"}, {"#f#", "#f#"}},
        {{"#S..#", "#...#"}, {"#fff#", "#fff#"}},
        // A row of fill colour blocks the vertical spread, not the run.
        {{"s.f..", "fffff", "....."}, {"fffff", "fffff", "....."}},
        {{"..s..", ".f.#.", "....."}, {"fffff", "ffffffff"}},
        // A diagonal border line stops the fill.
        {{"s.#", ".#.", "#.."}, {"ff#", "f#.", "#.."}},
        {{"#.", ".."}, {"#.", ".."}},
    };
    // The fourth case gets its three expected rows here, before the loop reads them; the '#'
    // inside the area is surrounded but kept.
    cases[3].after = {"fffff", "fff#f", "fffff"};
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        const int32_t W = int32_t(c.before[0].size()), H = int32_t(c.before.size());
        int32_t sx = 0, sy = 0;
        // Building the picture also finds the start: the callback records the position of 's' or
        // 'S' as it goes. The fill must therefore come after this call.
        PixImage im = pix_image(PIX_FMT_RGB24, W, H, [&](int32_t x, int32_t y) {
            char ch = c.before[size_t(y)][size_t(x)];
            if (ch == 's' || ch == 'S')
                sx = x, sy = y;
            return ch == '#' ? kBorder : ch == 'f' || ch == 'S' ? kFill : 0x808080u;
        });
        if (n == 5)
            sx = 0, sy = 0; // a start on the border changes nothing
        kvPixFloodArgs a{im.px(), W, H, im.row_length, kBorder, kFill, 0, 0};
        pix_flood_fill24(&a, sx, sy);
        for (int32_t y = 0; y < H; ++y) {
            std::string row;
            // The result is turned back into the characters of the table, so a mismatch prints as
            // two readable rows.
            for (int32_t x = 0; x < W; ++x)
                row += im.rgb(x, y) == kBorder ? '#' : im.rgb(x, y) == kFill ? 'f' : '.';
            EXPECT_EQ(c.after[size_t(y)], row) << "case " << n << " row " << y;
        }
    }
}

struct Mask {
    int32_t w, h, bpr;
    std::vector<uint8_t> bits;
    // Rows get one byte more than the width needs, so 16 pixels take 3 bytes. The size of bits is
    // computed from bpr, so bpr has to stay declared before bits.
    Mask(int32_t w_, int32_t h_) : w(w_), h(h_), bpr((w_ + 7) / 8 + 1), bits(size_t(bpr) * h_, 0) {}
    bool at(int32_t x, int32_t y) const { return pix_mask_get(bits.data() + size_t(y) * bpr, x); }
};

Mask fill_polygon(int32_t w, int32_t h, const std::vector<int32_t>& pts) {
    Mask m(w, h);
    // The points are a flat list x, y, x, y, so their number is half its length. The filler works
    // in a scratch array owned by the caller; this one has an element per point and one to spare,
    // so it is never empty.
    std::vector<int32_t> scratch(pts.size() / 2 + 1);
    pix_fill_polygon_mask(m.bits.data(), m.bpr, scratch.data(), pts.data(), int32_t(pts.size() / 2));
    return m;
}

std::vector<std::string> rows_of(const Mask& m) {
    std::vector<std::string> out;
    for (int32_t y = 0; y < m.h; ++y) {
        std::string r;
        for (int32_t x = 0; x < m.w; ++x)
            r += m.at(x, y) ? '#' : '.';
        out.push_back(r);
    }
    return out;
}

TEST(PolygonMask, EdgeCases) {
    // Both edges belong to the polygon on all sides: x from 2 to 12 and y from 1 to 6, which is 11
    // by 6 pixels.
    Mask rect = fill_polygon(16, 8, {2, 1, 12, 1, 12, 6, 2, 6});
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(x >= 2 && x <= 12 && y >= 1 && y <= 6, rect.at(x, y)) << x << "," << y;
    // Two points are enough to draw: the polygon collapses to its edge and both end pixels are
    // set.
    EXPECT_EQ((std::vector<std::string>{"......", ".#....", "..#...", "...#..", "....#.", ".....#"}),
              rows_of(fill_polygon(6, 6, {1, 1, 5, 5})));
    EXPECT_EQ("...#...", rows_of(fill_polygon(7, 4, {3, 0, 6, 3, 0, 3}))[0]); // top vertex: one pixel
    // A polygon whose points all share one row has no height and draws nothing, even though its
    // points span several columns. A single point is the same case.
    EXPECT_EQ((std::vector<std::string>{"....", "...."}), rows_of(fill_polygon(4, 2, {0, 1, 3, 1, 2, 1})));
    EXPECT_EQ((std::vector<std::string>{"....", "...."}), rows_of(fill_polygon(4, 2, {2, 1})));
    // A star leaves its notches clear: a row through two points has two spans.
    std::vector<std::string> star = rows_of(fill_polygon(21, 21, {10, 0, 13, 7, 20, 7, 14, 12, 17, 20, 10, 15, 3, 20,
                                                                    6, 12, 0, 7, 7, 7}));
    // Row 18 lies below the notch at (10, 15) and above the two feet at y = 20, so it crosses two
    // legs with a clear stretch between them, and column 10 is inside that stretch.
    EXPECT_NE(std::string::npos, star[18].find("#."));
    EXPECT_EQ('.', star[18][10]);
    // Bits already set stay set.
    Mask m(8, 2);
    // The byte 0x81 sets pixels 0 and 7. The polygon adds 3 and 4, so the filler must OR its spans
    // into the row and not overwrite the byte.
    m.bits[0] = 0x81;
    std::vector<int32_t> scratch(4), pts = {3, 0, 4, 0, 4, 1, 3, 1};
    pix_fill_polygon_mask(m.bits.data(), m.bpr, scratch.data(), pts.data(), 4);
    EXPECT_EQ("#..##..#", rows_of(m)[0]);
}

// Between 3 and 12 points are taken in random order, so edges may cross each other and points may
// repeat. Coordinates stay inside the picture, which matters because the filler is given neither
// its width nor its height.
std::vector<int32_t> random_polygon(PixRandom& rnd, int32_t w, int32_t h) {
    const int32_t n = rnd.range(3, 12);
    std::vector<int32_t> pts;
    for (int32_t k = 0; k < n; ++k)
        pts.push_back(rnd.range(0, w - 1)), pts.push_back(rnd.range(0, h - 1));
    return pts;
}

TEST(PolygonMask, EqualsLibgdAndOpenCvNearTheEdges) {
    const int32_t W = 64, H = 48;
    int gd_differences = 0, edge_only = 0;
    for (uint32_t seed = 0; seed < 500; ++seed) {
        PixRandom rnd(seed + 1000);
        std::vector<int32_t> pts = random_polygon(rnd, W, H);
        // The y values are the odd elements of the flat list. The limits start outside the
        // picture, so the first point replaces both.
        int32_t y_min = H, y_max = -1;
        for (size_t k = 1; k < pts.size(); k += 2)
            y_min = std::min(y_min, pts[k]), y_max = std::max(y_max, pts[k]);
        if (y_min == y_max)
            continue; // libgd draws a line for a flat polygon: a degenerate case
        Mask ours = fill_polygon(W, H, pts);

        gdImagePtr im = gdImageCreate(W, H);
        // A new palette image in gd has all pixels at index 0, and the first colour allocated gets
        // that index. Black must therefore be allocated before white, although its variable is not
        // used.
        int black = gdImageColorAllocate(im, 0, 0, 0), white = gdImageColorAllocate(im, 255, 255, 255);
        (void)black;
        std::vector<gdPoint> gp;
        for (size_t k = 0; k < pts.size(); k += 2)
            gp.push_back({pts[k], pts[k + 1]});
        gdImageFilledPolygon(im, gp.data(), int(gp.size()), white);
        // The count runs over all seeds and must end at zero: agreement with libgd is exact, pixel
        // for pixel, edges included.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                gd_differences += ours.at(x, y) != (gdImageGetPixel(im, x, y) == white);
        // The image is freed before the OpenCV comparison because a failing ASSERT there returns
        // from the test at once.
        gdImageDestroy(im);

        cv::Mat cvm = cv::Mat::zeros(H, W, CV_8UC1);
        std::vector<cv::Point> cp;
        for (size_t k = 0; k < pts.size(); k += 2)
            cp.emplace_back(pts[k], pts[k + 1]);
        std::vector<std::vector<cv::Point>> polys = {cp};
        cv::fillPoly(cvm, polys, cv::Scalar(255));
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                if (ours.at(x, y) == (cvm.at<uint8_t>(y, x) != 0))
                    continue;
                // A differing pixel lies within one pixel of an edge.
                double best = 1e9;
                // The distance from the pixel to the nearest edge is found by going through the
                // edges, the modulo closing the polygon from the last point back to the first.
                for (size_t k = 0; k < cp.size(); ++k) {
                    cv::Point2d a = cp[k], b = cp[(k + 1) % cp.size()], p(x, y);
                    cv::Point2d ab = b - a;
                    // Here len is the squared length of the edge, so t is the pixel's projection
                    // as a fraction of it, held between the two end points. For an edge from (0,
                    // 0) to (4, 0) and pixel (6, 1), t is 24 / 16, cut to 1, and the distance is
                    // measured to (4, 0), about 2.24. A repeated point gives len 0, and t = 0
                    // avoids the division.
                    double len = ab.dot(ab), t = len ? std::clamp((p - a).dot(ab) / len, 0.0, 1.0) : 0.0;
                    cv::Point2d q = a + t * ab;
                    best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
                }
                ASSERT_LE(best, 1.0) << "seed " << seed << " at " << x << "," << y;
                ++edge_only;
            }
    }
    EXPECT_EQ(0, gd_differences);
    // The number of tolerated OpenCV differences is written to the test report and does not affect
    // the outcome.
    RecordProperty("opencv_edge_differences", edge_only);
}

} // namespace
