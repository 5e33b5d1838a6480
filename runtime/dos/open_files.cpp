// Files opened by OpenFile: big-endian readers and writers of characters,
// lines, strings, integers and doubles, positions, and the library-wide
// buffered or unbuffered transfer mode.
#include "runtime/dos/dos_internal.h"

#include <cmath>
#include <cstring>

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"

// Gives scripts numbered or automatically identified files and moves bytes between them and the
// platform file layer. Each command checks its arguments, finds the record in one linked list,
// checks that the open mode allows the access, transfers the data, then returns the number of
// values it pushed or an error code. The record keeps its own position and size, and end-of-file
// tests rely on these, so every transfer has to update them. Opening adds a record to the list and
// closing unlinks it before freeing it.
kvOpenFile* g_open_files = nullptr;
// 0 sends transfers through the buffered calls and 1 through the direct ones. The mode is shared
// by all open files, not stored per file.
int32_t g_io_mode = 0;

namespace {

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not in the list leaves it unchanged.
void unlink_file(kvOpenFile* f) {
    for (kvOpenFile** at = &g_open_files; *at; at = &(*at)->next) {
        if (*at == f) {
            *at = f->next;
            return;
        }
    }
}

void close_file(kvOpenFile* f) {
    // Unlinking comes first because it compares and reads the record, which is freed below.
    unlink_file(f);
    os_file_close(f->file);
    os_free(f);
}

// The common start of every handle command after its arguments were read.
int lookup(kvState* L, DosAccess access, kvOpenFile** out) {
    return dos_lookup_file(rt_check_object_id(L, 1), access, out);
}

// A fixed-size read: the end-of-file test first, then the transfer.
int read_exact(kvState* L, void* buffer, int64_t length, kvOpenFile** file_out = nullptr) {
    kvOpenFile* f;
    if (int code = lookup(L, DOS_FOR_READ, &f)) return code;
    if (file_out) *file_out = f;
    // A request longer than the rest of the file is refused whole: nothing is consumed and the
    // position stays where it was.
    if (length > dos_bytes_left(f)) return KV_ERR_READ_PAST_END;
    if (dos_read_bytes(f, buffer, length) != length) return KV_ERR_READ_INCOMPLETE;
    return 0;
}

int write_exact(kvOpenFile* f, const void* buffer, int64_t length) {
    return dos_write_bytes(f, buffer, length) == length ? 0 : KV_ERR_WRITE_INCOMPLETE;
}

// Writes value's low bytes big-endian; the id and the value are read first.
int write_number(kvState* L, int bytes) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const double value = arg_check_number(L, 2);
    kvOpenFile* f;
    // Arguments are already checked here, so a wrong argument is reported before an unknown file.
    if (int code = dos_lookup_file(id, DOS_FOR_WRITE, &f)) return code;
    uint8_t data[8];
    if (bytes == 8) {
        os_store_be_double(data, value);
    } else {
        // The value is truncated and clamped to 32 bits, then cut to its low bytes: 300 written as
        // one byte gives 44, 70000 as two bytes gives 4464, and 3000000000 as four bytes gives
        // 2147483647.
        os_store_be(data, uint32_t(dos_saturate32(value)), bytes);
    }
    if (bytes == 1 && g_io_mode == 0) {
        // One character goes through the file's buffer on its own.
        if (os_file_putc(f->file, data[0]) < 0) return KV_ERR_WRITE_INCOMPLETE;
        // This path bypasses dos_write_bytes, so position and size are updated by hand.
        f->position += 1;
        if (f->position > f->size) f->size = f->position;
        return 0;
    }
    return write_exact(f, data, bytes);
}

} // namespace

