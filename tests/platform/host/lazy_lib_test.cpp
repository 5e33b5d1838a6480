// The heavy host libraries open on first use, through the host's
// forwarders (each test runs in a process of its own).
#include "platform/host/host_lazy_lib.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include <cstdio>
// After <cstdio>: the header needs FILE and size_t.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// Packed files, PNG and JPEG saving each open only their own library.
TEST(LazyLibraries, ZlibLibpngAndLibjpegOpenEachAtItsFirstCall) {
    auto loaded = [] {
        return std::string(host_lazy_loaded(HOST_LIB_ZLIB) ? "z" : "") +
               (host_lazy_loaded(HOST_LIB_PNG) ? "png" : "") +
               (host_lazy_loaded(HOST_LIB_JPEG) ? "jpeg" : "");
    };
    EXPECT_EQ(loaded(), "");
    z_stream stream = {};
    ASSERT_EQ(deflateInit(&stream, Z_BEST_SPEED), Z_OK);
    EXPECT_EQ(deflateEnd(&stream), Z_OK);
    EXPECT_EQ(loaded(), "z");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    ASSERT_NE(png, nullptr);
    png_destroy_write_struct(&png, nullptr);
    EXPECT_EQ(loaded(), "zpng");
    jpeg_compress_struct jpeg = {};
    jpeg_error_mgr errors = {};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    EXPECT_EQ(loaded(), "zpngjpeg");
    EXPECT_FALSE(host_lazy_loaded(HOST_LIB_SDL2));
}

} // namespace
