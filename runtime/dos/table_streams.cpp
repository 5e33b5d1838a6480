// Tables and functions stored in open files: "KVT0" table streams with
// nested tables and functions, and "KVF0"/"KVF1" function streams that hold
// one bytecode chunk as raw bytes or as Base64 text.
#include "runtime/dos/dos_internal.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/amigaos4/os_byte_order.h"
#include "runtime/commands.h"

namespace {

constexpr uint8_t kTableMagic[4] = {'K', 'V', 'T', '0'};
constexpr uint8_t kBinaryFunctionMagic[4] = {'K', 'V', 'F', '0'};
constexpr uint8_t kTextFunctionMagic[4] = {'K', 'V', 'F', '1'};

enum : uint8_t {
    kTypeEnd = 0,
    kTypeNumber = 2,
    kTypeString = 3,
    kTypeTable = 4,
    kTypeFunction = 5,
};

// Longest string key a reader accepts.
constexpr uint32_t kMaxKeyLength = 256;
// Deepest nesting of tables either direction handles; deeper streams and
// tables are refused rather than exhausting the native stack.
constexpr int kMaxDepth = 200;
// Characters on one line of a text-form function record.
constexpr int kBase64LineLength = 72;
// First size of the block that collects a chunk for the text form; it grows
// as the chunk needs.
constexpr size_t kTextBlockSize = 65536;

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int put(kvOpenFile* f, const void* data, int64_t length) {
    return dos_write_bytes(f, data, length) == length ? 0 : KV_ERR_WRITE_INCOMPLETE;
}

// Reads exactly length bytes after checking that they remain.
int get(kvOpenFile* f, void* data, int64_t length) {
    if (length > dos_bytes_left(f)) return KV_ERR_READ_PAST_END;
    return dos_read_bytes(f, data, length) == length ? 0 : KV_ERR_READ_INCOMPLETE;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The count of a text-form record: eight hexadecimal digits.
bool parse_hex_count(const uint8_t* text, uint32_t* count) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return false;
        value = value << 4 | uint32_t(digit);
    }
    *count = value;
    return true;
}

// Where the engine's chunk writer puts the pieces of a chunk: straight into
// the file (binary form) or into a growing block (text form).
struct kvDumpTarget {
    kvOpenFile* file;
    int64_t count;
    int32_t unbuffered;
    std::vector<uint8_t>* buffer;
    int32_t failed; // the first failure's code
};

int dos_chunk_writer(kvState*, const void* data, size_t size, void* context) {
    auto* target = static_cast<kvDumpTarget*>(context);
    if (target->failed) return 0;
    if (target->buffer) {
        try {
            const auto* bytes = static_cast<const uint8_t*>(data);
            target->buffer->insert(target->buffer->end(), bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            target->failed = KV_ERR_OUT_OF_MEMORY;
            return 0;
        }
        target->count += int64_t(size);
        return 1;
    }
    kvOpenFile* f = target->file;
    const int64_t length = int64_t(size);
    int64_t done = target->unbuffered ? os_file_write(f->file, data, length)
                                      : os_file_write_buffered(f->file, data, length);
    if (done < 0) done = 0;
    target->count += done;
    f->position += done;
    if (f->position > f->size) f->size = f->position;
    if (done != length) {
        target->failed = KV_ERR_WRITE_INCOMPLETE;
        return 0;
    }
    return 1;
}

int write_base64(kvOpenFile* f, const std::vector<uint8_t>& chunk, int64_t* count) {
    std::string line;
    line.reserve(kBase64LineLength + 1);
    int on_line = 0;
    *count = 0;
    auto emit = [&](char c) -> int {
        if (on_line == kBase64LineLength) {
            // A full line goes out with the line feed that ends it.
            line += '\n';
            if (int code = put(f, line.data(), int64_t(line.size()))) return code;
            *count += int64_t(line.size());
            line.clear();
            on_line = 0;
        }
        line += c;
        ++on_line;
        return 0;
    };
    const size_t n = chunk.size();
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = chunk[i];
        const uint32_t b1 = i + 1 < n ? chunk[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? chunk[i + 2] : 0;
        const uint32_t group = b0 << 16 | b1 << 8 | b2;
        char out[4] = {kBase64Alphabet[group >> 18 & 63], kBase64Alphabet[group >> 12 & 63],
                       i + 1 < n ? kBase64Alphabet[group >> 6 & 63] : '=',
                       i + 2 < n ? kBase64Alphabet[group & 63] : '='};
        for (char c : out)
            if (int code = emit(c)) return code;
    }
    if (!line.empty()) {
        if (int code = put(f, line.data(), int64_t(line.size()))) return code;
        *count += int64_t(line.size());
    }
    return 0;
}

// Decodes Base64 text; blanks and control characters between the
// characters are skipped, a group shortened by "=" ends the data.
int decode_base64(const uint8_t* text, size_t length, std::vector<uint8_t>* out) {
    int8_t table[256];
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i)
        table[uint8_t(kBase64Alphabet[i])] = int8_t(i);
    table[uint8_t('=')] = 0;

    uint8_t group[4];
    int filled = 0;
    out->clear();
    out->reserve(length / 4 * 3);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c <= 32) continue;
        if (table[c] < 0) return KV_ERR_BASE64;
        group[filled++] = c;
        if (filled < 4) continue;
        filled = 0;
        const uint32_t v0 = uint32_t(table[group[0]]), v1 = uint32_t(table[group[1]]),
                       v2 = uint32_t(table[group[2]]), v3 = uint32_t(table[group[3]]);
        const uint8_t bytes[3] = {uint8_t(v0 << 2 | v1 >> 4), uint8_t(v1 << 4 | v2 >> 2),
                                  uint8_t(v2 << 6 | v3)};
        if (group[2] == '=') {
            out->push_back(bytes[0]);
            return 0;
        }
        if (group[3] == '=') {
            out->insert(out->end(), bytes, bytes + 2);
            return 0;
        }
        out->insert(out->end(), bytes, bytes + 3);
    }
    return filled ? KV_ERR_BASE64 : 0;
}

