// The IFF ILBM picture reader: a datatype decoder of our own (palette,
// EHB, HAM6 and HAM8, the transparent pen), over the one IFF chunk walker.
#pragma once

// Adds the reader to the host's picture datatypes (once).
void os_ilbm_register();
