// The display library: ChangeDisplaySize, SetTitle, MoveDisplay,
// HideDisplay and ShowDisplay; its free-all closes the display.
#pragma once

#include "runtime/libraries.h"

extern const kvLibrary g_display_library;
