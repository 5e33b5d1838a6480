// Error raising and the error context.
#include "runtime/error_raise.h"

#include <cstdio>

int32_t g_last_error = 0;
volatile int32_t g_quit_flag = 0;
int32_t g_current_line = -1;
char g_current_command[128] = "----";
char g_error_chunk_name[1024] = "?";
char g_error_text_arg[1024] = "";
int32_t g_error_int_arg = 0;

void rt_set_error_text(const char* text) {
    snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s", text ? text : "");
}

int32_t rt_set_error_int(int32_t n) {
    g_error_int_arg = n;
    return n;
}

int rt_record_error_context(kvState*) { return 0; }
