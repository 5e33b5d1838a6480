// The applet container, plain ("KVA") and packed ("KVZ"): any bytes as an
// applet file through rt_open_applet, as the player opens one. An applet
// that opens has its chunk loaded (not run), its linked files read through
// their virtual chunk names and its include map asked for source lines, as
// start-up and error reports use them.
#include "tests/fuzz/fuzz_harness.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/applet_reader.h"
#include "runtime/dos/dos.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"
#include "runtime/player.h"
#include "tests/support/test_support.h"
#include "tools/kvapplet/kvapplet.h"

#include <cstdio>

namespace {

// Reads a linked file whole through the file layer; false when it cannot.
bool read_linked(const kvLinkedFile* f, int64_t applet_offset) {
    char name[KV_CHUNK_NAME_SIZE];
    // A non-zero return means that no name was made. Nothing is open yet, so there is nothing to
    // release.
    if (rt_make_chunk_name(f->name, name, sizeof name, f->offset, f->size, applet_offset,
                           f->container_path))
        return false;
    kvFileHandle* h = os_file_open(name, KV_FILE_MODE_READ);
    if (!h) return false;
    char buffer[4096];
    int64_t total = 0;
    // A read error ends the loop just as the end of the file does; the total then falls short and
    // the comparison below reports it.
    for (int64_t got; (got = os_file_read(h, buffer, sizeof buffer)) > 0;)
        total += got;
    os_file_close(h);
    // The length must match exactly. A file of 10000 bytes passes only if the reads add up to
    // 10000, neither less nor more.
    return total == f->size;
}

// What rt_shutdown does with what the reader left behind.
void release(kvState* L, kvOptions* options, kvApplet* applet) {
    // Opening an applet can change the current directory. The saved one is put back and the lock
    // it replaces is released; clearing the globals keeps the next input from restoring it again.
    if (g_current_dir_saved) {
        os_file_unlock(os_file_current_dir(g_saved_current_dir));
        g_saved_current_dir = nullptr;
        g_current_dir_saved = false;
    }
    while (kvTempFile* temp = g_applet_temp_files) {
        // The head moves on before the record is freed, so the list never points at freed memory.
        // An empty path means there is no file to delete.
        g_applet_temp_files = temp->next;
        if (temp->path[0]) os_file_delete(temp->path);
        os_free(temp);
    }
    // The records hang off the applet, so they must go before the applet itself.
    rt_free_applet_records(applet);
    os_free(applet);
    os_free(options);
    vm_close(L);
}

} // namespace

int32_t kv_fuzz_applet(const uint8_t* data, size_t size) {
    const std::string path = kv_fuzz_write("fuzz.kva", data, size);
    kvState* L = vm_open();
    auto* options = static_cast<kvOptions*>(os_alloc(sizeof(kvOptions), 1));
    auto* applet = static_cast<kvApplet*>(os_alloc(sizeof(kvApplet), 1));
    if (!L || !options || !applet) kv_fuzz_fail("applet", "no memory for the records");
    // Both records are registered before the applet is opened, so code that looks them up by name
    // during opening finds them.
    vm_reg_set_pointer(L, "applet", applet);
    vm_reg_set_pointer(L, "clargs", options);
    std::snprintf(options->script_path, sizeof options->script_path, "%s", path.c_str());
    // A non-zero code is an ordinary outcome for arbitrary bytes: it is returned to the caller,
    // not reported as a failure.
    const int32_t code = rt_open_applet(L, options, applet);
    if (code == 0) {
        kvChunkBlock block{reinterpret_cast<const char*>(applet->code),
                           size_t(applet->code_size), 0};
        // The result is not checked, because an applet can open and still carry a chunk that the
        // loader refuses.
        vm_load(L, dos_chunk_reader, &block, nullptr);
        for (const kvLinkedFile* f = applet->linked_files; f; f = f->next)
            if (!read_linked(f, options->applet_offset))
                kv_fuzz_fail("applet", "a linked file the reader accepted cannot be read whole");
        for (const kvIncludeMapEntry* e = applet->include_map; e; e = e->next) {
            std::snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "%s", e->container_name);
            // Both ends of the entry's range are asked for, where an error in mapping lines would
            // show first.
            for (int32_t line : {e->first_line, e->last_line}) {
                g_current_line = line;
                rt_source_line(L);
            }
        }
        // These globals outlive the call, so they are reset to keep one input's position out of
        // the next run.
        g_current_line = -1;
        g_error_chunk_name[0] = '?';
        g_error_chunk_name[1] = 0;
    }
    // Runs for refused applets too, since opening may have left files or records behind before it
    // failed.
    release(L, options, applet);
    return code;
}

