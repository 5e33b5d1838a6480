// The string library as start-up and tests see it.
#pragma once

#include "runtime/libraries.h"

extern const kvLibrary g_string_library;
int str_open(kvState* L);
