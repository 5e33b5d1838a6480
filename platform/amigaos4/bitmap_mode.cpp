// The choice between system bitmaps and software bitmaps, made once by the
// options before any bitmap exists.
#include "platform/amigaos4/os_bitmap.h"

static int32_t g_soft_bitmap_mode = 0;

void os_bitmap_set_soft_mode(int32_t mode) { g_soft_bitmap_mode = mode; }

int32_t os_bitmap_soft_mode() { return g_soft_bitmap_mode; }
