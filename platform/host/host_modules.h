// Modules of the player's own code, opened on first use.
//
// Work that needs a heavy library but only some applets use (the drawing
// core over OpenCV) is built as a module of its own, so that starting the
// player maps none of that library. A module is looked for only in fixed
// places: the directory of the running executable, then where the build
// put it. No environment variable, applet or file names a module, a path
// or a symbol.
#pragma once

enum hostModule : int {
    HOST_MODULE_DRAW_CORE, // the shapes' drawing core (graphics/draw/draw_core.h)
    HOST_MODULE_COUNT
};

// The address of the module's entry function, opening the module on first
// use; safe from any thread. Null when the module cannot be found or
// opened or lacks its entry: said once on standard error, and not tried
// again.
void* host_module_entry(hostModule module);

// True once the module has been opened.
bool host_module_loaded(hostModule module);

// Tests only: forgets what was opened or failed, and from now on looks
// for the module at path alone (null: the fixed places again). A module
// opened before stays mapped.
void host_module_search_only_for_test(hostModule module, const char* path);
