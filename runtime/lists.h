// Doubly linked lists with a combined head and tail sentinel, big-endian
// readers of the file layer, and the virtual chunk names through which a
// file linked into an applet is opened as a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct kvState;
struct kvFileHandle;

// Every node begins with next and prev.
struct kvListNode {
    kvListNode* next;
    kvListNode* prev;
};

// head: the first node; tail: always null; tail_pred: the last node. The
// header doubles as the node before the first (its head is that node's
// next) and the node after the last (its tail is that node's next), so
// every real node has a non-null next and prev. Empty: head points at the
// tail field, tail_pred at the header.
struct kvList {
    kvListNode* head;
    kvListNode* tail;
    kvListNode* tail_pred;
};

void rt_list_init(kvList* list);
bool rt_list_is_empty(const kvList* list);
void rt_list_add_tail(kvList* list, kvListNode* node);
void rt_list_insert_after(kvListNode* where, kvListNode* node);
// Predecessor null: first; a predecessor whose next is null (the tail
// sentinel): last; else after the predecessor.
void rt_list_insert(kvList* list, kvListNode* node, kvListNode* predecessor);
void rt_list_remove(kvListNode* node);

// Numbers, most significant byte first, through the file's buffer. A
// missing byte reads as -1 and is combined unchanged.
int32_t rt_read_be32(kvFileHandle* file);
int32_t rt_read_be16(kvFileHandle* file);

// Large enough for ":::chunk", two numbers, a 1023-byte name and a
// 1023-byte container path.
constexpr size_t KV_CHUNK_NAME_SIZE = 2112;

// Writes ":::chunk<start>:<length>*<file part of name>/<container>" with
// start = offset + applet offset. 0, or 1000 when it does not fit.
int32_t rt_make_chunk_name(const char* linked_name, char* out, size_t size, int64_t offset,
                           int64_t length, int64_t applet_offset, const char* container);

// The file-name argument of a loading command, or the virtual chunk name of
// the file linked into the applet under that name (compared without regard
// to case). The result lives in a shared buffer until the next call.
const char* rt_check_file_arg(kvState* L, int index);
