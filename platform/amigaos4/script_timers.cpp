// Script timers: each running interval or timeout owns one timer request
// that replies to the timer port, whose signal wakes every event wait. The
// runtime's dispatcher polls the list once per pass.
#include "platform/amigaos4/os_timer.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_clock.h"
#include "runtime/error_codes.h"

// Keeps the running script timers in one linked list and turns finished timer requests into events
// for the dispatcher. os_timer_control adds, stops or changes a timer. os_timer_poll looks at one
// node per call, reports whether it fired and returns the next, removing timeouts and sending
// intervals again. A node and its request are allocated and freed together, and the request must
// have ended before either is freed. The list is shared without a lock.
kvTimerNode* g_timer_list = nullptr;

namespace {

kvTimeVal time_of_ms(int32_t ms) {
    // Negative times count as 0, and 2500 ms becomes 2 seconds and 500000 microseconds.
    if (ms < 0) ms = 0;
    return kvTimeVal{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
}

uint64_t micros_of(const kvTimeVal& t) {
    // Widened before the multiplication, because 32 bits would overflow from 4295 seconds on.
    return uint64_t(t.seconds) * 1000000u + t.micros;
}

void send_request(kvTimerNode* node, const kvTimeVal& delay) {
    node->request->delay_us = micros_of(delay);
    host_timer_send(node->request);
}

void free_node(kvTimerNode* node) {
    if (host_timer_check(node->request) == false) host_timer_abort(node->request);
    // Needed after an abort as well as after a normal end: the request has to be back before its
    // memory goes.
    host_timer_wait(node->request);
    os_free(node->request);
    os_free(node);
}

// Unlinks node, whose predecessor is previous (NULL: the head).
void unlink_node(kvTimerNode* previous, kvTimerNode* node) {
    if (previous)
        previous->next = node->next;
    else
        g_timer_list = node->next;
    node->next = nullptr;
}

// Returns the first match, which is the oldest since new timers go to the tail. previous is
// written only on a match, and null there means the head.
kvTimerNode* find_with_previous(int32_t kind, const kvObjectId& id, kvTimerNode** previous) {
    kvTimerNode* before = nullptr;
    for (kvTimerNode* node = g_timer_list; node; before = node, node = node->next)
        if (node->kind == kind && os_same_object_id(node->id, id)) {
            if (previous) *previous = before;
            return node;
        }
    return nullptr;
}

} // namespace

int32_t os_timer_control(int32_t operation, kvObjectId id, int32_t milliseconds) {
    switch (operation) {
    case KV_TIMER_START_INTERVAL:
    case KV_TIMER_START_TIMEOUT: {
        if (!g_timer_port) return KV_ERR_OUT_OF_MEMORY;
        kvOwned<kvTimerNode> owned_node = os_alloc_owned<kvTimerNode>();
        kvOwned<hostTimerRequest> owned_request = os_alloc_owned<hostTimerRequest>();
        if (!owned_node || !owned_request) return KV_ERR_OUT_OF_MEMORY;
        // Ownership is let go only once both allocations have succeeded.
        kvTimerNode* node = owned_node.release();
        hostTimerRequest* request = owned_request.release();
        host_timer_init(request, g_timer_port);
        // The start operation is stored as the kind, so its value must equal KV_TIMER_INTERVAL or
        // KV_TIMER_TIMEOUT for later searches to match.
        node->kind = operation;
        node->id = id;
        node->period = time_of_ms(milliseconds);
        node->request = request;
        os_time_now(&node->expiry);
        os_time_add(&node->expiry, &node->period);
        kvTimerNode** tail = &g_timer_list;
        while (*tail)
            tail = &(*tail)->next;
        *tail = node;
        send_request(node, node->period);
        return 0;
    }
    case KV_TIMER_STOP_INTERVAL:
    case KV_TIMER_STOP_TIMEOUT: {
        kvTimerNode* previous = nullptr;
        const int32_t kind =
            operation == KV_TIMER_STOP_INTERVAL ? KV_TIMER_INTERVAL : KV_TIMER_TIMEOUT;
        // Stopping an unknown timer does nothing and still returns 0.
        if (kvTimerNode* node = find_with_previous(kind, id, &previous)) {
            unlink_node(previous, node);
            free_node(node);
        }
        return 0;
    }
    case KV_TIMER_CHANGE_INTERVAL:
        // The request under way keeps its delay; the new period counts from the next expiry.
        if (kvTimerNode* node = find_with_previous(KV_TIMER_INTERVAL, id, nullptr))
            node->period = time_of_ms(milliseconds);
        return 0;
    default: return 0;
    }
}

kvTimerNode* os_timer_find(int32_t kind, kvObjectId id, kvTimerNode** next) {
    kvTimerNode* node = find_with_previous(kind, id, nullptr);
    if (next) *next = node ? node->next : nullptr;
    return node;
}

// Pass null to begin at the head, then pass each result back in. A null result ends the pass;
// handing it in again would start a new one.
kvTimerNode* os_timer_poll(kvTimerNode* node, int32_t* kind, kvObjectId* id) {
    *kind = KV_TIMER_NOT_FIRED;
    if (!node) node = g_timer_list;
    if (!node) return nullptr;
    // Read first, because a fired timeout is freed before the return.
    kvTimerNode* next = node->next;
    if (!host_timer_check(node->request)) return next;
    host_timer_wait(node->request);
    *kind = node->kind;
    *id = node->id;
    if (node->kind == KV_TIMER_TIMEOUT) {
        kvTimerNode* previous = nullptr;
        for (kvTimerNode* at = g_timer_list; at && at != node; at = at->next)
            previous = at;
        unlink_node(previous, node);
        // The request has already ended and been collected, so there is nothing to abort as in
        // free_node.
        os_free(node->request);
        os_free(node);
        return next;
    }
    kvTimeVal now;
    os_time_now(&now);
    // Counting from the planned expiry, not from now, keeps late polls from adding up. With a
    // period of 100 ms and expiry at 1000, a poll at 1030 sets 1100 and a delay of 70; a poll at
    // 1250 sets 1350 and a delay of 100.
    os_time_add(&node->expiry, &node->period);
    // Too slow: missed expiries are skipped, not fired in a burst.
    if (os_time_cmp(&now, &node->expiry) > 0) {
        node->expiry = now;
        os_time_add(&node->expiry, &node->period);
    }
    kvTimeVal delay = node->expiry;
    os_time_sub(&delay, &now);
    send_request(node, delay);
    return next;
}

void os_timer_free_all() {
    while (kvTimerNode* node = g_timer_list) {
        // The head moves on before the node is freed, since its next pointer goes with it.
        g_timer_list = node->next;
        free_node(node);
    }
}
