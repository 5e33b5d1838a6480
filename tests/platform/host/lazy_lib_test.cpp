// The heavy host libraries open on first use, through the host's
// forwarders (each test runs in a process of its own).
#include "platform/host/host_lazy_lib.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LazyLibraries, SdlOpensAtItsFirstCallWithoutItsSignalHandlers) {
    EXPECT_FALSE(host_lazy_loaded(HOST_LIB_SDL2));
    const Uint32 before = SDL_GetTicks();
    EXPECT_TRUE(host_lazy_loaded(HOST_LIB_SDL2));
    EXPECT_GE(SDL_GetTicks(), before);
    const char* hint = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    ASSERT_NE(hint, nullptr);
    EXPECT_STREQ(hint, "1");
    EXPECT_FALSE(host_lazy_loaded(HOST_LIB_FREETYPE));
}

TEST(LazyLibraries, FreeTypeOpensAtItsFirstCall) {
    EXPECT_FALSE(host_lazy_loaded(HOST_LIB_FREETYPE));
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_TRUE(host_lazy_loaded(HOST_LIB_FREETYPE));
    EXPECT_EQ(FT_Done_FreeType(library), 0);
    EXPECT_FALSE(host_lazy_loaded(HOST_LIB_SDL2));
}

} // namespace
