// Error raising and the error context.
#include "runtime/error_raise.h"
#include "runtime/commands.h"

// The engine hands command errors here and gets them thrown back: this unit
// works with the engine's internal throw.
#include "engine/vm_internal.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

int32_t g_last_error = 0;
volatile int32_t g_quit_flag = 0;
int32_t g_current_line = -1;
char g_current_command[128] = "----";
char g_error_chunk_name[1024] = "?";
char g_error_text_arg[1024] = "";
int32_t g_error_int_arg = 0;
// Read and written through attribute tags 15 (callback depth) and 16 (ExitOnError).
int32_t g_callback_depth = 0;
int32_t g_exit_on_error = 1;

void rt_set_error_text(const char* text) {
    snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s", text ? text : "");
}

int32_t rt_set_error_int(int32_t n) {
    g_error_int_arg = n;
    return n;
}

static void set_current_command(const char* name) {
    snprintf(g_current_command, sizeof g_current_command, "%s", name);
}

static bool no_current_command() {
    return strcmp(g_current_command, "----") == 0;
}

// The name under which a command is registered, matched without regard to
// case, searched in the command tables of the opened libraries.
static const char* registered_name(const char* called) {
    for (const kvRegisteredLibrary* lib = g_registered_libraries; lib; lib = lib->next)
        for (const kvCommandEntry* e = lib->commands; e && e->name; e++)
            if (strcasecmp(e->name, called) == 0) return e->name;
    return nullptr;
}

int rt_record_error_context(kvState* L) {
    bool chunk_found = false;
    kvDebugInfo ar{};
    for (int level = 0; vm_get_stack(L, level, &ar); level++) {
        vm_get_info(L, "Sn", &ar);
        if (!chunk_found && ar.source && ar.source[0] != '=' && ar.source[0] != '?') {
            snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "%s", ar.source);
            chunk_found = true;
        }
        if (no_current_command()) {
            bool by_name = ar.namewhat && ar.namewhat[0] != 0;
            bool native = ar.what && strcmp(ar.what, "C") == 0;
            if (native) {
                if (by_name && ar.name) {
                    // A name no registered table holds is reported as called.
                    const char* name = registered_name(ar.name);
                    set_current_command(name ? name : ar.name);
                }
            } else if (by_name) {
                set_current_command(ar.name ? ar.name : "anonymous");
            } else {
                set_current_command("<<unnamed>>");
            }
        }
        if (g_current_line == -1) {
            kvDebugInfo caller{};
            if (vm_get_stack(L, 1, &caller) && vm_get_info(L, "l", &caller))
                g_current_line = caller.currentline;
        }
    }
    return 0;
}

int rt_raise_error(kvState* L, int code) {
    g_last_error = code;
    if (!g_exit_on_error) {
        if (g_callback_depth <= 0) {
            set_current_command("----");
            g_current_line = -1;
        }
        return 0;
    }
    rt_record_error_context(L);
    // Inside a callback the code goes back to the callback's protected call;
    // outside, the script stops.
    if (g_callback_depth <= 0) g_quit_flag = 1;
    vm_throw(L, code);
}
