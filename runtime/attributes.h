// Numbered attributes shared by several libraries, set and read with tag
// lists. The runtime keeps six itself; the others go along two chains of
// handlers that the graphics, text and sound libraries add at start-up.
#pragma once

#include <cstdint>
#include <initializer_list>

struct kvState;

enum kvAttrTag : int32_t {
    TAG_DONE = 0,
    TAG_EVENT_TIMEOUT = 1,
    TAG_QUIET = 2,
    TAG_NO_SOUND = 3,
    TAG_MASTER_VOLUME = 4,
    TAG_TEXT_CURSOR_X = 5,
    TAG_TEXT_CURSOR_Y = 6,
    TAG_MARGIN_LEFT = 7,
    TAG_MARGIN_RIGHT = 8,
    TAG_MASK_MODE = 9,
    TAG_PRELOADING = 10,
    TAG_ALPHA_INTENSITY = 11,
    TAG_SAMPLE_TYPE = 12,
    TAG_SAMPLE_DURATION = 13,
    TAG_SAMPLE_PITCH = 14,
    TAG_CALLBACK_DEPTH = 15,
    TAG_EXIT_ON_ERROR = 16,
    TAG_ON_SAMPLE_LOOP = 17,
    TAG_ON_SAMPLE_END = 18,
    TAG_MUSIC_DURATION = 19,
    TAG_MUSIC_POSITION = 20,
    TAG_SAMPLE_POSITION = 21,
    TAG_MUSIC_FORMAT = 22,
    TAG_ON_MUSIC_END = 23,
    TAG_MUSIC_BITRATE = 24,
    TAG_MUSIC_PITCH = 25,
    TAG_MUSIC_TYPE = 26,
    TAG_SCRIPT_RUNNING = 27,
};

// A tag with its value (setting) or with the place of its answer (reading).
struct kvTagItem {
    int32_t tag;
    int32_t value;
};
struct kvTagQuery {
    int32_t tag;
    int32_t* result;
};

using kvAttrSetter = int (*)(kvState* L, int32_t tag, int32_t value);
using kvAttrGetter = int (*)(kvState* L, int32_t tag, int32_t* result);
struct kvAttrHandler {
    kvAttrHandler* next;
    kvAttrSetter setter;
    kvAttrGetter getter;
};
extern kvAttrHandler* g_attr_setters;
extern kvAttrHandler* g_attr_getters;

// Runtime-owned values (the callback depth and ExitOnError live in runtime/error_raise.h).
extern int32_t g_event_timeout;
extern int32_t g_quiet;
extern int32_t g_preloading;
extern int32_t g_script_running;

int rt_set_attributes(kvState* L, std::initializer_list<kvTagItem> tags);
int rt_get_attributes(kvState* L, std::initializer_list<kvTagQuery> tags);
int rt_add_attr_setter(kvAttrSetter setter);
int rt_add_attr_getter(kvAttrGetter getter);
// Frees both chains (shutdown's service freeing).
void rt_free_attr_handlers();
