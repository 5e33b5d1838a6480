// The built-in sound-file readers: IFF 8SVX and 16SV (one target) and RIFF
// WAVE (another), driven through their format records as snd_file_open
// drives them, so that a refused file never reaches the decoder of
// foreign formats. An accepted file is read as music (in pieces, with
// seeks, as the streaming task reads it) and as a sample (whole, as
// LoadSample reads it); no read may deliver more frames than the file's
// length says, nor write beyond the frames it was asked for.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "sound/sound_objects.h"
#include "tests/sound/iff_writer.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <new>

namespace {

// Frames read in one piece by the music path.
constexpr int64_t kPiece = 997;
// A sample is read whole only up to this size (the file cannot hold more
// than the fuzzer's input anyway).
constexpr int64_t kMaxSampleBytes = int64_t(64) << 20;

kvSoundFile* new_file(int32_t music, int32_t format) {
    void* block = os_alloc(sizeof(kvSoundFile), 1);
    auto* file = block ? new (block) kvSoundFile() : nullptr;
    if (!file) kv_fuzz_fail("sound", "no memory");
    file->music = music;
    file->format = format;
    return file;
}

void free_file(kvSoundFile* file) {
    file->~kvSoundFile();
    os_free(file);
}

// Reads frames into a buffer of exactly that many frames; their count.
int64_t read_frames(const kvSoundFormat* f, kvSoundFile* file, int64_t frames, int32_t* end) {
    std::vector<uint8_t> buffer(size_t(frames * file->bytes_per_frame) + 1);
    uint8_t* const area = buffer.data() + 1; // an odd address, as a mixer buffer may be
    const int64_t got = f->read(file, area, frames, end);
    if (got < 0 || got > frames) kv_fuzz_fail(f->name, "a read delivered more frames than asked");
    return got;
}

void read_as_music(const kvSoundFormat* f, kvSoundFile* file) {
    int64_t total = 0;
    int32_t end = 0;
    while (!end) {
        const int64_t got = read_frames(f, file, kPiece, &end);
        total += got;
        if (total > file->length) kv_fuzz_fail(f->name, "music delivered more than its length");
        if (got == 0 && !end) kv_fuzz_fail(f->name, "a music read made no progress");
    }
    for (int64_t at : {file->length / 2, int64_t(0), file->length, file->length + 5}) {
        f->seek(file, at);
        read_frames(f, file, 3, &end);
    }
}

void read_as_sample(const kvSoundFormat* f, kvSoundFile* file) {
    if (!file->data_size || !file->bytes_per_frame || !file->bits) return; // 1224, not read
    if (file->length * file->bytes_per_frame > kMaxSampleBytes) return;
    int32_t end = 0;
    read_frames(f, file, file->length, &end);
}

int32_t run_readers(std::initializer_list<const kvSoundFormat*> formats, const uint8_t* data,
                    size_t size) {
    const std::string path = kv_fuzz_write("sound.bin", data, size);
    int32_t code = KV_ERR_LOAD_SAMPLE;
    for (const kvSoundFormat* f : formats) {
        if (!f->test(data, int64_t(size))) continue;
        for (int32_t music : {1, 0}) {
            kvSoundFile* file = new_file(music, f->format);
            if (f->open(path.c_str(), file)) {
                code = 0;
                if (file->bytes_per_frame <= 0 || file->length < 0 || file->data_size < 0 ||
                    file->length * file->bytes_per_frame > file->data_size)
                    kv_fuzz_fail(f->name, "an accepted file has impossible sizes");
                if (music)
                    read_as_music(f, file);
                else
                    read_as_sample(f, file);
                f->close(file);
            }
            free_file(file);
        }
    }
    return code;
}

// Short sounds made by sox: a tone in the layouts a format has.
void sox_seeds(kvFuzzSeeds* out, const char* extension,
               std::initializer_list<std::vector<std::string>> layouts) {
    int n = 0;
    for (const std::vector<std::string>& layout : layouts) {
        const std::string made = kv_fuzz_path((std::string("seed.") + extension).c_str());
        std::vector<std::string> args{"-n", "-r", "8000"};
        args.insert(args.end(), layout.begin(), layout.end());
        args.insert(args.end(), {made, "synth", "0.05", "sine", "440"});
        args.insert(args.begin(), "sox");
        kv_fuzz_tool(args);
        out->emplace_back("sox-" + std::to_string(n++) + "." + extension, kv_fuzz_read(made));
    }
}

} // namespace

int32_t kv_fuzz_iff_sound(const uint8_t* data, size_t size) {
    return run_readers({&g_snd_format_8svx, &g_snd_format_16sv}, data, size);
}

int32_t kv_fuzz_wave(const uint8_t* data, size_t size) {
    return run_readers({&g_snd_format_wave}, data, size);
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_iff_sound_seeds(kvFuzzSeeds* out) {
    sox_seeds(out, "8svx", {{"-c", "1", "-b", "8", "-e", "signed"},
                            {"-c", "2", "-b", "8", "-e", "signed"}});
    // 16SV from raw big-endian frames, by the test tree's IFF writer.
    std::string raw;
    for (int i = 0; i < 200; ++i) {
        const int v = int(8000 * std::sin(i * 0.3));
        raw += char(v >> 8);
        raw += char(v);
    }
    out->emplace_back("mono.16sv", iff_sound_from_raw("16SV", raw, 1, 2, 16000));
    out->emplace_back("stereo.16sv", iff_sound_from_raw("16SV", raw, 2, 2, 32000));
    out->emplace_back("chunks.8svx",
                      iff_form("8SVX", iff_chunk("VHDR", iff_voice_header(8000)) +
                                           iff_chunk("NAME", "odd") +
                                           iff_chunk("CHAN", std::string("\0\0\0\6", 4)) +
                                           iff_chunk("BODY", std::string(64, '\x10'))));
}

void kv_fuzz_wave_seeds(kvFuzzSeeds* out) {
    sox_seeds(out, "wav", {{"-c", "1", "-b", "8", "-e", "unsigned"},
                           {"-c", "2", "-b", "16", "-e", "signed"}});
    out->emplace_back("chunks.wav",
                      riff_wave(riff_chunk("fmt ", wave_format(2, 22050, 8)) +
                                riff_chunk("LIST", "odd") + riff_chunk("data", std::string(40, 'x'))));
}
