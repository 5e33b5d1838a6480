// The functions of the host libraries opened on first use that the player calls, as
// forwarders that open their library on first use (host_lazy_lib.h). The
// declarations come from the libraries' own headers; a forwarder takes the
// function's exact type from them, so a wrong line does not compile.
//
// To call one more function of these libraries from the host layer, add
// its line to the table below: HOST_LAZY(library, number of parameters,
// name). Functions with a variable argument list cannot be forwarded.
#include "platform/host/host_lazy_lib.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BDF_H
#include FT_OUTLINE_H
#include <mpg123.h>
#include <png.h>
#include <sndfile.h>
#include <zlib.h>

#include <cstdio>
// After <cstdio>: the header needs FILE and size_t.
#include <jpeglib.h>

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <tuple>

namespace {

// Defines functions under the libraries' own names that pass each call on to the real function,
// found at run time. Each HOST_LAZY line of the table expands to one such forwarder, whose result
// and parameter types Signature takes from the header's declaration. Its body checks the parameter
// count at compile time, then calls through target, which asks host_lazy_symbol for the address
// and keeps it in a slot owned by that forwarder. Callers use the headers as usual and see no
// difference. SDL also has a hook that works on the library handle directly, without the
// forwarders.
template <typename F>
struct Signature;
// Matches plain function types and splits them into result and parameters: for deflate,
// int(z_streamp, int), Result is int, Param<1> is int and kCount is 2. The general template has no
// body, so a type with a variable argument list, which does not match here, stops the build.
template <typename R, typename... P>
struct Signature<R(P...)> {
    using Result = R;
    template <size_t I>
    using Param = std::tuple_element_t<I, std::tuple<P...>>;
    // Guards the count written in the table. One that is too low fails the static_assert in
    // HOST_LAZY_CALL; one that is too high already fails in Param, which has no such index.
    static constexpr size_t kCount = sizeof...(P);
};

// The library's function behind a forwarder: looked up once, then read
// from its slot.
template <typename F>
F* target(std::atomic<void*>& slot, hostLazyLib lib, const char* name) {
    // Null means not looked up yet. No lock is needed: threads that find the slot empty together
    // each do the lookup and store what they got. The acquire load pairs with the release store,
    // so a thread that reads the address also sees the work done before it was stored.
    void* p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = host_lazy_symbol(lib, name);
        slot.store(p, std::memory_order_release);
    }
    // C++ leaves the conversion of an object pointer to a function pointer to the platform; POSIX
    // needs it to work for dlsym.
    return reinterpret_cast<F*>(p);
}

} // namespace

// Two steps, because # turns its argument into text without expanding it. The outer macro lets a
// name that a header redefines expand first, so the string is the symbol the library exports: with
// Z_PREFIX, zlib's headers make deflate mean z_deflate.
#define HOST_LAZY_NAME(name) HOST_LAZY_NAME_(name)
#define HOST_LAZY_NAME_(name) #name
// decltype does not evaluate the function, it only reads the type the header declared. The leading
// :: picks that global declaration. As the forwarder is built from the same type, it counts as the
// definition of the declared function and not as a conflicting one.
#define HOST_LAZY_R(name) Signature<decltype(::name)>::Result
#define HOST_LAZY_P(name, i) Signature<decltype(::name)>::Param<i>
// The static slot lies inside the expansion, so each forwarder has its own. It starts as a
// constant null, with no set-up at run time that a very early call could miss. Returning the
// call's value also suits functions such as SDL_Delay, since C++ lets a void function return a
// void expression.
#define HOST_LAZY_CALL(lib, name, ...)                                                             \
    static_assert(Signature<decltype(::name)>::kCount == HOST_LAZY_COUNT(__VA_ARGS__),            \
                  "the number of parameters of " #name);                                         \
    static std::atomic<void*> slot{nullptr};                                                       \
    return target<decltype(::name)>(slot, HOST_LIB_##lib, HOST_LAZY_NAME(name))(__VA_ARGS__)
// Counts arguments by how far they push the falling numbers to the right; the one that lands on n
// is the answer. With a0, a1 the list is 0, a0, a1, 9, 8, 7, 6, 5, 4, 3, 2, and the eleventh item,
// n, is 2. With none, n is 0. Without __VA_OPT__ the comma would stay behind an empty list, make
// an empty item and give 1. It counts to nine at most.
#define HOST_LAZY_COUNT(...)                                                                       \
    HOST_LAZY_COUNT_(0 __VA_OPT__(, ) __VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define HOST_LAZY_COUNT_(z, a, b, c, d, e, f, g, h, i, n, ...) n

// The preprocessor cannot loop, so there is one macro for each number of parameters. Here the
// argument list is empty and the call ends in ().
#define HOST_LAZY_0(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name() { HOST_LAZY_CALL(lib, name); }
#define HOST_LAZY_1(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0) { HOST_LAZY_CALL(lib, name, a0); }
// For example HOST_LAZY(ZLIB, 2, deflate) gives int deflate(z_streamp a0, int a1), which looks up
// "deflate" in HOST_LIB_ZLIB and calls it with (a0, a1).
#define HOST_LAZY_2(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1) {         \
        HOST_LAZY_CALL(lib, name, a0, a1);                                                         \
    }
#define HOST_LAZY_3(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1,           \
                                      HOST_LAZY_P(name, 2) a2) {                                   \
        HOST_LAZY_CALL(lib, name, a0, a1, a2);                                                     \
    }
#define HOST_LAZY_4(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1,           \
                                      HOST_LAZY_P(name, 2) a2, HOST_LAZY_P(name, 3) a3) {          \
        HOST_LAZY_CALL(lib, name, a0, a1, a2, a3);                                                 \
    }
