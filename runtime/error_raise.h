// Error raising and the error context shared by the engine, the runtime and
// every command library. Errors are numeric codes (1000 and above).
#pragma once

#include <cstdint>

#include "runtime/error_codes.h"

struct kvState;

// Code of the last error; cleared before every command call except GetLastError.
extern int32_t g_last_error;
// When non-zero the engine stops running the script before the next instruction.
extern volatile int32_t g_quit_flag;
// Line of the chunk where the error happened (-1: none).
extern int32_t g_current_line;
// Name of the failing command or script function; "----" means none.
extern char g_current_command[128];
// Name of the innermost chunk with a real source name.
extern char g_error_chunk_name[1024];
// Text that fills "%s" of the next message (a file name, a field name ...).
extern char g_error_text_arg[1024];
// Number that fills "%d"/"%ld" of the next message (an argument index ...).
extern int32_t g_error_int_arg;

// Callback depth: above 0 while a script callback runs. Attribute tag 15
// (TAG_CALLBACK_DEPTH) reads and writes it.
extern int32_t g_callback_depth;
// ExitOnError (on by default): a command's error code stops the script.
// Attribute tag 16 (TAG_EXIT_ON_ERROR) writes it.
extern int32_t g_exit_on_error;

// Called by the engine when a command returned a code of 1000 or more.
// Returns 0 when the script goes on; otherwise unwinds and does not return.
int rt_raise_error(kvState* L, int code);
// Fills g_error_chunk_name, g_current_command and g_current_line from the call levels.
int rt_record_error_context(kvState* L);
// Copies text (bounded) into g_error_text_arg.
void rt_set_error_text(const char* text);
// Stores n in g_error_int_arg and returns it.
int32_t rt_set_error_int(int32_t n);
