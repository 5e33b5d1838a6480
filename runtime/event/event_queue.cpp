// The event queue and the runtime's shared services that start-up makes and
// shutdown frees.
#include "runtime/event/event_queue.h"

#include <cstdio>

#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/services.h"

// Input events wait in one flat array, oldest at index 0, with g_event_count telling how many
// slots are filled. rt_init_services has to run first: until the array exists, posting, reading,
// dropping and expiring return at once. Posting fills the slot at the count; a reader goes through
// the entries by index, and dropping removes them from the front and moves the rest down. Posting
// and expiring take the lock themselves, reading takes none, and dropping takes it only on
// request.
kvInputEvent* g_event_queue = nullptr;
int32_t g_event_count = 0;
kvSemaphore* g_event_lock = nullptr;

int32_t rt_init_services() {
    g_event_queue = static_cast<kvInputEvent*>(
        os_alloc(int64_t(sizeof(kvInputEvent)) * KV_EVENT_QUEUE_SIZE, 1));
    g_event_count = 0;
    g_event_lock = os_sem_new();
    std::snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "?");
    // Nothing is undone on failure: if only one of the two was made, it stays in its global for
    // rt_free_services to release.
    if (!g_event_queue || !g_event_lock) return KV_ERR_OUT_OF_MEMORY;
    return 0;
}

void rt_free_services() {
    rt_free_attr_handlers();
    rt_free_registered_libraries();
    os_free(g_event_queue);
    g_event_queue = nullptr;
    g_event_count = 0;
    os_sem_free(g_event_lock);
    g_event_lock = nullptr;
}

void rt_post_event(int32_t type, int32_t a, int32_t b, int32_t c) {
    if (!g_event_queue) return;
    kvEventLockHold hold;
    // Tested after the lock is taken, so that the count still holds when the slot is written.
    if (g_event_count >= KV_EVENT_QUEUE_SIZE) return;
    kvInputEvent& e = g_event_queue[g_event_count];
    e.type = type;
    e.a = a;
    e.b = b;
    e.c = c;
    os_time_now(&e.stamp);
    ++g_event_count;
}

int32_t rt_read_event(kvState*, int32_t n, kvEventMessage* out) {
    if (!g_event_queue || n < 0 || n >= g_event_count || n > KV_EVENT_QUEUE_SIZE - 1) return 0;
    const kvInputEvent& e = g_event_queue[n];
    *out = kvEventMessage{e.type, 0, 0, 0, 0, 0};
    switch (e.type) {
    case KV_EVENT_LEFT_BUTTON:
    case KV_EVENT_RIGHT_BUTTON:
        out->x = e.a;
        out->y = e.b;
        out->pressed = e.c;
        break;
    case KV_EVENT_WHEEL_UP:
    case KV_EVENT_WHEEL_DOWN:
        out->x = e.a;
        out->y = e.b;
        break;
    case KV_EVENT_KEY:
        out->pressed = e.a;
        out->qualifier = e.b;
        out->key = e.c;
        break;
    default: break;
    }
    // The result is the next index to ask for, so a reader can loop until 0: with two entries, 0
    // gives 1, 1 gives 2 and 2 gives 0.
    return n + 1;
}

namespace {

void drop_locked(int32_t last) {
    if (last == -1 || last >= KV_EVENT_QUEUE_SIZE - 1 || last + 1 >= g_event_count) {
        g_event_count = 0;
        return;
    }
    if (last < -1) return;
    // With 5 entries and last = 1, keep is 3 and entries 2 to 4 move to 0 to 2. The ranges can
    // overlap, so the copy has to run upwards.
    const int32_t keep = g_event_count - last - 1;
    for (int32_t i = 0; i < keep; ++i)
        g_event_queue[i] = g_event_queue[last + 1 + i];
    g_event_count = keep;
}

// Milliseconds from the stamp to now; 0 when the stamp is not in the past.
int64_t age_ms(const kvTimeVal& stamp, const kvTimeVal& now) {
    if (os_time_cmp(&now, &stamp) <= 0) return 0;
    kvTimeVal age = now;
    os_time_sub(&age, &stamp);
    return int64_t(age.seconds) * 1000 + age.micros / 1000;
}

} // namespace

void rt_drop_events(kvState*, int32_t last, int32_t lock) {
    if (!g_event_queue) return;
    if (lock) {
        kvEventLockHold hold;
        drop_locked(last);
    } else {
        drop_locked(last);
    }
}

void rt_expire_events() {
    if (!g_event_queue) return;
    kvEventLockHold hold;
    kvTimeVal now;
    os_time_now(&now);
    int32_t last_old = -1;
    for (int32_t i = 0; i < g_event_count; ++i)
        if (age_ms(g_event_queue[i].stamp, now) > g_event_timeout) last_old = i;
    // drop_locked takes -1 as "all", so a scan that found nothing old must not reach it.
    if (last_old >= 0) drop_locked(last_old);
}
