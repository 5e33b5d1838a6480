// The dos library's registration and constants, and its file system
// commands: paths and volumes, attributes, directories, renaming, running
// programs, CRC-32, patterns, temporary names, virtual files and directory
// listings, with the library's shutdown.
#include "runtime/dos/dos_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/commands.h"
#include "runtime/dos/packed_files.h"
#include "runtime/error_raise.h"
#include "runtime/lists.h"

// Implements the commands a script uses on the file system and hands them to the VM through a
// command table and a constant table at the end. A command checks its arguments, does its work
// through the platform's file calls, and returns through one int either the number of results it
// pushed or an error code, often after setting the error text that goes with it. Opened
// directories, temporary files and the changed current directory outlive a call; they are kept in
// the globals here until dos_free_all releases them. The last part holds helpers shared with the
// other dos units.
kvLock g_initial_dir_lock = nullptr;

namespace {

// One directory opened by OpenDirectory.
struct kvOpenDirectory {
    kvOpenDirectory* next;
    // An automatic identifier has number 0 and is told apart by handle, so a directory that the
    // script itself numbered 0 does not collide with it.
    int32_t number;
    // Null for a numbered directory, else the address of this record, which is unique as long as
    // the record lives.
    void* handle;
    // Set once the scan has reported its end, so that further requests do not call the scan again.
    int32_t done;
    // Owned by the record. The scan runs on this lock, so both must live equally long.
    kvLock lock;
    kvDirScan* scan;
};

// A temporary name given to the script. The record exists so that the file can be deleted at
// shutdown.
struct kvTempFile {
    kvTempFile* next;
    char* name;
};

kvOpenDirectory* g_open_directories = nullptr;
kvTempFile* g_temp_files = nullptr;
// A flag of its own is needed because a null g_initial_dir_lock is also a valid saved value,
// standing for the start directory.
bool g_initial_dir_saved = false;

// Indexed by a month counted from 0. Both the writer and the parser of date texts use it, and the
// parser compares exactly three letters.
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Read block of CRC32.
constexpr int64_t kCrcBlockSize = 65536;
// GetVolumeName's answer is at most this long.
constexpr int32_t kVolumeNameSize = 256;

// ---- Small helpers ----

const char* check_name(kvState* L, int index) {
    return arg_check_string(L, index, nullptr);
}

// Sets the error text first, so a caller that gets null can return KV_ERR_LOCK_OBJECT with the
// path already named. A lock that is returned belongs to the caller.
kvLock lock_or_error(const char* path) {
    rt_set_error_text(path);
    return os_file_lock(path, KV_LOCK_SHARED);
}

// Unlinks the record and then frees all it owns. Walking by the address of the link makes the
// first record no special case, and dos_free_all relies on the unlinking for its loop to end.
void close_directory(kvOpenDirectory* d) {
    for (kvOpenDirectory** at = &g_open_directories; *at; at = &(*at)->next) {
        if (*at == d) {
            *at = d->next;
            break;
        }
    }
    // The scan goes before the lock it was opened on.
    os_file_dir_close(d->scan);
    os_file_unlock(d->lock);
    os_free(d);
}

// Both halves of the identifier must agree: {5, null} finds the directory numbered 5, while {0,
// address} finds an automatic one.
kvOpenDirectory* find_directory(const kvObjectId& id) {
    for (kvOpenDirectory* d = g_open_directories; d; d = d->next)
        if (d->number == id.number && d->handle == id.handle) return d;
    return nullptr;
}

// ---- Dates ----

bool leap_year(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month counts from 0 and must lie in 0 to 11, as it indexes the table directly. February is
// month 1: it gets 29 days in 2000, which 400 divides, but 28 in 1900.
int32_t days_in_month(int32_t month, int32_t year) {
    static const int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && leap_year(year) ? 29 : days[month];
}

// Accepts plain digits only, so signs and blanks are refused where a library conversion would let
// them pass. On failure *value keeps its old content. The callers ask for at most four digits, so
// the number cannot overflow.
bool read_digits(const char* text, int count, int32_t* value) {
    int32_t number = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (text[i] - '0');
    }
    *value = number;
    return true;
}

// Parses "dd-Mon-yyyy hh:mm:ss" and checks every field by hand, so that a
// day the month does not have is refused instead of rolling over.
bool parse_date_text(const char* text, kvDateStamp* date) {
    // The form has a fixed length, as in "05-Jan-2009 13:04:59" with its 20 characters. This check
    // must come first, since the code below reads fixed positions up to 19.
    if (std::strlen(text) != 20) return false;
    if (text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' || text[17] != ':')
        return false;
    kvDateFields fields;
    int32_t month = -1;
    for (int32_t m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            char c = text[3 + i];
            // Both letters are lowered by hand, for A to Z alone, so "JAN" and "jan" match "Jan"
            // whatever the locale.
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
            char n = kMonthNames[m][i];
            if (n >= 'A' && n <= 'Z') n = char(n + 32);
            same = same && c == n;
        }
        if (same) month = m;
    }
    if (month < 0) return false;
    if (!read_digits(text, 2, &fields.day) || !read_digits(text + 7, 4, &fields.year) ||
        !read_digits(text + 12, 2, &fields.hours) || !read_digits(text + 15, 2, &fields.minutes) ||
        !read_digits(text + 18, 2, &fields.seconds))
        return false;
    fields.month = month;
    if (fields.hours > 23 || fields.minutes > 59 || fields.seconds > 59) return false;
    // Runs after the month and year are known, since the limit depends on both: "29-Feb-2009" is
    // refused and "29-Feb-2008" passes.
    if (fields.day < 1 || fields.day > days_in_month(month, fields.year)) return false;
    return os_date_join(&fields, date) != 0;
}

// ---- Names of a listing ----

// Case-blind order; a name that is the start of another comes first, and
// names that differ only in case keep the order the scan gave them.
bool name_before(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from arriving as negative numbers.
        const int32_t x = os_char_upper(static_cast<unsigned char>(a[i]));
        const int32_t y = os_char_upper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    // Reached when the shorter name matches the start of the longer. For "Read" and "READ" it is
    // false both ways, so the two count as equal, which std::stable_sort needs to leave them in
    // scan order.
    return a.size() < b.size();
}

// Writes the names from index 0 and an empty text after the last one: {"a", "b"} gives t[0] = "a",
// t[1] = "b", t[2] = "". An empty list still gets the end mark at 0. The table is not cleared, so
// older entries beyond the mark remain. t must be an absolute stack index, because the pushes
// would shift a relative one.
void fill_name_table(kvState* L, int t, const std::vector<std::string>& names) {
    int index = 0;
    for (const std::string& name : names) {
        vm_push_number(L, index++);
        vm_push_lstring(L, name.data(), name.size());
        vm_set_table(L, t);
    }
    vm_push_number(L, index);
    vm_push_string(L, "");
    vm_set_table(L, t);
}

// ---- Commands ----

int dos_exists(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* name = check_name(L, 1);
    if (!*name) return KV_ERR_WRONG_USAGE;
    kvLock lock = os_file_lock(name, KV_LOCK_SHARED);
    // A lock that fails for whatever reason counts as "does not exist"; no error is raised.
    vm_push_number(L, lock ? 1 : 0);
    os_file_unlock(lock);
    return 1;
}

int dos_file_size(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* name = check_name(L, 1);
    if (!*name) return KV_ERR_WRONG_USAGE;
    // Stays -1 when the object cannot be locked or examined, so the script gets a value to test
    // instead of an error.
    double size = -1;
    if (kvLock lock = os_file_lock(name, KV_LOCK_SHARED)) {
        kvFileInfo info;
        if (os_file_examine(lock, &info) == 0) size = double(info.size);
        os_file_unlock(lock);
    }
    vm_push_number(L, size);
    return 1;
}

int dos_path_part(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    size_t length = 0;
    const char* path = arg_check_string(L, 1, &length);
    // Up to and including the last separator, or the colon of a volume.
    size_t end = 0;
    // The last hit wins: "Work:docs/a.txt" gives end = 10 and so "Work:docs/", while a bare
    // "a.txt" leaves end at 0 and gives an empty text.
    for (size_t i = 0; i < length; ++i)
        if (dos_is_separator(path[i]) || path[i] == ':') end = i + 1;
    vm_push_lstring(L, path, end);
    return 1;
}

int dos_file_part(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    vm_push_string(L, dos_file_part_of(check_name(L, 1)));
    return 1;
}

int dos_full_path(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* dir = check_name(L, 1);
    const char* name = check_name(L, 2);
    char joined[DOS_PATH_SIZE];
    // Guards the strcpy below: with its closing zero, dir may fill the 1024 bytes exactly, so 1023
    // characters are the longest accepted.
    if (std::strlen(dir) + 1 > sizeof joined) return KV_ERR_OUT_OF_MEMORY;
    std::strcpy(joined, dir);
    // The text of the two joined, as the script writes paths: it is never
    // resolved to a host path.
    if (!os_path_add(joined, name, DOS_PATH_SIZE)) return KV_ERR_OUT_OF_MEMORY;
    vm_push_string(L, joined);
    return 1;
}

int dos_get_volume_name(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* path = check_name(L, 1);
    if (!*path) return KV_ERR_WRONG_USAGE;
    char name[DOS_PATH_SIZE] = "";
    if (int code = os_file_lock_name(path, name, kVolumeNameSize)) return code;
    vm_push_string(L, name);
    return 1;
}

int dos_get_volume_info(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* path = check_name(L, 1);
    const int32_t kind = arg_check_int(L, 2);
    if (!*path) return KV_ERR_WRONG_USAGE;
    int64_t free_bytes = 0, used_bytes = 0;
    if (int code = os_file_volume_info(path, &free_bytes, &used_bytes)) return code;
    // 0 is #USEDSPACE; any other kind is answered with the free space. Doubles hold byte counts
    // exactly up to 2 to the power of 53.
    vm_push_number(L, double(kind == 0 ? used_bytes : free_bytes));
    return 1;
}

int dos_is_directory(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* path = check_name(L, 1);
    kvLock lock = lock_or_error(path);
    if (!lock) return KV_ERR_LOCK_OBJECT;
    kvFileInfo info;
    const int code = os_file_examine(lock, &info);
    os_file_unlock(lock);
    if (code) return KV_ERR_WRONG_USAGE;
    vm_push_number(L, info.is_dir ? 1 : 0);
    return 1;
}

int dos_make_directory(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* path = check_name(L, 1);
    if (!*path) return KV_ERR_WRONG_USAGE;
    return dos_make_path(path);
}

int dos_change_directory(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvLock lock = lock_or_error(check_name(L, 1));
    if (!lock) return KV_ERR_LOCK_OBJECT;
    // The lock is not released here: it is now the current directory's, and a later change or the
    // shutdown frees it.
    dos_set_current_dir(lock);
    return 0;
}

int dos_rename(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* old_name = check_name(L, 1);
    const char* new_name = check_name(L, 2);
    if (!*old_name || !*new_name) return KV_ERR_WRONG_USAGE;
    // The object keeps its directory and takes the file part of new.
    std::string target;
    // Equal pointers mean that nothing stands before the file part, so the target needs no
    // directory. Otherwise the old directory is joined on: "Work:docs/a.txt" with "other/b.txt"
    // becomes "Work:docs/b.txt", and the directory part of the new name is dropped.
    if (os_path_file_part(old_name) == old_name) {
        target = os_path_file_part(new_name);
    } else if (!dos_join(dos_dir_part(old_name), os_path_file_part(new_name), &target)) {
        return KV_ERR_RENAME_FILE;
    }
    return os_file_rename(old_name, target.c_str()) ? 0 : KV_ERR_RENAME_FILE;
}

// Splits a command line into the program and its arguments and runs it. A
// program name in double quotes keeps its quotes, so a name with blanks
// reaches the shell as one word.
int run_command(kvState* L, int32_t asynchronous) {
    rt_check_arg_count(L, 1, 1);
    const char* line = check_name(L, 1);
    if (!*line) return KV_ERR_WRONG_USAGE;
    const char* rest;
    std::string program;
    if (line[0] == '"') {
        const char* close = std::strchr(line + 1, '"');
        if (!close) return KV_ERR_WRONG_USAGE;
        // The length counts both quotes: for "My Prog" -x the program is the first nine
        // characters, and rest starts at the blank before -x.
        program.assign(line, size_t(close - line + 1));
        rest = close + 1;
    } else {
        rest = line;
        while (*rest && *rest != ' ' && *rest != '\t')
            ++rest;
        program.assign(line, size_t(rest - line));
    }
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    // With no arguments a null is passed, not an empty text. The flag is the one difference
    // between Run (1) and Execute (0).
    os_file_run(program.c_str(), *rest ? rest : nullptr, asynchronous);
    return 0;
}

int dos_run(kvState* L) {
    return run_command(L, 1);
}
int dos_execute(kvState* L) {
    return run_command(L, 0);
}

int dos_crc32(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* name = check_name(L, 1);
    if (!*name) return KV_ERR_WRONG_USAGE;
    static uint32_t table[256];
    static bool table_ready = false;
    // The table is built by the first call and kept. Each entry is the effect of one byte on the
    // checksum, worked out bit by bit from the lowest: 128 is shifted down to 1 in seven steps,
    // and the eighth makes it 0xEDB88320.
    if (!table_ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = value & 1 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            table[i] = value;
        }
        table_ready = true;
    }
    auto* block = static_cast<uint8_t*>(os_alloc(kCrcBlockSize, 0));
    if (!block) return KV_ERR_OUT_OF_MEMORY;
    rt_set_error_text(name);
    kvFileHandle* file = os_file_open(name, KV_FILE_MODE_READ);
    if (!file) {
        os_free(block);
        return KV_ERR_READ_FILE;
    }
    // The register starts with all bits set and is inverted at the end, so an empty file gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    int code = 0;
    for (;;) {
        const int64_t got = os_file_read(file, block, kCrcBlockSize);
        if (got < 0) {
            // Leaves the loop instead of returning, so that the file and the block are released
            // below on this path too.
            code = KV_ERR_READ_INCOMPLETE;
            break;
        }
        if (got == 0) break;
        for (int64_t i = 0; i < got; ++i)
            crc = table[(crc ^ block[i]) & 0xFF] ^ (crc >> 8);
    }
    os_file_close(file);
    os_free(block);
    if (code) return code;
    vm_push_number(L, double(crc ^ 0xFFFFFFFFu));
    return 1;
}