// Writes the function at index as a function record: a count placeholder,
// the chunk, then the count written over the placeholder.
int write_function(kvState* L, kvOpenFile* f, int index, bool text) {
    const int64_t record_start = f->position;
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    if (int code = put(f, zeros, 4)) return code;
    if (text) {
        if (int code = put(f, zeros, 4)) return code;
    }

    std::vector<uint8_t> block;
    kvDumpTarget target = {text ? nullptr : f, 0, g_io_mode == 1, text ? &block : nullptr, 0};
    if (text) {
        try {
            block.reserve(kTextBlockSize);
        } catch (const std::bad_alloc&) {
            return KV_ERR_OUT_OF_MEMORY;
        }
    }
    if (int code = vm_dump(L, index, dos_chunk_writer, &target)) return code;
    if (target.failed) return target.failed;

    uint8_t count_field[9];
    int64_t count = target.count;
    if (text) {
        if (int code = write_base64(f, block, &count)) return code;
        if (count > 0xFFFFFFFFLL) return KV_ERR_OUT_OF_MEMORY;
        std::snprintf(reinterpret_cast<char*>(count_field), sizeof count_field, "%.8lx",
                      static_cast<unsigned long>(count));
    } else {
        if (count > INT32_MAX) return KV_ERR_OUT_OF_MEMORY;
        os_store_be32(count_field, uint32_t(count));
    }
    const int64_t record_end = f->position;
    dos_seek_to(f, record_start);
    const int code = put(f, count_field, text ? 8 : 4);
    dos_seek_to(f, record_end);
    return code;
}

enum RecordForm { kBinaryForm, kTextForm, kEitherForm };

