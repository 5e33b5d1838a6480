// The applet reader: a complete applet from the writer, packed and
// appended variants, and malformed containers with their exact codes.
#include "runtime_fixture.h"

#include "platform/amigaos4/os_file.h"
#include "runtime/applet_reader.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"
#include "tools/kvapplet/kvapplet.h"

#include <zlib.h>

namespace {

// Big-endian pieces of hand-made containers.
struct Raw {
    // Starts with the four magic bytes, so the first tag lands at file offset 4 and any offset
    // written into a record must count them.
    std::vector<uint8_t> b{'K', 'V', 'A', 0};
    Raw& u8(int v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Each helper ends in u8, which keeps the low eight bits; s32(1000) gives 00 00 03 e8 and
    // s32(-4) gives ff ff ff fc.
    Raw& s16(int v) { return u8(v >> 8).u8(v); }
    Raw& s32(int64_t v) { return u8(int(v >> 24)).u8(int(v >> 16)).u8(int(v >> 8)).u8(int(v)); }
    Raw& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return u8(0);
    }
    // Section 1 with a four-byte length before the bytes. The reader stops after it, so a
    // well-formed container calls this last.
    Raw& code(const std::string& c) {
        u8(1).s32(int64_t(c.size()));
        b.insert(b.end(), c.begin(), c.end());
        return *this;
    }
};

class AppletReaderTest : public RuntimeTest {
  protected:
    // Sets path and offset afresh on each call, because opening a packed applet changes both in
    // options. It does not free the records of an earlier call; a test that opens twice does that
    // itself.
    int open(const std::vector<uint8_t>& bytes, int64_t offset = 0) {
        write_file("x.kva", bytes);
        snprintf(options->script_path, sizeof options->script_path, "%s", path("x.kva").c_str());
        options->applet_offset = offset;
        return rt_open_applet(L, options, applet);
    }
    // Reads a linked file as the player would: its place in the container is folded into a chunk
    // name and opened through the file layer. The text is cut to the count really read, so missing
    // bytes show up as a mismatch.
    std::string linked_bytes(const kvLinkedFile* f) {
        char name[KV_CHUNK_NAME_SIZE];
        rt_make_chunk_name(f->name, name, sizeof name, f->offset, f->size, options->applet_offset,
                           f->container_path);
        kvFileHandle* h = os_file_open(name, 0);
        if (!h) return "<cannot open>";
        std::string text(size_t(f->size), 0);
        text.resize(size_t(os_file_read_buffered(h, text.data(), f->size)));
        os_file_close(h);
        return text;
    }
};

TEST_F(AppletReaderTest, MalformedContainersGiveTheirCodes) {
    std::string big_title(400, 't');
    // The code tells how a container fails. A bad start gives 1211, a too new version 1209, a tag
    // or size without meaning 1210, and data that ends early or points outside the file 1198. In
    // section 26 a size of -1 announces a range, as in the case with 10 and 99999, while -5 means
    // nothing and so gives 1210.
    struct Case {
        const char* what;
        // A preload record is a type byte, an id, the name's offset and length, the data's offset
        // and length, and three more values. The two cases with bad ranges use a name at 5000 and
        // data at -3, and the huge counts promise far more records than the few bytes that follow
        // can hold.
        std::vector<uint8_t> bytes;
        int code;
        const char* text; // expected message, or null
    } cases[] = {
        {"4 bytes", {'K', 'V', 'A', 0}, 1211, "x.kva is no Kovalanth applet!"},
        {"3 bytes", {'K', 'V', 'A'}, 1211, nullptr},
        {"other magic", bytes_of("ABCD\x01\0\0\0\0"), 1211, nullptr},
        {"version 4.1", Raw().u8(10).u8(4).u8(1).code("c").b, 1209,
         "This applet requires at least Kovalanth 4.1!"},
        {"version 5.0", Raw().u8(10).u8(5).u8(0).code("c").b, 1209,
         "This applet requires at least Kovalanth 5.0!"},
        {"tag 28", Raw().u8(10).u8(4).u8(0).u8(28).code("c").b, 1210, "Unknown section in applet!"},
        {"end before section 1", Raw().u8(10).u8(4).u8(0).u8(5).s32(0xff).b, 1198,
         "Unexpected end of file!"},
        {"payload cut short", Raw().u8(10).u8(4).u8(0).u8(6).s32(1).b, 1198, nullptr},
        {"code longer than the file", Raw().u8(1).s32(1000).text("short").b, 1198, nullptr},
        {"negative code length", Raw().u8(1).s32(-4).b, 1198, nullptr},
        {"negative inline size", Raw().u8(26).s32(1).s32(0).text("a.png").s32(-5).code("c").b, 1210,
         nullptr},
        {"inline size past the end", Raw().u8(26).s32(1).s32(0).text("a.png").s32(5000).code("c").b,
         1198, nullptr},
        {"linked range outside",
         Raw().u8(26).s32(1).s32(0).text("a").s32(-1).s32(10).s32(99999).code("c").b, 1198,
         nullptr},
        {"huge preload count", Raw().u8(2).s32(0x7fffffff).u8(1).b, 1198, nullptr},
        {"huge label count", Raw().u8(9).s32(0x40000000).s32(1).text("a").code("c").b, 1198,
         nullptr},
        {"huge include count", Raw().u8(27).s32(0x7fffffff).b, 1198, nullptr},
        {"huge linked-file count", Raw().u8(26).s32(0x7fffffff).s32(0).text("a").b, 1198, nullptr},
        {"text cut by the end of the file", Raw().u8(12).u8('v').u8('1').b, 1198, nullptr},
        {"title cut by the end of the file", Raw().u8(4).s16(300).u8('t').b, 1198, nullptr},
        {"preload name outside",
         Raw()
             .u8(2)
             .s32(1)
             .u8(0)
             .s32(1)
             .s32(5000)
             .s32(4)
             .s32(0)
             .s32(0)
             .s32(-1)
             .s32(0)
             .s32(1)
             .code("c")
             .b,
         1198, nullptr},
        {"preload data outside",
         Raw()
             .u8(2)
             .s32(1)
             .u8(4)
             .s32(1)
             .s32(0)
             .s32(0)
             .s32(-3)
             .s32(10)
             .s32(-1)
             .s32(0)
             .s32(1)
             .code("c")
             .b,
         1198, nullptr},
        {"text without its end", Raw().u8(11).text(big_title).b, 1198, nullptr},
    };
    for (const Case& c : cases) {
        // Clears records and error text between cases, so that a message can only come from the
        // failure just provoked.
        rt_free_applet_records(applet);
        rt_set_error_text("");
        int code = open(c.bytes);
        EXPECT_EQ(code, c.code) << c.what;
        // The message is built straight after the open because its argument sits in globals that
        // the next failure overwrites. For 1211 it shows the bare file name, without the
        // directory.
        if (c.text) {
            char buffer[256];
            EXPECT_STREQ(rt_error_text(L, code, buffer, sizeof buffer, nullptr, nullptr), c.text)
                << c.what;
        }
    }
    // An empty file fails like one with the wrong magic.
    EXPECT_EQ(open({}, 0), 1211);
    // A preload name whose stored bytes lack the zero is still ended.
    rt_free_applet_records(applet);
    // Magic, tag 0 and a four-byte length take offsets 0 to 8, so "abc" lies at 9 to 11, which is
    // what the record's 9 and 3 say. The next byte is tag 2, not a zero, so the reader has to end
    // the name itself.
    Raw unended;
    unended.u8(0).s32(3).u8('a').u8('b').u8('c');
    unended.u8(2).s32(1).u8(4).s32(1).s32(9).s32(3).s32(0).s32(0).s32(-1).s32(0).s32(1);
    ASSERT_EQ(open(unended.code("c").b), 0);
    ASSERT_NE(applet->preload, nullptr);
    EXPECT_STREQ(applet->preload->name, "abc");
    // Set by hand, since open() would create the file first. Here the error argument is the whole
    // path.
    snprintf(options->script_path, sizeof options->script_path, "%s", path("absent.kva").c_str());
    EXPECT_EQ(rt_open_applet(L, options, applet), 1213);
    EXPECT_EQ(std::string(g_error_text_arg), path("absent.kva"));
}

// A description with a distinct value in nearly every field, so that swapped fields show. The
// writer takes the linked bytes from title.bin in dir, which callers must write before building.
kvAppletDescription full_description(const std::string& dir) {
    kvAppletDescription d;
    d.source_name = "game.kvs";
    d.texts[0] = "Game";
    d.texts[1] = "1.2";
    d.texts[4] = "A game";
    d.width = 320;
    d.height = 200;
    // Longer than the display record's title can hold, to test the cut.
    d.title = std::string(400, 'T');
    d.background = 0x102030;
    d.x = 10;
    d.y = -100000;
    d.display_mode = 2;
    d.borderless = 1;
    d.sizeable = 0;
    d.hide_pointer = 1;
    d.screen_width = 800;
    d.screen_height = 600;
    d.depth = 24;
    d.backfill_type = 4;
    d.backfill_values[0] = 3;
    d.backfill_values[1] = 5;
    d.backfill_values[2] = 6;
    d.backfill_values[3] = 0xff;
    d.backfill_values[4] = 0xee;
    d.backfill_scale = 1;
    d.labels = {{"start", 4}, {"ende", 9}};
    // The second entry leaves its container empty; it reads back as "game.kvs", the source name.
    d.includes = {{1, 4, 0, "game.kvs", ""}, {5, 7, 0, "inc.kvs", ""}};
    d.linked_files = {{"gfx/Title.png", dir + "/title.bin"}};
    kvAppletPreload brush;
    brush.type = 1;
    brush.id = 7;
    brush.name = "pics/a.png";
    brush.link = dir + "/title.bin";
    brush.source_line = 12;
    brush.width = 16;
    brush.global_alpha = 200;
    kvAppletPreload anim;
    anim.type = 2;
    anim.id = 3;
    anim.name = "run.anim";
    anim.from_disk = 1;
    kvAppletPreload button;
    button.type = 5;
    button.id = 1;
    button.x1 = 1;
    button.y1 = 2;
    button.x2 = 30;
    button.y2 = 40;
    kvAppletPreload sprite;
    sprite.type = 7;
    sprite.id = 2;
    sprite.name = "s.png";
    sprite.frames = 4;
    sprite.frames_per_row = 2;
    d.preloads = {brush, anim, button, sprite};
    return d;
}

TEST_F(AppletReaderTest, EverySectionOfAWrittenApplet) {
    write_file("title.bin", bytes_of("PNGDATA-0123456789"));
    kvAppletDescription d = full_description(dir_);
    std::vector<uint8_t> container;
    std::string error;
    ASSERT_EQ(kvapplet_build(d, bytes_of("\x1bKVBchunk"), false, &container, &error), 0) << error;
    container.push_back(99); // after section 1: never read
    ASSERT_EQ(open(container), 0);
    EXPECT_EQ(options->is_applet, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(applet->code), size_t(applet->code_size)),
              "\x1bKVBchunk");
    EXPECT_STREQ(applet->text1, "Game");
    EXPECT_STREQ(applet->text2, "1.2");
    EXPECT_STREQ(applet->text5, "A game");
    EXPECT_EQ(applet->display.width, 320);
    EXPECT_EQ(applet->display.height, 200);
    // 400 characters were written; 255 and the closing zero remain.
    EXPECT_EQ(strlen(applet->display.title), 255u);
    EXPECT_EQ(applet->display.background, 0x102030);
    EXPECT_EQ(applet->display.x, 10);
    EXPECT_EQ(applet->display_mode, 2);
    EXPECT_EQ(applet->display.flags &
                  (KV_DISPLAY_BORDERLESS | KV_DISPLAY_SIZEABLE | KV_DISPLAY_HIDE_POINTER),
              KV_DISPLAY_BORDERLESS | KV_DISPLAY_HIDE_POINTER);
    // Sizeable was given as 0, so it is missing from the flags above but present here: this mask
    // tells an option switched off from one never mentioned.
    EXPECT_EQ(applet->flags_set,
              KV_DISPLAY_BORDERLESS | KV_DISPLAY_SIZEABLE | KV_DISPLAY_HIDE_POINTER);
    EXPECT_EQ(applet->display.screen_width, 800);
    EXPECT_EQ(applet->display.depth, 24);
    EXPECT_EQ(applet->backfill.type, 4);
    EXPECT_EQ(applet->backfill.brush_id, 3);
    EXPECT_EQ(applet->backfill.end_color, 0xee);
    EXPECT_EQ(applet->backfill.scale_picture, 1);

