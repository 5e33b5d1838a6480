// The file layer: handles with 64-bit positions over the host's files,
// virtual chunk files that confine a handle to the bytes of a linked file
// inside its container, and thin wrappers for paths, locks, scans,
// patterns, attributes, dates and commands.
#include "platform/amigaos4/os_file.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/path_translation.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_loc.h"
#include "runtime/error_raise.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns callers' paths into host paths and passes them to the host's file, lock, scan and date
// calls, changing the results into the small codes and records that callers get. Functions that
// open, lock or change an object by its path go through map_path first, while those given a lock
// use the path that lock holds. An open handle counts its own position from the start of its file
// or chunk, and each read, write and seek keeps that count in step with the host file. The count
// is also what confines a chunk, so the host file must not be moved behind a handle's back.
struct kvDirScan {
    hostDirScan* scan;
};

namespace {

constexpr const char* kChunkPrefix = ":::chunk";
constexpr size_t kChunkPrefixLength = 8;
constexpr int kFormatUsa = 2;

// A null path and a failed translation both give false and leave the output string alone, so
// callers chain this with && and reach the host only with a mapped path.
bool map_path(const char* path, std::string* out) {
    char mapped[4096];
    if (!path || os_path_translate(path, mapped, sizeof mapped) != 0) return false;
    *out = mapped;
    return true;
}

// Reads a decimal number as a 32-bit signed value, stopping at the first
// non-digit; false when there is no digit or the value does not fit.
bool read_int32(const char* text, int64_t* value) {
    const char* at = text;
    bool negative = false;
    if (*at == '-' || *at == '+') negative = *at++ == '-';
    if (*at < '0' || *at > '9') return false;
    int64_t number = 0;
    while (*at >= '0' && *at <= '9') {
        number = number * 10 + (*at++ - '0');
        // The limit is one above INT32_MAX so that the digits of -2147483648 pass; the range test
        // after the sign is applied then refuses +2147483648. Leaving inside the loop also keeps a
        // long run of digits from overflowing the 64-bit sum.
        if (number > int64_t(INT32_MAX) + 1) return false;
    }
    number = negative ? -number : number;
    if (number < INT32_MIN || number > INT32_MAX) return false;
    *value = number;
    return true;
}

// Moves the host file's position; the new position or -1. The MorphOS
// program without the system's 64-bit calls reaches only 32-bit positions.
int64_t raw_seek(hostFile* file, int64_t offset, int whence) {
#if KV_MORPHOS
    if (!g_mos_64bit_files) {
        // The old position is kept because the host may already have moved the file by the time
        // the result proves too large; the file is then put back, so that a refused seek changes
        // nothing.
        const int64_t before = host_file_tell(file);
        const int64_t result = host_file_seek(file, offset, whence);
        if (result > INT32_MAX || result < 0) {
            if (before >= 0) host_file_seek(file, before, 0);
            return -1;
        }
        return result;
    }
#endif
    return host_file_seek(file, offset, whence);
}

// The four low protection bits deny a right when set, while bits 16, 32 and 64 grant a property.
// The flags therefore start with all four rights, and set bits take them away: a protection of 5
// (4 + 1) leaves a file readable and executable but neither writable nor deletable.
int32_t flags_of_protection(uint32_t protection) {
    int32_t flags = KV_FILE_READABLE | KV_FILE_WRITABLE | KV_FILE_DELETABLE | KV_FILE_EXECUTABLE;
    if (protection & 8) flags &= ~KV_FILE_READABLE;
    if (protection & 4) flags &= ~KV_FILE_WRITABLE;
    if (protection & 1) flags &= ~KV_FILE_DELETABLE;
    if (protection & 2) flags &= ~KV_FILE_EXECUTABLE;
    if (protection & 32) flags |= KV_FILE_PURE;
    if (protection & 16) flags |= KV_FILE_ARCHIVED;
    if (protection & 64) flags |= KV_FILE_SCRIPT;
    return flags;
}

// The inverse of flags_of_protection: a missing right sets its denying bit, so flags of 0 give 15.
// KV_FILE_NORMAL overrides every other flag and gives 0, which denies nothing.
uint32_t protection_of_flags(int32_t flags) {
    if (flags & KV_FILE_NORMAL) return 0;
    uint32_t protection = 0;
    if (!(flags & KV_FILE_READABLE)) protection |= 8;
    if (!(flags & KV_FILE_WRITABLE)) protection |= 4;
    if (!(flags & KV_FILE_DELETABLE)) protection |= 1;
    if (!(flags & KV_FILE_EXECUTABLE)) protection |= 2;
    if (flags & KV_FILE_PURE) protection |= 32;
    if (flags & KV_FILE_ARCHIVED) protection |= 16;
    if (flags & KV_FILE_SCRIPT) protection |= 64;
    return protection;
}

void fill_info(const hostFileInfo& from, kvFileInfo* info) {
    info->is_dir = from.is_dir ? 1 : 0;
    info->size = from.size;
#if KV_MORPHOS
    // The MorphOS examine record has a 32-bit size unless 64-bit calls exist.
    if (!g_mos_64bit_files && info->size > INT32_MAX) info->size = INT32_MAX;
#endif
    info->flags = flags_of_protection(from.protection);
    // A comment longer than the field is cut to fit, and the field still ends with a zero byte.
    std::snprintf(info->comment, sizeof info->comment, "%s", from.comment);
    info->date = {from.days, from.minutes, from.ticks};
}

// Leaves the lock's path as the error text, for the message that goes with the code returned next.
// The lock must not be null.
void set_error_path(kvLock lock) {
    rt_set_error_text(host_lock_path(lock));
}

} // namespace