int dos_match_pattern(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* text = check_name(L, 1);
    const char* pattern = check_name(L, 2);
    char* buffer = os_file_pattern_alloc();
    if (!buffer) return KV_ERR_OUT_OF_MEMORY;
    os_file_pattern_parse(pattern, buffer);
    // The match must be taken before the buffer with the parsed pattern is freed.
    vm_push_number(L, os_file_pattern_match(buffer, text) ? 1 : 0);
    os_file_pattern_free(buffer);
    return 1;
}

int dos_get_file_attributes(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* path = check_name(L, 1);
    kvLock lock = lock_or_error(path);
    if (!lock) return KV_ERR_LOCK_OBJECT;
    kvFileInfo info;
    int code = os_file_examine(lock, &info);
    std::string full;
    if (!code && !dos_lock_path(lock, &full)) code = KV_ERR_OUT_OF_MEMORY;
    // Released on success and failure alike, before the result table is built, so no lock is held
    // during the VM calls.
    os_file_unlock(lock);
    if (code) return code;
    vm_new_table(L);
    dos_set_field_string(L, "path", full.c_str());
    dos_push_file_info(L, &info);
    return 1;
}

int dos_set_file_attributes(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* path = check_name(L, 1);
    arg_check_table(L, 2);
    // The lock shows that the object exists and can be examined before anything is changed. It is
    // given back at once, since the changes below go by path.
    kvLock lock = lock_or_error(path);
    if (!lock) return KV_ERR_LOCK_OBJECT;
    kvFileInfo info;
    const int code = os_file_examine(lock, &info);
    os_file_unlock(lock);
    if (code) return code;

    vm_push_string(L, "flags");
    vm_get_table(L, 2);
    // A field that is nil leaves its attribute as it is. The changes are made one after another,
    // so an error in a later field does not undo an earlier one: a malformed time is reported
    // after the flags have been set.
    if (vm_type(L, -1) != KV_TNIL) {
        const int32_t flags = arg_check_field_int(L, -1, "flags");
        if (!os_file_set_protection(path, flags)) return KV_ERR_SET_PROTECTION;
    }
    // Drops the fetched value, so that the stack holds just the two arguments before the next
    // field is read.
    vm_set_top(L, 2);

    kvDateStamp date = {0, 0, 0};
    bool have_date = false;
    vm_push_string(L, "time");
    vm_get_table(L, 2);
    if (vm_type(L, -1) != KV_TNIL) {
        const char* text = arg_check_field_string(L, -1, nullptr, "time");
        if (!parse_date_text(text, &date)) return KV_ERR_DATE_FORMAT;
        have_date = true;
    }
    vm_set_top(L, 2);

    vm_push_string(L, "comment");
    vm_get_table(L, 2);
    if (vm_type(L, -1) != KV_TNIL) {
        const char* comment = arg_check_field_string(L, -1, nullptr, "comment");
        if (!os_file_set_comment(path, comment)) return KV_ERR_SET_COMMENT;
    }
    vm_set_top(L, 2);

    // The date goes last: changing the other attributes may touch it.
    if (have_date && !os_file_set_date(path, &date)) return KV_ERR_SET_DATE;
    return 0;
}