    ASSERT_NE(applet->include_map, nullptr);
    ASSERT_NE(applet->include_map->next, nullptr);
    EXPECT_STREQ(applet->include_map->next->source_name, "inc.kvs");
    EXPECT_STREQ(applet->include_map->next->container_name, "game.kvs");

    ASSERT_NE(applet->linked_files, nullptr);
    EXPECT_STREQ(applet->linked_files->name, "gfx/Title.png");
    EXPECT_EQ(linked_bytes(applet->linked_files), "PNGDATA-0123456789");

    // The list must keep the order of the description. The bound on n keeps a longer list from
    // writing past the array.
    int types[4] = {-1, -1, -1, -1}, n = 0;
    for (kvPreloadObject* r = applet->preload; r && n < 4; r = r->next)
        types[n++] = r->type;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::vector<int>(types, types + 4), (std::vector<int>{1, 2, 5, 7}));
    kvPreloadObject* brush = applet->preload;
    EXPECT_STREQ(brush->name, "pics/a.png");
    EXPECT_EQ(brush->source_line, 12);
    EXPECT_EQ(brush->global_alpha, 200);
    EXPECT_EQ(brush->width, 16);
    // "PNGDATA-" is 8 bytes and the digits are 10.
    EXPECT_EQ(brush->data_length, 18);
    EXPECT_STREQ(brush->container_path, options->script_path);
    EXPECT_EQ(brush->next->from_disk, 1);
    EXPECT_EQ(brush->next->next->x2, 30);
    EXPECT_EQ(brush->next->next->next->frames_per_row, 2);
    // The sprite's description sets no alpha, and -1 marks that, unlike the brush's 200.
    EXPECT_EQ(brush->next->next->next->global_alpha, -1);

    // Labels do not land in the applet record but in a registry table keyed by name. Each raw get
    // replaces the key on top of the stack with its value, which is why the table is at -2 once
    // "ende" is pushed.
    vm_push_string(L, "labels");
    vm_raw_get(L, KV_REGISTRY_INDEX);
    ASSERT_EQ(vm_type(L, -1), KV_TTABLE);
    vm_push_string(L, "ende");
    vm_raw_get(L, -2);
    EXPECT_EQ(vm_to_number(L, -1), 9);
    vm_set_top(L, 0);
    EXPECT_STREQ(vm_reg_get_string(L, "script"), ":none:");
}