// ---- Paths and locks ----

char* os_path_dir_part(const char* path) {
    return const_cast<char*>(host_path_dir_part(path));
}
char* os_path_file_part(const char* path, bool backslashes) {
    return const_cast<char*>(host_path_file_part(path, backslashes));
}

// The size is tested before the cast, as a negative one would turn into a huge size_t.
int32_t os_path_add(char* dir, const char* name, int32_t size) {
    return size > 0 && host_path_add(dir, name, size_t(size)) ? 1 : 0;
}

// Any mode other than KV_LOCK_EXCLUSIVE asks for a shared lock. Null comes back when the path
// cannot be mapped; a lock that is obtained belongs to the caller, who gives it back through
// os_file_unlock.
kvLock os_file_lock(const char* path, int32_t mode) {
    std::string mapped;
    return map_path(path, &mapped) ? host_lock(mapped.c_str(), mode == KV_LOCK_EXCLUSIVE) : nullptr;
}
void os_file_unlock(kvLock lock) {
    if (lock) host_unlock(lock);
}
kvLock os_file_current_dir(kvLock lock) {
    return host_current_dir(lock);
}

// Copies the whole path or nothing: a path of 10 characters needs a length of at least 11, and
// with less the buffer keeps its old contents and the result is 0.
int32_t os_file_name_from_lock(kvLock lock, char* buffer, int32_t length) {
    if (!lock || length <= 0) return 0;
    const char* path = host_lock_path(lock);
    if (std::strlen(path) + 1 > size_t(length)) return 0;
    std::memcpy(buffer, path, std::strlen(path) + 1);
    return 1;
}

// Opens the file first and asks the open file for its path, so a path that cannot be opened gives
// 0.
int32_t os_file_full_path(const char* path, char* buffer, int32_t length) {
    std::string mapped;
    hostFile* file =
        map_path(path, &mapped) ? host_file_open(mapped.c_str(), HOST_FILE_OLD) : nullptr;
    if (!file) return 0;
    // The path is read from the open file, so the lock is taken before the close. A null lock
    // needs no test here, as the two calls that receive it below both accept one.
    kvLock lock = host_lock(host_file_path(file), false);
    host_file_close(file);
    const int32_t ok = os_file_name_from_lock(lock, buffer, length);
    os_file_unlock(lock);
    return ok;
}