int dos_get_temp_file_name(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    char name[DOS_PATH_SIZE];
    if (!os_temp_name(name)) {
        rt_set_error_text("T:");
        return KV_ERR_WRITE_FILE;
    }
    auto* node = static_cast<kvTempFile*>(os_alloc(sizeof(kvTempFile), 1));
    const size_t length = std::strlen(name) + 1;
    char* copy = node ? static_cast<char*>(os_alloc(int64_t(length), 0)) : nullptr;
    // Covers both allocations, because copy is null as well when node could not be had. The file
    // is deleted here since no record would remain to remove it at shutdown.
    if (!copy) {
        os_free(node);
        os_file_delete(name);
        return KV_ERR_OUT_OF_MEMORY;
    }
    std::memcpy(copy, name, length);
    node->name = copy;
    kvTempFile** tail = &g_temp_files;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    vm_push_string(L, name);
    return 1;
}

int dos_define_virtual_file(kvState* L) {
    rt_check_arg_count(L, 4, 4);
    const char* container = check_name(L, 1);
    const int32_t offset = arg_check_int(L, 2);
    const int32_t length = arg_check_int(L, 3);
    const char* name = check_name(L, 4);
    // A range that starts before the file or has no bytes names nothing.
    if (length <= 0 || offset < 0 || !*container) return KV_ERR_WRONG_USAGE;
    char chunk_name[KV_CHUNK_NAME_SIZE];
    // A nonzero result means the name could not be built in the buffer. The script gets back a
    // text that carries container, offset and length, to be used as a file name.
    if (rt_make_chunk_name(name, chunk_name, sizeof chunk_name, offset, length, 0, container))
        return KV_ERR_OUT_OF_MEMORY;
    vm_push_string(L, chunk_name);
    return 1;
}