// ---- Seeds ----------------------------------------------------------------------

namespace {

const char* kScript = R"(.function main
.source "game.kvs"
.line 1
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "hello"
  CALL r0 2 1
.line 2
  RETURN r0 1
.end
)";

kvAppletDescription every_section() {
    kvAppletDescription d;
    d.source_name = "game.kvs";
    d.texts[0] = "Game";
    d.texts[1] = "$VER: Game 1.0";
    d.texts[2] = "three";
    d.texts[3] = "four";
    d.texts[4] = "A game";
    d.width = 320;
    d.height = 200;
    d.title = "Title";
    d.background = 0x102030;
    d.x = 10;
    d.y = -1;
    d.desktop = true;
    d.display_mode = 2;
    d.borderless = 1;
    d.fixed = 0;
    d.sizeable = 1;
    d.hide_titlebar = 0;
    d.hide_pointer = 1;
    d.no_modeswitch = 1;
    d.screen_width = 640;
    d.screen_height = 480;
    d.depth = 24;
    d.backfill_type = KV_BACKFILL_PICTURE;
    d.backfill_values[0] = 1;
    d.backfill_values[1] = 2;
    d.backfill_values[2] = 3;
    d.backfill_scale = 1;
    d.labels = {{"start", 0}, {"end", 2}};
    d.includes = {{1, 1, 0, "game.kvs", ""}, {2, 2, 10, "lib.kvs", "other"}};
    // 13 is the length of the text without its terminating zero. The file is written first because
    // the description refers to it by path.
    const std::string linked = kv_fuzz_write("seed-linked.txt", "linked bytes\n", 13);
    d.linked_files = {{"data.txt", linked}};
    // The type is the position in the name list, 0 to 8, so reordering the names changes which
    // type each one gets.
    int32_t type = 0;
    for (const char* name : {"pic.png", "brush.png", "a.anim", "m.mod", "s.wav", "", "KEY",
                             "sprite.png", "file.bin"}) {
        kvAppletPreload p;
        p.type = type;
        p.id = type + 1;
        p.name = name;
        // Only "brush.png" and "file.bin" bring a linked file; the other preloads have a name
        // alone.
        if (type == 1 || type == 8) p.link = linked;
        p.width = p.height = 16;
        p.x1 = p.y1 = 1;
        p.x2 = p.y2 = 9;
        d.preloads.push_back(p);
        ++type;
    }
    return d;
}

} // namespace

// Assembles the script once and builds four applets around that chunk: a minimal and a full
// description, each plain and packed. A build error stops the harness, as a missing seed would
// silently narrow what is covered.
void kv_fuzz_applet_seeds(kvFuzzSeeds* out) {
    std::vector<uint8_t> chunk;
    std::string error;
    if (kvasm_chunk(kScript, &chunk, &error)) kv_fuzz_fail("applet", error.c_str());
    kvAppletDescription plain;
    plain.source_name = "game.kvs";
    for (bool packed : {false, true})
        for (const auto& [name, description] :
             {std::pair{"minimal", plain}, std::pair{"every-section", every_section()}}) {
            std::vector<uint8_t> bytes;
            if (kvapplet_build(description, chunk, packed, &bytes, &error))
                kv_fuzz_fail("applet", error.c_str());
            // The suffix tells the two containers apart, as in minimal.kva and minimal.kvz.
            out->emplace_back(std::string(name) + (packed ? ".kvz" : ".kva"),
                              std::string(bytes.begin(), bytes.end()));
        }
}