#define HOST_LAZY_5(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1,           \
                                      HOST_LAZY_P(name, 2) a2, HOST_LAZY_P(name, 3) a3,            \
                                      HOST_LAZY_P(name, 4) a4) {                                   \
        HOST_LAZY_CALL(lib, name, a0, a1, a2, a3, a4);                                             \
    }
#define HOST_LAZY_6(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1,           \
                                      HOST_LAZY_P(name, 2) a2, HOST_LAZY_P(name, 3) a3,            \
                                      HOST_LAZY_P(name, 4) a4, HOST_LAZY_P(name, 5) a5) {          \
        HOST_LAZY_CALL(lib, name, a0, a1, a2, a3, a4, a5);                                         \
    }
#define HOST_LAZY_7(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1,           \
                                      HOST_LAZY_P(name, 2) a2, HOST_LAZY_P(name, 3) a3,            \
                                      HOST_LAZY_P(name, 4) a4, HOST_LAZY_P(name, 5) a5,            \
                                      HOST_LAZY_P(name, 6) a6) {                                   \
        HOST_LAZY_CALL(lib, name, a0, a1, a2, a3, a4, a5, a6);                                     \
    }
#define HOST_LAZY_8(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name) name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1,           \
                                      HOST_LAZY_P(name, 2) a2, HOST_LAZY_P(name, 3) a3,            \
                                      HOST_LAZY_P(name, 4) a4, HOST_LAZY_P(name, 5) a5,            \
                                      HOST_LAZY_P(name, 6) a6, HOST_LAZY_P(name, 7) a7) {          \
        HOST_LAZY_CALL(lib, name, a0, a1, a2, a3, a4, a5, a6, a7);                                 \
    }
// The widest form, needed by png_set_IHDR. A function with ten parameters would need a new macro
// here and also a longer HOST_LAZY_COUNT, whose list and named parameters both end at nine.
#define HOST_LAZY_9(lib, name)                                                                     \
    extern "C" HOST_LAZY_R(name)                                                                   \
        name(HOST_LAZY_P(name, 0) a0, HOST_LAZY_P(name, 1) a1, HOST_LAZY_P(name, 2) a2,            \
             HOST_LAZY_P(name, 3) a3, HOST_LAZY_P(name, 4) a4, HOST_LAZY_P(name, 5) a5,            \
             HOST_LAZY_P(name, 6) a6, HOST_LAZY_P(name, 7) a7, HOST_LAZY_P(name, 8) a8) {          \
        HOST_LAZY_CALL(lib, name, a0, a1, a2, a3, a4, a5, a6, a7, a8);                             \
    }
// The count is pasted into the macro's name, so it has to be a plain digit from 0 to 9, not an
// expression. The library is pasted after HOST_LIB_ in the same way and must match one of those
// names.
#define HOST_LAZY(lib, count, name) HOST_LAZY_##count(lib, name)

