// One pixel to and from three 8-bit channels, for every format code.
#include "pixel/pixel_format.h"

// Converts one pixel between its stored bytes and three 8-bit channels, choosing the layout by
// format code: 2-byte words below 8, 3-byte pixels for 8 and 9, 4-byte pixels for 10 to 12.
// Writing and then reading a 2-byte pixel loses low bits, because a field holds 5 or 6 bits: 255
// comes back as 248, or as 252 in a 6-bit green.
void pix_read_rgb(const uint8_t* p, kvPixelFormat f, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (f < 0 || f > 12)
        return;
    if (f < 8) {
        uint32_t v = pix_load16(p);
        if (f == 2 || f == 3 || f == 6 || f == 7)
            v = pix_swap16(v);
        uint32_t hi, mid, lo; // the fields as they stand in the word
        if (f < 4) {
            hi = ((v >> 10) & 0x1F) << 3;
            mid = ((v >> 5) & 0x1F) << 3;
            lo = (v & 0x1F) << 3;
        } else {
            hi = ((v >> 11) & 0x1F) << 3;
            mid = ((v >> 5) & 0x3F) << 2;
            lo = (v & 0x1F) << 3;
        }
        // Odd codes exchange the outer fields; green is the middle one in both orders.
        bool bgr = f & 1;
        *r = uint8_t(bgr ? lo : hi);
        *g = uint8_t(mid);
        *b = uint8_t(bgr ? hi : lo);
    } else if (f < 10) {
        *r = p[pix_red24(f)];
        *g = p[1];
        *b = p[pix_blue24(f)];
    } else {
        kvPixChannels32 c = pix_channels32(f);
        *r = p[c.r];
        *g = p[c.g];
        *b = p[c.b];
    }
}

void pix_write_rgb(uint8_t* p, kvPixelFormat f, uint8_t r, uint8_t g, uint8_t b) {
    if (f < 0 || f > 12)
        return;
    if (f < 8) {
        uint32_t hi = (f & 1) ? b : r, lo = (f & 1) ? r : b, v;
        if (f < 4)
            v = ((hi >> 3) << 10) | (uint32_t(g >> 3) << 5) | (lo >> 3);
        else
            v = ((hi >> 3) << 11) | (uint32_t(g >> 2) << 5) | (lo >> 3);
        if (f == 2 || f == 3 || f == 6 || f == 7)
            v = pix_swap16(v);
        pix_store16(p, v);
    } else if (f < 10) {
        p[pix_red24(f)] = r;
        p[1] = g;
        p[pix_blue24(f)] = b;
    } else {
        kvPixChannels32 c = pix_channels32(f);
        p[c.r] = r;
        p[c.g] = g;
        p[c.b] = b;
        // The alpha byte is cleared, so reading a pixel and writing it back does not preserve it.
        p[c.a] = 0;
    }
}