// Reads a function record and pushes the loaded function. Tables written
// with the text flag hold text-form records; kEitherForm tells them apart
// from binary ones by their count: eight hexadecimal digits read as a binary
// count would claim far more bytes than the file holds.
int read_function(kvState* L, kvOpenFile* f, RecordForm form) {
    uint8_t head[8];
    if (int code = get(f, head, 4)) return code;
    uint32_t count = os_load_be32(head);
    bool text = form == kTextForm;
    if (form == kEitherForm) {
        bool digits = true;
        for (int i = 0; i < 4; ++i)
            digits = digits && hex_value(head[i]) >= 0 && !(head[i] >= 'A' && head[i] <= 'F');
        text = digits && int64_t(count) > dos_bytes_left(f);
    }
    if (text) {
        if (int code = get(f, head + 4, 4)) return code;
        if (!parse_hex_count(head, &count)) return KV_ERR_BASE64;
    }
    // The count is checked against the file before anything is allocated.
    if (int64_t(count) > dos_bytes_left(f)) return KV_ERR_READ_PAST_END;
    std::vector<uint8_t> data;
    try {
        data.resize(count);
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    if (dos_read_bytes(f, data.data(), count) != int64_t(count)) return KV_ERR_READ_INCOMPLETE;
    if (text) {
        std::vector<uint8_t> chunk;
        try {
            if (int code = decode_base64(data.data(), data.size(), &chunk)) return code;
        } catch (const std::bad_alloc&) {
            return KV_ERR_OUT_OF_MEMORY;
        }
        data.swap(chunk);
    }
    kvChunkBlock block = {reinterpret_cast<const char*>(data.data()), data.size(), 0};
    return vm_load(L, dos_chunk_reader, &block, nullptr);
}

int write_string_field(kvOpenFile* f, uint8_t type, const char* s, size_t length) {
    if (length > INT32_MAX) return KV_ERR_WRONG_USAGE;
    uint8_t head[5];
    head[0] = type;
    os_store_be32(head + 1, uint32_t(length));
    if (int code = put(f, head, 5)) return code;
    return put(f, s, int64_t(length));
}

int write_number_field(kvOpenFile* f, double value) {
    uint8_t data[9];
    data[0] = kTypeNumber;
    os_store_be_double(data + 1, value);
    return put(f, data, 9);
}

// Writes the body of the table at index t (an absolute index). path holds
// the tables being written around it, so a table inside itself is refused.
int write_table_body(kvState* L, kvOpenFile* f, int t, bool text, std::vector<const void*>* path) {
    if (int(path->size()) >= kMaxDepth || !vm_check_stack(L, 4)) return KV_ERR_STACK_OVERFLOW;
    const void* self = vm_to_pointer(L, t);
    for (const void* outer : *path)
        if (outer == self) return KV_ERR_WRONG_USAGE;
    path->push_back(self);

    const int base = vm_get_top(L);
    vm_push_nil(L);
    while (vm_next(L, t)) {
        const int key_type = vm_type(L, -2);
        const int value_type = vm_type(L, -1);
        int code = 0;
        if (value_type != KV_TNUMBER && value_type != KV_TSTRING && value_type != KV_TTABLE &&
            value_type != KV_TFUNCTION && value_type != KV_TLIGHTUSERDATA &&
            value_type != KV_TUSERDATA) {
            // Booleans and threads have no value type in the stream: the
            // entry is left out whole, so no key stands without its value.
            vm_set_top(L, -2);
            continue;
        }
        if (key_type == KV_TNUMBER) {
            code = write_number_field(f, vm_to_number(L, -2));
        } else if (key_type == KV_TSTRING) {
            code = write_string_field(f, kTypeString, vm_to_string(L, -2), vm_str_len(L, -2));
        } else {
            code = KV_ERR_WRONG_USAGE;
        }
        if (!code) {
            switch (value_type) {
            case KV_TNUMBER: code = write_number_field(f, vm_to_number(L, -1)); break;
            case KV_TSTRING:
                code = write_string_field(f, kTypeString, vm_to_string(L, -1), vm_str_len(L, -1));
                break;
            case KV_TTABLE: {
                const uint8_t type = kTypeTable;
                code = put(f, &type, 1);
                if (!code) code = write_table_body(L, f, vm_get_top(L), text, path);
                break;
            }
            case KV_TFUNCTION: {
                const uint8_t type = kTypeFunction;
                code = put(f, &type, 1);
                if (!code) code = write_function(L, f, vm_get_top(L), text);
                break;
            }
            default: code = write_number_field(f, 0.0); break; // user data
            }
        }
        if (code) {
            vm_set_top(L, base);
            path->pop_back();
            return code;
        }
        vm_set_top(L, -2);
    }
    path->pop_back();
    const uint8_t end = kTypeEnd;
    return put(f, &end, 1);
}

// Pushes a number or string read after its type byte.
int read_scalar(kvState* L, kvOpenFile* f, uint8_t type, bool is_key) {
    if (type == kTypeNumber) {
        uint8_t data[8];
        if (int code = get(f, data, 8)) return code;
        vm_push_number(L, os_load_be_double(data));
        return 0;
    }
    uint8_t head[4];
    if (int code = get(f, head, 4)) return code;
    const uint32_t count = os_load_be32(head);
    if (is_key && count > kMaxKeyLength) return KV_ERR_WRONG_USAGE;
    if (int64_t(count) > dos_bytes_left(f)) return KV_ERR_READ_PAST_END;
    if (count <= kMaxKeyLength) {
        char area[kMaxKeyLength];
        if (int code = get(f, area, count)) return code;
        vm_push_lstring(L, area, count);
        return 0;
    }
    std::vector<char> block;
    try {
        block.resize(count);
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    if (int code = get(f, block.data(), count)) return code;
    vm_push_lstring(L, block.data(), count);
    return 0;
}

// Reads a table body and pushes the table.
int read_table_body(kvState* L, kvOpenFile* f, int depth) {
    if (depth >= kMaxDepth || !vm_check_stack(L, 4)) return KV_ERR_STACK_OVERFLOW;
    vm_new_table(L);
    const int t = vm_get_top(L);
    for (;;) {
        if (dos_bytes_left(f) < 1) return KV_ERR_READ_PAST_END;
        uint8_t type;
        if (dos_read_bytes(f, &type, 1) != 1) return KV_ERR_READ_INCOMPLETE;
        if (type == kTypeEnd) return 0;
        if (type != kTypeNumber && type != kTypeString) return KV_ERR_NO_TABLE_AT_OFFSET;
        if (int code = read_scalar(L, f, type, true)) return code;

        if (dos_bytes_left(f) < 1) return KV_ERR_READ_PAST_END;
        if (dos_read_bytes(f, &type, 1) != 1) return KV_ERR_READ_INCOMPLETE;
        int code;
        switch (type) {
        case kTypeNumber:
        case kTypeString: code = read_scalar(L, f, type, false); break;
        case kTypeTable: code = read_table_body(L, f, depth + 1); break;
        case kTypeFunction: code = read_function(L, f, kEitherForm); break;
        default: code = KV_ERR_NO_TABLE_AT_OFFSET; break;
        }
        if (code) return code;
        vm_raw_set(L, t);
    }
}

} // namespace

const char* dos_chunk_reader(kvState*, void* context, size_t* size) {
    auto* block = static_cast<kvChunkBlock*>(context);
    if (block->delivered) {
        *size = 0;
        return nullptr;
    }
    block->delivered = 1;
    *size = block->size;
    return block->data;
}

int dos_write_table(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    const kvObjectId id = rt_check_object_id(L, 1);
    const bool text = arg_opt_int(L, 3, 0) != 0;
    arg_check_table(L, 2);
    kvOpenFile* f;
    if (int code = dos_lookup_file(id, DOS_FOR_WRITE, &f)) return code;
    if (int code = put(f, kTableMagic, 4)) return code;
    std::vector<const void*> path;
    return write_table_body(L, f, 2, text, &path);
}

int dos_read_table(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = dos_lookup_file(rt_check_object_id(L, 1), DOS_FOR_READ, &f)) return code;
    if (dos_bytes_left(f) < 4) return KV_ERR_READ_PAST_END;
    uint8_t magic[4];
    if (dos_read_bytes(f, magic, 4) != 4) return KV_ERR_READ_INCOMPLETE;
    if (std::memcmp(magic, kTableMagic, 4) != 0) return KV_ERR_NO_TABLE_AT_OFFSET;
    const int base = vm_get_top(L);
    if (int code = read_table_body(L, f, 0)) {
        vm_set_top(L, base);
        return code;
    }
    return 1;
}

