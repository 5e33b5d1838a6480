// Datatype objects for every path the player accepts. A plain file goes to
// the datatype by name; a file linked into the applet (a virtual chunk
// name, which only the player's file layer can open) is read by the file
// layer and handed over as a block of memory, or, while the platform is
// still starting, as an exclusively created temporary copy on disk that is
// removed again when the datatype refuses it.
#include "platform/amigaos4/os_picture.h"

#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/path_translation.h"
#include "platform/amigaos4/ilbm_reader.h"
#include "platform/host/host_dt.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <cstring>

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
constexpr size_t kChunkPrefixLength = 8;
constexpr int64_t kCopyBlock = 16384;
constexpr size_t kHostPath = 4096;

hostDtObject* open_file(const char* path, uint32_t group) {
    char host_path[kHostPath];
    if (os_path_translate(path, host_path, sizeof host_path) != 0) return nullptr;
    return host_dt_new_file(host_path, group);
}

// The chunk in a block of its own size: 0, 1045 or 1000.
int32_t read_chunk(const char* path, void** block, int64_t* size) {
    rt_set_error_text(path);
    kvFileHandle* file = os_file_open(path, KV_FILE_MODE_READ);
    if (!file) return KV_ERR_READ_FILE;
    os_file_seek(file, 0, KV_SEEK_END);
    *size = os_file_seek(file, 0, KV_SEEK_START);
    *block = *size > 0 ? os_alloc(*size, 0) : nullptr;
    if (*size > 0 && !*block) {
        os_file_close(file);
        return KV_ERR_OUT_OF_MEMORY;
    }
    if (*size > 0 && os_file_read_buffered(file, *block, *size) != *size) *size = 0;
    os_file_close(file);
    return 0;
}

// Copies the chunk into a new temporary file: 0, 1000, 1045 or 1052.
int32_t copy_chunk(const char* path, char temp_name[1024]) {
    if (!os_temp_name(temp_name)) return KV_ERR_WRITE_FILE;
    void* buffer = os_alloc(kCopyBlock, 0);
    if (!buffer) return KV_ERR_OUT_OF_MEMORY;
    rt_set_error_text(path);
    kvFileHandle* in = os_file_open(path, KV_FILE_MODE_READ);
    if (!in) {
        os_free(buffer);
        return KV_ERR_READ_FILE;
    }
    rt_set_error_text(temp_name);
    kvFileHandle* out = os_file_open(temp_name, KV_FILE_MODE_NEW);
    if (!out) {
        os_file_close(in);
        os_free(buffer);
        return KV_ERR_WRITE_FILE;
    }
    int32_t code = 0;
    for (int64_t n; (n = os_file_read(in, buffer, kCopyBlock)) > 0;)
        if (os_file_write(out, buffer, n) != n) {
            code = KV_ERR_WRITE_FILE;
            break;
        }
    os_file_close(out);
    os_file_close(in);
    os_free(buffer);
    return code;
}

} // namespace

int32_t os_dt_open(const char* path, uint32_t group, int32_t error_code, hostDtObject** object,
                   char temp_name[1024], void** memory) {
    *object = nullptr;
    temp_name[0] = 0;
    *memory = nullptr;
    // Our own readers join the datatypes the first time one is opened.
    os_ilbm_register();
    hostDtObject* made = nullptr;
    if (std::strncmp(path, kChunkPrefix, kChunkPrefixLength) != 0) {
        made = open_file(path, group);
    } else if (g_os_ready) {
        int64_t size = 0;
        if (int32_t code = read_chunk(path, memory, &size)) return code;
        made = host_dt_new_memory(*memory, size, group);
    } else {
        if (int32_t code = copy_chunk(path, temp_name)) {
            if (temp_name[0]) os_file_delete(temp_name);
            temp_name[0] = 0;
            return code;
        }
        made = open_file(temp_name, group);
    }
    if (!made) {
        if (temp_name[0]) os_file_delete(temp_name);
        temp_name[0] = 0;
        os_free(*memory);
        *memory = nullptr;
        return error_code;
    }
    *object = made;
    return 0;
}

bool os_dt_host_path(const char* path, char* host_path, size_t size) {
    rt_set_error_text(path);
    kvLock lock = os_file_lock(path, KV_LOCK_SHARED);
    if (!lock) return false;
    os_file_unlock(lock);
    return os_path_translate(path, host_path, size) == 0;
}

void os_dt_close(hostDtObject* object, const char* temp_name, void* memory) {
    host_dt_dispose(object);
    if (temp_name && temp_name[0]) os_file_delete(temp_name);
    os_free(memory);
}

void os_dt_sound_attrs(hostDtObject* object, kvDtSoundAttrs* attrs) {
    *attrs = kvDtSoundAttrs{};
    if (!object || object->group != HOST_DT_SOUND) return;
    const hostDtSound& sound = object->sound;
    attrs->has_sample_type = true;
    attrs->sample_type = sound.sample_type;
    attrs->sample = sound.sample;
    attrs->has_sample_length = true;
    attrs->sample_length = sound.length;
    attrs->has_voice_header = true;
    attrs->samples_per_sec = uint32_t(sound.samples_per_sec);
}