int32_t os_file_lock_name(const char* path, char* buffer, int32_t length) {
    kvLock lock = os_file_lock(path, KV_LOCK_SHARED);
    if (!lock) return KV_ERR_LOCK_DIRECTORY;
    // An object inside a defined volume is named through the volume, as
    // scripts write it; any other by its host path.
    std::string name;
    if (!host_volume_path_of(host_lock_path(lock), &name)) name = host_lock_path(lock);
    // The name is copied only when it fits with its zero byte. The result of 0 reports that the
    // object could be locked, not that the buffer was filled.
    if (buffer && length > 0 && name.size() + 1 <= size_t(length))
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    os_file_unlock(lock);
    return 0;
}

// Without a lock the two outputs are left unwritten. When the lock works but the volume gives no
// figures, both become 0 and the call still succeeds.
int32_t os_file_volume_info(const char* path, int64_t* free_bytes, int64_t* used_bytes) {
    kvLock lock = os_file_lock(path, KV_LOCK_SHARED);
    if (!lock) return KV_ERR_LOCK_DIRECTORY;
    uint64_t blocks = 0, used = 0, bytes_per_block = 0;
    // Sizes are whole blocks times the block size: 100 blocks with 40 used at 512 bytes each give
    // 30720 bytes free and 20480 used.
    if (host_volume_info(host_lock_path(lock), &blocks, &used, &bytes_per_block)) {
        *free_bytes = int64_t((blocks - used) * bytes_per_block);
        *used_bytes = int64_t(used * bytes_per_block);
    } else {
        *free_bytes = *used_bytes = 0;
    }
    os_file_unlock(lock);
    return 0;
}

int32_t os_file_delete(const char* path) {
    std::string mapped;
    return map_path(path, &mapped) && host_delete(mapped.c_str()) ? 1 : 0;
}

int32_t os_file_rename(const char* old_path, const char* new_path) {
    std::string from, to;
    return map_path(old_path, &from) && map_path(new_path, &to) &&
                   host_rename(from.c_str(), to.c_str())
               ? 1
               : 0;
}

// Reports 0 for success and an error code otherwise, unlike the delete and rename calls above,
// where 1 means success.
int32_t os_file_mkdir(const char* path) {
    std::string mapped;
    return map_path(path, &mapped) && host_mkdir(mapped.c_str()) ? 0 : KV_ERR_MAKE_DIRECTORY;
}

int32_t os_file_set_date(const char* path, const kvDateStamp* date) {
    std::string mapped;
    return date && map_path(path, &mapped) &&
                   host_set_date(mapped.c_str(), date->days, date->minutes, date->ticks)
               ? 1
               : 0;
}

int32_t os_file_set_comment(const char* path, const char* comment) {
    std::string mapped;
    return map_path(path, &mapped) && host_set_comment(mapped.c_str(), comment) ? 1 : 0;
}

int32_t os_file_set_protection(const char* path, int32_t flags) {
    std::string mapped;
    return map_path(path, &mapped) &&
                   host_set_protection(mapped.c_str(), protection_of_flags(flags))
               ? 1
               : 0;
}

// On failure the lock's path becomes the error text and the info record is left untouched. A null
// lock has no path to report, so the earlier error text stays.
int32_t os_file_examine(kvLock lock, kvFileInfo* info) {
    hostFileInfo found;
    if (!lock || !host_examine(host_lock_path(lock), &found)) {
        if (lock) set_error_path(lock);
        return KV_ERR_EXAMINE;
    }
    fill_info(found, info);
    return 0;
}

int32_t os_file_same_lock(kvLock a, kvLock b) {
    return a && b && host_same_object(host_lock_path(a), host_lock_path(b)) ? 1 : 0;
}

// ---- Directory scans and patterns ----

