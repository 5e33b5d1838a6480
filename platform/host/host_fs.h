// Files, locks, directories, patterns and commands of the host layer.
//
// Paths follow the target's rules and are mapped to host paths by
// host_path_map:
//   "/abs/path"      an absolute host path, as it stands
//   "NAME:rest"      the directory assigned to NAME (host_fs_assign, or the
//                    environment variable KV_ASSIGN_NAME), then rest; "PROGDIR:"
//                    is the program's directory, "T:" the private temporary
//                    directory; an unknown name does not exist
//   ":rest"          rest from the host's root directory
//   "rest"           relative to the current directory
// Inside rest, '/' separates parts and an empty part ("a//b") is the parent
// directory. Names keep their letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct hostFile;
struct hostLock;
struct hostDirScan;

// Maps a target path to a host path; false when the device is unknown or the
// result does not fit.
bool host_path_map(const char* path, char* out, size_t size);
// Assigns a device name (without ':') to a host directory; NULL removes it.
void host_fs_assign(const char* name, const char* host_dir);
// The program's directory for "PROGDIR:" (set by the start-up).
void host_fs_set_program_dir(const char* host_dir);

// The name of an object as scripts write it, when its host path (an
// absolute, resolved path) lies in a volume that host_fs_assign or a
// KV_ASSIGN_NAME variable defines: the volume's name (its first letter
// capital, the others small), ':' and the path below the volume's directory.
// Of volumes inside each other the innermost is taken. False when the path
// lies in no defined volume.
bool host_volume_path_of(const char* host_path, std::string* out);

// The running program's own path.
bool host_program_path(char* out, size_t size);

// Path parts by the target's rules: the file part starts after the last
// '/' or ':' (with backslashes also after the last '\\', as the dos
// library's commands read the names scripts write); the directory part
// ends at the last '/' (or just after ':').
const char* host_path_file_part(const char* path, bool backslashes = false);
const char* host_path_dir_part(const char* path);
// Joins name to the path in dir (size bytes); false when it does not fit.
bool host_path_add(char* dir, const char* name, size_t size);

enum hostFileMode : int32_t {
    HOST_FILE_OLD = 0,       // read an existing file
    HOST_FILE_NEW = 1,       // write a new file, replacing an old one
    HOST_FILE_READWRITE = 2, // read and write an existing or new file
};

// Files keep one position for buffered and unbuffered calls: an unbuffered
// call or a seek first writes out or gives back what the buffer holds.
hostFile* host_file_open(const char* path, int32_t mode);
bool host_file_close(hostFile* file);
// Moves the position (whence 0 from the start, 1 from the current position,
// 2 from the end); the new position, or -1.
int64_t host_file_seek(hostFile* file, int64_t offset, int whence);
int64_t host_file_tell(hostFile* file);
int64_t host_file_read(hostFile* file, void* buffer, int64_t length);
int64_t host_file_write(hostFile* file, const void* buffer, int64_t length);
int64_t host_file_fread(hostFile* file, void* buffer, int64_t length);
int32_t host_file_fgetc(hostFile* file);
int64_t host_file_fwrite(hostFile* file, const void* buffer, int64_t length);
int32_t host_file_fputc(hostFile* file, int32_t byte);
bool host_file_flush(hostFile* file);
// The host path the file was opened with.
const char* host_file_path(const hostFile* file);
int host_file_open_count();

// Locks: a lock names an existing object by its absolute host path.
hostLock* host_lock(const char* path, bool exclusive);
void host_unlock(hostLock* lock);
const char* host_lock_path(const hostLock* lock);
// Makes the lock the current directory and returns the previous one (NULL
// stands for the directory the program started in).
hostLock* host_current_dir(hostLock* lock);

// What the file system knows of an object. protection holds the target's
// bits: 1 delete, 2 execute, 4 write, 8 read denied; 16 archive, 32 pure,
// 64 script.
struct hostFileInfo {
    bool is_dir;
    int64_t size;
    uint32_t protection;
    char comment[256];
    int32_t days, minutes, ticks;
};
bool host_examine(const char* host_path, hostFileInfo* info);
// True when both paths name one object (the same device and inode, links
// followed), whatever names lead to it: hard links included.
bool host_same_object(const char* host_path_a, const char* host_path_b);
hostDirScan* host_dir_open(const char* host_path);
// Next entry; false at the end. The name stays valid until the next call.
bool host_dir_next(hostDirScan* scan, const char** name, hostFileInfo* info);
void host_dir_close(hostDirScan* scan);

// Protection bits and comments live in extended attributes (user.kovalanth.*);
// the read, write and execute bits also set the owner's mode bits.
bool host_set_protection(const char* host_path, uint32_t protection);
bool host_set_comment(const char* host_path, const char* comment);
bool host_set_date(const char* host_path, int32_t days, int32_t minutes, int32_t ticks);
bool host_delete(const char* host_path);
bool host_rename(const char* old_host_path, const char* new_host_path);
bool host_mkdir(const char* host_path);
bool host_volume_info(const char* host_path, uint64_t* blocks, uint64_t* used,
                      uint64_t* bytes_per_block);

// Wildcard patterns, matched without regard to letter case: '?' any
// character, '#x' any number of x, '#?' (and '*') any text, '(a|b)' either,
// '~x' anything but x, '[a-z]' a class, '%' nothing, '\'' quotes the next.
// Returns 1 when the pattern holds wildcards, 0 when not, -1 when it does
// not parse or does not fit (the buffer then matches nothing).
int host_pattern_parse(const char* pattern, char* buffer, size_t size);
bool host_pattern_match(const char* buffer, const char* name);

// Runs a command line with the shell; synchronous calls wait for its end.
// Asynchronous commands get no input and no output. The exit status, or -1.
int host_run(const char* line, bool asynchronous);

// A new empty temporary file, made exclusively inside the private temporary
// directory (mode 0700); false when that fails.
bool host_temp_file(char* out, size_t size);
// The private temporary directory (made on first use), or NULL.
const char* host_temp_dir();
// Removes the private temporary directory and everything in it.
void host_temp_cleanup();
