// The moveobject library: MoveBrush, MoveAnim, MoveSprite, MoveTextObject
// and MoveLayer over the motion engine (layers/motion/), and the constants
// of the motion effects.
#pragma once

#include "runtime/libraries.h"

extern const kvLibrary g_moveobject_library;
