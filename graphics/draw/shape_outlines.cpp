// The geometry of shapes: outline polygons of boxes, rounded boxes,
// circles, ellipses, pie-slice arcs and polygons; the arc generator with
// its step table; the rotation formula and the rebasing of rotated points;
// the mitred edge of a polygon; and where a shadow puts the image and its
// parts.
#include "graphics/draw/draw_internal.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numbers>
#include <iterator>

namespace {

// Indexing as sine at 450 - k keeps the cosine of a whole turn inside one table: k = 360 reads
// entry 90, which is 1. Any angle looked up must therefore already lie in 0..360.
constexpr int32_t kSineEntries = 451; // sin k° for k = 0..450; cos k = sin (450 - k)
constexpr int32_t kFullTurn = 360;
// Arc centres and radii carry 16 fraction bits, so one pixel is 65536; callers shift whole pixels
// up, and gfx_arc_points shifts its results back down.
constexpr int32_t kFixedShift = 16;

struct SineTable {
    float value[kSineEntries];
    SineTable() {
        for (int32_t k = 0; k < kSineEntries; ++k)
            value[k] = float(std::sin(double(k) * std::numbers::pi / 180.0));
    }
};
// The table is built on the first call and shared by later ones; C++ guarantees that a
// function-local static is initialised once.
const SineTable& sines() {
    static const SineTable table;
    return table;
}

// sin and cos of whole degrees for the rotation formula, exact at the
// quarter turns so that a rotation by 90 degrees moves points by whole
// pixels.
void sine_cosine(double degrees, double* sine, double* cosine) {
    const double radians = degrees * std::numbers::pi / 180.0;
    // In doubles sin 180° comes out near 1.2e-16 instead of 0. gfx_rotate_point truncates its
    // result, so a coordinate a hair below a whole number would lose a pixel without this
    // snapping.
    auto snap = [](double v) {
        if (std::fabs(v) < 1e-12) return 0.0;
        if (std::fabs(v - 1.0) < 1e-12) return 1.0;
        if (std::fabs(v + 1.0) < 1e-12) return -1.0;
        return v;
    };
    *sine = snap(std::sin(radians));
    *cosine = snap(std::cos(radians));
}

// Moves b forward by whole turns until it is not behind a: a run of
// 720-degree steps and a last half of one (the arc's direction rule).
int64_t advance_past(int64_t a, int64_t b) {
    if (b >= a) return b;
    // Here b is behind a and ends 0 to 359 degrees ahead of it. With a = 800 and b = 0 the gap of
    // 800 gives one step to 720, still behind, so the last half step makes 1080.
    const int64_t gap = a - b;
    const int64_t steps = gap > 360 ? (gap - 360 + 719) / 720 : 0;
    b += 720 * steps;
    if (b < a) b += 360;
    return b;
}

// Appends the first point unless the outline already ends on it, and returns the new count. The
// buffer must have room for one point more than count; an empty outline stays empty.
int32_t close_outline(double* points, int32_t count) {
    if (count > 0 && (points[2 * (count - 1)] != points[0] || points[2 * count - 1] != points[1])) {
        points[2 * count] = points[0];
        points[2 * count + 1] = points[1];
        ++count;
    }
    return count;
}

} // namespace

