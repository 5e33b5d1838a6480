// Special coordinates, script colours and native pixel values: the two
// resolvers every placing command uses, the conversion of 0xRRGGBB into
// each pixel format, the colour mix, and the colour commands of the
// graphics library.
#include "graphics/gfx_display.h"

#include "engine/vm.h"
#include "graphics/graphics_library/graphics_library.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_events.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

namespace {

// Turns script values into positions and colours. gfx_resolve_x and gfx_resolve_y choose an origin
// and a reference size, from reference_area when the caller gives 0, and resolve matches the value
// against the special bases of that axis. The colour commands take their arguments as 32-bit
// integers, work on them unsigned and push the result as a number. Apart from g_current_bgpic and
// the window sizes, which are only read, no state is shared.
constexpr int32_t kOffsetRange = 4999;
constexpr uint32_t kRangeWidth = 2 * kOffsetRange;
constexpr int32_t kPenCount = 256;
// The number has all 32 bits set.
constexpr double kNoPenTable = 4294967295.0;
constexpr int32_t kMixReference = 255;

enum Placement { CENTRE, NEAR_EDGE, FAR_EDGE, OUTSIDE_NEAR, OUTSIDE_FAR };
// Pairs a special base value with the rule that places the object relative to the reference area.
struct Special {
    int32_t base;
    Placement placement;
};
// In the order the bases are tested.
constexpr Special kXSpecials[] = {{KV_SPECIAL_CENTER, CENTRE},
                                  {KV_SPECIAL_RIGHT, FAR_EDGE},
                                  {KV_SPECIAL_LEFT, NEAR_EDGE},
                                  {KV_SPECIAL_LEFTOUT, OUTSIDE_NEAR},
                                  {KV_SPECIAL_RIGHTOUT, OUTSIDE_FAR}};
constexpr Special kYSpecials[] = {{KV_SPECIAL_CENTER, CENTRE},
                                  {KV_SPECIAL_BOTTOM, FAR_EDGE},
                                  {KV_SPECIAL_TOP, NEAR_EDGE},
                                  {KV_SPECIAL_TOPOUT, OUTSIDE_NEAR},
                                  {KV_SPECIAL_BOTTOMOUT, OUTSIDE_FAR}};

// A special value may carry an offset of up to 4999 either way. For an object 100 wide, origin 0
// and reference 640, KV_SPECIAL_CENTER + 10 gives 0 + 270 + 10 = 280, the far edge 540, outside
// near -100 and outside far 640.
template <size_t N>
int32_t resolve(const Special (&table)[N], int32_t value, int32_t object, int32_t origin,
                int32_t reference) {
    for (const Special& s : table) {
        // The unsigned subtraction wraps for values below the range and makes them very large, so
        // one comparison checks both ends: offset -4999 becomes 0 and 4999 becomes 9998.
        if (uint32_t(value) - uint32_t(s.base) + uint32_t(kOffsetRange) > kRangeWidth) continue;
        const int32_t offset = value - s.base;
        switch (s.placement) {
        case CENTRE: return origin + (reference - object) / 2 + offset;
        case NEAR_EDGE: return origin + offset;
        case FAR_EDGE: return origin + reference - object + offset;
        case OUTSIDE_NEAR: return origin - object + offset;
        case OUTSIDE_FAR: return origin + reference + offset;
        }
    }
    // An ordinary coordinate is returned as given; the origin of a clip region is not added to it.
    return value;
}

// The reference area of reference 0: the current BGPic's active clip
// region, else the BGPic; before any BGPic exists, the window's inner size.
void reference_area(bool x_axis, int32_t* origin, int32_t* reference) {
    *origin = 0;
    if (const kvBGPic* b = g_current_bgpic) {
        // With a clip region, special positions are relative to that region, so centring uses its
        // offset and size instead of the whole picture.
        if (const kvClipRegion* clip = b->clip) {
            *origin = x_axis ? clip->x : clip->y;
            *reference = x_axis ? clip->width : clip->height;
        } else {
            *reference = x_axis ? b->unscaled_width : b->unscaled_height;
        }
        return;
    }
    *reference = x_axis ? g_window_width - g_border_width : g_window_height - g_border_height;
}

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

int push_colour(kvState* L, double value) {
    vm_push_number(L, value);
    return 1;
}

} // namespace

// A reference other than 0 is measured from origin 0 and ignores the current BGPic and its clip
// region.
int32_t gfx_resolve_x(int32_t value, int32_t object_width, int32_t reference_width) {
    int32_t origin = 0, reference = reference_width;
    if (reference_width == 0) reference_area(true, &origin, &reference);
    return resolve(kXSpecials, value, object_width, origin, reference);
}

