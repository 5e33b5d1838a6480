// Platform start-up and shutdown, memory, message texts and the start-up
// services that the runtime calls while it reads its options.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/amigaos4/os_types.h"

struct hostLibrary;
struct hostPort;
struct hostTask;
struct hostScreen;
struct hostCatalog;
struct hostTimerRequest;

// One entry of the built-in message table (defined by the runtime).
struct kvBuiltinMessage {
    int32_t id;
    const char* text;
};
constexpr int32_t KV_BUILTIN_MESSAGE_COUNT = 407;
extern const kvBuiltinMessage g_builtin_messages[KV_BUILTIN_MESSAGE_COUNT];

// The catalog of the player's own messages.
constexpr const char* KV_PLAYER_CATALOG = "Kovalanth/Kovalanth.catalog";

// Libraries and devices opened by os_init (NULL until opened).
extern hostLibrary* g_intuition_base;
extern hostLibrary* g_dos_base;
extern hostLibrary* g_gfx_base;
extern hostLibrary* g_locale_base;
extern hostLibrary* g_icon_base;
extern hostLibrary* g_layers_base;
extern hostLibrary* g_asl_base;
extern hostLibrary* g_datatypes_base;
extern hostLibrary* g_utility_base;
extern hostLibrary* g_workbench_base;
extern hostLibrary* g_cx_base;
extern hostLibrary* g_keymap_base;
extern hostLibrary* g_cgfx_base;
extern hostLibrary* g_p96_base;
extern hostLibrary* g_requester_base;
extern hostLibrary* g_input_base;
extern hostLibrary* g_timer_base;
extern hostPort* g_input_port;
extern hostPort* g_timer_port;
// Template of every timer request (replies to g_timer_port).
extern hostTimerRequest* g_timer_req;

extern hostScreen* g_screen;
extern hostCatalog* g_catalog;
extern hostTask* g_main_task;
extern int8_t g_wait_done_signal;
extern int8_t g_sound_signal;
extern int32_t g_os_ready;
// MorphOS build: 64-bit file positions are available (the system module's
// version is above 1).
extern int32_t g_mos_64bit_files;

// Opens what the player always needs and starts the wait task and the
// requester task. 0, or 1025 (g_error_text_arg names what is missing), 1302,
// 1000, 1240; the MorphOS build returns 1050 for its three base libraries.
// On failure the caller still calls os_shutdown, which closes only what was
// opened.
int32_t os_init();
void os_shutdown();

// Records of the player; cleared when clear is nonzero. NULL when short.
void* os_alloc(int64_t size, int32_t clear);
void os_free(void* block);

// The owner of one os_alloc block: a function that makes several things
// and may fail half-way frees what it holds on every path by leaving the
// owners behind; release() hands a block on once everything succeeded.
struct kvOsFree {
    void operator()(void* block) const { os_free(block); }
};
template <typename T>
using kvOwned = std::unique_ptr<T, kvOsFree>;
// A new owned block of size bytes (a T by default), cleared unless clear is 0.
template <typename T>
kvOwned<T> os_alloc_owned(int64_t size = int64_t(sizeof(T)), int32_t clear = 1) {
    return kvOwned<T>(static_cast<T*>(os_alloc(size, clear)));
}

// The text of a message id: the player catalog's string when it has a
// usable one, else the built-in text; NULL for an id in neither.
const char* os_catalog_msg(int32_t id);

// The player's own program path into a 1024-byte buffer; argc 0 means a
// Workbench start, argv is then the start message (a hostWBStartup).
void os_program_name(int argc, char** argv, char* buffer);
// The option line of a Workbench start (wb_startup is a hostWBStartup) into
// a buffer of size bytes (4096 by the runtime); the line is cut at a whole
// option when it does not fit.
void os_wb_args(int zero, void* wb_startup, char* buffer, int32_t size);
// Makes the named public screen the display's screen and sets the windowed
// flag (0x8) in the applet's display flags; 0, or 1067 when there is no
// such screen.
int32_t os_lock_pubscreen(kvState* L, const char* name);
// Runs the loaded main chunk in one protected call; 0 or the error code.
int32_t os_run_script(kvState* L);

// The program entry's first step: makes sure the break (SIGINT) reaches the
// player's own signal handling. Both programs call it before rt_main.
void os_entry_setup();
