// Temporary debug output: writes to the standard output until the platform
// layer's debug device exists.
#include "platform/amigaos4/os_debug.h"

#include <cstdarg>
#include <cstdio>

void os_debug_printf(const char* format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    fputs(buffer, stdout);
    fflush(stdout);
}
