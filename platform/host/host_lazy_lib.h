// The heavy host libraries, opened on first use.
//
// SDL, SDL_image, FreeType, fontconfig, libmpg123 and libsndfile (with the
// dozens of libraries they need in turn) are not linked into the programs:
// mapping them would cost every start more than the rest of the start-up
// together, also for applets that never open a window, draw text or play
// music or sounds. zlib, libpng and libjpeg are small but still cost every
// start their mapping and relocation, and only packed files, saved PNG
// pictures and saved JPEG pictures need them. The
// host units call the libraries' functions as usual (so do image saving and
// packed files for libjpeg and zlib); host_lazy_calls.cpp
// defines each function the player uses as a small forwarder that opens the
// library the first time one of its functions is called and looks the
// function up there. A function the player starts to use needs one line in
// that file's table (the link fails without it).
//
// The libraries and their names are fixed here; nothing from outside (no
// environment variable, no file) names a library or a symbol.
#pragma once

enum hostLazyLib : int {
    HOST_LIB_SDL2,
    HOST_LIB_SDL2_IMAGE,
    HOST_LIB_FREETYPE,
    HOST_LIB_FONTCONFIG,
    HOST_LIB_MPG123,
    HOST_LIB_SNDFILE,
    HOST_LIB_ZLIB,
    HOST_LIB_PNG,
    HOST_LIB_JPEG,
    HOST_LIB_COUNT
};

// The address of function name of library lib, opening the library on first
// use; safe from any thread. A library that cannot be opened, or a function
// it lacks, ends the program with a message naming both, as the system's
// loader would have refused to start it.
void* host_lazy_symbol(hostLazyLib lib, const char* name);

// True once lib has been opened (tests: what a run has loaded).
bool host_lazy_loaded(hostLazyLib lib);
