// The preload pass with fake loaders registered under the loaders' names:
// list order, arguments and option tables, image-cache sharing, linked
// files, and a failing loader.
#include "runtime_fixture.h"

#include "platform/amigaos4/os_debug.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/preload.h"

#include <algorithm>

namespace {

// Runs rt_preload_objects over hand-built record lists and checks what the loaders receive and
// what state the pass leaves behind. Each fake loader turns its VM arguments into one line of text
// in g_calls, so a test compares strings after the pass instead of looking at the stack during it.
// A test appends records with add(), sets further fields through the returned pointer, and only
// then starts the pass. Both the recorded lines and the failure switch are globals because the
// loaders are plain functions without access to the fixture.
std::vector<std::string> g_calls;
int g_fail_sample = 0;

// Renders one stack value as text, calling itself for table values. Numbers print without
// decimals, and types the tests do not use become "?".
std::string describe(kvState* L, int i) {
    switch (vm_type(L, i)) {
    case KV_TNUMBER: {
        char text[32];
        snprintf(text, sizeof text, "%.0f", vm_to_number(L, i));
        return text;
    }
    case KV_TSTRING: return std::string("\"") + vm_to_string(L, i) + "\"";
    case KV_TTABLE: {
        std::vector<std::string> fields;
        // A negative index counts from the top and would shift with the pushes below, so it is
        // made absolute first: with three values on the stack, -1 becomes 3.
        int t = i < 0 ? vm_get_top(L) + i + 1 : i;
        vm_push_nil(L);
        while (vm_next(L, t)) {
            fields.push_back(std::string(vm_to_string(L, -2)) + "=" + describe(L, vm_get_top(L)));
            // Drops the value but leaves the key, which vm_next needs to find the next field.
            vm_set_top(L, -2);
        }
        // Traversal order is not something a test can rely on; sorting makes the expected strings
        // stable.
        std::sort(fields.begin(), fields.end());
        std::string text = "{";
        for (const std::string& f : fields)
            text += (text.size() > 1 ? " " : "") + f;
        return text + "}";
    }
    default: return "?";
    }
}

// Must run before a fake pushes anything, since every value on the stack is taken for an argument.
// The returned 0 is the loader's success code.
int record_call(kvState* L, const char* name) {
    std::string line = name;
    for (int i = 1; i <= vm_get_top(L); ++i)
        line += " " + describe(L, i);
    g_calls.push_back(line);
    rt_status("Loading brush %s", "file", 1); // quiet while preloading
    return 0;
}

int fake_loadbrush(kvState* L) {
    return record_call(L, "loadbrush");
}
int fake_loadsprite(kvState* L) {
    return record_call(L, "loadsprite");
}
int fake_loadanim(kvState* L) {
    return record_call(L, "loadanim");
}
int fake_loadbgpic(kvState* L) {
    return record_call(L, "LoadBGPic");
}
int fake_openmusic(kvState* L) {
    return record_call(L, "OpenMusic");
}
// The call is recorded before the failure is decided, so a failing load still counts in g_calls.
int fake_loadsample(kvState* L) {
    record_call(L, "LoadSample");
    if (!g_fail_sample) return 0;
    // The number that the text for 1178 prints, as in "Could not find sample 5!".
    g_error_int_arg = 5;
    return 1178;
}
int fake_createbutton(kvState* L) {
    return record_call(L, "CreateButton");
}
int fake_createkeydown(kvState* L) {
    return record_call(L, "CreateKeyDown");
}
int fake_openfile(kvState* L) {
    record_call(L, "OpenFile");
    arg_check_table(L, 3); // a raised argument error
    return 0;
}

// These names are what the globals get; the labels in g_calls are separate text, so LoadBrush is
// recorded as "loadbrush".
const kvCommandEntry fake_loaders[] = {
    {"LoadBrush", fake_loadbrush},       {"LoadSprite", fake_loadsprite},
    {"LoadAnim", fake_loadanim},         {"LoadBGPic", fake_loadbgpic},
    {"OpenMusic", fake_openmusic},       {"LoadSample", fake_loadsample},
    {"CreateButton", fake_createbutton}, {"CreateKeyDown", fake_createkeydown},
    {"OpenFile", fake_openfile},         {nullptr, nullptr},
};

class PreloadTest : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        vm_push_copy(L, KV_GLOBALS_INDEX);
        vm_register_library(L, fake_loaders);
        vm_set_top(L, 0);
        // Globals outlive a single test, so leftovers from the previous one are cleared here.
        g_calls.clear();
        g_fail_sample = 0;
        options->is_applet = 1;
        snprintf(options->script_path, sizeof options->script_path, "/games/game.kva");
        tail_ = &applet->preload;
    }
    // Appends a record, so list order is the order of the calls. Fields not set here, next among
    // them, rely on the zeroed allocation. Record and name come from os_alloc because the applet's
    // list owns them from then on.
    kvPreloadObject* add(int type, int id, const char* name, int line) {
        auto* r = static_cast<kvPreloadObject*>(os_alloc(sizeof(kvPreloadObject), 1));
        r->type = type;
        r->id = id;
        r->reserved = 1;
        // -1 stands for "not given": the brush table below then has no transparency field, while
        // the sprite's 0 is a real colour and is passed on.
        r->transparency = -1;
        r->global_alpha = -1;
        r->source_line = line;
        if (name) {
            r->name = static_cast<char*>(os_alloc(int64_t(strlen(name)) + 1, 0));
            strcpy(r->name, name);
        }
        *tail_ = r;
        // The next add() fills this record's own link.
        tail_ = &r->next;
        return r;
    }
    kvPreloadObject** tail_ = nullptr;
};