// Drops the fraction toward zero and clamps: -3.7 gives -3, 3e9 gives 2147483647. The range tests
// must precede the cast, because converting an out-of-range double to an integer is undefined. NaN
// would pass both tests, so it is caught first.
int32_t dos_saturate32(double value) {
    if (std::isnan(value)) return INT32_MIN;
    const double t = std::trunc(value);
    if (t <= double(INT32_MIN)) return INT32_MIN;
    if (t >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(t);
}

// Truncates like dos_saturate32 but reports values that do not fit instead of clamping them. On
// false, out is left untouched.
bool dos_to_int64(double value, int64_t* out) {
    if (std::isnan(value)) return false;
    const double t = std::trunc(value);
    // 2^63 itself does not fit; -2^63 does.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return false;
    *out = int64_t(t);
    return true;
}

// Both parts must match. Numbered files have a null handle, while automatic ones have number 0 and
// a handle, so a script's own file 0 is never confused with an automatic one.
kvOpenFile* dos_find_file(const kvObjectId& id) {
    for (kvOpenFile* f = g_open_files; f; f = f->next)
        if (f->number == id.number && f->handle == id.handle) return f;
    return nullptr;
}

int dos_file_not_found(const kvObjectId& id) {
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    // Only a numbered file has a number worth putting in the message.
    rt_set_error_int(id.number);
    return KV_ERR_FILE_HANDLE_NOT_FOUND;
}

// The mode compared here is the layer mode stored by dos_open_file: 1 refuses reading, 0 refuses
// writing, and DOS_ANY skips both tests. On an error, out is not set.
int dos_lookup_file(const kvObjectId& id, DosAccess access, kvOpenFile** out) {
    kvOpenFile* f = dos_find_file(id);
    if (!f) return dos_file_not_found(id);
    if (access == DOS_FOR_READ && f->mode == 1) return KV_ERR_WRITE_ONLY_FILE;
    if (access == DOS_FOR_WRITE && f->mode == 0) return KV_ERR_READ_ONLY_FILE;
    *out = f;
    return 0;
}

int64_t dos_read_bytes(kvOpenFile* f, void* buffer, int64_t length) {
    if (length <= 0) return 0;
    const int64_t got = g_io_mode == 1 ? os_file_read(f->file, buffer, length)
                                       : os_file_read_buffered(f->file, buffer, length);
    if (got <= 0) return 0;
    // A short read still advances by what arrived, so the position follows the bytes actually
    // consumed.
    f->position += got;
    return got;
}

int64_t dos_write_bytes(kvOpenFile* f, const void* buffer, int64_t length) {
    if (length <= 0) return 0;
    const int64_t done = g_io_mode == 1 ? os_file_write(f->file, buffer, length)
                                        : os_file_write_buffered(f->file, buffer, length);
    if (done <= 0) return 0;
    f->position += done;
    // Writing past the recorded end grows the file: at position 8 of 10, writing 4 bytes makes
    // both position and size 12. Overwriting inside the file leaves the size alone.
    if (f->position > f->size) f->size = f->position;
    return done;
}

// Does no range check of its own; dos_seek checks the position before calling.
void dos_seek_to(kvOpenFile* f, int64_t position) {
    os_file_seek(f->file, position, KV_SEEK_START);
    f->position = position;
}

void dos_close_all_files() {
    // Ends because close_file unlinks the head on each pass.
    while (g_open_files)
        close_file(g_open_files);
}

int dos_open_file(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 1, &automatic);
    const int32_t mode = arg_opt_int(L, 3, KV_DOS_MODE_READ);
    const char* name;
    int32_t layer_mode;
    switch (mode) {
    case KV_DOS_MODE_READ:
        // A file linked into the applet opens as its byte range of the container.
        name = rt_check_file_arg(L, 2);
        layer_mode = KV_FILE_MODE_READ;
        break;
    case KV_DOS_MODE_WRITE:
        name = arg_check_string(L, 2, nullptr);
        layer_mode = KV_FILE_MODE_NEW;
        break;
    case KV_DOS_MODE_READWRITE:
        name = arg_check_string(L, 2, nullptr);
        layer_mode = KV_FILE_MODE_READWRITE;
        break;
    default: return KV_ERR_WRONG_USAGE;
    }
    if (!*name) return KV_ERR_WRONG_USAGE;

    const int32_t id_number = automatic ? 0 : dos_saturate32(number);
    if (!automatic) {
        // Reusing a number closes its earlier file first, so that file is gone even if the open
        // below fails.
        if (kvOpenFile* old = dos_find_file({id_number, nullptr})) close_file(old);
    }

    rt_status(rt_message(DOS_MSG_OPENING_FILE), name, 1);
    rt_set_error_text(name);
    kvFileHandle* file = os_file_open(name, layer_mode);
    if (!file) {
        rt_status_failed();
        return KV_ERR_READ_FILE;
    }
    os_file_seek(file, 0, KV_SEEK_END);
    // The size is the return value of the second seek, which is the position before the move, here
    // the end. The same call leaves the file at its start.
    const int64_t size = os_file_seek(file, 0, KV_SEEK_START);

    // Neither position nor next is assigned below, so both have to come zeroed from the
    // allocation.
    auto* f = static_cast<kvOpenFile*>(os_alloc(sizeof(kvOpenFile), 1));
    if (!f) {
        os_file_close(file);
        rt_status_failed();
        return KV_ERR_OUT_OF_MEMORY;
    }
    f->number = id_number;
    // The record's own address serves as the identifier of an automatic file, and is the pointer
    // pushed to the script below.
    f->handle = automatic ? f : nullptr;
    f->mode = layer_mode;
    f->size = size;
    f->file = file;
    kvOpenFile** tail = &g_open_files;
    while (*tail)
        tail = &(*tail)->next;
    *tail = f;

    rt_status_done();
    if (automatic) {
        vm_push_pointer(L, f);
        return 1;
    }
    return 0;
}

