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