int dos_read_directory(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const char* path = check_name(L, 1);
    arg_check_table(L, 2);
    arg_check_table(L, 3);
    kvLock lock = lock_or_error(path);
    if (!lock) return KV_ERR_LOCK_OBJECT;
    kvDirScan* scan = nullptr;
    if (int code = os_file_dir_open(lock, &scan)) {
        os_file_unlock(lock);
        return code;
    }
    // The names are copied here because the scan's own name is replaced by the next step, and
    // files and directories go to separate lists.
    std::vector<std::string> files, dirs;
    int code = 0;
    try {
        const char* name;
        int32_t is_dir;
        while (os_file_dir_next(lock, scan, &name, &is_dir, nullptr))
            (is_dir ? dirs : files).emplace_back(name);
    } catch (const std::bad_alloc&) {
        code = KV_ERR_OUT_OF_MEMORY;
    }
    os_file_dir_close(scan);
    os_file_unlock(lock);
    if (code) return code;
    std::stable_sort(files.begin(), files.end(), name_before);
    std::stable_sort(dirs.begin(), dirs.end(), name_before);
    fill_name_table(L, 2, files);
    fill_name_table(L, 3, dirs);
    // The names went into the script's own tables; the two results are the counts, files first,
    // without the end marks.
    vm_push_number(L, double(files.size()));
    vm_push_number(L, double(dirs.size()));
    return 2;
}