int32_t os_file_dir_open(kvLock lock, kvDirScan** context) {
    *context = nullptr;
    // The caller's context is already null at this point, so each failure below leaves a value
    // that os_file_dir_next and os_file_dir_close accept.
    if (!lock) return KV_ERR_EXAMINE;
    hostFileInfo found;
    if (!host_examine(host_lock_path(lock), &found)) {
        set_error_path(lock);
        return KV_ERR_EXAMINE;
    }
#if KV_MORPHOS
    if (!found.is_dir) {
        set_error_path(lock);
        return KV_ERR_NOT_A_DIRECTORY; // "%s is not a directory!"
    }
#endif
    hostDirScan* scan = host_dir_open(host_lock_path(lock));
    auto* wrapper = scan ? static_cast<kvDirScan*>(os_alloc(sizeof(kvDirScan), 1)) : nullptr;
    // Covers both a scan the host refused and a wrapper that could not be allocated.
    if (!wrapper) {
        host_dir_close(scan);
        set_error_path(lock);
        return KV_ERR_EXAMINE;
    }
    wrapper->scan = scan;
    *context = wrapper;
    return 0;
}

// Gives the next entry and 1, or 0 when the host has no further entry or the context is null. The
// three outputs are optional and are written only with a result of 1. The lock is not used, as the
// scan keeps its own place.
int32_t os_file_dir_next(kvLock, kvDirScan* context, const char** name, int32_t* is_dir,
                         kvFileInfo* info) {
    if (!context) return 0;
    const char* entry = nullptr;
    hostFileInfo found;
    if (!host_dir_next(context->scan, &entry, &found)) return 0;
    if (name) *name = entry;
    if (is_dir) *is_dir = found.is_dir ? 1 : 0;
    if (info) fill_info(found, info);
    return 1;
}

// Ends the host's scan before freeing the wrapper that holds the pointer to it.
void os_file_dir_close(kvDirScan* context) {
    if (!context) return;
    host_dir_close(context->scan);
    os_free(context);
}

// The buffer has the size that os_file_pattern_parse tells the host it may fill, so buffers passed
// there must be at least this large.
char* os_file_pattern_alloc() {
    return static_cast<char*>(os_alloc(KV_PATTERN_BUFFER_SIZE, 0));
}
void os_file_pattern_free(char* buffer) {
    os_free(buffer);
}

// Only a host result of exactly 1 counts as success; every other value becomes 0.
int32_t os_file_pattern_parse(const char* pattern, char* buffer) {
    return host_pattern_parse(pattern, buffer, KV_PATTERN_BUFFER_SIZE) == 1 ? 1 : 0;
}

// Expects the buffer that os_file_pattern_parse filled, not the pattern's source text.
int32_t os_file_pattern_match(const char* buffer, const char* name) {
    return host_pattern_match(buffer, name) ? 1 : 0;
}

// ---- Handles ----

kvFileHandle* os_file_open(const char* name, int32_t mode) {
    if (!name) return nullptr;
    auto* handle = static_cast<kvFileHandle*>(os_alloc(sizeof(kvFileHandle), 1));
    if (!handle) return nullptr;
    if (std::strncmp(name, kChunkPrefix, kChunkPrefixLength) != 0) {
        const int32_t host_mode = mode == KV_FILE_MODE_NEW         ? HOST_FILE_NEW
                                  : mode == KV_FILE_MODE_READWRITE ? HOST_FILE_READWRITE
                                                                   : HOST_FILE_OLD;
        std::string mapped;
        handle->os_handle =
            map_path(name, &mapped) ? host_file_open(mapped.c_str(), host_mode) : nullptr;
        if (!handle->os_handle) {
            os_free(handle);
            return nullptr;
        }
        // A size of -1 means unknown. New and read-write files keep it, which makes os_file_seek
        // ask the host for the end of the file.
        handle->size = -1;
        // An existing file is measured by moving to its end and back, which leaves the host at 0,
        // in step with the handle's position.
        if (host_mode == HOST_FILE_OLD) {
            handle->size = raw_seek(handle->os_handle, 0, 2);
            raw_seek(handle->os_handle, 0, 0);
        }
        return handle;
    }
    // ":::chunk<start>:<length>*<name>/<container>": only reading is allowed.
    const char* numbers = name + kChunkPrefixLength;
    // For ":::chunk100:50*a.txt/Work:data/app" the numbers are 100 and 50, each ended by its first
    // non-digit, and the container is "Work:data/app". The first slash of the whole name divides
    // it, so the part before it can hold none, while the container's path may.
    const char* colon = std::strchr(numbers, ':');
    const char* slash = std::strchr(name, '/');
    int64_t start = 0, length = 0;
    if (mode == KV_FILE_MODE_NEW || mode == KV_FILE_MODE_READWRITE || !colon || !slash ||
        !read_int32(numbers, &start) || !read_int32(colon + 1, &length) || start < 0 ||
        length < 0) {
        os_free(handle);
        return nullptr;
    }
    std::string container_path;
    hostFile* container = map_path(slash + 1, &container_path)
                              ? host_file_open(container_path.c_str(), HOST_FILE_OLD)
                              : nullptr;
    // The range must lie inside the container.
    const int64_t container_size = container ? raw_seek(container, 0, 2) : -1;
    // Both numbers fit 32 bits and are not negative, so their 64-bit sum cannot overflow. A start
    // of 100 and a length of 50 need a container of at least 150 bytes.
    if (!container || container_size < 0 || start + length > container_size ||
        raw_seek(container, start, 0) != start) {
        if (container) host_file_close(container);
        os_free(handle);
        return nullptr;
    }
    handle->os_handle = container;
    // This mark switches on the range checks in seek and read. The position stays relative to the
    // chunk, so it is 0 while the host file stands at the start offset.
    handle->chunk = 1;
    handle->start = start;
    handle->size = length;
    return handle;
}