int32_t gfx_resolve_y(int32_t value, int32_t object_height, int32_t reference_height) {
    int32_t origin = 0, reference = reference_height;
    if (reference_height == 0) reference_area(false, &origin, &reference);
    return resolve(kYSpecials, value, object_height, origin, reference);
}

uint32_t gfx_rgb_to_pixel(uint32_t rgb, int32_t format) {
    const int32_t bytes = pix_format_bytes(format);
    // A format without a byte size gives pixel value 0.
    if (bytes == 0) return 0;
    uint8_t pixel[4] = {};
    pix_write_rgb(pixel, format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    // The pixel is written as bytes and read back at its own size, which leaves channel order and
    // packing to the pixel functions. Sizes other than 4 and 3 are read as 16 bits.
    return bytes == 4 ? pix_load32(pixel) : bytes == 3 ? pix_load24(pixel) : pix_load16(pixel);
}

// Level 0 gives colour1 exactly. At level 255 a channel going from 0 to 255 reaches 254, since
// 65025 >> 8 is 254, while one going from 255 to 0 reaches 0 because of the rounding down. The top
// byte of both colours is dropped.
uint32_t gfx_mix_rgb(uint32_t colour1, uint32_t colour2, int32_t level) {
    uint32_t result = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int32_t c1 = int32_t((colour1 >> shift) & 0xFF);
        const int32_t c2 = int32_t((colour2 >> shift) & 0xFF);
        // The product is signed and the shift arithmetic (rounds down).
        const int32_t mixed = c1 + ((level * (c2 - c1)) >> 8);
        result |= uint32_t(mixed & 0xFF) << shift;
    }
    return result;
}

int gfx_red(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return push_colour(L, (uint32_t(int_arg(L, 1)) >> 16) & 0xFF);
}

int gfx_green(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return push_colour(L, (uint32_t(int_arg(L, 1)) >> 8) & 0xFF);
}

int gfx_blue(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return push_colour(L, uint32_t(int_arg(L, 1)) & 0xFF);
}

// No range checks: values above 255 spill into the neighbouring channel.
int gfx_rgb(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const uint32_t r = uint32_t(int_arg(L, 1)), g = uint32_t(int_arg(L, 2)),
                   b = uint32_t(int_arg(L, 3));
    // Green 256, for example, gives 0x010000, which is red 1.
    return push_colour(L, b | (g << 8) | (r << 16));
}

int gfx_argb(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const uint32_t alpha = uint32_t(int_arg(L, 1)), colour = uint32_t(int_arg(L, 2));
    // Alpha bits above the lowest eight are shifted out, and a top byte already in the colour is
    // combined with alpha by OR. Alpha 255 with colour 0 gives 4278190080, a positive number,
    // because the value is unsigned.
    return push_colour(L, colour | (alpha << 24));
}

// A ratio outside 0..255 (also a negative one, whose mixture would leave
// the channels' range) is refused.
int gfx_mix_rgb_command(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const uint32_t c1 = uint32_t(int_arg(L, 1)), c2 = uint32_t(int_arg(L, 2));
    const int32_t ratio = rt_check_size_arg(L, 3, kMixReference, 0);
    if (ratio < 0 || ratio > kMixReference) return KV_ERR_WRONG_USAGE;
    return push_colour(L, gfx_mix_rgb(c1, c2, ratio));
}

int gfx_get_real_color(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const uint32_t colour = uint32_t(int_arg(L, 1));
    const uintptr_t depth = os_get_attr(nullptr, KV_ATTR_SCREEN_DEPTH);
    // Depth 15 keeps five bits of each channel, so white becomes 0xF8F8F8; depth 16 keeps six bits
    // of green. The lost low bits stay 0. At other depths the colour comes back unchanged,
    // including its top byte.
    if (depth == 15) return push_colour(L, colour & 0xF8F8F8);
    if (depth == 16) return push_colour(L, colour & 0xF8FCF8);
    return push_colour(L, colour);
}

int gfx_get_pen(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int32_t index = int_arg(L, 1);
    const kvBGPic* b = g_current_bgpic;
    if (!b || !b->pens) return push_colour(L, kNoPenTable);
    // An index outside the table is moved to its nearest end: -5 reads pen 0 and 300 reads pen
    // 255.
    index = index < 0 ? 0 : index >= kPenCount ? kPenCount - 1 : index;
    return push_colour(L, b->pens[index]);
}