TEST_F(AppletReaderTest, VersionDecidesTheLayoutOfLaterSections) {
    // An anim record before the version section has no from-disk byte; one
    // after a version 3 section has it.
    auto anim = [](Raw& r, int from_disk_byte) {
        // One anim record with id 5 and no name or data; a negative argument leaves the last byte
        // out altogether.
        r.u8(2).s32(1).u8(2).s32(5).s32(0).s32(0).s32(0).s32(0).s32(-1).s32(0).s32(1);
        if (from_disk_byte >= 0) r.u8(from_disk_byte);
    };
    Raw before;
    // Were the from-disk byte expected here, the reader would swallow tag 10 as its value and lose
    // its place in the sections after it.
    anim(before, -1);
    before.u8(10).u8(4).u8(0).code("c");
    ASSERT_EQ(open(before.b), 0);
    EXPECT_EQ(applet->preload->from_disk, 0);
    rt_free_applet_records(applet);
    Raw after;
    after.u8(10).u8(3).u8(0);
    anim(after, 1);
    after.code("c");
    ASSERT_EQ(open(after.b), 0);
    EXPECT_EQ(applet->preload->from_disk, 1);
    rt_free_applet_records(applet);
    // A section 8 include map names the applet's own file as container.
    Raw plain_map;
    // One entry with three numbers and a single name, so there is no container name to read.
    plain_map.u8(8).s32(1).s32(1).s32(9).s32(0).text("a.kvs").code("c");
    ASSERT_EQ(open(plain_map.b), 0);
    EXPECT_STREQ(applet->include_map->container_name, options->script_path);
}

