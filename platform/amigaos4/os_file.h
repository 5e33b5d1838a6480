// The file layer: handles with 64-bit positions, virtual chunk files of
// linked applet files, paths, locks, directory scans, patterns, attributes,
// dates and commands.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct hostFile;
struct hostLock;
struct hostDirScan;

struct kvFileHandle {
    hostFile* os_handle; // for a chunk file: the container
    int32_t chunk;       // 1 when confined to a byte range of the file
    int64_t start;       // first byte of the range in the file
    int64_t size;        // length of the file or range; -1 when unknown
    int64_t position;    // relative to start
};

// Attribute flags of the script side.
enum : int32_t {
    KV_FILE_READABLE = 1,
    KV_FILE_WRITABLE = 2,
    KV_FILE_DELETABLE = 4,
    KV_FILE_EXECUTABLE = 8,
    KV_FILE_PURE = 16,
    KV_FILE_ARCHIVED = 32,
    KV_FILE_SCRIPT = 64,
    KV_FILE_NORMAL = 65536,
};

struct kvFileInfo {
    int32_t is_dir;
    int64_t size;
    int32_t flags;
    char comment[256];
    kvDateStamp date;
};

// A lock names an object that exists; 0 (NULL) when there is none.
using kvLock = hostLock*;
struct kvDirScan;

constexpr int32_t KV_PATTERN_BUFFER_SIZE = 2050;

// Paths and locks.
char* os_path_dir_part(const char* path);
// The file part (after the last '/' or ':'); with backslashes also after
// the last '\\' (the dos library's rule for names as scripts write them).
char* os_path_file_part(const char* path, bool backslashes = false);
int32_t os_path_add(char* dir, const char* name, int32_t size);
kvLock os_file_lock(const char* path, int32_t mode);
void os_file_unlock(kvLock lock);
kvLock os_file_current_dir(kvLock lock);
int32_t os_file_name_from_lock(kvLock lock, char* buffer, int32_t length);
int32_t os_file_full_path(const char* path, char* buffer, int32_t length);
// The full name of the object at path (NameFromLock of a lock on it): in a
// defined volume "Volume:rest", else its host path; left unwritten when it
// does not fit. 0, or 1043 when the object cannot be locked.
int32_t os_file_lock_name(const char* path, char* buffer, int32_t length);
int32_t os_file_volume_info(const char* path, int64_t* free_bytes, int64_t* used_bytes);
int32_t os_file_delete(const char* path);
int32_t os_file_rename(const char* old_path, const char* new_path);
int32_t os_file_mkdir(const char* path);
int32_t os_file_set_date(const char* path, const kvDateStamp* date);
int32_t os_file_set_comment(const char* path, const char* comment);
int32_t os_file_set_protection(const char* path, int32_t flags);
int32_t os_file_examine(kvLock lock, kvFileInfo* info);
// 1 when both locks name the same object (SameLock), else 0.
int32_t os_file_same_lock(kvLock a, kvLock b);

// Directory scans and patterns.
int32_t os_file_dir_open(kvLock lock, kvDirScan** context);
int32_t os_file_dir_next(kvLock lock, kvDirScan* context, const char** name, int32_t* is_dir,
                         kvFileInfo* info);
void os_file_dir_close(kvDirScan* context);
char* os_file_pattern_alloc();
void os_file_pattern_free(char* buffer);
int32_t os_file_pattern_parse(const char* pattern, char* buffer);
int32_t os_file_pattern_match(const char* buffer, const char* name);

// Modes of os_file_open; any other mode reads.
enum kvFileMode : int32_t {
    KV_FILE_MODE_READ = 0,      // an existing file
    KV_FILE_MODE_NEW = 1,       // a new file for writing, replacing an old one
    KV_FILE_MODE_READWRITE = 2, // an existing or new file
};
// Modes of os_file_seek.
enum kvSeekMode : int32_t {
    KV_SEEK_CURRENT = 0, // from the current position
    KV_SEEK_START = 1,   // from the start
    KV_SEEK_END = 2,     // from the end
};
// Modes of os_file_lock.
enum kvLockMode : int32_t {
    KV_LOCK_SHARED = 0,
    KV_LOCK_EXCLUSIVE = 1,
};

// Handles.
kvFileHandle* os_file_open(const char* name, int32_t mode);
int32_t os_file_close(kvFileHandle* handle);
// Returns the position before the move.
int64_t os_file_seek(kvFileHandle* handle, int64_t offset, int32_t mode);
int64_t os_file_read(kvFileHandle* handle, void* buffer, int64_t length);
int64_t os_file_read_buffered(kvFileHandle* handle, void* buffer, int64_t length);
int32_t os_file_getc(kvFileHandle* handle);
int64_t os_file_write(kvFileHandle* handle, const void* buffer, int64_t length);
int64_t os_file_write_buffered(kvFileHandle* handle, const void* buffer, int64_t length);
int32_t os_file_putc(kvFileHandle* handle, int32_t byte);
int32_t os_file_flush(kvFileHandle* handle);
int32_t os_file_eof(kvFileHandle* handle);

// Dates and commands.
void os_date_split(const kvDateStamp* date, kvDateFields* fields, int32_t unused = 0);
int32_t os_date_join(const kvDateFields* fields, kvDateStamp* date);
void os_file_run(const char* command, const char* arguments, int32_t asynchronous);