int32_t gfx_round_even(double value) {
    if (!(value == value)) return 0;
    const double r = std::nearbyint(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
    return int32_t(r);
}

// Degrees between neighbouring outline points, coarser for small radii where finer steps would
// fall on the same pixels. A radius of 2 turns a circle into four points, a radius of 20 takes
// 5-degree steps.
int32_t gfx_arc_step(int64_t radius) {
    if (radius <= 2) return 90;
    if (radius <= 9) return 30;
    if (radius <= 14) return 18;
    return 5;
}

// Writes the arc's points in whole pixels and returns their count. Angles run counterclockwise on
// screen, with 0 to the right and y growing downward; cx, cy, a and b are fixed-point, and step
// must be positive.
int32_t gfx_arc_points(int32_t rotation, int32_t start_in, int32_t end_in, double* points,
                       int32_t step, int32_t close_to_centre, int64_t cx, int64_t cy, int64_t a,
                       int64_t b) {
    int64_t phi = rotation % kFullTurn;
    if (phi < 0) phi += kFullTurn;
    int64_t start = start_in, end = end_in;
    // The order of the two angles carries no direction here; a caller that cares which way round
    // the arc goes must settle that beforehand, as gfx_shape_outline does with advance_past.
    if (start > end) std::swap(start, end);
    if (start < 0) {
        // Rounds up to the whole turns that bring start to 0 or above: -90..0 needs (90 + 359) /
        // 360 = 1 turn and becomes 270..360.
        const int64_t turns = (-start + kFullTurn - 1) / kFullTurn;
        start += turns * kFullTurn;
        end += turns * kFullTurn;
    }
    if (end > kFullTurn) {
        // Pulling end back to at most 360 can push start below zero again: 300..400 becomes
        // -60..40. The loop adds a turn to such negative angles before it reads the table.
        const int64_t turns = (end - kFullTurn + kFullTurn - 1) / kFullTurn;
        start -= turns * kFullTurn;
        end -= turns * kFullTurn;
    }
    // More than a turn would trace the same points twice, so it is cut to one full circle.
    if (end - start > kFullTurn) {
        start = 0;
        end = kFullTurn;
    }
    const float* table = sines().value;
    const double alpha = table[450 - phi], beta = table[phi];
    int32_t count = 0;
    int64_t last_x = 0, last_y = 0;
    // Running to end + step and capping at end makes the arc finish exactly on its end angle when
    // the step does not divide the span: 0..100 by 30 visits 0, 30, 60, 90 and 100.
    for (int64_t t = start; t < end + step; t += step) {
        int64_t tau = std::min(t, end);
        if (tau < 0) tau += kFullTurn;
        const double x = double(a) * double(table[450 - tau]);
        const double y = double(b) * double(table[tau]);
        // The ellipse point is turned by phi about the centre, then the shift drops the fraction
        // toward minus infinity, so -0.5 pixels becomes -1 and not 0.
        const int64_t px = int64_t(std::nearbyint(double(cx) + x * alpha - y * beta)) >> kFixedShift;
        const int64_t py = int64_t(std::nearbyint(double(cy) - x * beta - y * alpha)) >> kFixedShift;
        // Steps that land on the pixel just stored are dropped, so the count can be well below
        // span / step.
        if (count > 0 && px == last_x && py == last_y) continue;
        points[2 * count] = double(px);
        points[2 * count + 1] = double(py);
        last_x = px;
        last_y = py;
        ++count;
    }
    // The centre makes a partial arc a pie slice; a full circle has no open ends to join through
    // it.
    if (close_to_centre && end - start < kFullTurn) {
        points[2 * count] = double(cx >> kFixedShift);
        points[2 * count + 1] = double(cy >> kFixedShift);
        ++count;
    }
    // A tiny arc may collapse to one pixel. Repeating it guarantees callers at least two points;
    // the loop above has stored at least its start point, so the index before count is valid.
    while (count < 2) {
        points[2 * count] = points[2 * (count - 1)];
        points[2 * count + 1] = points[2 * count - 1];
        ++count;
    }
    return count;
}

// Turns a point counterclockwise on screen, the same sense as gfx_arc_points, so arcs and their
// moved centres stay together. Rotation 90 about (5, 5) takes (9, 5) to (5, 1). Fractions are cut
// toward the centre.
void gfx_rotate_point(int32_t rotation, int32_t cx, int32_t cy, int32_t* x, int32_t* y) {
    const double theta = double(kFullTurn - rotation % kFullTurn);
    double s = 0, c = 0;
    sine_cosine(theta, &s, &c);
    const double dx = double(*x) - cx, dy = double(*y) - cy;
    *x = cx + gfx_round_even(std::trunc(c * dx - s * dy));
    *y = cy + gfx_round_even(std::trunc(s * dx + c * dy));
}

// Rotates the points in place about the middle of a width by height box and measures their new
// bounds. The sides count both end pixels, so points from 0 to 9 give 10.
void gfx_rotate_points(int32_t rotation, int32_t width, int32_t height, int32_t* points,
                       int32_t count, int32_t rebase, int32_t* min_x, int32_t* min_y,
                       int32_t* out_width, int32_t* out_height) {
    int32_t lx = INT32_MAX, ly = INT32_MAX, hx = INT32_MIN, hy = INT32_MIN;
    for (int32_t i = 0; i < count; ++i) {
        int32_t* p = points + 2 * i;
        gfx_rotate_point(rotation, width / 2, height / 2, &p[0], &p[1]);
        lx = std::min(lx, p[0]);
        ly = std::min(ly, p[1]);
        hx = std::max(hx, p[0]);
        hy = std::max(hy, p[1]);
    }
    // Without points the bounds still hold their starting extremes, whose difference would
    // overflow; zeros give a box of 1 by 1 instead.
    if (count < 1) lx = ly = hx = hy = 0;
    // Rebasing moves the bounds' corner to (0, 0). The minima reported are those from before the
    // move, so the caller can still tell where the points were.
    if (rebase)
        for (int32_t i = 0; i < count; ++i) {
            points[2 * i] -= lx;
            points[2 * i + 1] -= ly;
        }
    *min_x = lx;
    *min_y = ly;
    *out_width = hx - lx + 1;
    *out_height = hy - ly + 1;
}

// Writes a closed outline and returns its point count, or 0 for an unknown kind. Rotation is
// worked into rounded boxes, circles, ellipses and arcs; square boxes and polygons come back
// unrotated.
int32_t gfx_shape_outline(const kvShapeRequest* r, int32_t width, int32_t height,
                          int32_t rotation, double* points) {
    int32_t count = 0;
    switch (r->kind) {
    case KV_SHAPE_BOX:
        if (r->round_level <= 0) {
            // Corners are pixel positions, hence the minus one: a 10 by 6 box ends at (9, 5). The
            // fifth point already closes it.
            const double corners[] = {0, 0, double(width - 1), 0, double(width - 1),
                                      double(height - 1), 0, double(height - 1), 0, 0};
            std::copy(std::begin(corners), std::end(corners), points);
            return 5;
        } else {
            // The level is a percentage of half the shorter side: level 50 on a 40 by 20 box gives
            // a radius of 5.
            const int32_t radius =
                int32_t(std::trunc(r->round_level / 100.0 * double(std::min(width, height) / 2)));
            const int32_t step = gfx_arc_step(radius);
            struct Corner {
                int32_t cx, cy, start, end;
            };
            // Top left, bottom left, bottom right, top right: each quarter starts on the side
            // where the previous one ended, so simply appending them draws the straight sides too.
            // Another order would make the outline cross itself.
            const Corner corners[] = {{radius, radius, 90, 180},
                                      {radius, height - 1 - radius, 180, 270},
                                      {width - 1 - radius, height - 1 - radius, 270, 360},
                                      {width - 1 - radius, radius, 0, 90}};
            for (Corner c : corners) {
                // A rotated corner needs both its centre moved about the box's middle and its arc
                // turned by the same angle. The loop variable is a copy, so the table keeps its
                // unrotated centres.
                if (rotation) gfx_rotate_point(rotation, width / 2, height / 2, &c.cx, &c.cy);
                count += gfx_arc_points(rotation, c.start, c.end, points + 2 * count, step, 0,
                                        int64_t(c.cx) << kFixedShift, int64_t(c.cy) << kFixedShift,
                                        int64_t(radius) << kFixedShift,
                                        int64_t(radius) << kFixedShift);
            }
        }
        break;
    case KV_SHAPE_CIRCLE:
    case KV_SHAPE_ELLIPSE:
    case KV_SHAPE_ARC: {
        // An odd side of 2r + 1 halves to r, which serves as both radius and centre, so the
        // outline spans 0..2r.
        const int64_t a = width / 2, b = height / 2;
        int64_t start = 0, end = kFullTurn;
        if (r->kind == KV_SHAPE_ARC) {
            start = r->start_angle;
            end = r->end_angle;
            // Clockwise arcs advance the end, others the start. Clockwise from 270 to 90 makes the
            // end 450; negated and normalised this is -90..90, the right half. Counterclockwise
            // leaves 270 and 90, which gives 90..270, the left half.
            if (r->clockwise)
                end = advance_past(start, end);
            else
                start = advance_past(end, start);
            // Script angles grow clockwise on screen while gfx_arc_points counts counterclockwise,
            // so both change sign.
            start = -start;
            end = -end;
        }
        // The angles of an arc stay within a few turns of the script's,
        // which fit 32 bits.
        count = gfx_arc_points(rotation, int32_t(std::clamp<int64_t>(start, INT32_MIN, INT32_MAX)),
                               int32_t(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX)), points,
                               gfx_arc_step(std::max(a, b)), 1, a << kFixedShift,
                               b << kFixedShift, a << kFixedShift, b << kFixedShift);
        break;
    }
    case KV_SHAPE_POLYGON:
        // One slot of the outline buffer is held back for the point close_outline may append.
        count = std::min(r->vertex_count, KV_OUTLINE_POINTS - 1);
        std::copy(r->vertices, r->vertices + 2 * count, points);
        break;
    default: return 0;
    }
    return close_outline(points, count);
}