int dos_open_directory(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 1, &automatic);
    const char* path = check_name(L, 2);
    const int32_t id_number = automatic ? 0 : dos_saturate32(number);
    if (!automatic) {
        // A number in use is freed before the new path is locked. The old directory is therefore
        // closed even when opening the new one fails.
        if (kvOpenDirectory* old = find_directory({id_number, nullptr})) close_directory(old);
    }
    kvLock lock = lock_or_error(path);
    if (!lock) return KV_ERR_LOCK_OBJECT;
    kvDirScan* scan = nullptr;
    if (int code = os_file_dir_open(lock, &scan)) {
        os_file_unlock(lock);
        return code;
    }
    auto* d = static_cast<kvOpenDirectory*>(os_alloc(sizeof(kvOpenDirectory), 1));
    if (!d) {
        os_file_dir_close(scan);
        os_file_unlock(lock);
        return KV_ERR_OUT_OF_MEMORY;
    }
    d->number = id_number;
    // The record's address becomes the automatic identifier, which is why it can be set only after
    // the allocation.
    d->handle = automatic ? d : nullptr;
    d->lock = lock;
    d->scan = scan;
    // Appended at the end, so the list keeps opening order.
    kvOpenDirectory** tail = &g_open_directories;
    while (*tail)
        tail = &(*tail)->next;
    *tail = d;
    if (automatic) {
        vm_push_pointer(L, d);
        return 1;
    }
    return 0;
}

