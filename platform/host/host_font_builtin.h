// The glyph data of the built-in 8-pixel font.
#pragma once

#include <cstdint>

constexpr int kBuiltinRows = 8;
constexpr int kBuiltinWidth = 8;
constexpr int kBuiltinBaseline = 6;

// The eight rows of a character's glyph (bit 7 the leftmost pixel), or NULL
// for a code the font has no glyph for.
const uint8_t* host_font_builtin_glyph(int code);
const uint8_t* host_font_builtin_missing_glyph();