TEST_F(PreloadTest, RecordsReachTheirLoadersInListOrder) {
    // 0xff00ff reaches the loader as decimal 16711935. Record 9 keeps the -1, which arrives as the
    // unsigned 4294967295.
    add(KV_PRELOAD_BGPIC, 1, "bg.png", 1)->transparency = 0xff00ff;
    kvPreloadObject* brush = add(KV_PRELOAD_BRUSH, 2, "b.png", 2);
    brush->width = 16;
    brush->height = 8;
    brush->x = 1;
    brush->y = 2;
    brush->load_alpha = 1;
    brush->global_alpha = 128;
    add(KV_PRELOAD_ANIM, 3, "a.anim", 3)->from_disk = 1;
    add(KV_PRELOAD_MUSIC, 4, "m.mp3", 4);
    add(KV_PRELOAD_SAMPLE, 5, "s.wav", 5);
    kvPreloadObject* button = add(KV_PRELOAD_BUTTON, 6, nullptr, 6);
    button->x1 = 10;
    button->y1 = 20;
    button->x2 = 30;
    button->y2 = 40;
    add(KV_PRELOAD_KEY, 7, "F1", 7);
    kvPreloadObject* sprite = add(KV_PRELOAD_SPRITE, 8, "sp.png", 8);
    sprite->frames = 4;
    sprite->frames_per_row = 2;
    sprite->transparency = 0;
    // A linked file is addressed inside the applet: 1000 + 120 gives chunk offset 1120, followed
    // by the length 4000, the name without its directory, and the script path.
    kvPreloadObject* linked = add(KV_PRELOAD_BGPIC, 9, "pics/Linked.png", 9);
    linked->data_offset = 120;
    linked->data_length = 4000;
    options->applet_offset = 1000;

    os_debug_open("@stdout");
    testing::internal::CaptureStdout();
    ASSERT_EQ(rt_preload_objects(L, options, applet), 0);
    std::string out = testing::internal::GetCapturedStdout();
    os_debug_shutdown();
    EXPECT_EQ(out, "Loading applet game.kva...done\n"); // the loaders stay quiet

    std::vector<std::string> expected = {
        "LoadBGPic 1 \"bg.png\" 16711935",
        "loadbrush 2 \"b.png\" {globalalpha=128 height=8 loadalpha=1 width=16 x=1 y=2}",
        "loadanim 3 \"a.anim\" {fromdisk=1 loadalpha=0}",
        "OpenMusic 4 \"m.mp3\"",
        "LoadSample 5 \"s.wav\"",
        "CreateButton 6 10 20 30 40",
        "CreateKeyDown 7 \"F1\"",
        "loadsprite 8 \"sp.png\" {fpr=2 frames=4 height=0 loadalpha=0 transparency=0 width=0 x=0 "
        "y=0}",
        "LoadBGPic 9 \":::chunk1120:4000*Linked.png//games/game.kva\" 4294967295",
    };
    EXPECT_EQ(g_calls, expected);
    // A complete pass uses up the list and puts the command name and the flags back.
    EXPECT_EQ(applet->preload, nullptr);
    EXPECT_STREQ(g_current_command, "----");
    EXPECT_EQ(g_preloading, 0);
    EXPECT_EQ(g_script_running, 0);
    EXPECT_EQ(g_quiet, options->quiet);
}

