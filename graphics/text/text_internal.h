// What the units of the text library share among themselves: the command
// functions of each unit (the command table lists them all) and the
// text-object list.
#pragma once

#include "graphics/text/text.h"

struct kvState;

// Text state and fonts.
int text_set_font(kvState* L);
int text_set_font_color(kvState* L);
int text_set_font_style(kvState* L);
int text_text_height(kvState* L);
int text_text_width(kvState* L);
int text_text_extent(kvState* L);
int text_add_tab(kvState* L);
int text_reset_tabs(kvState* L);
int text_locate(kvState* L);
int text_set_margins(kvState* L);

// Text output and text objects.
int text_print_command(kvState* L);
int text_nprint(kvState* L);
int text_text_out(kvState* L);
int text_in_key_str(kvState* L);
int text_create_text_object(kvState* L);
int text_display_text_object(kvState* L);
int text_free_text_object(kvState* L);
int text_scale_text_object(kvState* L);
int text_rotate_text_object(kvState* L);
int text_copy_text_object(kvState* L);
void text_free_objects();

// Glyph drawing.

// Draws the set bits of a 1-bit template into the image in the colour's
// low 24 bits, clipped to the template and the image (a negative x or y
// moves the template's start); with an image alpha plane the alpha bytes
// under the bits become the colour's opacity, else the bits are set in
// the image mask.
void text_blit_glyph(const kvMask* templ, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t x, int32_t y,
                     int32_t width, int32_t height, uint32_t colour, int32_t templ_width, int32_t templ_height,
                     int32_t image_width, int32_t image_height);
// The underline of a font: its first row and thickness.
void text_underline_rows(int32_t height, int32_t baseline, int32_t* first, int32_t* thickness);
// Copies the non-zero counters of a buffer into an alpha plane, clipped;
// with a transparency T the value written is (255 - T) x counter / 255.
void text_copy_coverage(const uint16_t* buffer, kvAlphaPlane* alpha, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t buffer_width, int32_t alpha_width, int32_t alpha_height,
                        uint32_t transparency);
// The image of a fragment list: the box of all fragments, the lines
// aligned, every fragment drawn in its style. With geometry_only only the
// sizes and offsets are computed. 0 or 1000 (nothing is left then).
int32_t text_draw_lines(const kvTextFragment* fragments, int32_t start_offset, int32_t wrap_width, int32_t antialias,
                        int32_t align, bool geometry_only, kvTextImage* out);

// What a text description holds, freed (the record itself stays).
void text_free_text_data_parts(kvTextData* td);
