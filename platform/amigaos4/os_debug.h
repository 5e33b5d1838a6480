// Debug output of the platform layer.
#pragma once

// Formats into a 1024-byte buffer and writes the text to the open debug
// output; nothing when none is open. Callers that print script text pass it
// as the argument of "%s", never as the format.
void os_debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
