// The two records that describe a run (the options and the applet), the
// records the applet reader makes, and the player's main, start-up and
// shutdown.
#pragma once

#include <cstdint>

struct kvState;
struct kvDebugInfo;

// Display flag bits (display block flags and the applet's flags_set mask).
enum : uint32_t {
    KV_DISPLAY_BORDERLESS = 0x1,
    KV_DISPLAY_SIZEABLE = 0x2,
    KV_DISPLAY_FIXED = 0x4,
    KV_DISPLAY_WINDOW = 0x8,
    KV_DISPLAY_DESKTOP = 0x10,
    KV_DISPLAY_HIDE_TITLEBAR = 0x20,
    KV_DISPLAY_NO_MODESWITCH = 0x40,
    KV_DISPLAY_HIDE_POINTER = 0x80,
    KV_DISPLAY_NO_HIDE = 0x100,
    KV_DISPLAY_BEST_FIT = 0x200,
    KV_DISPLAY_AUTOSCALE = 0x400,
    KV_DISPLAY_SMOOTHSCALE = 0x800,
    KV_DISPLAY_LAYERSCALE = 0x1000,
};

// The special coordinate #CENTER, the default window position.
constexpr int32_t KV_COORD_CENTER = -100000;

struct kvDisplayBlock {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t screen_width;
    int32_t screen_height;
    int32_t scale_width;  // negative: percent
    int32_t scale_height; // negative: percent
    int32_t depth;
    int32_t mode_id; // -1: none
    int32_t background;
    uint32_t flags;
    char title[256];
};

// Backfill types.
enum : int32_t {
    KV_BACKFILL_NONE = 0,
    KV_BACKFILL_COLOR = 1,
    KV_BACKFILL_GRADIENT = 2,
    KV_BACKFILL_TEXTURE = 3,
    KV_BACKFILL_PICTURE = 4,
};

struct kvBackfillBlock {
    int32_t type;
    int32_t start_color;
    int32_t end_color;
    int32_t pic_x;
    int32_t pic_y;
    int32_t brush_id;
    int32_t scale_picture;
    int32_t pic_trans;
    char brush_file[1024];
};

// An option of the command line that the player does not know, for the
// script (GetCommandLine).
struct kvUserArgument {
    kvUserArgument* next;
    char* name;  // without the leading "-"
    char* value; // or null
};

// "clargs" in the registry.
struct kvOptions {
    int32_t is_applet;
    char script_path[1024];
    char own_path[1024];
    kvDisplayBlock display;   // working copy while options are applied
    kvBackfillBlock backfill; // working copy while options are applied
    int32_t display_mode;     // 0, 2 FULLSCREEN, 6 FAKEFULLSCREEN
    int32_t quiet;
    int32_t no_sound;
    int32_t master_volume;
    char error_text[2048];
    // Offset of a linked applet inside the player's own file (0: none);
    // kept 64 bits wide so it never wraps.
    int64_t applet_offset;
    kvUserArgument* user_arguments;
    // DEBUGDEVICE was given: errors go to the debug output, not a requester.
    int32_t debug_device;
    // The applet file as it was named (its full path): what status lines and
    // error texts name, while script_path may become an unpacked temporary
    // copy, the container of everything read later.
    char applet_name[1024];
};

// Preload record types.
enum : int32_t {
    KV_PRELOAD_BGPIC = 0,
    KV_PRELOAD_BRUSH = 1,
    KV_PRELOAD_ANIM = 2,
    KV_PRELOAD_MUSIC = 3,
    KV_PRELOAD_SAMPLE = 4,
    KV_PRELOAD_BUTTON = 5,
    KV_PRELOAD_KEY = 6,
    KV_PRELOAD_SPRITE = 7,
    KV_PRELOAD_FILE = 8,
};

struct kvPreloadObject {
    kvPreloadObject* next;
    int32_t type;
    int32_t id;
    int32_t reserved; // 1
    char* name;       // owned; a file name, or the key name of a key record
    int32_t name_offset;
    int32_t name_length;
    int32_t data_offset;
    int32_t data_length;
    int32_t transparency;
    int32_t load_alpha;
    int32_t source_line;
    int32_t x1, y1, x2, y2;
    int32_t width, height, x, y, frames, frames_per_row, global_alpha;
    int32_t cache, cache_alpha, cached_load;
    int32_t from_disk;
    char container_path[1024];
};

struct kvLinkedFile {
    kvLinkedFile* next;
    char name[1024];
    char container_path[1024];
    int64_t offset; // from the container start
    int64_t size;
};

struct kvIncludeMapEntry {
    kvIncludeMapEntry* next;
    int32_t first_line;
    int32_t last_line;
    int32_t base_line;
    char source_name[1024];
    char container_name[1024];
};

// "applet" in the registry.
struct kvApplet {
    uint8_t* code;
    int32_t code_size;
    char* script_text;
    int32_t script_size;
    char text1[256]; // application name
    char text2[256]; // version text
    char text3[256];
    char text4[256];
    char text5[256]; // description
    uint32_t flags_set;
    kvDisplayBlock display;
    kvBackfillBlock backfill;
    int32_t display_mode;
    kvPreloadObject* preload;
    kvIncludeMapEntry* include_map;
    kvLinkedFile* linked_files;
};

// The signature block in the player's read-only data: the maker's name, a
// zero byte, the big-endian offset of a linked applet, the locator that the
// link tool searches for, a zero byte.
constexpr int KV_SIGNATURE_SIZE = 45;
constexpr int KV_SIGNATURE_OFFSET_FIELD = 32;
constexpr int KV_SIGNATURE_LOCATOR = 36;
constexpr int KV_SIGNATURE_LOCATOR_SIZE = 8;
constexpr uint32_t KV_NO_LINKED_APPLET = 0xDEADC0DEu;
struct kvPlayerSignature {
    uint8_t bytes[KV_SIGNATURE_SIZE];
};
// Copies the block out of the program's read-only data.
void rt_copy_signature(kvPlayerSignature* out);

// A temporary file of an unpacked applet, deleted at shutdown.
struct kvTempFile {
    kvTempFile* next;
    char path[1024];
};

extern char* g_dump_commands_file;
extern char* g_dump_constants_file;
extern kvTempFile* g_applet_temp_files;

int rt_main(int argc, char** argv);
int rt_startup(kvState* L, kvOptions* options, kvApplet* applet, const kvPlayerSignature* signature,
               int argc, char** argv);
int rt_shutdown(int code, kvState* L, kvOptions* options, kvApplet* applet);
// The run after start-up: reads the applet, loads its chunk, installs the
// line hook, preloads, opens the display and runs the main chunk; 0 or the
// code the run ended with (for rt_shutdown).
int rt_run_applet(kvState* L, kvOptions* options, kvApplet* applet);
// The line hook the run installs: the platform's event pump before every new
// script line, a whole pass when one is due (os_pump_events_if_due).
void rt_line_hook(kvState* L, kvDebugInfo* ar);
// Installs rt_line_hook with the pump's wake word, as the run does: the
// engine calls it only for lines met while a pass is due.
void rt_install_line_hook(kvState* L);
kvOptions* rt_get_options(kvState* L);
kvApplet* rt_get_applet(kvState* L);

// Runs body(L, data) inside a protected call, so that an error raised by a
// loader it calls ends the run through shutdown; returns the body's result
// or the code of the raised error.
int rt_protected_run(kvState* L, int (*body)(kvState* L, void* data), void* data);
