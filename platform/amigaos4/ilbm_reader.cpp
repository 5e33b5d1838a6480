// The IFF ILBM picture reader: a picture datatype of our own over the one
// IFF chunk walker. It answers as the system's ILBM datatype does: the
// bitmap header (size, planes, masking, transparent pen), the display mode
// of CAMG (EHB, HAM6 and HAM8), the colour registers of CMAP (extended to 64
// by halving for extra half-brite) and the BODY laid out as a planar bitmap;
// the pens become pixels in the picture loader (os_bitmap_planar_to_argb,
// which also decodes HAM). Sizes from the file are checked before anything
// is allocated, and the BODY decoders never write outside their planes.
#include "platform/amigaos4/ilbm_reader.h"

#include "platform/amigaos4/os_iff.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_reader.h"
#include "platform/host/host_dt.h"
#include "platform/host/host_gfx.h"

#include <algorithm>

namespace {

constexpr uint32_t kIlbm = os_iff_id("ILBM");
constexpr int64_t kBmhdMaskingAt = 9;
constexpr int32_t kMaxPlanes = 8;
constexpr int32_t kEhbColours = 64;

struct IlbmWalk {
    hostDtObject* object;
    int32_t planes = 0;
    int32_t compression = 0;
    int32_t iff_masking = 0;
    bool header = false;
    bool body = false;
};

int32_t on_bmhd(kvReader* r, const kvIffChunk&, void* user) {
    auto* walk = static_cast<IlbmWalk*>(user);
    hostDtPicture& p = walk->object->picture;
    p.width = os_reader_be16(r);
    p.height = os_reader_be16(r);
    os_reader_skip(r, kBmhdMaskingAt - 5);
    walk->planes = os_reader_u8(r);
    walk->iff_masking = os_reader_u8(r);
    walk->compression = os_reader_u8(r);
    os_reader_skip(r, 1);
    p.transparent_pen = os_reader_be16(r);
    p.masking = walk->iff_masking;
    walk->header = !r->eof;
    return KV_IFF_NEXT;
}

int32_t on_cmap(kvReader* r, const kvIffChunk& chunk, void* user) {
    hostDtPicture& p = static_cast<IlbmWalk*>(user)->object->picture;
    p.colour_count = int32_t(std::min<int64_t>(chunk.length / 3, 256));
    for (int32_t i = 0; i < p.colour_count; ++i) {
        const uint32_t red = os_reader_u8(r), green = os_reader_u8(r), blue = os_reader_u8(r);
        p.colours[i] = red << 16 | green << 8 | blue;
    }
    return KV_IFF_NEXT;
}

int32_t on_camg(kvReader* r, const kvIffChunk&, void* user) {
    static_cast<IlbmWalk*>(user)->object->picture.mode_id = os_reader_be32(r);
    return KV_IFF_NEXT;
}

int32_t on_body(kvReader* r, const kvIffChunk& chunk, void* user) {
    auto* walk = static_cast<IlbmWalk*>(user);
    hostDtPicture& p = walk->object->picture;
    if (!walk->header || p.width < 1 || p.height < 1 || walk->planes < 1 ||
        walk->planes > kMaxPlanes ||
        uint64_t(p.width) * uint64_t(p.height) * 4 > host_bitmap_max_bytes())
        return KV_IFF_REFUSED;
    hostBitmap* planar =
        host_bitmap_alloc(p.width, p.height, walk->planes, HOST_BMF_CLEAR, nullptr, 0);
    if (!planar) return KV_IFF_REFUSED;
    // The planes of the host's planar bitmap lie one after the other, as the
    // BODY decoders write them.
    if (walk->compression)
        os_iffanim_read_body_byterun1(r, planar->planes[0], chunk.length, p.width, p.height,
                                      walk->planes, walk->iff_masking);
    else
        os_iffanim_read_body_raw(r, planar->planes[0], chunk.length, p.width, p.height,
                                 walk->planes, walk->iff_masking);
    walk->object->planar = planar;
    walk->body = true;
    return KV_IFF_STOP;
}

const kvIffHandlerEntry kIlbmChunks[] = {
    {os_iff_id("BMHD"), on_bmhd},
    {os_iff_id("CMAP"), on_cmap},
    {os_iff_id("CAMG"), on_camg},
    {os_iff_id("BODY"), on_body},
};

bool ilbm_test(const uint8_t* head, int64_t size) {
    return size >= 12 && head[0] == 'F' && head[1] == 'O' && head[2] == 'R' && head[3] == 'M' &&
           head[8] == 'I' && head[9] == 'L' && head[10] == 'B' && head[11] == 'M';
}

bool ilbm_decode(const uint8_t* data, int64_t size, hostDtObject* object) {
    kvReader r;
    os_reader_from_memory(&r, data, size);
    uint32_t form_type = 0;
    kvReaderLimit outer;
    if (!os_iff_open_form(&r, &form_type, &outer) || form_type != kIlbm) return false;
    hostDtPicture& p = object->picture;
    p.mode_id = HOST_DT_NO_MODE;
    IlbmWalk walk;
    walk.object = object;
    // A chunk cut short by the end of the file takes the bytes that are there.
    const kvIffFormat format = {false, true, kIlbmChunks,
                                int32_t(sizeof kIlbmChunks / sizeof kIlbmChunks[0]), nullptr};
    os_iff_walk(&r, format, &walk);
    if (!walk.body) return false;
    p.depth = walk.planes;
    if (p.mode_id != HOST_DT_NO_MODE && (p.mode_id & HOST_DT_MODE_EHB) &&
        !(p.mode_id & HOST_DT_MODE_HAM)) {
        os_iffanim_apply_ehb(p.colours);
        p.colour_count = std::max(p.colour_count, kEhbColours);
    }
    return true;
}

void ilbm_dispose(hostDtObject*) {}

const hostDtDecoder kIlbmDecoder = {"IFF ILBM",   ilbm_test, ilbm_decode,
                                    ilbm_dispose, nullptr,   nullptr};

} // namespace

void os_ilbm_register() {
    host_dt_add_decoder(&kIlbmDecoder);
}