// An automatic identifier has no number worth showing, so it gets the general code; a numbered one
// is named in the error argument.
int directory_not_found(const kvObjectId& id) {
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_DIRECTORY_HANDLE_NOT_FOUND;
}

int dos_next_directory_entry(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvOpenDirectory* d = find_directory(id);
    if (!d) return directory_not_found(id);
    if (d->done) return 0;
    const char* name = nullptr;
    kvFileInfo info;
    if (!os_file_dir_next(d->lock, d->scan, &name, nullptr, &info)) {
        // The end is not an error: the command returns no result, now and on later calls, until
        // the directory is opened anew.
        d->done = 1;
        return 0;
    }
    vm_new_table(L);
    dos_set_field_string(L, "name", name);
    dos_push_file_info(L, &info);
    return 1;
}

int dos_close_directory(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvOpenDirectory* d = find_directory(id);
    if (!d) return directory_not_found(id);
    close_directory(d);
    return 0;
}

// The registered library keeps a pointer to this table and not a copy, so it must stay in place
// while the program runs. The null entry ends it.
const kvCommandEntry g_dos_commands[] = {
    {"OpenFile", dos_open_file},
    {"Eof", dos_eof},
    {"ReadChr", dos_read_chr},
    {"ReadLine", dos_read_line},
    {"ReadString", dos_read_string},
    {"Seek", dos_seek},
    {"WriteChr", dos_write_chr},
    {"WriteLine", dos_write_line},
    {"WriteString", dos_write_string},
    {"Exists", dos_exists},
    {"FileSize", dos_file_size},
    {"PathPart", dos_path_part},
    {"FilePart", dos_file_part},
    {"MakeDirectory", dos_make_directory},
    {"GetVolumeInfo", dos_get_volume_info},
    {"DeleteFile", dos_delete_file},
    {"Execute", dos_execute},
    {"Run", dos_run},
    {"ChangeDirectory", dos_change_directory},
    {"GetVolumeName", dos_get_volume_name},
    {"CloseFile", dos_close_file},
    {"ReadDirectory", dos_read_directory},
    {"FullPath", dos_full_path},
    {"CopyFile", dos_copy_file},
    {"Rename", dos_rename},
    {"IsDirectory", dos_is_directory},
    {"CRC32", dos_crc32},
    {"WriteShort", dos_write_short},
    {"WriteInt", dos_write_int},
    {"WriteFloat", dos_write_float},
    {"ReadShort", dos_read_short},
    {"ReadInt", dos_read_int},
    {"ReadFloat", dos_read_float},
    {"FilePos", dos_file_pos},
    {"MatchPattern", dos_match_pattern},
    {"FlushFile", dos_flush_file},
    {"SetIOMode", dos_set_io_mode},
    {"GetFileAttributes", dos_get_file_attributes},
    {"SetFileAttributes", dos_set_file_attributes},
    {"GetTempFileName", dos_get_temp_file_name},
    {"FileLength", dos_file_length},
    {"CompressFile", dos_compress_file},
    {"DecompressFile", dos_decompress_file},
    {"OpenDirectory", dos_open_directory},
    {"CloseDirectory", dos_close_directory},
    {"NextDirectoryEntry", dos_next_directory_entry},
    {"WriteFunction", dos_write_function},
    {"ReadFunction", dos_read_function},
    {"DefineVirtualFile", dos_define_virtual_file},
    {"ReadTable", dos_read_table},
    {"WriteTable", dos_write_table},
    {nullptr, nullptr},
};

