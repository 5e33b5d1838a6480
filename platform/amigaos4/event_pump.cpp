// The event pump and the signal wait of the main task. One pass drains the
// AppIcon port, the commodity's port and the display window's messages
// without blocking; the window system's own events are turned into window
// messages first (SDL delivers them only to the main thread that asks).
#include "platform/amigaos4/os_events.h"

#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_window_input.h"
#include "platform/host/host_cx.h"
#include "platform/host/host_input.h"
#include "platform/host/host_port.h"
#include "platform/host/host_pump.h"
#include "platform/host/host_task.h"
#include "platform/host/host_video.h"
#include "runtime/error_raise.h"
#include "runtime/event/event_queue.h"

namespace {

enum class Request { None, Show, Hide };

// AppIcon messages: a double-click (no files dropped) asks to show the display.
void pump_appicon(kvState* L) {
    if (!g_appicon_port) return;
    bool show = false;
    while (hostMessage* m = host_get_msg(g_appicon_port)) {
        auto* message = reinterpret_cast<hostCxMessage*>(m);
        if (message->type == HOST_AMTYPE_APPICON && message->num_args == 0 && !message->arg_list)
            show = true;
        host_cx_reply(message);
    }
    if (show) {
        rt_post_event(KV_EVENT_SHOWN, 0, 0, 0);
        os_display_hide(L, 0);
    }
}

// The commodity's commands; true when it was told to quit.
bool pump_broker(kvState* L) {
    if (!g_broker_port) return false;
    Request request = Request::None;
    bool close = false;
    while (hostMessage* m = host_get_msg(g_broker_port)) {
        auto* message = reinterpret_cast<hostCxMessage*>(m);
        if (message->type == HOST_CXM_COMMAND) {
            switch (message->id) {
            case HOST_CXCMD_APPEAR:
                if (g_display_hidden) {
                    rt_post_event(KV_EVENT_SHOWN, 0, 0, 0);
                    request = Request::Show;
                }
                break;
            case HOST_CXCMD_DISAPPEAR:
                if (!g_display_hidden && !g_shortcuts_off) {
                    rt_post_event(KV_EVENT_HIDDEN, 0, 0, 0);
                    request = Request::Hide;
                }
                break;
            case HOST_CXCMD_KILL:
                if (g_close_handler_set == 1) rt_post_event(KV_EVENT_CLOSE, 0, 0, 0);
                close = true;
                break;
            default: break;
            }
        }
        host_cx_reply(message);
    }
    if (request != Request::None) os_display_hide(L, request == Request::Hide ? 1 : 0);
    return close && g_close_handler_set == 0;
}

} // namespace

const std::atomic<uint32_t>* os_pump_wake() {
    host_pump_clock_start();
    return &g_host_pump_request;
}

int32_t os_pump_events_if_due(kvState* L) {
    // This runs on every new script line where the engine does not read the
    // wake word itself: the question "anything to do?" is one atomic read.
    host_pump_clock_start();
    if (!host_pump_requested()) return g_quit_flag ? 1 : 0;
    return os_pump_events(L, nullptr);
}

int32_t os_pump_events(kvState* L, void*) {
    host_pump_take();
    host_video_pump();
    pump_appicon(L);
    const bool broker_quit = pump_broker(L);
    if (os_pump_window_input(L) || broker_quit) g_quit_flag = 1;
    // A break while the script computes quits as in a wait when CtrlCQuit is
    // on; with it off the break stays pending for the next wait.
    if (g_ctrlc_quit && (host_set_signals(0, KV_SIGBREAK_CTRL_C) & KV_SIGBREAK_CTRL_C))
        g_quit_flag = 1;
    return g_quit_flag ? 1 : 0;
}

uint32_t g_rexx_wait_mask = 0;

uint32_t os_wait_signals(kvState*, uint32_t extra_mask) {
    uint32_t mask =
        extra_mask | KV_SIGBREAK_CTRL_C | HOST_INPUT_SIGNAL | host_port_signal_mask(g_timer_port);
    if (g_sound_signal >= 0) mask |= 1u << g_sound_signal;
    if (g_appicon_port) mask |= host_port_signal_mask(g_appicon_port);
    if (g_broker_port) mask |= host_port_signal_mask(g_broker_port);
    mask |= g_rexx_wait_mask;
    host_video_flush();
    const uint32_t got = host_wait(mask);
    if ((got & KV_SIGBREAK_CTRL_C) && g_ctrlc_quit) g_quit_flag = 1;
    return got;
}
