// The dos library as the rest of the player sees it: open files (the
// memblock library reads and writes them), the chunk reader that loads a
// chunk held in memory (start-up loads the applet's chunk with it), the
// directory maker, and the current directory that shutdown restores.
#pragma once

#include "runtime/libraries.h"

#include <cstddef>
#include <cstdint>

#include "engine/vm.h"
#include "platform/amigaos4/os_file.h"

extern const kvLibrary g_dos_library;

// The modes of OpenFile (#MODE_READWRITE, #MODE_READ, #MODE_WRITE).
enum kvDosOpenMode : int32_t {
    KV_DOS_MODE_READWRITE = 1004,
    KV_DOS_MODE_READ = 1005,
    KV_DOS_MODE_WRITE = 1006,
};
int dos_open(kvState* L);
void dos_free_all(kvState* L);

// One file opened by OpenFile. position and size are the library's own
// bookkeeping: every read is checked against size before anything is read.
struct kvOpenFile {
    kvOpenFile* next;
    int32_t number; // 0 for an automatic identifier
    void* handle;   // null, or the record's own address for an automatic identifier
    int32_t mode;   // 0 read, 1 write, 2 read and write
    int64_t position;
    int64_t size;
    kvFileHandle* file; // owned
};

// Files in opening order.
extern kvOpenFile* g_open_files;
// 0 buffered, 1 unbuffered; read by every transfer when it runs.
extern int32_t g_io_mode;

// The open file of an identifier, or null.
kvOpenFile* dos_find_file(const kvObjectId& id);
// The code for an identifier that names no open file: 1041 for an automatic
// identifier, else 1179 with the number as the error argument.
int dos_file_not_found(const kvObjectId& id);

// Byte transfers in the current mode that keep position and size up to date.
// They return the count moved (0 when nothing moved).
int64_t dos_read_bytes(kvOpenFile* f, void* buffer, int64_t length);
int64_t dos_write_bytes(kvOpenFile* f, const void* buffer, int64_t length);

// A chunk held in one block of memory, handed to vm_load in one piece.
struct kvChunkBlock {
    const char* data;
    size_t size;
    int32_t delivered;
};
const char* dos_chunk_reader(kvState* L, void* block, size_t* size);

// Creates every missing directory of path (MakeDirectory); 0 or an error code.
int dos_make_path(const char* path);

// The current directory before the first change (ChangeDirectory or the
// applet reader); null until then, and null also stands for the directory
// the program started in.
extern kvLock g_initial_dir_lock;
// Makes lock the current directory and keeps the bookkeeping: the first
// change stores the directory that was current in g_initial_dir_lock, later
// changes release the lock that the previous change made current.
void dos_set_current_dir(kvLock lock);
// Shutdown: makes the initial directory current again and releases the lock
// of the last change.
void dos_restore_initial_dir();
