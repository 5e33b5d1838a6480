// What the units of the dos library share among themselves: number
// conversions, file lookups, the file information table and the
// script callbacks of DeleteFile and CopyFile.
#pragma once

#include <cstdint>
#include <string>

#include "engine/vm.h"
#include "runtime/dos/dos.h"
#include "runtime/error_codes.h"

// Message ids of the status lines.
enum : int32_t {
    DOS_MSG_OPENING_FILE = 286,
};

// The separators of the names scripts give the dos commands: '/' and '\\'.
inline bool dos_is_separator(char c) {
    return c == '/' || c == '\\';
}
// The name after the last separator or colon.
inline const char* dos_file_part_of(const char* path) {
    return os_path_file_part(path, true);
}

// Joined and resolved paths are built in buffers of this size.
constexpr int32_t DOS_PATH_SIZE = 1024;

// A script number as a 32-bit value to store: truncated toward zero,
// saturated at the bounds, not-a-number the lowest value.
int32_t dos_saturate32(double value);
// A script number as a 64-bit position: truncated toward zero; false when it
// is not a number or lies beyond the 64-bit range.
bool dos_to_int64(double value, int64_t* out);

// Finds the file of id for a transfer: 0, or the not-found code, or 1141
// (writing a read-only file) / 1142 (reading a write-only file).
enum DosAccess { DOS_ANY = 0, DOS_FOR_READ = 1, DOS_FOR_WRITE = 2 };
int dos_lookup_file(const kvObjectId& id, DosAccess access, kvOpenFile** out);
// The bytes left between the position and the recorded size.
inline int64_t dos_bytes_left(const kvOpenFile* f) {
    return f->size - f->position;
}

// Moves the file (layer and bookkeeping) to an absolute position.
void dos_seek_to(kvOpenFile* f, int64_t position);

// The fields of a file information table into the table on top of the stack:
// type, size (files only), flags, time and comment.
void dos_push_file_info(kvState* L, const kvFileInfo* info);
// The date text of a date stamp: "05-Jan-2009 13:04:59".
void dos_date_text(const kvDateStamp* date, char* out, size_t size);

// The full path of a locked object as the file system names it; false when
// it does not fit.
bool dos_lock_path(kvLock lock, std::string* out);
// The directory part of path (everything before its file part, without the
// separator unless it is a volume name or the root).
std::string dos_dir_part(const char* path);
// Joins name to dir with the file system's rules; false when it does not fit.
bool dos_join(const std::string& dir, const char* name, std::string* out);

// A string field of a message table on top of the stack.
void dos_set_field_string(kvState* L, const char* field, const char* value);
void dos_set_field_number(kvState* L, const char* field, double value);

// The context of the script callback of DeleteFile and CopyFile.
struct DosCallback {
    kvState* L;
    int function_index; // 0 when there is no callback
    int userdata_index; // 0 when no user data was given
};
// Calls the callback with the message table on top of the stack (the table
// is consumed). The result is read as a number into *result; a result that
// is not a number gives 1190 when strict, else 0. An error inside the
// callback is returned as the code; a quit request after it gives 1003.
int dos_run_callback(DosCallback* cb, bool strict, double* result);

// The command functions of the library, by unit.
int dos_open_file(kvState* L);
int dos_close_file(kvState* L);
int dos_eof(kvState* L);
int dos_read_chr(kvState* L);
int dos_read_line(kvState* L);
int dos_read_string(kvState* L);
int dos_read_short(kvState* L);
int dos_read_int(kvState* L);
int dos_read_float(kvState* L);
int dos_write_chr(kvState* L);
int dos_write_line(kvState* L);
int dos_write_string(kvState* L);
int dos_write_short(kvState* L);
int dos_write_int(kvState* L);
int dos_write_float(kvState* L);
int dos_seek(kvState* L);
int dos_file_pos(kvState* L);
int dos_file_length(kvState* L);
int dos_flush_file(kvState* L);
int dos_set_io_mode(kvState* L);
void dos_close_all_files();

int dos_write_table(kvState* L);
int dos_read_table(kvState* L);
int dos_write_function(kvState* L);
int dos_read_function(kvState* L);

int dos_delete_file(kvState* L);
int dos_copy_file(kvState* L);