// The handle is freed even when the host reports a failed close, so it must not be used again
// whatever the result.
int32_t os_file_close(kvFileHandle* handle) {
    if (!handle) return 0;
    const bool ok = host_file_close(handle->os_handle);
    os_free(handle);
    return ok ? 1 : 0;
}

// Returns the position before the move. A caller finds a file's size by seeking to the end and
// then to the start: the second call returns the size.
int64_t os_file_seek(kvFileHandle* handle, int64_t offset, int32_t mode) {
    const int64_t before = handle->position;
    // Only a handle without a known size comes here. Its start is 0, so the host's position is
    // also the handle's.
    if (mode == KV_SEEK_END && handle->size == -1) {
        const int64_t now = raw_seek(handle->os_handle, offset, 2);
        if (now >= 0) handle->position = now;
        return before;
    }
    int64_t target;
    // Targets are offsets in the host file. In a chunk that starts at 100 and holds 50 bytes, an
    // offset of -10 from the end gives 140, stored as position 40; an offset of 80 from the start
    // gives 180, cut to 150 and stored as 50.
    switch (mode) {
    case KV_SEEK_START: target = handle->start + offset; break;
    case KV_SEEK_CURRENT: target = handle->start + handle->position + offset; break;
    case KV_SEEK_END: target = handle->start + handle->size + offset; break;
    default: return before;
    }
    if (handle->chunk) {
        // A chunk file never leaves its range, in either direction.
        if (target > handle->start + handle->size) target = handle->start + handle->size;
        if (target < handle->start) target = handle->start;
    }
    // A move the system refuses (a negative position) leaves the position
    // where the file really is.
    const int64_t now = raw_seek(handle->os_handle, target, 0);
    if (now >= 0) handle->position = now - handle->start;
    return before;
}

namespace {

// Cuts a read to what is left of a chunk: at position 40 of 50, a request for 20 bytes becomes 10.
// Other files pass unchanged, since the host ends them itself.
int64_t clamp_to_range(const kvFileHandle* handle, int64_t length) {
    if (length < 0) return 0;
    if (handle->chunk && handle->position + length > handle->size) {
        length = handle->size - handle->position;
        if (length < 0) length = 0;
    }
    return length;
}

} // namespace

int64_t os_file_read(kvFileHandle* handle, void* buffer, int64_t length) {
    // Tested before the clamp, which would turn a negative length into an ordinary read of 0
    // bytes.
    if (length < 0) return -1;
    const int64_t got = host_file_read(handle->os_handle, buffer, clamp_to_range(handle, length));
    // Only bytes that really arrived move the position; an error result is passed on without
    // touching it.
    if (got > 0) handle->position += got;
    return got;
}

int64_t os_file_read_buffered(kvFileHandle* handle, void* buffer, int64_t length) {
    const int64_t got = host_file_fread(handle->os_handle, buffer, clamp_to_range(handle, length));
    if (got > 0) handle->position += got;
    return got;
}

