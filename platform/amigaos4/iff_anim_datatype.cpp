// Our IFF ANIM reader as an animation datatype of the host (the datatype
// the first program's animation interface opens): it keeps a copy of the
// file, decodes frames to planes with the shared decoder and hands each
// frame out as a planar bitmap with the palette it has at that frame.
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_dt_anim.h"
#include "platform/host/host_gfx.h"

#include <algorithm>
#include <cstring>

namespace {

struct AnimData {
    uint8_t* bytes; // the file
    kvIffAnimReader* reader;
    hostBitmap* frame; // the planar bitmap every loaded frame is copied into
};

// The colours a picture of these planes and modes uses.
int32_t colour_count(const kvIffAnimReader* r) {
    // HAM keeps two planes for its control bits; a file with fewer has one colour.
    if (r->ham6 || r->ham8) return 1 << std::max(r->planes - 2, 0);
    if (r->ehb) return 64;
    return 1 << r->planes;
}

bool anim_test(const uint8_t* head, int64_t size) {
    return os_iffanim_test(head, size);
}

void anim_dispose(hostDtAnimation* anim) {
    auto* own = static_cast<AnimData*>(anim->data);
    if (!own) return;
    os_iffanim_close(own->reader);
    host_bitmap_free(own->frame);
    os_free(own->bytes);
    os_free(own);
    anim->data = nullptr;
}

bool anim_decode(const uint8_t* data, int64_t size, hostDtAnimation* anim) {
    auto* own = static_cast<AnimData*>(os_alloc(sizeof(AnimData), 1));
    if (!own) return false;
    anim->data = own;
    own->bytes = static_cast<uint8_t*>(os_alloc(size, 0));
    if (!own->bytes) {
        anim_dispose(anim);
        return false;
    }
    std::memcpy(own->bytes, data, size_t(size));
    kvReader source;
    os_reader_from_memory(&source, own->bytes, size);
    own->reader = os_iffanim_open(&source);
    if (!own->reader) {
        anim_dispose(anim);
        return false;
    }
    const kvIffAnimReader* r = own->reader;
    own->frame = host_bitmap_alloc(r->width, r->height, r->planes, 0, nullptr, 0);
    if (!own->frame || own->frame->bytes_per_row != r->row_bytes) {
        anim_dispose(anim);
        return false;
    }
    hostDtAnimInfo& info = anim->info;
    info.width = r->width;
    info.height = r->height;
    info.depth = r->planes;
    info.frames = r->frames;
    info.mode_id = r->mode_id;
    info.colour_count = colour_count(r);
    std::memcpy(info.colours, r->palette, sizeof info.colours);
    return true;
}

bool anim_load_frame(hostDtAnimation* anim, int32_t n, hostDtAnimFrame* frame) {
    auto* own = static_cast<AnimData*>(anim->data);
    kvIffAnimReader* r = own->reader;
    const uint8_t* planes = os_iffanim_frame_planes(r, n);
    if (!planes) return false;
    const int64_t plane_size = int64_t(r->row_bytes) * r->height;
    for (int32_t p = 0; p < r->planes; ++p)
        std::memcpy(own->frame->planes[p], planes + p * plane_size, size_t(plane_size));
    frame->bitmap = own->frame;
    frame->colour_count = colour_count(r);
    std::memcpy(frame->colours, r->palette, sizeof frame->colours);
    return true;
}

void anim_unload_frame(hostDtAnimation*, hostDtAnimFrame*) {}

bool anim_read_argb(hostDtAnimation*, const hostDtAnimFrame*, uint8_t*, int32_t) {
    return false;
}

const hostDtAnimDecoder kIffAnimDecoder = {"IFF ANIM",      anim_test,         anim_decode,   anim_dispose,
                                           anim_load_frame, anim_unload_frame, anim_read_argb};

} // namespace

void os_iffanim_register_datatype() {
    host_dt_anim_add_decoder(&kIffAnimDecoder);
}