int dos_write_function(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    const kvObjectId id = rt_check_object_id(L, 1);
    const bool text = arg_opt_int(L, 3, 0) != 0;
    arg_check_function(L, 2);
    kvOpenFile* f;
    if (int code = dos_lookup_file(id, DOS_FOR_WRITE, &f)) return code;
    if (int code = put(f, text ? kTextFunctionMagic : kBinaryFunctionMagic, 4)) return code;
    return write_function(L, f, 2, text);
}

int dos_read_function(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvOpenFile* f;
    if (int code = dos_lookup_file(rt_check_object_id(L, 1), DOS_FOR_READ, &f)) return code;
    if (dos_bytes_left(f) < 4) return KV_ERR_READ_PAST_END;
    uint8_t magic[4];
    if (dos_read_bytes(f, magic, 4) != 4) return KV_ERR_READ_INCOMPLETE;
    RecordForm form;
    if (std::memcmp(magic, kBinaryFunctionMagic, 4) == 0)
        form = kBinaryForm;
    else if (std::memcmp(magic, kTextFunctionMagic, 4) == 0)
        form = kTextForm;
    else
        return KV_ERR_NO_FUNCTION_AT_OFFSET;
    const int base = vm_get_top(L);
    if (int code = read_function(L, f, form)) {
        vm_set_top(L, base);
        return code;
    }
    return 1;
}
