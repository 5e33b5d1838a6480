// The applet container reader. Every count, offset and length of the file
// is checked against what the container holds before it is used, so a cut
// or forged applet ends with its error code instead of a crash or a hang.
#include "runtime/applet_reader.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_reader.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/dos/packed_files.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/player.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

hostLock* g_saved_current_dir = nullptr;
// A flag of its own, not a null test of the saved lock, so that a null previous directory also
// counts as saved and is not replaced by a later one.
bool g_current_dir_saved = false;
// One record for each packed applet opened. A record whose path is empty has no file behind it.
kvTempFile* g_applet_temp_files = nullptr;

namespace {

// The container's sections, read through the bounded reader: positions
// count from the container's first byte (the magic), and any read past the
// end of the data marks the end of data. A scan (of a packed applet while it
// is unpacked) walks the same sections without keeping anything: no records,
// no labels, no names read back, the code skipped.
struct SectionReader {
    kvReader* in;
    bool scan = false;
    // Both stay 0 until section 10 is read. The preload and backfill readers choose their layout
    // by them, so section 10 must come before those sections for the newer fields to be read.
    int major = 0;
    int minor = 0;

    int byte() { return os_reader_u8(in); }
    // The value is taken as signed: 0xFFFFFFFF becomes -1, which the linked files use as a mark,
    // and a count or length above 0x7FFFFFFF turns negative.
    int32_t be32() { return int32_t(os_reader_be32(in)); }
    int32_t be16() { return int16_t(os_reader_be16(in)); }
    bool eof() const { return os_reader_eof(in); }
};

// The lists rely on a new record having null pointers: it is linked before it is filled, and
// rt_free_applet_records follows its next even when reading stopped halfway.
template <typename T>
T* new_record() {
    return static_cast<T*>(os_alloc(sizeof(T), 1));
}

// Returns the address of the null link at the end, which is the head itself for an empty list.
// Appending thus needs no special case, and a second section of the same kind adds to the first
// one's records.
template <typename T>
T** list_tail(T** head) {
    while (*head)
        head = &(*head)->next;
    return head;
}

void set_display_flag(kvApplet* applet, uint32_t bit, int on) {
    if (on)
        applet->display.flags |= bit;
    else
        applet->display.flags &= ~bit;
    // Noted even when the flag is switched off, so that "off" can be told from "not stated". A
    // section 18 with byte 0 clears KV_DISPLAY_BORDERLESS in the display flags but sets it here.
    applet->flags_set |= bit;
}

int32_t read_preload(SectionReader& in, kvOptions* options, kvApplet* applet) {
    int32_t count = in.be32();
    // The smallest record takes 33 bytes: one type byte and eight 32-bit numbers. Checking the
    // count against the data left keeps a huge count from starting a long run of allocations.
    if (in.eof() || !os_reader_can_hold(in.in, count, 33)) return KV_ERR_UNEXPECTED_END_OF_FILE;
    kvPreloadObject** tail = list_tail(&applet->preload);
    kvPreloadObject scratch;
    for (int32_t i = 0; i < count; ++i) {
        kvPreloadObject* r = &scratch;
        if (in.scan) {
            scratch = kvPreloadObject{};
        } else {
            // The record joins the list before it is filled, so every error return below leaves it
            // owned by the applet, to be freed with the rest.
            if (!(r = new_record<kvPreloadObject>())) return KV_ERR_OUT_OF_MEMORY;
            *tail = r;
            tail = &r->next;
        }
        r->type = in.byte();
        r->id = in.be32();
        r->reserved = 1;
        r->name_offset = in.be32();
        r->name_length = in.be32();
        r->data_offset = in.be32();
        r->data_length = in.be32();
        r->transparency = in.be32();
        r->load_alpha = in.be32();
        r->source_line = in.be32();
        // Only brush records carry a global alpha; the others have none.
        r->global_alpha = -1;
        switch (r->type) {
        case KV_PRELOAD_BRUSH:
            r->width = in.be16();
            r->height = in.be16();
            r->x = in.be16();
            r->y = in.be16();
            r->global_alpha = in.be16();
            break;
        case KV_PRELOAD_ANIM:
            // Containers of major version 2 or less have no such byte. Reading it there would
            // shift all the records that follow.
            if (in.major > 2) r->from_disk = in.byte();
            break;
        case KV_PRELOAD_BUTTON:
            r->x1 = in.be16();
            r->y1 = in.be16();
            r->x2 = in.be16();
            r->y2 = in.be16();
            break;
        case KV_PRELOAD_SPRITE:
            r->width = in.be16();
            r->height = in.be16();
            r->frames = in.be16();
            r->frames_per_row = in.be16();
            r->x = in.be16();
            r->y = in.be16();
            break;
        default: break;
        }
        // One test covers all the reads above, since the reader remembers that it ran past the
        // end. It must come before the offsets and lengths are used.
        if (in.eof()) return KV_ERR_UNEXPECTED_END_OF_FILE;
        // A scan stops here because the names and data are reached by offset in the whole
        // container, and script_path still names the packed file at that time.
        if (in.scan) continue;
        snprintf(r->container_path, sizeof r->container_path, "%s", options->script_path);
        // The object's data is not loaded, just checked to lie inside the container. With length 0
        // the offset does not matter.
        if (r->data_length != 0 && !os_reader_within(in.in, r->data_offset, r->data_length))
            return KV_ERR_UNEXPECTED_END_OF_FILE;
        if (r->name_length != 0) {
            if (!os_reader_within(in.in, r->name_offset, r->name_length))
                return KV_ERR_UNEXPECTED_END_OF_FILE;
            // The length is widened before 1 is added for the terminator, so 0x7FFFFFFF does not
            // overflow.
            r->name = static_cast<char*>(os_alloc(static_cast<int64_t>(r->name_length) + 1, 1));
            if (!r->name) return KV_ERR_OUT_OF_MEMORY;
            // The name lies elsewhere in the container. The next pass of the loop reads on from
            // the end of this record, so this read must not move the section position.
            if (!os_reader_read_at(in.in, r->name_offset, r->name, r->name_length))
                return KV_ERR_UNEXPECTED_END_OF_FILE;
            r->name[r->name_length] = 0;
        }
    }
    return 0;
}

// Serves two sections: 27 stores a container name with each entry, while 8 has none and gets the
// current script path instead. The least sizes, 13 and 14, are three 32-bit numbers plus at least
// one byte for each text.
int32_t read_include_map(SectionReader& in, kvOptions* options, kvApplet* applet, bool named) {
    int32_t count = in.be32();
    if (in.eof() || !os_reader_can_hold(in.in, count, named ? 14 : 13))
        return KV_ERR_UNEXPECTED_END_OF_FILE;
    kvIncludeMapEntry** tail = list_tail(&applet->include_map);
    kvIncludeMapEntry scratch;
    for (int32_t i = 0; i < count; ++i) {
        kvIncludeMapEntry* e = &scratch;
        if (!in.scan) {
            if (!(e = new_record<kvIncludeMapEntry>())) return KV_ERR_OUT_OF_MEMORY;
            *tail = e;
            tail = &e->next;
        }
        e->first_line = in.be32();
        e->last_line = in.be32();
        e->base_line = in.be32();
        os_reader_text(in.in, e->source_name, sizeof e->source_name);
        if (named)
            os_reader_text(in.in, e->container_name, sizeof e->container_name);
        else
            snprintf(e->container_name, sizeof e->container_name, "%s", options->script_path);
        if (in.eof()) return KV_ERR_UNEXPECTED_END_OF_FILE;
    }
    return 0;
}

int32_t read_labels(kvState* L, SectionReader& in) {
    int32_t count = in.be32();
    if (in.eof() || !os_reader_can_hold(in.in, count, 5)) return KV_ERR_UNEXPECTED_END_OF_FILE;
    char name[1024];
    // A scan is run with a null L, so this branch has to return before the first VM call.
    if (in.scan) {
        for (int32_t i = 0; i < count && !in.eof(); ++i) {
            in.be32();
            os_reader_text(in.in, name, sizeof name);
        }
        return in.eof() ? KV_ERR_UNEXPECTED_END_OF_FILE : 0;
    }
    int top = vm_get_top(L);
    vm_push_string(L, "labels");
    // The table is built on the stack above its key and enters the registry after the last label
    // is read. A section cut short therefore leaves an earlier "labels" table as it was, while a
    // complete second section replaces it whole instead of adding to it.
    vm_new_table(L);
    for (int32_t i = 0; i < count; ++i) {
        int32_t value = in.be32();
        os_reader_text(in.in, name, sizeof name);
        if (in.eof()) {
            vm_set_top(L, top);
            return KV_ERR_UNEXPECTED_END_OF_FILE;
        }
        vm_push_string(L, name);
        vm_push_number(L, value);
        // The stack holds the key "labels", the table, the name and the value, so -3 is the table.
        // A repeated name keeps its last value.
        vm_raw_set(L, -3);
    }
    vm_raw_set(L, KV_REGISTRY_INDEX);
    vm_set_top(L, top);
    return 0;
}

int32_t read_linked_files(SectionReader& in, kvOptions* options, kvApplet* applet) {
    int32_t count = in.be32();
    in.be32(); // not used
    if (in.eof() || !os_reader_can_hold(in.in, count, 5)) return KV_ERR_UNEXPECTED_END_OF_FILE;
    kvLinkedFile** tail = list_tail(&applet->linked_files);
    kvLinkedFile scratch;
    for (int32_t i = 0; i < count; ++i) {
        kvLinkedFile* f = &scratch;
        if (!in.scan) {
            if (!(f = new_record<kvLinkedFile>())) return KV_ERR_OUT_OF_MEMORY;
            *tail = f;
            tail = &f->next;
        }
        os_reader_text(in.in, f->name, sizeof f->name);
        snprintf(f->container_path, sizeof f->container_path, "%s", options->script_path);
        int32_t size = in.be32();
        if (in.eof()) return KV_ERR_UNEXPECTED_END_OF_FILE;
        // A size of -1 marks a file stored elsewhere in the container: its real size and offset
        // follow. Any other size that is not negative means the data comes right here.
        if (size == -1) {
            f->size = in.be32();
            f->offset = in.be32();
            if (in.eof()) return KV_ERR_UNEXPECTED_END_OF_FILE;
            if (f->size < 0 || f->offset < 0) return KV_ERR_UNKNOWN_SECTION;
        } else if (size < 0) {
            return KV_ERR_UNKNOWN_SECTION;
        } else {
            f->size = size;
            // The data begins where the reader now stands, just after the size, and must be
            // skipped to reach the next record. A file of 100 bytes at position 240 gives offset
            // 240 and the next record at 340.
            f->offset = os_reader_position(in.in);
            if (!os_reader_within(in.in, f->offset, f->size)) return KV_ERR_UNEXPECTED_END_OF_FILE;
            os_reader_skip(in.in, f->size);
        }
        if (!os_reader_within(in.in, f->offset, f->size)) return KV_ERR_UNEXPECTED_END_OF_FILE;
    }
    return 0;
}

// An unknown type has no operands, so the next byte is taken as a section tag. Running out of data
// is not tested here; read_sections does that after the section.
int32_t read_backfill(SectionReader& in, kvApplet* applet) {
    kvBackfillBlock& b = applet->backfill;
    b.type = in.byte();
    switch (b.type) {
    case KV_BACKFILL_COLOR: b.start_color = in.be32(); break;
    case KV_BACKFILL_GRADIENT:
        b.start_color = in.be32();
        b.end_color = in.be32();
        break;
    case KV_BACKFILL_TEXTURE: b.brush_id = in.be32(); break;
    case KV_BACKFILL_PICTURE:
        b.brush_id = in.be32();
        b.pic_x = in.be32();
        b.pic_y = in.be32();
        b.start_color = in.be32();
        b.end_color = in.be32();
        // This byte exists from version 3.2 on: 3.1 lacks it, 3.2 and 4.0 have it.
        if (in.major > 3 || (in.major == 3 && in.minor > 1)) b.scale_picture = in.byte();
        b.brush_file[0] = 0;
        break;
    default: break;
    }
    return 0;
}

int32_t read_code(SectionReader& in, kvApplet* applet) {
    int32_t size = in.be32();
    if (in.eof() || size < 0) return KV_ERR_UNEXPECTED_END_OF_FILE;
    // Tested before the allocation, so a false size cannot ask for more memory than the file has
    // bytes.
    if (size > os_reader_remaining(in.in)) return KV_ERR_UNEXPECTED_END_OF_FILE;
    if (in.scan) return os_reader_skip(in.in, size) ? 0 : KV_ERR_UNEXPECTED_END_OF_FILE;
    // Empty code still gets one byte, so a null pointer means out of memory and nothing else.
    kvOwned<uint8_t> code = os_alloc_owned<uint8_t>(size > 0 ? size : 1, 0);
    if (!code) return KV_ERR_OUT_OF_MEMORY;
    if (!os_reader_bytes(in.in, code.get(), size)) return KV_ERR_UNEXPECTED_END_OF_FILE;
    // The old code goes once the new code is complete; a failed read leaves the applet's code and
    // size as they were.
    os_free(applet->code);
    applet->code = code.release();
    applet->code_size = size;
    return 0;
}

// Reads sections until section 1; 0 or an error code.
int32_t read_sections(kvState* L, SectionReader& in, kvOptions* options, kvApplet* applet) {
    for (;;) {
        // Sections carry no common length field, so each case must consume exactly its own bytes,
        // or the next tag is read from the middle of a section. Section 0 is the exception: it
        // states its length and is skipped.
        int tag = in.byte();
        if (in.eof()) return KV_ERR_UNEXPECTED_END_OF_FILE;
        if (tag > 27) return KV_ERR_UNKNOWN_SECTION;
        int32_t error = 0;
        kvDisplayBlock& d = applet->display;
        switch (tag) {
        case 0: {
            int32_t n = in.be32();
            if (n > 0) os_reader_skip(in.in, n);
            break;
        }
        case 1:
            // The code ends the walk, so whatever sections it depends on must stand before it, and
            // bytes after it are not looked at.
            if ((error = read_code(in, applet))) return error;
            return 0;
        case 2: error = read_preload(in, options, applet); break;
        case 3:
            d.width = in.be16();
            d.height = in.be16();
            break;
        case 4: {
            int32_t n = in.be16();
            int32_t kept = 0;
            // All n bytes are consumed even when the title buffer is full, which keeps the next
            // tag in step. The test on kept leaves room for the terminator; a negative n gives an
            // empty title.
            for (int32_t i = 0; i < n && !in.eof(); ++i) {
                int c = in.byte();
                if (kept + 1 < static_cast<int32_t>(sizeof d.title))
                    d.title[kept++] = static_cast<char>(c);
            }
            d.title[kept] = 0;
            break;
        }
        case 5: d.background = in.be32(); break;
        case 6:
            d.x = in.be32();
            d.y = in.be32();
            break;
        case 7: d.flags |= KV_DISPLAY_DESKTOP; break;
        case 8: error = read_include_map(in, options, applet, false); break;
        case 9: error = read_labels(L, in); break;
        case 10:
            in.major = in.byte();
            in.minor = in.byte();
            // Leaves the switch so that the end-of-data test below reports the cut file, instead
            // of a version made up of missing bytes.
            if (in.eof()) break;
            if (in.major > KV_APPLET_MAJOR ||
                (in.major == KV_APPLET_MAJOR && in.minor > KV_APPLET_MINOR)) {
                char version[32];
                snprintf(version, sizeof version, "%d.%d", in.major, in.minor);
                rt_set_error_text(version);
                return KV_ERR_APPLET_NEEDS_NEWER_VERSION;
            }
            break;
        case 11: os_reader_text(in.in, applet->text1, sizeof applet->text1); break;
        case 12: os_reader_text(in.in, applet->text2, sizeof applet->text2); break;
        case 13: os_reader_text(in.in, applet->text3, sizeof applet->text3); break;
        case 14: os_reader_text(in.in, applet->text4, sizeof applet->text4); break;
        case 15: os_reader_text(in.in, applet->text5, sizeof applet->text5); break;
        case 16: applet->display_mode = in.byte(); break;
        case 17: error = read_backfill(in, applet); break;
        case 18: set_display_flag(applet, KV_DISPLAY_BORDERLESS, in.byte()); break;
        case 19: set_display_flag(applet, KV_DISPLAY_FIXED, in.byte()); break;
        case 20: set_display_flag(applet, KV_DISPLAY_SIZEABLE, in.byte()); break;
        case 21: set_display_flag(applet, KV_DISPLAY_HIDE_TITLEBAR, in.byte()); break;
        case 22:
            d.screen_width = in.be16();
            d.screen_height = in.be16();
            break;
        case 23: d.depth = in.byte(); break;
        case 24: set_display_flag(applet, KV_DISPLAY_HIDE_POINTER, in.byte()); break;
        case 25: set_display_flag(applet, KV_DISPLAY_NO_MODESWITCH, in.byte()); break;
        case 26: error = read_linked_files(in, options, applet); break;
        case 27: error = read_include_map(in, options, applet, true); break;
        default: break;
        }
        // Tested before the end of data, so a section's own error code wins over the general one.
        if (error) return error;
        if (in.eof()) return KV_ERR_UNEXPECTED_END_OF_FILE;
    }
}

bool is_magic(const uint8_t* bytes, const uint8_t* magic) {
    return memcmp(bytes, magic, 4) == 0;
}

// Reads the four bytes at the applet offset; false when fewer than five
// bytes follow it.
bool read_magic(kvFileHandle* file, int64_t applet_offset, uint8_t magic[4]) {
    os_file_seek(file, 0, KV_SEEK_END);
    // The seek returns the position held before it, which is the end of the file and thus its
    // size. With 100 bytes, offset 95 leaves five and passes, while offset 96 leaves four and
    // fails.
    int64_t size = os_file_seek(file, applet_offset, KV_SEEK_START);
    if (size - applet_offset <= 4) return false;
    return os_file_read_buffered(file, magic, 4) == 4;
}

// Walks the sections of a packed applet while it is unpacked: not an applet
// gives 1211, a bad tag 1210 and an end before the code 1198 at once; after
// the code the rest is unpacked unread.
int32_t scan_unpacked(kvReader* unpacked, void* data) {
    auto* options = static_cast<kvOptions*>(data);
    uint8_t magic[4] = {0, 0, 0, 0};
    // The content must carry the plain applet magic, so a packed applet inside a packed one is
    // refused.
    if (!os_reader_bytes(unpacked, magic, 4) || !is_magic(magic, KV_APPLET_MAGIC)) {
        rt_set_error_text(os_path_file_part(options->applet_name));
        return KV_ERR_NOT_AN_APPLET;
    }
    // Takes the plain fields the sections set, such as the title and colours. A scan hangs no
    // records or code on it, so freeing this one block is enough.
    kvOwned<kvApplet> scratch = os_alloc_owned<kvApplet>();
    if (!scratch) return KV_ERR_OUT_OF_MEMORY;
    SectionReader in{unpacked, true};
    return read_sections(nullptr, in, options, scratch.get());
}

// The most a packed applet may unpack to: KV_MAX_UNPACKED bytes (a number,
// optionally with K, M or G for kibibytes, mebibytes, gibibytes), else
// 256 MiB.
constexpr int64_t kDefaultMaxUnpacked = int64_t(256) << 20;

int64_t max_unpacked_size() {
    const char* text = std::getenv("KV_MAX_UNPACKED");
    if (!text || !*text) return kDefaultMaxUnpacked;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    const char unit = char(std::toupper(static_cast<unsigned char>(*end)));
    const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
    if (shift) ++end;
    // "512M" gives 512 << 20 = 536870912, while "512MB" has a character left after the unit and
    // falls back to the default. "K" alone gets past the end == text test, as end has moved, but
    // fails on value 0. The last test comes before the shift so that the result cannot overflow.
    if (errno || end == text || *end || value <= 0 || value > (INT64_MAX >> shift))
        return kDefaultMaxUnpacked;
    return int64_t(value) << shift;
}

} // namespace

