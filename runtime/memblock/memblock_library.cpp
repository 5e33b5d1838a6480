// The memblock library: raw memory blocks that scripts allocate, read and
// write at byte offsets (multi-byte values big-endian), fill, copy,
// transfer to and from open files, and dump as hexadecimal text.
//
// Every range test (offset + count against the size) is made in 64 bits, so
// no offset or count a script passes can wrap past the end of a block.
#include "runtime/memblock/memblock_library.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/commands.h"
#include "runtime/dos/dos.h"
#include "runtime/error_raise.h"
#include "runtime/error_codes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Gives scripts numbered or automatic memory blocks and moves bytes between them, script values,
// open files and the debug output. The blocks form one linked list that starts here and owns the
// records and their data. A command that works on a block's bytes resolves the identifier through
// mem_find_block, tests the range with mem_range_fits and only then touches the data, so a bad
// offset never becomes a pointer. Failures come back as error codes, success as the number of
// values pushed for the script.
kvMemBlock* g_mem_blocks = nullptr;

namespace {

// Value types of Peek, Poke and FillMem (the system library's constants).
constexpr int32_t kTypeLong = 1;
constexpr int32_t kTypeString = 3;
constexpr int32_t kTypeShort = 6;
constexpr int32_t kTypeByte = 7;

constexpr int kDumpBytesPerLine = 16;

// Open modes of the dos library's records.
constexpr int32_t kFileModeRead = 0;
constexpr int32_t kFileModeWrite = 1;

// True when the bytes from offset up to offset + count lie inside the block. With a size of 10,
// offset 8 and count 2 fit (8 + 2 = 10), while count 3 does not (11). A count of zero fits even at
// offset 10.
bool mem_range_fits(const kvMemBlock* block, int64_t offset, int64_t count) {
    return offset >= 0 && count >= 0 && offset + count <= block->size;
}

// Both parts of the identifier must match: a numbered block has a null handle, an automatic one
// its own address. A miss sets no error argument, so mem_alloc_mem can use this to test for an old
// block.
kvMemBlock* mem_lookup(kvObjectId id) {
    for (kvMemBlock* block = g_mem_blocks; block; block = block->next) {
        if (block->number == id.number && block->handle == id.handle) return block;
    }
    return nullptr;
}

void mem_free_block(kvMemBlock* block) {
    os_free(block->data);
    os_free(block);
}

void mem_unlink(kvMemBlock* block) {
    // Walks the links rather than the records, so the head pointer and a next field are patched by
    // the same line. The record is not freed, and a block that is not in the list changes nothing.
    for (kvMemBlock** link = &g_mem_blocks; *link; link = &(*link)->next) {
        if (*link == block) {
            *link = block->next;
            return;
        }
    }
}

void mem_append(kvMemBlock* block) {
    kvMemBlock** link = &g_mem_blocks;
    while (*link)
        link = &(*link)->next;
    *link = block;
}

// The result 0 marks a type with no fixed width, and callers turn it into an error. kTypeString
// gets 0 too, so FillMem refuses it; Poke and Peek handle strings before they come here.
int mem_value_bytes(int32_t type) {
    switch (type) {
    case kTypeLong: return 4;
    case kTypeShort: return 2;
    case kTypeByte: return 1;
    default: return 0;
    }
}

// Text that Peek with length 0 keeps: printable characters and the four
// white-space bytes.
bool mem_is_text_byte(uint8_t c) {
    return os_char_is_graph(c) || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int mem_alloc_mem(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int automatic = 0;
    int32_t number = rt_saturate32(rt_check_new_object_id(L, 1, &automatic));
    int32_t size = rt_check_count(L, 2);
    if (size <= 0) return KV_ERR_WRONG_USAGE;
    // Both allocations are made before the list is touched, so running out of memory leaves an old
    // block of the same number in place.
    kvOwned<uint8_t> data = os_alloc_owned<uint8_t>(size, 0);
    kvOwned<kvMemBlock> owned = os_alloc_owned<kvMemBlock>();
    if (!data || !owned) return KV_ERR_OUT_OF_MEMORY;
    kvMemBlock* block = owned.release();
    block->size = size;
    block->data = data.release();
    if (automatic) {
        block->handle = block;
    } else {
        // A block of the same number is replaced silently.
        if (kvMemBlock* old = mem_lookup({number, nullptr})) {
            // The old block must leave the list before it is freed. If it stayed, a lookup would
            // find it before the new block, which is appended behind it under the same number.
            mem_unlink(old);
            mem_free_block(old);
        }
        block->number = number;
    }
    mem_append(block);
    if (!automatic) return 0;
    vm_push_pointer(L, block);
    return 1;
}

int mem_free_mem(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvMemBlock* block = mem_find_block(rt_check_object_id(L, 1), &code);
    if (!block) return code;
    mem_unlink(block);
    mem_free_block(block);
    return 0;
}

int mem_poke(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    kvObjectId id = rt_check_object_id(L, 1);
    int64_t offset = rt_check_count(L, 2);
    int32_t type = rt_opt_count(L, 4, kTypeLong);
    size_t text_length = 0;
    const char* text = nullptr;
    uint32_t value = 0;
    // The type decides how argument 3 is read, so argument 4 has to be read before it.
    if (type == kTypeString)
        text = arg_check_string(L, 3, &text_length);
    else
        value = static_cast<uint32_t>(arg_check_int(L, 3));
    if (offset < 0) return KV_ERR_OFFSET_RANGE;
    int code = 0;
    kvMemBlock* block = mem_find_block(id, &code);
    if (!block) return code;
    if (type == kTypeString) {
        // The closing zero byte counts towards the range: "hello" needs 6 bytes, so in a block of
        // 8 it fits at offset 2 but not at offset 3.
        int64_t count = static_cast<int64_t>(text_length) + 1;
        if (!mem_range_fits(block, offset, count)) return KV_ERR_OFFSET_RANGE;
        memcpy(block->data + offset, text, text_length);
        block->data[offset + static_cast<int64_t>(text_length)] = 0;
        return 0;
    }
    int bytes = mem_value_bytes(type);
    if (bytes == 0) return KV_ERR_WRONG_USAGE;
    if (!mem_range_fits(block, offset, bytes)) return KV_ERR_OFFSET_RANGE;
    os_store_be(block->data + offset, value, bytes);
    return 0;
}

int mem_peek(kvState* L) {
    rt_check_arg_count(L, 2, 4);
    kvObjectId id = rt_check_object_id(L, 1);
    int64_t offset = rt_check_count(L, 2);
    int32_t type = rt_opt_count(L, 3, kTypeLong);
    int64_t length = rt_opt_count(L, 4, 0);
    if (offset < 0) return KV_ERR_OFFSET_RANGE;
    int code = 0;
    kvMemBlock* block = mem_find_block(id, &code);
    if (!block) return code;
    if (type == kTypeString) {
        if (length < 0) return KV_ERR_WRONG_USAGE;
        // Length 0 reads up to the first byte that is not text, or to the end of the block. One
        // byte must exist at the offset; if it is not text, the result is an empty string. The
        // bytes H, i, 0 give the two characters Hi.
        if (length == 0) {
            if (!mem_range_fits(block, offset, 1)) return KV_ERR_OFFSET_RANGE;
            int64_t end = offset;
            while (end < block->size && mem_is_text_byte(block->data[end]))
                ++end;
            length = end - offset;
        } else if (!mem_range_fits(block, offset, length)) {
            return KV_ERR_OFFSET_RANGE;
        }
        kvStringBuffer buffer;
        vm_buf_init(L, &buffer);
        vm_buf_add_lstring(&buffer, reinterpret_cast<const char*>(block->data + offset),
                           static_cast<size_t>(length));
        vm_buf_push_result(&buffer);
        return 1;
    }
    int bytes = mem_value_bytes(type);
    if (bytes == 0) return KV_ERR_WRONG_USAGE;
    if (!mem_range_fits(block, offset, bytes)) return KV_ERR_OFFSET_RANGE;
    vm_push_number(L, double(os_load_be(block->data + offset, bytes)));
    return 1;
}

int mem_fill_mem(kvState* L) {
    rt_check_arg_count(L, 3, 5);
    kvObjectId id = rt_check_object_id(L, 1);
    uint32_t value = static_cast<uint32_t>(arg_check_int(L, 2));
    int64_t count = rt_check_count(L, 3);
    int64_t offset = rt_opt_count(L, 4, 0);
    int32_t type = rt_opt_count(L, 5, kTypeByte);
    // An empty fill succeeds before the block is looked up, so an unknown identifier gives no
    // error in that case.
    if (count <= 0) return 0;
    if (offset < 0) return KV_ERR_OFFSET_RANGE;
    int code = 0;
    kvMemBlock* block = mem_find_block(id, &code);
    if (!block) return code;
    if (!mem_range_fits(block, offset, count)) return KV_ERR_OFFSET_RANGE;
    int bytes = mem_value_bytes(type);
    if (bytes == 0) return KV_ERR_WRONG_USAGE;
    // The count is in bytes, not in values, and must be a multiple of the width, or the last store
    // would run past offset + count. With kTypeLong, offset 4 and count 8 store at 4 and 8; offset
    // 2 is refused even if the range fits.
    if (offset % bytes != 0 || count % bytes != 0) return KV_ERR_WRONG_USAGE;
    for (int64_t at = offset; at < offset + count; at += bytes)
        os_store_be(block->data + at, value, bytes);
    return 0;
}

int mem_copy_mem(kvState* L) {
    rt_check_arg_count(L, 3, 5);
    kvObjectId source_id = rt_check_object_id(L, 1);
    kvObjectId destination_id = rt_check_object_id(L, 2);
    int64_t count = rt_check_count(L, 3);
    int64_t source_offset = rt_opt_count(L, 4, 0);
    int64_t destination_offset = rt_opt_count(L, 5, 0);
    if (count < 1) return 0;
    if (source_offset < 0 || destination_offset < 0) return KV_ERR_OFFSET_RANGE;
    // One block cannot be both source and destination: memcpy needs areas that do not overlap, and
    // separate blocks have separate data.
    if (rt_same_object_id(source_id, destination_id)) return KV_ERR_WRONG_USAGE;
    int code = 0;
    kvMemBlock* source = mem_find_block(source_id, &code);
    if (!source) return code;
    kvMemBlock* destination = mem_find_block(destination_id, &code);
    if (!destination) return code;
    if (!mem_range_fits(source, source_offset, count) ||
        !mem_range_fits(destination, destination_offset, count))
        return KV_ERR_OFFSET_RANGE;
    memcpy(destination->data + destination_offset, source->data + source_offset,
           static_cast<size_t>(count));
    return 0;
}

// Reads from the file's current position into the block. No end-of-file
// test comes first: a read that runs out of file gives 1009 after moving
// what there was.
int mem_read_mem(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    kvObjectId file_id = rt_check_object_id(L, 1);
    kvObjectId block_id = rt_check_object_id(L, 2);
    int64_t count = rt_check_count(L, 3);
    int64_t offset = rt_opt_count(L, 4, 0);
    if (count < 1) return 0;
    if (offset < 0) return KV_ERR_WRONG_USAGE;
    kvOpenFile* file = dos_find_file(file_id);
    if (!file) return dos_file_not_found(file_id);
    int code = 0;
    kvMemBlock* block = mem_find_block(block_id, &code);
    if (!block) return code;
    if (file->mode == kFileModeWrite) return KV_ERR_WRITE_ONLY_FILE;
    if (!mem_range_fits(block, offset, count)) return KV_ERR_OFFSET_RANGE;
    if (dos_read_bytes(file, block->data + offset, count) != count) return KV_ERR_READ_INCOMPLETE;
    return 0;
}

// The block is looked up before the file, the reverse of mem_read_mem, so when both identifiers
// are unknown the script sees the block's error. Bytes that went out before a short write are not
// taken back.
int mem_write_mem(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    kvObjectId file_id = rt_check_object_id(L, 1);
    kvObjectId block_id = rt_check_object_id(L, 2);
    int64_t count = rt_check_count(L, 3);
    int64_t offset = rt_opt_count(L, 4, 0);
    if (count <= 0) return 0;
    if (offset < 0) return KV_ERR_WRONG_USAGE;
    int code = 0;
    kvMemBlock* block = mem_find_block(block_id, &code);
    if (!block) return code;
    kvOpenFile* file = dos_find_file(file_id);
    if (!file) return dos_file_not_found(file_id);
    if (file->mode == kFileModeRead) return KV_ERR_READ_ONLY_FILE;
    if (!mem_range_fits(block, offset, count)) return KV_ERR_OFFSET_RANGE;
    if (dos_write_bytes(file, block->data + offset, count) != count) return KV_ERR_WRITE_INCOMPLETE;
    return 0;
}

// One line per 16 bytes: the offset, the bytes in hexadecimal (blanks for
// the bytes a short last line lacks), then the bytes as characters.
int mem_dump_mem(kvState* L) {
    rt_check_arg_count(L, 1, 3);
    kvObjectId id = rt_check_object_id(L, 1);
    int64_t count = rt_opt_count(L, 2, 0);
    int64_t offset = rt_opt_count(L, 3, 0);
    if (offset < 0) return KV_ERR_WRONG_USAGE;
    int code = 0;
    kvMemBlock* block = mem_find_block(id, &code);
    if (!block) return code;
    if (count <= 0) count = block->size;
    if (!mem_range_fits(block, offset, count)) return KV_ERR_OFFSET_RANGE;
    for (int64_t line = offset; line < offset + count; line += kDumpBytesPerLine) {
        // The offset takes 10 characters, the hexadecimal columns 16 * 3, the text 16, then come a
        // newline and the closing zero: 76 in all, within the 82 of the buffer. A change to the
        // line layout must keep this sum within the size.
        char text[16 + kDumpBytesPerLine * 4 + 2];
        int used = snprintf(text, sizeof text, "%.8x: ", static_cast<unsigned>(line));
        // Offset 0 and count 20 give two lines, the first with 16 bytes and the second with 20 -
        // 16 = 4.
        int64_t in_line = offset + count - line;
        if (in_line > kDumpBytesPerLine) in_line = kDumpBytesPerLine;
        for (int i = 0; i < kDumpBytesPerLine; ++i) {
            if (i < in_line)
                used += snprintf(text + used, sizeof text - used, "%.2x ", block->data[line + i]);
            else
                used += snprintf(text + used, sizeof text - used, "   ");
        }
        for (int i = 0; i < in_line; ++i) {
            // Anything but a visible character or a space becomes a dot, so a zero byte cannot cut
            // the text short and a line feed cannot break the line.
            uint8_t c = block->data[line + i];
            text[used++] = os_char_is_graph(c) || c == ' ' ? static_cast<char>(c) : '.';
        }
        text[used++] = '\n';
        text[used] = '\0';
        os_debug_printf("%s", text);
    }
    return 0;
}

const kvCommandEntry g_memblock_commands[] = {
    {"AllocMem", mem_alloc_mem}, {"FreeMem", mem_free_mem},   {"Poke", mem_poke},
    {"Peek", mem_peek},          {"FillMem", mem_fill_mem},   {"CopyMem", mem_copy_mem},
    {"ReadMem", mem_read_mem},   {"WriteMem", mem_write_mem}, {"DumpMem", mem_dump_mem},
    {nullptr, nullptr},
};

} // namespace

// The lookup for commands that need the block to exist. *code is written only on a miss, so
// callers test the returned pointer and not the code.
kvMemBlock* mem_find_block(kvObjectId id, int* code) {
    if (kvMemBlock* block = mem_lookup(id)) return block;
    if (id.handle) {
        *code = KV_ERR_OBJECT_NOT_FOUND;
    } else {
        rt_set_error_int(id.number);
        *code = KV_ERR_MEMORY_BLOCK_NOT_FOUND;
    }
    return nullptr;
}

int mem_open(kvState* L) {
    vm_register_library(L, g_memblock_commands);
    return rt_register_command_table(g_memblock_commands, "memblock");
}

void mem_free_all(kvState*) {
    // Each record leaves the list before it is freed, while its next field is still valid. The
    // list ends up empty, and a second call does nothing.
    while (kvMemBlock* block = g_mem_blocks) {
        g_mem_blocks = block->next;
        mem_free_block(block);
    }
}

const kvLibrary g_memblock_library = {
    .name = "memblock", .open = mem_open, .free_all = mem_free_all};
