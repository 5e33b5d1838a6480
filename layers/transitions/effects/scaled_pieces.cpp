/*
 * Rescales pieces of pictures into images that are allocated once and then overwritten from their
 * top left corner, and fills plain rectangles. fx_scaled_alloc comes first, then fx_scale_piece,
 * or fx_draw_scaled to scale and draw in one call, and fx_scaled_free last. Since all pieces share
 * the images, each must be drawn before the next is scaled.
 */
#include "layers/transitions/effects/scaled_pieces.h"

#include <algorithm>

#include "graphics/output_state.h"
#include "graphics/gfx_transform.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

bool fx_scaled_alloc(kvFxScaled* scaled, int32_t width, int32_t height, bool with_mask,
                     bool with_alpha) {
    if (!(scaled->bitmap = os_bitmap_alloc(width, height))) return false;
    // A mask wins over an alpha plane when both are asked for, as in fx_scale_piece.
    if (with_mask)
        return (scaled->mask = os_mask_alloc(scaled->bitmap, width, height, 1)) != nullptr;
    if (with_alpha) return (scaled->alpha = os_alpha_alloc(width, height, 1)) != nullptr;
    return true;
}

void fx_scaled_free(kvFxScaled* scaled) {
    os_mask_free(scaled->mask);
    os_alpha_free(scaled->alpha);
    if (scaled->bitmap) os_bitmap_free(scaled->bitmap);
    *scaled = {};
}

int32_t fx_scale_piece(kvFxScaled* scaled, kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha,
                       int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t w, int32_t h) {
    if (w < 1 || h < 1 || sw < 1 || sh < 1) return 0;
    return gfx_scale_image_into(source, mask, alpha, sx, sy, sw, sh, w, h, 0, scaled->bitmap,
                                mask ? scaled->mask : nullptr, mask ? nullptr : scaled->alpha);
}

int32_t fx_draw_scaled(kvFxState* s, kvFxScaled* scaled, kvBitmap* source, int32_t sx, int32_t sy,
                       int32_t sw, int32_t sh, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    // The old display of a BGPic transition may be smaller than the new
    // picture: its rectangle is cut to what it has.
    if (!source) return 0;
    // Only the source side is cut, so what remains is stretched over the full w x h: at sx = 300
    // in a source 320 wide, sw = 40 becomes 20. A start beyond the source leaves a size below 1,
    // and nothing is drawn.
    sw = std::min(sw, source->width - sx);
    sh = std::min(sh, source->height - sy);
    if (w < 1 || h < 1 || sw < 1 || sh < 1) return 0;
    if (int32_t code = fx_scale_piece(scaled, source, nullptr, nullptr, sx, sy, sw, sh, w, h))
        return code;
    fx_draw_piece(s, scaled->bitmap, nullptr, nullptr, w, h, 0, 0, dx, dy, w, h);
    return 0;
}

void fx_fill_colour(kvFxState* s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    const int32_t left = std::max(x, 0), top = std::max(y, 0);
    // Summed in 64 bits so that x + w cannot overflow before it is cut.
    const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + w, s->width));
    const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + h, s->height));
    if (right <= left || bottom <= top) return;
    os_bitmap_fill_rect(s->present_scaled ? g_compose_bitmap : s->target, s->x + left, s->y + top,
                        right - left, bottom - top, colour & 0xFFFFFF);
}

uint32_t fx_colour_parameter(const kvFxState* s) {
    return s->parameter == FX_PARAMETER_RANDOM ? 0 : uint32_t(s->parameter) & 0xFFFFFF;
}