int dos_close_file(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_ANY, &f)) return code;
    // The close writes out what the buffer still holds; when that fails the
    // data is lost, which the script must learn (the file is closed anyway).
    unlink_file(f);
    // The result is kept in a local because the record is freed before returning.
    const bool written = os_file_close(f->file) != 0;
    os_free(f);
    return written ? 0 : KV_ERR_WRITE_INCOMPLETE;
}

int dos_eof(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_ANY, &f)) return code;
    // Compares the tracked values without reading, so an empty file is at its end as soon as it is
    // opened.
    vm_push_number(L, f->position == f->size ? 1 : 0);
    return 1;
}

int dos_read_chr(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_FOR_READ, &f)) return code;
    if (dos_bytes_left(f) < 1) return KV_ERR_READ_PAST_END;
    int byte;
    if (g_io_mode == 0) {
        byte = os_file_getc(f->file);
        if (byte < 0) return KV_ERR_READ_INCOMPLETE;
        // os_file_getc does not touch the record, so the byte is counted here; the other branch
        // leaves that to dos_read_bytes.
        f->position += 1;
    } else {
        uint8_t data;
        if (dos_read_bytes(f, &data, 1) != 1) return KV_ERR_READ_INCOMPLETE;
        byte = data;
    }
    vm_push_number(L, byte);
    return 1;
}

int dos_read_line(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_FOR_READ, &f)) return code;
    if (f->position == f->size) return KV_ERR_READ_PAST_END;

    kvStringBuffer buffer;
    vm_buf_init(L, &buffer);
    // Two flags are needed because a line can consume bytes yet store none: a bare line end sets
    // got_any but not stored.
    bool stored = false;
    bool got_any = false;
    for (;;) {
        int byte;
        if (g_io_mode == 0) {
            byte = os_file_getc(f->file);
        } else {
            uint8_t data;
            byte = os_file_read(f->file, &data, 1) == 1 ? data : -1;
        }
        // The file is shorter than recorded: the line ends where the data does.
        if (byte < 0) break;
        got_any = true;
        f->position += 1;
        if (byte == '\n') break;
        // Carriage returns are dropped wherever they occur but still count in the position:
        // "ab\r\ncd" yields "ab" and leaves the position at 4.
        if (byte != '\r') {
            vm_buf_add_char(&buffer, char(byte));
            stored = true;
        }
        // Ends a last line that has no newline without attempting a read past the end.
        if (f->position >= f->size) break;
    }
    if (!got_any) {
        vm_buf_push_result(&buffer);
        vm_set_top(L, -2);
        return KV_ERR_READ_INCOMPLETE;
    }
    // An empty line reads as one zero byte, as scripts have always seen it.
    if (!stored) vm_buf_add_char(&buffer, 0);
    vm_buf_push_result(&buffer);
    return 1;
}

int dos_read_string(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    int64_t length = 0;
    if (!dos_to_int64(arg_check_number(L, 2), &length)) return KV_ERR_WRONG_USAGE;
    kvOpenFile* f;
    if (int code = dos_lookup_file(id, DOS_FOR_READ, &f)) return code;
    // A negative length has no meaning; it is refused before anything is read.
    if (length < 0) return KV_ERR_WRONG_USAGE;
    if (length > dos_bytes_left(f)) return KV_ERR_READ_PAST_END;
    // Length 0 still requests one byte, so a null result can only mean that memory ran out; the
    // read then moves nothing and an empty string is pushed.
    auto* block = static_cast<char*>(os_alloc(length > 0 ? length : 1, 0));
    if (!block) return KV_ERR_OUT_OF_MEMORY;
    if (dos_read_bytes(f, block, length) != length) {
        os_free(block);
        return KV_ERR_READ_INCOMPLETE;
    }
    vm_push_lstring(L, block, size_t(length));
    os_free(block);
    return 1;
}

