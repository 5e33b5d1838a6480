// Debug output of the platform layer.
#pragma once

#include <cstdint>

#include "platform/host/host_port.h"

// The message sent to an "@rexx:" target for each text.
struct kvDebugMsg {
    hostMessage header;
    char sender[10]; // "Kovalanth"
    char* text;      // copy of the text with its zero byte
    uint32_t text_length;
};

extern int32_t g_debug_stdout;
extern hostPort* g_debug_port;
extern hostPort* g_debug_reply_port;
extern int32_t g_debug_pending;
extern int32_t g_debug_newline;

// "@stdout" sends the texts to the standard output; "@rexx:NAME" to the
// public port NAME (of this program, or served by another program of the
// same user). Any other text selects nothing.
void os_debug_open(const char* device);
// From now on texts go to the standard output unless a port is in use.
void os_debug_close();
// Waits for the replies still outstanding and deletes the reply port
// (shutdown).
void os_debug_shutdown();

// Formats into a 1024-byte buffer and writes the text to the open debug
// output; nothing when none is open. Callers that print script text pass it
// as the argument of "%s", never as the format.
void os_debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
