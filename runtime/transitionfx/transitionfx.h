// The transitionfx library: the commands that show, hide, remove and undo
// objects with transition effects, GetRandomFX, and the effect constants.
#pragma once

#include "runtime/libraries.h"

extern const kvLibrary g_transitionfx_library;
