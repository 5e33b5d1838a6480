// The event pump and the signal wait of the main task. Until the display
// exists the only sources are the timer port, the sound signal and the
// break signal.
#include "platform/amigaos4/os_events.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_window_input.h"
#include "platform/host/host_input.h"
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"
#include "runtime/error_raise.h"

int32_t os_pump_events(kvState* L, void*) {
    if (os_pump_window_input(L)) g_quit_flag = 1;
    return g_quit_flag ? 1 : 0;
}

uint32_t g_rexx_wait_mask = 0;

uint32_t os_wait_signals(kvState*, uint32_t extra_mask) {
    uint32_t mask =
        extra_mask | KV_SIGBREAK_CTRL_C | HOST_INPUT_SIGNAL | host_port_signal_mask(g_timer_port);
    if (g_sound_signal >= 0) mask |= 1u << g_sound_signal;
    mask |= g_rexx_wait_mask;
    const uint32_t got = host_wait(mask);
    if ((got & KV_SIGBREAK_CTRL_C) && g_ctrlc_quit) g_quit_flag = 1;
    return got;
}
