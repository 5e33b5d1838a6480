// Time, dates, the character test, semaphores, the script's catalog, free
// memory and temporary file names.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct hostSem;
struct hostCatalog;
using kvSemaphore = hostSem;

void os_time_now(kvTimeVal* out);
// a = a - b and a = a + b, carrying and borrowing microseconds.
void os_time_sub(kvTimeVal* a, const kvTimeVal* b);
void os_time_add(kvTimeVal* a, const kvTimeVal* b);
// -1 when a is earlier than b, 0 when equal, +1 when later.
int32_t os_time_cmp(const kvTimeVal* a, const kvTimeVal* b);

// The current date as text (buffers of 16 bytes): kind 0 the date
// ("19-Dec-26") into buffer1; 1 the date in digits ("12-19-26") into buffer1
// and the time into buffer2; 2 the time ("14:05:09") into buffer1; 3 the
// weekday ("Saturday") into buffer1; other kinds write nothing.
void os_date_text(int32_t kind, char* buffer1, char* buffer2);

// Character classes and case of the player's Latin-1 text.
int32_t os_char_is_graph(int32_t c);
int32_t os_char_is_alpha(int32_t c);
int32_t os_char_lower(int32_t c);
int32_t os_char_upper(int32_t c);

kvSemaphore* os_sem_new();
void os_sem_free(kvSemaphore* sem);
// Exclusive; nests when the same task obtains it again.
void os_sem_obtain(kvSemaphore* sem);
void os_sem_release(kvSemaphore* sem);

// The script's own catalog (OpenCatalog, CloseCatalog, GetCatalogString).
extern hostCatalog* g_script_catalog;
// Closes the open script catalog, then opens the named one; the new catalog
// or NULL (then none is open).
hostCatalog* os_catalog_open(const char* name, int32_t version);
void os_catalog_close();
const char* os_catalog_string(int32_t id, const char* default_text);

// Free memory: kind 1 fast memory, anything else chip memory (both the same
// memory here). Full width; callers that keep 32 bits saturate it.
uint64_t os_avail_mem(int32_t kind);

// The name of the system the program is built for: "AmigaOS4", or "MorphOS"
// in the MorphOS program (the platform layer is the part compiled per program).
const char* os_platform_name();

// A new temporary file name. The file is created empty and exclusively in
// the player's private temporary directory (mode 0700), which shutdown
// removes. With NULL the name is in a static buffer that the next call
// overwrites; a buffer must hold 1024 bytes. NULL when no file can be made.
char* os_temp_name(char* buffer);