// SDL must not install its own signal handlers (the player's break
// handling owns SIGINT): the hint goes in before anything else of SDL runs.
void host_lazy_sdl_opened(void* handle) {
    // Taken from the handle with dlsym and not by calling SDL_SetHint, since in this program that
    // name is the forwarder from the table, which would go through host_lazy_symbol.
    auto set_hint = reinterpret_cast<decltype(&::SDL_SetHint)>(dlsym(handle, "SDL_SetHint"));
    // A library without the symbol is left as it is: the hint is skipped and no error is reported.
    if (set_hint) set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

// Each line defines a function with C linkage in the global namespace, so calls elsewhere in the
// program bind to it by name. Some entries are not what callers write but what the headers' macros
// call: deflateInit becomes deflateInit_, jpeg_create_compress becomes jpeg_CreateCompress, and
// png_jmpbuf uses png_set_longjmp_fn. Removing such a line because its name is found nowhere in
// the callers would break them.
HOST_LAZY(SDL2, 1, SDL_CloseAudioDevice)
HOST_LAZY(SDL2, 8, SDL_ConvertPixels)
HOST_LAZY(SDL2, 3, SDL_CreateColorCursor)
HOST_LAZY(SDL2, 5, SDL_CreateRGBSurfaceWithFormat)
HOST_LAZY(SDL2, 6, SDL_CreateRGBSurfaceWithFormatFrom)
HOST_LAZY(SDL2, 1, SDL_CreateSystemCursor)
HOST_LAZY(SDL2, 6, SDL_CreateWindow)
HOST_LAZY(SDL2, 1, SDL_Delay)
HOST_LAZY(SDL2, 1, SDL_DestroyWindow)
HOST_LAZY(SDL2, 2, SDL_EventState)
HOST_LAZY(SDL2, 1, SDL_FreeCursor)
HOST_LAZY(SDL2, 1, SDL_FreeSurface)
HOST_LAZY(SDL2, 2, SDL_GetColorKey)
HOST_LAZY(SDL2, 2, SDL_GetCurrentDisplayMode)
HOST_LAZY(SDL2, 0, SDL_GetDefaultCursor)
HOST_LAZY(SDL2, 1, SDL_GetHint)
HOST_LAZY(SDL2, 2, SDL_GetDesktopDisplayMode)
HOST_LAZY(SDL2, 3, SDL_GetDisplayMode)
HOST_LAZY(SDL2, 0, SDL_GetModState)
HOST_LAZY(SDL2, 2, SDL_GetMouseState)
HOST_LAZY(SDL2, 1, SDL_GetNumDisplayModes)
HOST_LAZY(SDL2, 1, SDL_GetQueuedAudioSize)
HOST_LAZY(SDL2, 0, SDL_GetTicks)
HOST_LAZY(SDL2, 1, SDL_GetWindowDisplayIndex)
HOST_LAZY(SDL2, 1, SDL_GetWindowFromID)
HOST_LAZY(SDL2, 1, SDL_GetWindowID)
HOST_LAZY(SDL2, 1, SDL_GetWindowSurface)
HOST_LAZY(SDL2, 1, SDL_InitSubSystem)
HOST_LAZY(SDL2, 1, SDL_MinimizeWindow)
HOST_LAZY(SDL2, 5, SDL_OpenAudioDevice)
HOST_LAZY(SDL2, 2, SDL_PauseAudioDevice)
HOST_LAZY(SDL2, 1, SDL_PollEvent)
HOST_LAZY(SDL2, 1, SDL_PushEvent)
HOST_LAZY(SDL2, 3, SDL_QueueAudio)
HOST_LAZY(SDL2, 1, SDL_QuitSubSystem)
HOST_LAZY(SDL2, 2, SDL_RWFromConstMem)
HOST_LAZY(SDL2, 2, SDL_RWFromFile)
HOST_LAZY(SDL2, 1, SDL_RegisterEvents)
HOST_LAZY(SDL2, 3, SDL_SetColorKey)
HOST_LAZY(SDL2, 1, SDL_SetCursor)
HOST_LAZY(SDL2, 2, SDL_SetHint)
HOST_LAZY(SDL2, 4, SDL_SetPaletteColors)
HOST_LAZY(SDL2, 3, SDL_SetWindowHitTest)
HOST_LAZY(SDL2, 3, SDL_SetWindowPosition)
HOST_LAZY(SDL2, 3, SDL_SetWindowSize)
HOST_LAZY(SDL2, 2, SDL_SetWindowTitle)
HOST_LAZY(SDL2, 2, SDL_ShowMessageBox)
HOST_LAZY(SDL2, 3, SDL_UpdateWindowSurfaceRects)
HOST_LAZY(SDL2, 2, SDL_WaitEventTimeout)
HOST_LAZY(SDL2, 3, SDL_WarpMouseInWindow)

HOST_LAZY(SDL2_IMAGE, 2, IMG_Load_RW)

HOST_LAZY(FREETYPE, 1, FT_Done_Face)
HOST_LAZY(FREETYPE, 1, FT_Done_FreeType)
HOST_LAZY(FREETYPE, 4, FT_Get_Advance)
HOST_LAZY(FREETYPE, 3, FT_Get_BDF_Property)
HOST_LAZY(FREETYPE, 2, FT_Get_Char_Index)
HOST_LAZY(FREETYPE, 5, FT_Get_Kerning)
HOST_LAZY(FREETYPE, 1, FT_Init_FreeType)
HOST_LAZY(FREETYPE, 3, FT_Load_Glyph)
HOST_LAZY(FREETYPE, 4, FT_New_Face)
HOST_LAZY(FREETYPE, 3, FT_Outline_EmboldenXY)
HOST_LAZY(FREETYPE, 2, FT_Outline_Get_CBox)
HOST_LAZY(FREETYPE, 2, FT_Render_Glyph)
HOST_LAZY(FREETYPE, 2, FT_Select_Charmap)
HOST_LAZY(FREETYPE, 2, FT_Select_Size)
HOST_LAZY(FREETYPE, 5, FT_Set_Char_Size)
HOST_LAZY(FREETYPE, 3, FT_Set_Transform)

HOST_LAZY(FONTCONFIG, 3, FcConfigSubstitute)
HOST_LAZY(FONTCONFIG, 1, FcDefaultSubstitute)
HOST_LAZY(FONTCONFIG, 0, FcFini)
HOST_LAZY(FONTCONFIG, 3, FcFontMatch)
HOST_LAZY(FONTCONFIG, 0, FcInit)
HOST_LAZY(FONTCONFIG, 3, FcPatternAddDouble)
HOST_LAZY(FONTCONFIG, 3, FcPatternAddString)
HOST_LAZY(FONTCONFIG, 0, FcPatternCreate)
HOST_LAZY(FONTCONFIG, 1, FcPatternDestroy)
HOST_LAZY(FONTCONFIG, 4, FcPatternGetBool)
HOST_LAZY(FONTCONFIG, 4, FcPatternGetInteger)
HOST_LAZY(FONTCONFIG, 4, FcPatternGetString)

HOST_LAZY(MPG123, 1, mpg123_close)
HOST_LAZY(MPG123, 4, mpg123_decode_frame)
HOST_LAZY(MPG123, 1, mpg123_delete)
HOST_LAZY(MPG123, 4, mpg123_format)
HOST_LAZY(MPG123, 1, mpg123_format_none)
HOST_LAZY(MPG123, 1, mpg123_framebyframe_next)
HOST_LAZY(MPG123, 4, mpg123_getformat)
HOST_LAZY(MPG123, 2, mpg123_info2)
HOST_LAZY(MPG123, 0, mpg123_init)
HOST_LAZY(MPG123, 1, mpg123_length)
HOST_LAZY(MPG123, 2, mpg123_new)
HOST_LAZY(MPG123, 2, mpg123_open_handle)
HOST_LAZY(MPG123, 4, mpg123_param2)
HOST_LAZY(MPG123, 2, mpg123_rates)
HOST_LAZY(MPG123, 4, mpg123_replace_reader_handle)
HOST_LAZY(MPG123, 1, mpg123_scan)
HOST_LAZY(MPG123, 3, mpg123_seek_frame)
HOST_LAZY(MPG123, 1, mpg123_spf)

HOST_LAZY(SNDFILE, 1, sf_close)
HOST_LAZY(SNDFILE, 4, sf_command)
HOST_LAZY(SNDFILE, 4, sf_open_virtual)
HOST_LAZY(SNDFILE, 3, sf_readf_short)

HOST_LAZY(ZLIB, 2, deflate)
HOST_LAZY(ZLIB, 1, deflateEnd)
HOST_LAZY(ZLIB, 4, deflateInit_)
HOST_LAZY(ZLIB, 2, inflate)
HOST_LAZY(ZLIB, 1, inflateEnd)
HOST_LAZY(ZLIB, 3, inflateInit_)

HOST_LAZY(PNG, 1, png_create_info_struct)
HOST_LAZY(PNG, 4, png_create_write_struct)
HOST_LAZY(PNG, 2, png_destroy_write_struct)
HOST_LAZY(PNG, 2, png_init_io)
HOST_LAZY(PNG, 9, png_set_IHDR)
HOST_LAZY(PNG, 3, png_set_longjmp_fn)
HOST_LAZY(PNG, 2, png_write_end)
HOST_LAZY(PNG, 2, png_write_info)
HOST_LAZY(PNG, 2, png_write_row)

HOST_LAZY(JPEG, 3, jpeg_CreateCompress)
HOST_LAZY(JPEG, 1, jpeg_destroy_compress)
HOST_LAZY(JPEG, 1, jpeg_finish_compress)
HOST_LAZY(JPEG, 1, jpeg_set_defaults)
HOST_LAZY(JPEG, 3, jpeg_set_quality)
HOST_LAZY(JPEG, 2, jpeg_start_compress)
HOST_LAZY(JPEG, 1, jpeg_std_error)
HOST_LAZY(JPEG, 3, jpeg_write_scanlines)