// Pushes each corner of a closed outline outward so that its sides move by edge, and returns the
// new closed outline's count. It works in the shared scratch and corners buffers and reads points
// again in the fallback, so points must not lie in either.
int32_t gfx_polygon_edge(const double* points, int32_t count, int32_t edge, double* out) {
    // Orientation over the closed outline (count includes the closing point).
    double sigma = 0;
    // The sum is twice the signed area. With y growing downward it is positive for a clockwise
    // outline: a box from (0, 0) to (9, 5) gives 90.
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int32_t j = i == count - 2 ? 0 : i + 1;
        sigma += points[2 * i] * points[2 * j + 1] - points[2 * j] * points[2 * i + 1];
    }
    const int32_t orientation = sigma > 0 ? 1 : -1;

    // Cleanup into the scratch buffer: the closing points, repeated points,
    // and the middle points of horizontal and vertical runs go.
    double* clean = g_draw_buffers.scratch;
    int32_t n = count;
    while (n > 1 && points[2 * (n - 1)] == points[0] && points[2 * n - 1] == points[1])
        --n;
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (m > 0 && clean[2 * (m - 1)] == points[2 * i] && clean[2 * m - 1] == points[2 * i + 1])
            continue;
        clean[2 * m] = points[2 * i];
        clean[2 * m + 1] = points[2 * i + 1];
        ++m;
    }
    if (m > 1 && clean[2 * (m - 1)] == clean[0] && clean[2 * m - 1] == clean[1]) --m;
    double* kept = g_draw_buffers.corners;
    int32_t k = 0;
    // Neighbours are taken from the uncompacted list, so the survivors go to a second buffer. Of
    // (0, 0), (5, 0), (9, 0) the middle point goes; middle points on slanted lines stay and later
    // trigger the box fallback.
    for (int32_t i = 0; i < m; ++i) {
        const double* a = clean + 2 * ((i + m - 1) % m);
        const double* p = clean + 2 * i;
        const double* b = clean + 2 * ((i + 1) % m);
        const bool run = m > 2 && ((a[0] == p[0] && p[0] == b[0]) || (a[1] == p[1] && p[1] == b[1]));
        if (run) continue;
        kept[2 * k] = p[0];
        kept[2 * k + 1] = p[1];
        ++k;
    }
    std::copy(kept, kept + 2 * k, clean);

    double d = 0;
    // The longest distance between two corners scales the corner vectors below; comparing all
    // pairs makes the cost quadratic in the corner count.
    for (int32_t i = 0; i < k; ++i)
        for (int32_t j = i + 1; j < k; ++j)
            d = std::max(d, std::hypot(clean[2 * i] - clean[2 * j], clean[2 * i + 1] - clean[2 * j + 1]));

    // Corner vectors; a corner whose edges are (nearly) parallel makes the
    // edge the grown bounding box.
    bool parallel = k < 3 || !(d > 0);
    double* corner = g_draw_buffers.corners;
    for (int32_t i = 0; i < k && !parallel; ++i) {
        const double* a = clean + 2 * ((i + k - 1) % k);
        const double* p = clean + 2 * i;
        const double* b = clean + 2 * ((i + 1) % k);
        auto unit = [](double x, double y, double* ux, double* uy) {
            const double length = std::hypot(x, y);
            *ux = length > 0 ? x / length : 0;
            *uy = length > 0 ? y / length : 0;
        };
        double ux, uy, wx, wy;
        // Both unit vectors point from a neighbour toward this corner, so at a convex corner their
        // sum points outward.
        unit(p[0] - a[0], p[1] - a[1], &ux, &uy);
        unit(p[0] - b[0], p[1] - b[1], &wx, &wy);
        const double c = wy * ux - wx * uy;
        // The value is the sine between the two sides. The mitre's length grows as it shrinks, so
        // a nearly flat or needle-sharp corner abandons the mitre for the whole polygon.
        if (std::fabs(c) < 0.001) {
            parallel = true;
            break;
        }
        const double cosine = ux * wx + uy * wy;
        double kk = (double(edge) / d) * std::sqrt(std::max(0.0, 1 - cosine * cosine));
        if (kk == 0) kk = 1e-4;
        // A corner whose turn disagrees with the outline's orientation is concave, and its vector
        // is flipped to keep pointing outward.
        const double sign = (orientation < 0 && c > 0) || (orientation > 0 && c < 0) ? 1.0 : -1.0;
        corner[2 * i] = sign / kk * (ux + wx);
        corner[2 * i + 1] = sign / kk * (uy + wy);
    }
    if (parallel) {
        // The rounded outline's extents.
        int32_t lx = INT32_MAX, ly = INT32_MAX, hx = INT32_MIN, hy = INT32_MIN;
        for (int32_t i = 0; i < count; ++i) {
            lx = std::min(lx, gfx_round_even(points[2 * i]));
            hx = std::max(hx, gfx_round_even(points[2 * i]));
            ly = std::min(ly, gfx_round_even(points[2 * i + 1]));
            hy = std::max(hy, gfx_round_even(points[2 * i + 1]));
        }
        if (count < 1) lx = ly = hx = hy = 0;
        const double ex = double(hx - lx), ey = double(hy - ly), e = edge;
        // Only the extents enter here, with the box laid from the origin: extents 9 by 5 and edge
        // 3 give (-3, -3) to (12, 8).
        const double box[] = {-e, -e, ex + e, -e, ex + e, ey + e, -e, ey + e, -e, -e};
        std::copy(std::begin(box), std::end(box), out);
        return 5;
    }
    // The longest distance cancels out, leaving edge / sine times the vector sum. At the square
    // corner (0, 0) with edge 3 that is 3 times (-1, -1), so the corner moves to (-3, -3).
    const double move = double(edge) * double(edge) / d;
    for (int32_t i = 0; i < k; ++i) {
        out[2 * i] = clean[2 * i] + move * corner[2 * i];
        out[2 * i + 1] = clean[2 * i + 1] + move * corner[2 * i + 1];
    }
    out[2 * k] = out[0];
    out[2 * k + 1] = out[1];
    return k + 1;
}

