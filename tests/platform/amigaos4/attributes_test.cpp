// Event options and platform attributes.
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_events.h"
#include "tests/platform/platform_fixture.h"

// Queries attributes by number through os_get_attr and changes settings by number through
// os_set_option. Some numbers read the object passed in, others read globals such as g_mouse_x and
// ignore the null object. What an option stores can be read back from its global or, for number
// 31, through os_get_attr as well.
TEST_F(PlatformTest, AttributesOfObjects) {
    EXPECT_EQ(os_get_attr(nullptr, 0), 0u);
    EXPECT_EQ(os_get_attr(nullptr, 21), 0u);
    kvBitmap bitmap = {};
    bitmap.width = 33;
    bitmap.height = 7;
    bitmap.row_length = 17;
    EXPECT_EQ(os_get_attr(&bitmap, 0), 33u);
    EXPECT_EQ(os_get_attr(&bitmap, 35), 7u);
    EXPECT_EQ(os_get_attr(&bitmap, 34), 17u);
    // The byte count grows in steps of two: a row_length of 17 gives 4, while 16 below fits
    // exactly and gives 2.
    EXPECT_EQ(os_get_attr(&bitmap, 22), 4u);
    bitmap.row_length = 16;
    EXPECT_EQ(os_get_attr(&bitmap, 22), 2u);
    // Addresses come back whole, never cut to 32 bits.
    EXPECT_EQ(os_get_attr(&bitmap, 21), reinterpret_cast<uintptr_t>(&bitmap));
    EXPECT_EQ(os_get_attr(nullptr, 14), reinterpret_cast<uintptr_t>(g_key_state));
    uint8_t plane[8] = {};
    kvMask mask = {};
    mask.bytes_per_row = 6;
    mask.planes[0] = plane;
    EXPECT_EQ(os_get_attr(&mask, 2), 6u);
    EXPECT_EQ(os_get_attr(&mask, 1), 6u);
    EXPECT_EQ(os_get_attr(&mask, 4), reinterpret_cast<uintptr_t>(plane));
    EXPECT_EQ(os_get_attr(&mask, 3), reinterpret_cast<uintptr_t>(plane));
    // A number that a mask does not answer gives 0, not an error.
    EXPECT_EQ(os_get_attr(&mask, 99), 0u);
}

TEST_F(PlatformTest, AttributesOfTheDisplayAndInput) {
    EXPECT_EQ(os_get_attr(nullptr, 23), 16u);
    EXPECT_EQ(os_get_attr(nullptr, 24), 16u);
    EXPECT_GT(os_get_attr(nullptr, 29), 0u);
    EXPECT_EQ(os_get_attr(nullptr, 5), 32u);
    // No window: the pointer position is 0.
    g_mouse_x = 50;
    g_border_left = 4;
    EXPECT_EQ(os_get_attr(nullptr, 6), 0u);
    g_window_open = 1;
    // The left border is taken off the raw position: 50 - 4 = 46.
    EXPECT_EQ(os_get_attr(nullptr, 6), 46u);
    g_window_open = 0;
    g_mouse_x = g_border_left = 0;
}

TEST_F(PlatformTest, OptionsSetThePumpState) {
    struct Case {
        int32_t code;
        int32_t* flag;
    };
    const Case cases[] = {{17, &g_close_handler_set},
                          {18, &g_ctrlc_quit},
                          {19, &g_leftmouse_quit},
                          {20, &g_escape_quit},
                          {33, &g_shortcuts_off}};
    for (const Case& c : cases) {
        const int32_t old = *c.flag;
        os_set_option(nullptr, c.code, 1);
        EXPECT_EQ(*c.flag, 1) << c.code;
        os_set_option(nullptr, c.code, 0);
        EXPECT_EQ(*c.flag, 0) << c.code;
        *c.flag = old;
    }
    g_refresh_rate = 50;
    os_set_option(nullptr, 31, 25);
    EXPECT_EQ(g_fps_limit_on, 1);
    EXPECT_EQ(os_get_attr(nullptr, 31), 25u);
    os_set_option(nullptr, 31, 0);
    EXPECT_EQ(g_fps_limit_on, 0);
    // Turning the limit off also puts g_fps_limit back to the refresh rate set above, so the 25
    // does not linger.
    EXPECT_EQ(g_fps_limit, 50);
    os_set_option(nullptr, 99, 1); // ignored
}
