// Clock, timer requests and the frame wait of the host layer.
//
// The clock counts microseconds from an arbitrary start and never goes back.
// In virtual mode (host_clock_set_virtual, or KV_VIRTUAL_CLOCK=1) it stands
// still until host_clock_advance moves it; timer requests then complete
// inside host_clock_advance, so tests run without sleeping.
#pragma once

#include <cstdint>

#include "platform/host/host_port.h"

uint64_t host_clock_now_us();
void host_clock_set_virtual(bool on, uint64_t start_us);
bool host_clock_is_virtual();
// Moves the virtual clock forward and completes every request now due.
void host_clock_advance(uint64_t us);

// The wall clock as a date stamp in local time: days since 1 January 1978,
// minutes since midnight, ticks of 1/50 s. Fixed by host_clock_fix_date (or
// KV_FIXED_DATE="YYYY-MM-DD HH:MM:SS") for tests.
void host_date_now(int32_t* days, int32_t* minutes, int32_t* ticks);
// Days between 1 January 1978 and a date of the proleptic Gregorian calendar,
// and back.
int64_t host_days_from_date(int64_t year, int month, int day);
void host_date_from_days(int64_t days, int64_t* year, int* month, int* day);
// Fixes the wall clock at a local date and time; year 0 releases it.
void host_clock_fix_date(int year, int month, int day, int hour, int minute, int second);

// A timer request: sent with a delay, it is replied to its reply port when
// the delay is over (or when it is aborted).
struct hostTimerRequest {
    hostMessage msg;
    uint64_t delay_us;
    uint64_t due_us; // set when sent
    int32_t state;   // private to the timer service
    hostTimerRequest* timer_next;
};

void host_timer_init(hostTimerRequest* request, hostPort* reply_port);
void host_timer_send(hostTimerRequest* request);
// True when the request is not running (done, aborted, or never sent).
bool host_timer_check(hostTimerRequest* request);
// Waits until the request is done and takes its reply off the reply port.
void host_timer_wait(hostTimerRequest* request);
// Ends a running request early; it is replied as usual.
void host_timer_abort(hostTimerRequest* request);
// Requests running now, and the earliest due time (0 when none), for tests.
int host_timer_pending_count();
uint64_t host_timer_next_due();

// Waits for the next display refresh at the given rate (frames per second).
// Returns at once with the virtual clock or KV_NO_FRAME_SLEEP=1.
void host_frame_wait(int32_t refresh_rate);

// Delay(): sleeps ticks of 1/50 s; on the virtual clock the clock moves
// that far instead.
void host_delay_ticks(int32_t ticks);
