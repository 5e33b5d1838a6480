// Script timers: one timer request per running interval or timeout.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct hostTimerRequest;

constexpr int32_t KV_TIMER_INTERVAL = 0;
constexpr int32_t KV_TIMER_TIMEOUT = 1;
constexpr int32_t KV_TIMER_NOT_FIRED = 8;

enum : int32_t {
    KV_TIMER_START_INTERVAL = 0,
    KV_TIMER_START_TIMEOUT = 1,
    KV_TIMER_STOP_INTERVAL = 2,
    KV_TIMER_STOP_TIMEOUT = 3,
    KV_TIMER_CHANGE_INTERVAL = 4,
};

struct kvTimerNode {
    kvTimerNode* next;
    int32_t kind;
    kvObjectId id;
    kvTimeVal expiry;
    kvTimeVal period;
    hostTimerRequest* request;
};

extern kvTimerNode* g_timer_list;

// 0 or 1000 (no memory for a new node).
int32_t os_timer_control(int32_t operation, kvObjectId id, int32_t milliseconds);
kvTimerNode* os_timer_find(int32_t kind, kvObjectId id, kvTimerNode** next);
// Polls one node (NULL: the first) and returns the node after it; kind out
// is 0 or 1 when the polled timer fired (id out names it), 8 when not.
kvTimerNode* os_timer_poll(kvTimerNode* node, int32_t* kind, kvObjectId* id);
// Aborts and frees every node (shutdown).
void os_timer_free_all();