int32_t os_file_getc(kvFileHandle* handle) {
    // The host file goes on past the chunk with the container's other bytes, so the end has to be
    // found here.
    if (handle->chunk && handle->position >= handle->size) return -1;
    const int32_t c = host_file_fgetc(handle->os_handle);
    if (c >= 0) ++handle->position;
    return c;
}

// The position advances by the count the host reports, so a partial write moves it by just that
// part.
int64_t os_file_write(kvFileHandle* handle, const void* buffer, int64_t length) {
    const int64_t done = host_file_write(handle->os_handle, buffer, length);
    if (done > 0) handle->position += done;
    return done;
}

int64_t os_file_write_buffered(kvFileHandle* handle, const void* buffer, int64_t length) {
    const int64_t done = host_file_fwrite(handle->os_handle, buffer, length);
    if (done > 0) handle->position += done;
    return done;
}

int32_t os_file_putc(kvFileHandle* handle, int32_t byte) {
    const int32_t result = host_file_fputc(handle->os_handle, byte);
    if (result >= 0) ++handle->position;
    return result;
}

int32_t os_file_flush(kvFileHandle* handle) {
    return host_file_flush(handle->os_handle) ? 1 : 0;
}

// Compares the position with the recorded size without asking the host. For a handle with a known
// size the result turns 1 as soon as the last byte is consumed, before any read has failed.
int32_t os_file_eof(kvFileHandle* handle) {
    return handle->position >= handle->size ? 1 : 0;
}

// ---- Dates and commands ----

void os_date_split(const kvDateStamp* date, kvDateFields* fields, int32_t) {
    char date_text[16], time_text[16];
    host_date_to_text(date->days, date->minutes, date->ticks, kFormatUsa, date_text, time_text,
                      nullptr);
    // Relies on two-digit fields at fixed places: from "14:05:09" and "03-15-99" come 14, 5 and 9,
    // then month 2, because months count from 0, and day 15.
    fields->hours = std::atoi(time_text);
    fields->minutes = std::atoi(time_text + 3);
    fields->seconds = std::atoi(time_text + 6);
    fields->month = std::atoi(date_text) - 1;
    fields->day = std::atoi(date_text + 3);
    const int32_t yy = std::atoi(date_text + 6);
    // The text has only two year digits, so the day number picks the century. Days count from 1
    // January 1978, and day 8035 is 1 January 2000: day 8034 with 99 gives 1999, day 8035 with 00
    // gives 2000.
    fields->year = date->days < 8035 ? 1900 + yy : 2000 + yy;
}

int32_t os_date_join(const kvDateFields* fields, kvDateStamp* date) {
    // Two-digit years name 1978 to 2077 only; any other year would come back
    // as a different century.
    if (fields->year < 1978 || fields->year > 2077) return 0;
    const int32_t yy = fields->year < 2000 ? fields->year - 1900 : fields->year - 2000;
    char date_text[32], time_text[32];
    // Writes the layout that os_date_split reads: year 2005, month 0 and day 9 become "01-09-05".
    std::snprintf(date_text, sizeof date_text, "%.2d-%.2d-%.2d", int(fields->month + 1),
                  int(fields->day), int(yy));
    std::snprintf(time_text, sizeof time_text, "%.2d:%.2d:%.2d", int(fields->hours),
                  int(fields->minutes), int(fields->seconds));
    int32_t days, minutes, ticks;
    // Text that the host does not accept as a date gives 0 and leaves the caller's date as it was.
    if (!host_date_from_text(date_text, time_text, &days, &minutes, &ticks)) return 0;
    *date = {days, minutes, ticks};
    return 1;
}

// Joins the command and its arguments with one space into a single line for the host. A null
// command does nothing, and null arguments add nothing.
void os_file_run(const char* command, const char* arguments, int32_t asynchronous) {
    if (!command) return;
    std::string line = command;
    if (arguments) {
        line += ' ';
        line += arguments;
    }
    host_run(line.c_str(), asynchronous != 0);
}
