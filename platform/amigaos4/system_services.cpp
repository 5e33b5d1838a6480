// Time values, date texts, the character test, semaphores, the script's
// catalog, free memory and temporary file names.
#include "platform/amigaos4/os_system.h"

#include "platform/host/host_clock.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_loc.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_sem.h"

#include <cstring>

// Most functions here adapt a call to the host layer, while the time arithmetic is done in place
// on the caller's values. That arithmetic relies on micros staying below one million in each
// value. Two things outlive a call: this one open catalog, shared by the catalog functions, and
// the static buffer in os_temp_name.
hostCatalog* g_script_catalog = nullptr;

namespace {

constexpr uint32_t kMicrosPerSecond = 1000000;
// Date formats of the system's date conversion.
constexpr int kFormatDos = 0;
constexpr int kFormatUsa = 2;

} // namespace

void os_time_now(kvTimeVal* out) {
    const uint64_t now = host_clock_now_us();
    // A clock reading of 2500000 becomes 2 seconds and 500000 micros.
    out->seconds = uint32_t(now / kMicrosPerSecond);
    out->micros = uint32_t(now % kMicrosPerSecond);
}

void os_time_sub(kvTimeVal* a, const kvTimeVal* b) {
    uint32_t seconds = a->seconds - b->seconds;
    // Signed, so that a borrow shows as a negative value: 5 s 200000 minus 3 s 700000 gives
    // -500000, which becomes 1 s 500000. b must not be later than a, or the unsigned seconds wrap.
    int64_t micros = int64_t(a->micros) - int64_t(b->micros);
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
    a->seconds = seconds;
    a->micros = uint32_t(micros);
}

void os_time_add(kvTimeVal* a, const kvTimeVal* b) {
    uint32_t seconds = a->seconds + b->seconds;
    uint32_t micros = a->micros + b->micros;
    // Two values below a million sum to less than two million, so one carry is enough.
    if (micros >= kMicrosPerSecond) {
        micros -= kMicrosPerSecond;
        ++seconds;
    }
    a->seconds = seconds;
    a->micros = micros;
}

int32_t os_time_cmp(const kvTimeVal* a, const kvTimeVal* b) {
    if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
    if (a->micros != b->micros) return a->micros < b->micros ? -1 : 1;
    return 0;
}

void os_date_text(int32_t kind, char* buffer1, char* buffer2) {
    int32_t days, minutes, ticks;
    host_date_now(&days, &minutes, &ticks);
    switch (kind) {
    case 0: host_date_to_text(days, minutes, ticks, kFormatDos, buffer1, nullptr, nullptr); break;
    // Only this kind writes buffer2; an unknown kind leaves both buffers untouched.
    case 1: host_date_to_text(days, minutes, ticks, kFormatUsa, buffer1, buffer2, nullptr); break;
    case 2: host_date_to_text(days, minutes, ticks, kFormatDos, nullptr, buffer1, nullptr); break;
    case 3: host_date_to_text(days, minutes, ticks, kFormatDos, nullptr, nullptr, buffer1); break;
    default: break;
    }
}

int32_t os_char_is_graph(int32_t c) {
    // The mask turns a sign-extended char into its byte value, so -28 is tested as 228.
    return host_char_is_graph(c & 0xff) ? 1 : 0;
}
int32_t os_char_is_alpha(int32_t c) {
    return host_char_is_alpha(c & 0xff) ? 1 : 0;
}
int32_t os_char_lower(int32_t c) {
    return host_char_lower(c & 0xff);
}
int32_t os_char_upper(int32_t c) {
    return host_char_upper(c & 0xff);
}

kvSemaphore* os_sem_new() {
    return host_sem_new();
}
void os_sem_free(kvSemaphore* sem) {
    if (sem) host_sem_free(sem);
}
void os_sem_obtain(kvSemaphore* sem) {
    host_sem_obtain(sem);
}
void os_sem_release(kvSemaphore* sem) {
    host_sem_release(sem);
}

hostCatalog* os_catalog_open(const char* name, int32_t version) {
    // One catalog is open at a time, so the previous one is gone even if this open fails.
    os_catalog_close();
    g_script_catalog = host_catalog_open(name, version);
    return g_script_catalog;
}

void os_catalog_close() {
    host_catalog_close(g_script_catalog);
    // Cleared so that later lookups and closes don't use the closed handle.
    g_script_catalog = nullptr;
}

const char* os_catalog_string(int32_t id, const char* default_text) {
    return host_catalog_string(g_script_catalog, id, default_text);
}

uint64_t os_avail_mem(int32_t kind) {
    return host_avail_mem(kind == 1 ? 1 : 0);
}

const char* os_platform_name() {
#ifdef KV_MORPHOS
    return "MorphOS";
#else
    return "AmigaOS4";
#endif
}

char* os_temp_name(char* buffer) {
    static char s_name[1024];
    // A caller's buffer must hold 1024 bytes. Without one, the name lasts only until the next such
    // call.
    char* out = buffer ? buffer : s_name;
    if (!host_temp_file(out, 1024)) {
        out[0] = 0;
        return nullptr;
    }
    return out;
}
