// The IFF and RIFF chunk walker (os_iff.h).
#include "platform/amigaos4/os_iff.h"

namespace {

// Walks the chunks that follow one another from the reader's position, giving each one's data to
// the handler found for its id, or skipping it when there is none. The reader is limited to the
// chunk while its handler runs, and the surrounding limit comes back before the pad byte is looked
// at. Opening a FORM reads its twelve-byte head and narrows the reader to the rest, so that the
// walk can follow.
constexpr int64_t kChunkHeader = 8;

kvIffHandler handler_for(const kvIffFormat& format, uint32_t id) {
    for (int32_t i = 0; i < format.handler_count; ++i)
        if (format.handlers[i].id == id) return format.handlers[i].handler;
    return format.other;
}

} // namespace

int32_t os_iff_walk(kvReader* r, const kvIffFormat& format, void* user) {
    for (;;) {
        if (os_reader_remaining(r) < kChunkHeader) return KV_IFF_END;
        kvIffChunk chunk{};
        chunk.id = os_reader_be32(r);
        chunk.size = format.little_endian ? os_reader_le32(r) : os_reader_be32(r);
        chunk.offset = os_reader_position(r);
        const int64_t left = os_reader_remaining(r);
        chunk.length = chunk.size;
        // With 100 bytes declared and 60 left, the walk either ends before a handler sees the
        // chunk or goes on with length 60; size keeps the declared 100.
        if (chunk.length > left) {
            if (!format.clamp_sizes) return KV_IFF_TOO_LONG;
            chunk.length = left;
            chunk.clamped = true;
        }
        int32_t answer = KV_IFF_NEXT;
        if (kvIffHandler handler = handler_for(format, chunk.id)) {
            const kvReaderLimit outer = os_reader_limit(r, chunk.length);
            answer = handler(r, chunk, user);
            os_reader_unlimit(r, outer);
        } else {
            os_reader_skip(r, chunk.length);
        }
        // The pad byte after odd data, where the range still holds it.
        if ((chunk.size & 1) && !chunk.clamped && os_reader_remaining(r) > 0) os_reader_skip(r, 1);
        if (answer != KV_IFF_NEXT) return answer;
    }
}

bool os_iff_open_form(kvReader* r, uint32_t* form_type, kvReaderLimit* outer) {
    if (os_reader_remaining(r) < 12) return false;
    if (os_reader_be32(r) != os_iff_id("FORM")) return false;
    // The size counts the four bytes of the form type, read next, so a FORM of size 100 leaves 96
    // bytes for its chunks.
    const int64_t size = os_reader_be32(r);
    *form_type = os_reader_be32(r);
    if (os_reader_eof(r)) return false;
    *outer = os_reader_limit(r, size - 4);
    return true;
}

uint32_t os_iff_form_type(kvReader* r) {
    return os_reader_be32(r);
}