// Several values must agree with code elsewhere: the COPYFILE and DELETEFILE ones with the action
// numbers sent to the callbacks, USEDSPACE with dos_get_volume_info, and the DOSTYPE ones with
// dos_push_file_info.
const kvConstantEntry kDosConstants[] = {
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, -1},
    {"MODE_READWRITE", nullptr, KV_DOS_MODE_READWRITE},
    {"MODE_WRITE", nullptr, KV_DOS_MODE_WRITE},
    {"MODE_READ", nullptr, KV_DOS_MODE_READ},
    {"COPYFILE_STATUS", nullptr, 0},
    {"COPYFILE_OVERWRITE", nullptr, 1},
    {"COPYFILE_UNPROTECT", nullptr, 2},
    {"DELETEFILE_STATUS", nullptr, 0},
    {"DELETEFILE_UNPROTECT", nullptr, 1},
    {"IO_BUFFERED", nullptr, 0},
    {"IO_UNBUFFERED", nullptr, 1},
    {"FILEATTR_NORMAL", nullptr, 65536},
    {"DOSTYPE_FILE", nullptr, 0},
    {"DOSTYPE_DIRECTORY", nullptr, 1},
    {"FILEATTR_READ_USR", nullptr, 1},
    {"FILEATTR_WRITE_USR", nullptr, 2},
    {"FILEATTR_DELETE_USR", nullptr, 4},
    {"FILEATTR_EXECUTE_USR", nullptr, 8},
    {"FILEATTR_READ_GRP", nullptr, 512},
    {"FILEATTR_WRITE_GRP", nullptr, 1024},
    {"FILEATTR_EXECUTE_GRP", nullptr, 2048},
    {"FILEATTR_READ_OTH", nullptr, 4096},
    {"FILEATTR_WRITE_OTH", nullptr, 8192},
    {"FILEATTR_EXECUTE_OTH", nullptr, 16384},
    {"FILEATTR_PURE", nullptr, 16},
    {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64},
    {"FILEATTR_HIDDEN", nullptr, 128},
    {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READONLY", nullptr, 32768},
    {nullptr, nullptr, 0},
};

} // namespace

// ---- Shared helpers ----

void dos_set_field_string(kvState* L, const char* field, const char* value) {
    vm_push_string(L, field);
    vm_push_string(L, value);
    // Key and value lie above the table, which puts it at -3. Both are popped, so the table is on
    // top again for the next field.
    vm_set_table(L, -3);
}

void dos_set_field_number(kvState* L, const char* field, double value) {
    vm_push_string(L, field);
    vm_push_number(L, value);
    vm_set_table(L, -3);
}

void dos_date_text(const kvDateStamp* date, char* out, size_t size) {
    kvDateFields fields;
    os_date_split(date, &fields);
    // A month out of range is shown as "Jan" so that the name table is never read outside its
    // bounds.
    const int32_t month = fields.month >= 0 && fields.month < 12 ? fields.month : 0;
    std::snprintf(out, size, "%.2d-%s-%d %.2d:%.2d:%.2d", int(fields.day), kMonthNames[month],
                  int(fields.year), int(fields.hours), int(fields.minutes), int(fields.seconds));
}

void dos_push_file_info(kvState* L, const kvFileInfo* info) {
    dos_set_field_number(L, "type", info->is_dir ? 1 : 0);
    // A directory gets no size field at all, so the script finds nil there and not 0.
    if (!info->is_dir) dos_set_field_number(L, "size", double(info->size));
    dos_set_field_number(L, "flags", info->flags);
    char time[64];
    dos_date_text(&info->date, time, sizeof time);
    dos_set_field_string(L, "time", time);
    dos_set_field_string(L, "comment", info->comment);
}

