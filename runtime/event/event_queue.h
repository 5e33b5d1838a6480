// The event queue: a fixed number of input entries that the platform's event
// pump appends and the dispatcher of WaitEvent, the wait commands and
// InKeyStr consume. Entries carry the time they were posted, so input older
// than the event timeout is thrown away instead of being handled late.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_types.h"

struct kvState;

enum : int32_t {
    KV_EVENT_LEFT_BUTTON = 1, // a x, b y, c 1 pressed / 0 released
    KV_EVENT_RIGHT_BUTTON = 2,
    KV_EVENT_KEY = 3, // a 1 pressed / 0 released, b qualifier, c key code
    KV_EVENT_WINDOW_MOVED = 4,
    KV_EVENT_WINDOW_SIZED = 5,
    KV_EVENT_INACTIVE = 6,
    KV_EVENT_CLOSE = 7,
    KV_EVENT_ACTIVE = 8,
    KV_EVENT_HIDDEN = 9,
    KV_EVENT_SHOWN = 10,
    KV_EVENT_WHEEL_UP = 11, // a x, b y
    KV_EVENT_WHEEL_DOWN = 12,
};

// Key codes above the 8-bit characters.
enum : int32_t {
    KV_KEY_UP = 256,
    KV_KEY_DOWN = 257,
    KV_KEY_RIGHT = 258,
    KV_KEY_LEFT = 259,
    KV_KEY_HELP = 260,
    KV_KEY_F1 = 261, // to F10 = 270
    KV_KEY_BACKSPACE = 271,
    KV_KEY_TAB = 272,
    KV_KEY_ENTER = 273,
    KV_KEY_RETURN = 274,
    KV_KEY_ESCAPE = 275,
    KV_KEY_SPACE = 276,
    KV_KEY_DELETE = 277,
    KV_KEY_F11 = 278,
    KV_KEY_F12 = 279,
    KV_KEY_INSERT = 280,
    KV_KEY_HOME = 281,
    KV_KEY_END = 282,
    KV_KEY_PAGE_UP = 283,
    KV_KEY_PAGE_DOWN = 284,
    KV_KEY_PRINT = 285,
    KV_KEY_PAUSE = 286,
    KV_KEY_F13 = 287, // to F16 = 290
};

struct kvInputEvent {
    int32_t type;
    int32_t a;
    int32_t b;
    int32_t c;
    kvTimeVal stamp;
};

// What a reader receives of an entry: the pointer position and button state
// of button and wheel events, the key state, qualifier and code of key events.
struct kvEventMessage {
    int32_t type;
    int32_t x;
    int32_t y;
    int32_t pressed;
    int32_t qualifier;
    int32_t key;
};

constexpr int32_t KV_EVENT_QUEUE_SIZE = 256;

extern kvInputEvent* g_event_queue;
extern int32_t g_event_count;
// Guards the queue against a reader that the pump interrupts. It nests for
// the main task, which is the only one that touches the queue.
extern kvSemaphore* g_event_lock;

// Appends an entry stamped with the current time; dropped when the queue is
// full (or not made yet).
void rt_post_event(int32_t type, int32_t a, int32_t b, int32_t c);
// Copies entry n; returns n + 1, or 0 when there is no entry n. Takes no lock.
int32_t rt_read_event(kvState* L, int32_t n, kvEventMessage* out);
// Removes entries 0 to last (-1 or 255: all), under the lock when lock is set.
void rt_drop_events(kvState* L, int32_t last, int32_t lock);
// Drops every entry up to the last one older than the event timeout.
void rt_expire_events();

// The lock held for a scope; release and obtain let a holder step out of it
// around a script callback.
struct kvEventLockHold {
    bool held = false;
    kvEventLockHold() { obtain(); }
    ~kvEventLockHold() { release(); }
    kvEventLockHold(const kvEventLockHold&) = delete;
    kvEventLockHold& operator=(const kvEventLockHold&) = delete;
    void obtain() {
        if (!held && g_event_lock) os_sem_obtain(g_event_lock);
        held = true;
    }
    void release() {
        if (held && g_event_lock) os_sem_release(g_event_lock);
        held = false;
    }
};