// Names match without regard to case, and across brushes and sprites. The first user stores the
// picture and later ones load from the cache.
TEST_F(PreloadTest, PicturesOfOneFileShareTheCache) {
    add(KV_PRELOAD_BRUSH, 1, "Pic.png", 1);
    add(KV_PRELOAD_BRUSH, 2, "pic.PNG", 2)->load_alpha = 1;
    add(KV_PRELOAD_SPRITE, 3, "PIC.png", 3);
    add(KV_PRELOAD_BRUSH, 4, "other.png", 4);
    ASSERT_EQ(rt_preload_objects(L, options, applet), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    // Record 1 asks for no alpha itself; cachealpha=1 comes from record 2, so the pass has to look
    // ahead before the first load.
    EXPECT_NE(g_calls[0].find("cache=\"Pic.png\" cachealpha=1"), std::string::npos) << g_calls[0];
    EXPECT_NE(g_calls[1].find("cachedload=\"pic.PNG\""), std::string::npos) << g_calls[1];
    EXPECT_EQ(g_calls[1].find("cache="), std::string::npos) << g_calls[1];
    EXPECT_NE(g_calls[2].find("cachedload=\"PIC.png\""), std::string::npos) << g_calls[2];
    // No other record uses this file, so nothing is cached for it.
    EXPECT_EQ(g_calls[3].find("cache"), std::string::npos) << g_calls[3];
}

TEST_F(PreloadTest, AFailingLoaderStopsThePassAndNamesItselfAndTheLine) {
    add(KV_PRELOAD_BRUSH, 1, "a.png", 3);
    add(KV_PRELOAD_SAMPLE, 5, "s.wav", 17);
    add(KV_PRELOAD_MUSIC, 2, "never.mp3", 18);
    g_fail_sample = 1;
    EXPECT_EQ(rt_preload_objects(L, options, applet), 1178);
    EXPECT_EQ(g_calls.size(), 2u);
    // Unlike after a full pass, command and line stay at the failing record, because the error
    // text is built from them.
    EXPECT_STREQ(g_current_command, "LoadSample");
    EXPECT_EQ(g_current_line, 17);
    EXPECT_EQ(g_script_running, 1); // the error text then names file and line
    char buffer[256];
    EXPECT_STREQ(rt_error_text(L, 1178, buffer, sizeof buffer, nullptr, nullptr),
                 "Could not find sample 5!");
    EXPECT_NE(applet->preload, nullptr); // shutdown frees what is left
}

// The raise leaves the loader without returning, yet the pass hands back 1140 as an ordinary
// result. Argument 3 is the number 1005, not a table, which triggers it.
TEST_F(PreloadTest, AnArgumentErrorInsideALoaderComesBackAsItsCode) {
    add(KV_PRELOAD_FILE, 1, "data.txt", 4);
    EXPECT_EQ(rt_preload_objects(L, options, applet), 1140);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "OpenFile 1 \"data.txt\" 1005");
    EXPECT_STREQ(g_current_command, "OpenFile");
    EXPECT_EQ(g_current_line, 4); // the declaration's line, as for a returned code
}

} // namespace
