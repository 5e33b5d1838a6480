// Linear gradients. The position along the gradient of pixel (u, v) is
// t = H * (|S| * u + |C| * v) / D with D = W * |S| + H * |C|, S and C the
// sine and cosine scaled to 255; each channel is start + d * t / H. The
// numerators are formed in 64 bits (exact for any rectangle) and t is carried
// along a row as quotient and remainder, so a row costs no division per pixel
// except where t changes.
#include "pixel/gradient.h"

#include <cmath>
#include <cstdlib>

#include "pixel/pixel_access.h"

namespace {

constexpr double kPi = 3.141592653589793;

template <int B> void gradient(const kvPixGradientArgs* a) {
    PIX_CHECK_RECT(a->size, a->x, a->y, a->width, a->height);
    const int64_t W = a->width, H = a->height;
    if (W <= 0 || H <= 0)
        return;
    const double rad = double(a->angle) * kPi / 180.0;
    const int64_t S = std::llabs(int64_t(std::trunc(255.0 * std::sin(rad))));
    const int64_t C = std::llabs(int64_t(std::trunc(255.0 * std::cos(rad))));
    int64_t A = a->angle;
    A = A < 0 ? (360 - (-A) % 360) % 360 : A % 360;
    const bool flip_u = A >= 181;            // u = W - i
    const bool flip_v = A >= 91 && A <= 270; // v = H - j
    const int64_t D = W * S + H * C;
    if (D == 0)
        return;
    const int32_t r0 = int32_t((a->start_colour >> 16) & 0xFF), g0 = int32_t((a->start_colour >> 8) & 0xFF),
                  b0 = int32_t(a->start_colour & 0xFF);
    const int64_t dr = int64_t((a->end_colour >> 16) & 0xFF) - r0, dg = int64_t((a->end_colour >> 8) & 0xFF) - g0,
                  db = int64_t(a->end_colour & 0xFF) - b0;
    const kvPixelFormat f = a->format;
    const kvPixChannels32 ch = pix_channels32(f);
    // One step of u changes the numerator by H * S: as quotient and remainder of D.
    const int64_t step = H * S, step_q = step / D, step_r = step % D;

    for (int64_t j = 0; j < H; ++j) {
        uint8_t* d = pix_at(a->pixels, a->x, a->y + j, a->row_length, B);
        const int64_t v = flip_v ? H - j : j;
        const int64_t u0 = flip_u ? W : 0;
        const int64_t num = H * (S * u0 + C * v);
        int64_t q = num / D, r = num % D;
        int64_t last_t = -1;
        uint32_t native = 0;
        uint8_t rgb[3] = {};
        for (int64_t i = 0; i < W; ++i) {
            if (q != last_t) {
                last_t = q;
                rgb[0] = uint8_t(r0 + dr * q / H);
                rgb[1] = uint8_t(g0 + dg * q / H);
                rgb[2] = uint8_t(b0 + db * q / H);
                if constexpr (B == 2)
                    native = pix_from_565(pix_pack_565(rgb[0], rgb[1], rgb[2]), f);
            }
            uint8_t* p = d + i * B;
            if constexpr (B == 4) {
                p[ch.r] = rgb[0];
                p[ch.g] = rgb[1];
                p[ch.b] = rgb[2];
                p[ch.a] = 0;
            } else if constexpr (B == 3) {
                p[pix_red24(f)] = rgb[0];
                p[1] = rgb[1];
                p[pix_blue24(f)] = rgb[2];
            } else {
                pix_store16(p, native);
            }
            if (flip_u) { // u falls by one
                q -= step_q, r -= step_r;
                if (r < 0)
                    q -= 1, r += D;
            } else {
                q += step_q, r += step_r;
                if (r >= D)
                    q += 1, r -= D;
            }
        }
    }
}

} // namespace

void pix_gradient32(const kvPixGradientArgs* a) { gradient<4>(a); }
void pix_gradient24(const kvPixGradientArgs* a) { gradient<3>(a); }
void pix_gradient16(const kvPixGradientArgs* a) { gradient<2>(a); }

const kvPixGradientFn pix_gradient_kernels[5] = {nullptr, nullptr, pix_gradient16, pix_gradient24, pix_gradient32};
