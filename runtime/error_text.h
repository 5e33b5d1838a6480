// Error text: the message of an error code with the source file and line
// where it happened, the error requester, and the status lines of start-up.
#pragma once

#include <cstddef>
#include <cstdint>

struct kvState;

#include "runtime/error_codes.h"

#include <array>

// The range of codes that the code-to-message table covers; codes above it
// give "Unknown error code!" too.
constexpr int32_t KV_FIRST_ERROR_CODE = KV_ERR_OUT_OF_MEMORY;
constexpr int32_t KV_LAST_ERROR_CODE = 1331;
constexpr int32_t KV_ERROR_CODE_COUNT = KV_LAST_ERROR_CODE - KV_FIRST_ERROR_CODE + 1;

// Message ids used by the runtime itself.
enum : int32_t {
    KV_MSG_UNKNOWN_ERROR = 91,
    KV_MSG_CURRENT_LINE = 92,
    KV_MSG_DONE = 95,
    KV_MSG_OPENING_SCRIPT = 97,
    KV_MSG_COMPILING_SCRIPT = 106,
    KV_MSG_FAILED = 108,
    KV_MSG_FILE = 194,
    KV_MSG_SKIPPED = 195,
    KV_MSG_IN_FUNCTION = 280,
    KV_MSG_LOADING_APPLET = 287,
    KV_MSG_ERROR = 402,
};

// Message id of each code from the first to the last (-1: the message is
// the error text argument itself), made from error_list.def.
extern const std::array<int16_t, KV_ERROR_CODE_COUNT> g_error_message_ids;

// The message of an id: the catalog's text or the built-in one, never null.
const char* rt_message(int32_t id);
// Copies message into out (size bytes) with its first "%s" replaced by text
// (or, for text null, its first "%d"/"%ld" by number). The message is never
// used as a format: catalog strings may hold anything.
void rt_fill_message(char* out, size_t size, const char* message, const char* text, long number);

// The line in the source file of g_current_line, through the include map
// of the applet; -1 when no entry holds it.
int32_t rt_source_line(kvState* L);
// The message text of a code into buffer; *file receives the source file
// (or "---") while the script runs, else null; *line the source line while
// the script runs, else 0. Returns buffer.
char* rt_error_text(kvState* L, int32_t code, char* buffer, size_t size, const char** file,
                    int32_t* line);
// The error requester titled "KovalanthPlayer"; unless plain, or when the
// script is not running, the body names the file, line and command.
void rt_show_error(kvState* L, const char* text, int plain, int32_t type);

// One part of a status line on the debug output; nothing while quiet. With
// dots the format's "%s" is filled with the file part of argument and "..."
// follows.
void rt_status(const char* format, const char* argument, int dots);
void rt_status_done();
void rt_status_failed();
void rt_status_skipped();
