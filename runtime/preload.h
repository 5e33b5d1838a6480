// Preloading of the objects the applet lists, through the same
// script-visible loading commands a script would call.
#pragma once

#include <cstdint>

struct kvState;
struct kvOptions;
struct kvApplet;

// Loads every preload record in list order inside a protected call and
// frees the records; 0 or the first loader's error code (g_current_command
// then names the loader and g_current_line the declaration's line).
int32_t rt_preload_objects(kvState* L, kvOptions* options, kvApplet* applet);