bool dos_lock_path(kvLock lock, std::string* out) {
    // Four times the usual path size, 4096 bytes, since a resolved path can be longer than the one
    // the script wrote. When it fails, *out is left untouched.
    char buffer[DOS_PATH_SIZE * 4];
    if (!os_file_name_from_lock(lock, buffer, sizeof buffer)) return false;
    *out = buffer;
    return true;
}

std::string dos_dir_part(const char* path) {
    return std::string(path, size_t(os_path_dir_part(path) - path));
}

bool dos_join(const std::string& dir, const char* name, std::string* out) {
    // The two extra bytes are for a separator and the closing zero: "Work:docs" and "b.txt" need 9
    // + 5 + 2 = 16, exactly what "Work:docs/b.txt" takes.
    std::vector<char> buffer(dir.size() + std::strlen(name) + 2);
    std::memcpy(buffer.data(), dir.c_str(), dir.size() + 1);
    if (!os_path_add(buffer.data(), name, int32_t(buffer.size()))) return false;
    *out = buffer.data();
    return true;
}

int dos_make_path(const char* path) {
    rt_set_error_text(path);
    std::string copy;
    try {
        copy = path;
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    // Runs one past the last character so that the end of the text closes a part just as a
    // separator does: "a/b" is handled as "a" and then "a/b". Parents come first because a
    // directory can be made only in an existing one. An empty path makes nothing and succeeds.
    for (size_t i = 0; i <= copy.size(); ++i) {
        if (i < copy.size() && !dos_is_separator(copy[i])) continue;
        // A leading separator names the root, which exists.
        if (i == 0) continue;
        const std::string prefix = copy.substr(0, i);
        if (kvLock lock = os_file_lock(prefix.c_str(), KV_LOCK_SHARED)) {
            kvFileInfo info;
            const int code = os_file_examine(lock, &info);
            os_file_unlock(lock);
            // An existing part must be a directory; a file of that name stops the command.
            // Directories made before the failure stay.
            if (code || !info.is_dir) {
                rt_set_error_text(path);
                return KV_ERR_MAKE_DIRECTORY;
            }
        } else if (os_file_mkdir(prefix.c_str()) != 0) {
            // The error names the whole path the caller gave, not the part that failed.
            rt_set_error_text(path);
            return KV_ERR_MAKE_DIRECTORY;
        }
    }
    return 0;
}

void dos_set_current_dir(kvLock lock) {
    // The swap comes first, so the lock released below is no longer the current directory. With
    // changes to A and then B, the first saves the start directory and the second releases A.
    kvLock previous = os_file_current_dir(lock);
    if (!g_initial_dir_saved) {
        g_initial_dir_lock = previous;
        g_initial_dir_saved = true;
    } else {
        os_file_unlock(previous);
    }
}

void dos_restore_initial_dir() {
    // Without an earlier change there is nothing to undo, and this also makes a second call
    // harmless.
    if (!g_initial_dir_saved) return;
    kvLock last = os_file_current_dir(g_initial_dir_lock);
    os_file_unlock(last);
    // Cleared together with the flag, so a later change would save the then current directory
    // afresh.
    g_initial_dir_lock = nullptr;
    g_initial_dir_saved = false;
}

int dos_open(kvState* L) {
    vm_register_library(L, g_dos_commands);
    if (int code = rt_register_command_table(g_dos_commands, "dos")) return code;
    vm_register_constants(L, kDosConstants);
    return 0;
}

void dos_free_all(kvState*) {
    // Open files are closed first, as the script may still hold one of the temporary files that
    // are deleted next.
    dos_close_all_files();
    while (kvTempFile* node = g_temp_files) {
        // The head moves on before the node is freed, since its link cannot be read afterwards.
        g_temp_files = node->next;
        os_file_delete(node->name);
        os_free(node->name);
        os_free(node);
    }
    while (g_open_directories)
        close_directory(g_open_directories);
    dos_restore_initial_dir();
}

const kvLibrary g_dos_library = {.name = "dos", .open = dos_open, .free_all = dos_free_all};