TEST_F(AppletReaderTest, PackedAndAppendedAppletsReadLikeThePlainOne) {
    write_file("title.bin", bytes_of("PNGDATA-0123456789"));
    kvAppletDescription d = full_description(dir_);
    std::vector<uint8_t> plain;
    ASSERT_EQ(kvapplet_build(d, bytes_of("CODE"), false, &plain, nullptr), 0);
    // Level 0 stores the bytes uncompressed inside the zlib stream, so it must be unpacked like
    // the others.
    for (int level : {0, 6, 9}) {
        rt_free_applet_records(applet);
        uLongf size = compressBound(plain.size());
        // The zlib stream starts after eight header bytes, the magic and zeros. The size begins as
        // the upper bound and compress2 lowers it to the real length, hence the resize afterwards.
        std::vector<uint8_t> packed(8 + size, 0);
        packed[0] = 'K';
        packed[1] = 'V';
        packed[2] = 'Z';
        ASSERT_EQ(compress2(packed.data() + 8, &size, plain.data(), plain.size(), level), Z_OK);
        packed.resize(8 + size);
        // Appended to a program file at offset 1000.
        std::vector<uint8_t> host(1000, 0x90);
        host.insert(host.end(), packed.begin(), packed.end());
        ASSERT_EQ(open(host, 1000), 0) << level;
        // The applet was unpacked into a temporary file of its own, so the offset falls from 1000
        // to 0 and the path moves to that file. Linked data must then be read from there.
        EXPECT_EQ(options->applet_offset, 0);
        EXPECT_NE(std::string(options->script_path), path("x.kva"));
        ASSERT_NE(g_applet_temp_files, nullptr);
        // Files from earlier levels can still be on the list; the newest is at its end.
        kvTempFile* last = g_applet_temp_files;
        while (last->next)
            last = last->next;
        EXPECT_EQ(std::string(options->script_path), last->path);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(applet->code), size_t(applet->code_size)),
                  "CODE");
        EXPECT_EQ(linked_bytes(applet->linked_files), "PNGDATA-0123456789") << level;
    }
    // A plain applet appended at an offset: linked offsets count from its start.
    rt_free_applet_records(applet);
    std::vector<uint8_t> host(1000, 0x90);
    host.insert(host.end(), plain.begin(), plain.end());
    ASSERT_EQ(open(host, 1000), 0);
    // Nothing is unpacked here, so the offset stays and linked_bytes passes it on when it builds
    // the chunk name.
    EXPECT_EQ(options->applet_offset, 1000);
    EXPECT_EQ(linked_bytes(applet->linked_files), "PNGDATA-0123456789");
    // A broken packed stream.
    std::vector<uint8_t> broken = {'K', 'V', 'Z', 0, 0, 0, 0, 0, 0x78, 0x9c, 1, 2, 3};
    // The magic is accepted, so the failure comes from unpacking and gives 1309 instead of 1211.
    EXPECT_EQ(open(broken), 1309);
}

} // namespace