// Unpacks a drawing style and a colour. Sizes and colours are copied even when edge or shadow is
// off, so readers must go by edge_on and shadow_on.
kvShapeStyle gfx_shape_style(const kvDrawStyle* style, uint32_t colour) {
    kvShapeStyle s = {};
    s.fill = style->fill_style;
    const bool filled = s.fill != KV_FILL_NONE;
    // Edge and shadow both need a fill; an unfilled shape gets neither, whatever its form flags
    // say.
    s.edge_on = filled && (style->form_flags & KV_FORM_EDGE);
    s.edge_size = style->edge_size;
    s.edge_transparency = int32_t(style->edge_colour >> 24);
    s.edge_colour = style->edge_colour & 0xFFFFFF;
    s.shadow_on = filled && (style->form_flags & KV_FORM_SHADOW);
    s.shadow_size = style->shadow_size;
    s.shadow_direction = style->shadow_direction;
    s.shadow_transparency = int32_t(style->shadow_colour >> 24);
    s.shadow_colour = style->shadow_colour & 0xFFFFFF;
    s.antialias = (style->form_flags & KV_FORM_ANTIALIAS) != 0;
    // The top byte is the transparency, the rest the colour: 0x80FF0000 splits into 128 and
    // 0xFF0000.
    s.transparency = int32_t(colour >> 24);
    s.colour = colour & 0xFFFFFF;
    return s;
}

// Directions run clockwise in eighths from 0 at north. The result holds the grown image size and
// the offsets of shape and shadow within it; with the shadow off the size is unchanged and the
// offsets are zero.
kvShadowPlacement gfx_place_shadow(int64_t width, int64_t height, int32_t shadow_on, int32_t size,
                                   int32_t d) {
    kvShadowPlacement p = {width, height, 0, 0, 0, 0, 0, 0};
    if (!shadow_on) return p;
    const int32_t s = size;
    // A shadow straight up or down adds no width, and one straight to a side adds no height.
    if (d != 0 && d != 4) p.width += s;
    if (d != 2 && d != 6) p.height += s;
    const bool west = d >= 5 && d <= 7, north = d == 0 || d == 1 || d == 7;
    // A shadow to the west or north needs room before the shape, so the shape moves and the shadow
    // stays at 0; east and south do the reverse. With size 5, direction 7 moves the shape by (5,
    // 5), direction 3 the shadow.
    p.move_x = p.frame_x = west ? s : 0;
    p.move_y = p.frame_y = north ? s : 0;
    p.shadow_x = d >= 1 && d <= 3 ? s : 0;
    p.shadow_y = d >= 3 && d <= 5 ? s : 0;
    return p;
}
