// The system library: its timers, and the commands on lists, iteration,
// types and metatables and the requesters that its command table registers
// together with the time, error and debug commands.
#pragma once

#include "runtime/libraries.h"

#include <cstdint>

#include "platform/amigaos4/os_types.h"

extern const kvLibrary g_system_library;
int sys_open(kvState* L);
void sys_free_all(kvState* L);

struct kvState;

// A stopwatch timer of StartTimer.
struct kvSysTimer {
    kvSysTimer* next;
    int32_t number;        // the script's number (0 for an automatic identifier)
    void* handle;          // null, or the record's own address for an automatic identifier
    kvTimeVal start;       // start of the running stretch; zero while paused
    kvTimeVal accumulated; // time counted before the running stretch
    int32_t paused;
};

// Every timer in creation order.
extern kvSysTimer* g_sys_timers;

// Lists, iteration, types and metatables.
int sys_list_items(kvState* L);
int sys_insert_item(kvState* L);
int sys_remove_item(kvState* L);
int sys_sort(kvState* L);
int sys_unpack(kvState* L);
int sys_pairs(kvState* L);
int sys_next_item(kvState* L);
int sys_ipairs(kvState* L);
int sys_get_type(kvState* L);
int sys_iif(kvState* L);
int sys_raw_equal(kvState* L);
int sys_raw_get(kvState* L);
int sys_raw_set(kvState* L);
int sys_get_meta_table(kvState* L);
int sys_set_meta_table(kvState* L);
int sys_gc_info(kvState* L);
int sys_collect_garbage(kvState* L);

// Requesters.
int sys_system_request(kvState* L);
int sys_file_request(kvState* L);
int sys_path_request(kvState* L);
int sys_string_request(kvState* L);