// script_path is rewritten in place, first to the full path and then, for a packed applet, to the
// temporary file; applet_name keeps the file the user named. On an error from the sections, the
// records read so far stay in the applet for rt_free_applet_records.
int32_t rt_open_applet(kvState* L, kvOptions* options, kvApplet* applet) {
    kvFileHandle* file = os_file_open(options->script_path, KV_FILE_MODE_READ);
    if (!file) {
        rt_set_error_text(options->script_path);
        return KV_ERR_FILE_DOES_NOT_EXIST;
    }
    char full[1024];
    // The full path must be found before the current directory changes below, since a relative
    // path would then point elsewhere.
    if (os_file_full_path(options->script_path, full, sizeof full))
        snprintf(options->script_path, sizeof options->script_path, "%s", full);
    snprintf(options->applet_name, sizeof options->applet_name, "%s", options->script_path);
    os_file_close(file);

    // Relative names inside the script resolve against the applet's directory.
    char dir[1024];
    size_t dir_length =
        static_cast<size_t>(os_path_dir_part(options->script_path) - options->script_path);
    if (dir_length >= sizeof dir) dir_length = sizeof dir - 1;
    memcpy(dir, options->script_path, dir_length);
    dir[dir_length] = 0;
    if (dir[0]) {
        kvLock lock = os_file_lock(dir, KV_LOCK_SHARED);
        if (!lock) {
            rt_set_error_text(dir);
            return KV_ERR_LOCK_NAMED_DIRECTORY;
        }
        kvLock previous = os_file_current_dir(lock);
        // The first change keeps the original directory's lock. Later ones release the directory
        // they replace, which an earlier call locked. The new lock is not released here, as it is
        // now the current directory.
        if (!g_current_dir_saved) {
            g_saved_current_dir = previous;
            g_current_dir_saved = true;
        } else {
            os_file_unlock(previous);
        }
    }

    rt_status(rt_message(KV_MSG_OPENING_SCRIPT), options->script_path, 1);
    if (!(file = os_file_open(options->script_path, KV_FILE_MODE_READ))) {
        rt_set_error_text(options->script_path);
        return KV_ERR_READ_FILE;
    }
    uint8_t magic[4] = {0, 0, 0, 0};
    bool have_magic = read_magic(file, options->applet_offset, magic);
    if (have_magic && is_magic(magic, KV_PACKED_APPLET_MAGIC)) {
        kvTempFile* temp = static_cast<kvTempFile*>(os_alloc(sizeof(kvTempFile), 1));
        if (!temp) {
            os_file_close(file);
            return KV_ERR_OUT_OF_MEMORY;
        }
        *list_tail(&g_applet_temp_files) = temp;
        os_file_close(file);
        if (!os_temp_name(temp->path)) {
            rt_set_error_text("T:");
            return KV_ERR_WRITE_FILE;
        }
        // The sections are parsed as they stream out, up to the code, so a
        // broken applet ends at once; the size limits stop a bomb.
        kvUnpackWatch watch;
        watch.scan = scan_unpacked;
        watch.scan_data = options;
        watch.max_size = max_unpacked_size();
        watch.keep_free_space = true;
        int32_t error = dos_unpack_file(KV_PACKED_APPLET_MAGIC, options->script_path, temp->path,
                                        options->applet_offset, nullptr, &watch);
        if (error) {
            // What was unpacked is of no use; the disk gets its space back now.
            os_file_delete(temp->path);
            temp->path[0] = 0;
            return error;
        }
        // Comes before the sections are read for good, because the records copy script_path as
        // their container_path and their offsets count within the unpacked data. The temporary
        // file holds just the applet, hence offset 0.
        snprintf(options->script_path, sizeof options->script_path, "%s", temp->path);
        options->applet_offset = 0;
        if (!(file = os_file_open(options->script_path, KV_FILE_MODE_READ))) {
            rt_set_error_text(options->applet_name);
            return KV_ERR_READ_FILE;
        }
        have_magic = read_magic(file, 0, magic);
    }
    options->is_applet = have_magic && is_magic(magic, KV_APPLET_MAGIC) ? 1 : 0;
    if (!options->is_applet) {
        rt_set_error_text(os_path_file_part(options->applet_name));
        os_file_close(file);
        return KV_ERR_NOT_AN_APPLET;
    }
    // read_magic moved the position, and the reader has to start at the magic for offsets to count
    // from it. With the applet at 5000, a data offset of 40 means byte 5040 of the file.
    os_file_seek(file, options->applet_offset, KV_SEEK_START);
    kvReader reader;
    os_reader_from_file(&reader, file);
    os_reader_skip(&reader, 4);
    SectionReader in{&reader};
    int32_t error = read_sections(L, in, options, applet);
    os_file_close(file);
    // Set before the error is returned, so the registry entry is the same whether or not the
    // sections could be read.
    vm_reg_set_string(L, "script", ":none:");
    if (error) return error;
    rt_status_done();
    return 0;
}

// Temporary files are not touched here; they hang on their own global list.
void rt_free_applet_records(kvApplet* applet) {
    if (!applet) return;
    os_free(applet->code);
    applet->code = nullptr;
    os_free(applet->script_text);
    applet->script_text = nullptr;
    while (kvPreloadObject* r = applet->preload) {
        // The head moves on before the record is freed, because next lies inside it. Preload
        // records also own their name, unlike the two kinds below, which hold their texts inside
        // the record.
        applet->preload = r->next;
        os_free(r->name);
        os_free(r);
    }
    while (kvLinkedFile* f = applet->linked_files) {
        applet->linked_files = f->next;
        os_free(f);
    }
    while (kvIncludeMapEntry* e = applet->include_map) {
        applet->include_map = e->next;
        os_free(e);
    }
}