int dos_read_short(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    uint8_t data[2];
    if (int code = read_exact(L, data, 2)) return code;
    vm_push_number(L, double(os_load_be16(data)));
    return 1;
}

int dos_read_int(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    uint8_t data[4];
    if (int code = read_exact(L, data, 4)) return code;
    // The signed cast restores negative values: bytes FF FF FF FE load as 4294967294 and become
    // -2.
    vm_push_number(L, double(int32_t(os_load_be32(data))));
    return 1;
}

int dos_read_float(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    uint8_t data[8];
    if (int code = read_exact(L, data, 8)) return code;
    vm_push_number(L, os_load_be_double(data));
    return 1;
}

int dos_write_chr(kvState* L) {
    return write_number(L, 1);
}
int dos_write_short(kvState* L) {
    return write_number(L, 2);
}
int dos_write_int(kvState* L) {
    return write_number(L, 4);
}
int dos_write_float(kvState* L) {
    return write_number(L, 8);
}

int dos_write_line(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const char* text = arg_check_string(L, 2, nullptr);
    kvOpenFile* f;
    if (int code = dos_lookup_file(id, DOS_FOR_WRITE, &f)) return code;
    // The text ends at its first zero byte; dos_write_string takes an explicit length instead.
    const int64_t length = int64_t(std::strlen(text));
    if (int code = write_exact(f, text, length)) return code;
    if (g_io_mode == 0) {
        if (os_file_putc(f->file, '\n') < 0) return KV_ERR_WRITE_INCOMPLETE;
        f->position += 1;
        if (f->position > f->size) f->size = f->position;
        return 0;
    }
    return write_exact(f, "\n", 1);
}

int dos_write_string(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const kvObjectId id = rt_check_object_id(L, 1);
    size_t text_length = 0;
    const char* text = arg_check_string(L, 2, &text_length);
    // A negative length turns into a huge unsigned one, -1 into 4294967295, and so fails the test
    // below.
    const uint32_t length = uint32_t(arg_check_int(L, 3));
    if (length > text_length) return KV_ERR_LENGTH_EXCEEDS_STRING;
    kvOpenFile* f;
    if (int code = dos_lookup_file(id, DOS_FOR_WRITE, &f)) return code;
    return write_exact(f, text, length);
}

int dos_seek(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    int64_t position = 0;
    // The outcome is held back until after the lookup, so an unknown file is reported ahead of a
    // bad position.
    const bool valid = dos_to_int64(arg_check_number(L, 2), &position);
    kvOpenFile* f;
    if (int code = dos_lookup_file(id, DOS_ANY, &f)) return code;
    if (!valid) return KV_ERR_SEEK_POSITION;
    // -1 stands for the end of the file. The fraction is already gone, so -1.5 also means the end
    // and -0.5 means the start.
    if (position == -1) position = f->size;
    // A position equal to the size is allowed, which is where appending begins.
    if (position < 0 || position > f->size) return KV_ERR_SEEK_POSITION;
    dos_seek_to(f, position);
    return 0;
}

int dos_file_pos(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_ANY, &f)) return code;
    vm_push_number(L, double(f->position));
    return 1;
}

int dos_file_length(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_ANY, &f)) return code;
    vm_push_number(L, double(f->size));
    return 1;
}

int dos_flush_file(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = lookup(L, DOS_ANY, &f)) return code;
    // The layer reports success as nonzero, the reverse of the codes returned here.
    return os_file_flush(f->file) ? 0 : KV_ERR_WRITE_INCOMPLETE;
}

int dos_set_io_mode(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const int32_t mode = arg_check_int(L, 1);
    // Other values are refused because the transfer code tests for 0 in some places and for 1 in
    // others.
    if (mode != 0 && mode != 1) return KV_ERR_WRONG_USAGE;
    g_io_mode = mode;
    return 0;
}
