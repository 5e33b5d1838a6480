// Test-only stand-ins for what the platform layer reads from the runtime:
// the error globals, the error-text setter and a few built-in messages.
// Linking the whole runtime here would pull in every library of the player.
// Remove this file (and link kv_runtime) once the runtime links on its own.
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

#include <cstdio>

int32_t g_last_error = 0;
volatile int32_t g_quit_flag = 0;
char g_error_text_arg[1024] = "";
int32_t g_error_int_arg = 0;

void rt_set_error_text(const char* text) {
    std::snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s", text ? text : "");
}

const kvBuiltinMessage g_builtin_messages[KV_BUILTIN_MESSAGE_COUNT] = {
    {91, "Unknown error code!"},
    {94, "OK"},
    {95, "done"},
    {97, "Opening script %s"},
};
