// Lists, big-endian readers and the virtual chunk names of linked files.
#include "runtime/lists.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_file.h"
#include "runtime/error_codes.h"
#include "runtime/player.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

// The header is used as two nodes (at the head field and at the tail field),
// so links are read and written as plain pointer slots: the first slot of a
// node is its next, the second its prev.
static kvListNode*& next_of(void* node) {
    return static_cast<kvListNode**>(node)[0];
}
static kvListNode*& prev_of(void* node) {
    return static_cast<kvListNode**>(node)[1];
}
static kvListNode* head_sentinel(kvList* list) {
    return reinterpret_cast<kvListNode*>(&list->head);
}
static kvListNode* tail_sentinel(kvList* list) {
    return reinterpret_cast<kvListNode*>(&list->tail);
}

// The header holds pointers into itself, so a list must be initialised at the address where it
// stays; a copied header would still point into the old one.
void rt_list_init(kvList* list) {
    list->head = tail_sentinel(list);
    list->tail = nullptr;
    list->tail_pred = head_sentinel(list);
}

bool rt_list_is_empty(const kvList* list) {
    return list->tail_pred == reinterpret_cast<const kvListNode*>(&list->head);
}

// Needs no test for the ends of the list: after the last node, "after" is the tail sentinel, whose
// prev slot is tail_pred, so that field is updated by the same store. "where" must not be the tail
// sentinel itself, because its next is null.
void rt_list_insert_after(kvListNode* where, kvListNode* node) {
    kvListNode* after = next_of(where);
    next_of(node) = after;
    prev_of(node) = where;
    prev_of(after) = node;
    next_of(where) = node;
}

// In an empty list tail_pred is the head sentinel, so the node becomes first and last at once.
void rt_list_add_tail(kvList* list, kvListNode* node) {
    rt_list_insert_after(list->tail_pred, node);
}

void rt_list_insert(kvList* list, kvListNode* node, kvListNode* predecessor) {
    if (!predecessor)
        rt_list_insert_after(head_sentinel(list), node);
    else if (!next_of(predecessor))
        rt_list_add_tail(list, node);
    else
        rt_list_insert_after(predecessor, node);
}

// The node's own links keep their old values; removing it a second time would write into its
// former neighbours.
void rt_list_remove(kvListNode* node) {
    next_of(prev_of(node)) = next_of(node);
    prev_of(next_of(node)) = prev_of(node);
}

// The bytes 00 00 01 02 give 258. A missing byte sets all 32 bits, so a file that ends inside the
// number gives -1, just as FF FF FF FF does.
int32_t rt_read_be32(kvFileHandle* file) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint32_t>(os_file_getc(file));
    return static_cast<int32_t>(value);
}

// Two statements fix the order of the reads, which the operands of one expression would not. The
// result is sign-extended: FF FE gives -2.
int32_t rt_read_be16(kvFileHandle* file) {
    uint32_t high = static_cast<uint32_t>(os_file_getc(file));
    uint32_t low = static_cast<uint32_t>(os_file_getc(file));
    return static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
}

// Offset 100, applet offset 5000 and length 20 for "a/b.iff" in "app" give
// ":::chunk5100:20*b.iff/app".
int32_t rt_make_chunk_name(const char* linked_name, char* out, size_t size, int64_t offset,
                           int64_t length, int64_t applet_offset, const char* container) {
    int written =
        snprintf(out, size, ":::chunk%" PRId64 ":%" PRId64 "*%s/%s", offset + applet_offset, length,
                 os_path_file_part(linked_name), container ? container : "");
    // snprintf returns the length it needed without the terminator, so a result equal to size was
    // already cut. The buffer is emptied to keep a cut name from being used.
    if (written < 0 || static_cast<size_t>(written) >= size) {
        if (size) out[0] = 0;
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// The first linked file that matches wins. The argument comes back unchanged when there is no
// applet or options record, when no linked file matches, or when the chunk name does not fit.
const char* rt_check_file_arg(kvState* L, int index) {
    static char linked_name_buffer[KV_CHUNK_NAME_SIZE];
    const char* name = arg_check_string(L, index, nullptr);
    kvApplet* applet = rt_get_applet(L);
    kvOptions* options = rt_get_options(L);
    if (!applet || !options) return name;
    for (const kvLinkedFile* f = applet->linked_files; f; f = f->next) {
        if (strcasecmp(f->name, name) != 0) continue;
        const char* container = f->container_path[0] ? f->container_path : options->script_path;
        if (rt_make_chunk_name(f->name, linked_name_buffer, sizeof linked_name_buffer, f->offset,
                               f->size, options->applet_offset, container) != 0)
            return name;
        return linked_name_buffer;
    }
    return name;
}
