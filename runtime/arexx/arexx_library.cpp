// The arexx library: CreateRexxPort, SendRexxCommand and RunRexxScript, the
// hooks of the event dispatch's ARexx stage, and the shutdown's free-all.
#include "runtime/arexx/arexx.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_rexx.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"
#include "runtime/error_codes.h"

#include <cstdio>
#include <cstring>
#include <string>

hostLibrary* g_rexxsyslib_base = nullptr;
hostLibrary* g_rexxsyslib_iface = nullptr;
hostPort* g_rexx_reply_port = nullptr;
hostPort* g_rexx_port = nullptr;

namespace {

constexpr const char* kServiceName = "rexxsyslib.library";
constexpr const char* kServerPort = "REXX";
constexpr size_t kMaxPortName = 127;

// Opens the service and the reply port on first use.
int open_service() {
    if (!g_rexxsyslib_base) {
        rt_set_error_text(kServiceName);
        g_rexxsyslib_base = os_library_open(kServiceName, 0);
        if (!g_rexxsyslib_base) return KV_ERR_CANNOT_OPEN_LIBRARY;
        g_rexxsyslib_iface = g_rexxsyslib_base;
    }
    if (!g_rexx_reply_port) {
        g_rexx_reply_port = os_port_create();
        if (!g_rexx_reply_port) return KV_ERR_CREATE_MESSAGE_PORT;
    }
    return 0;
}

// A port name as a script gives it: at most 127 bytes, no zero byte.
bool valid_port_name(const char* name, size_t length) {
    return length > 0 && length <= kMaxPortName && std::memchr(name, 0, length) == nullptr;
}

int rexx_create_port(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    size_t length = 0;
    const char* name = arg_check_string(L, 1, &length);
    if (length > kMaxPortName) return KV_ERR_WRONG_USAGE;
    if (int code = open_service()) return code;
    if (g_rexx_port) return KV_ERR_WRONG_USAGE; // one port per run
    // An empty name or one with a zero byte can name no port.
    if (!valid_port_name(name, length)) return KV_ERR_WRONG_USAGE;
    hostPort* port = os_port_create();
    if (!port) return KV_ERR_CREATE_MESSAGE_PORT;
    const int32_t status = os_rexx_publish(port, std::string(name, length));
    if (status != KV_REXX_OK) {
        os_port_delete(port);
        if (status == KV_REXX_IN_USE) {
            rt_set_error_text(name);
            return KV_ERR_PORT_NAME_TAKEN;
        }
        return KV_ERR_CREATE_MESSAGE_PORT;
    }
    g_rexx_port = port;
    g_rexx_wait_mask = os_port_signal_mask(port);
    return 0;
}

int rexx_send_command(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* port = arg_check_string(L, 1, nullptr);
    size_t length = 0;
    const char* command = arg_check_string(L, 2, &length);
    return rexx_send(L, port, command, length, 1, false);
}

int rexx_run_script(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    size_t length = 0;
    const char* script = arg_check_string(L, 1, &length);
    const int32_t flag = arg_opt_int(L, 2, 0);
    return rexx_send(L, kServerPort, script, length, flag, true);
}

const kvCommandEntry g_arexx_commands[] = {
    {"SendRexxCommand", rexx_send_command},
    {"RunRexxScript", rexx_run_script},
    {"CreateRexxPort", rexx_create_port},
    {nullptr, nullptr},
};

} // namespace

int rexx_send(kvState* L, const char* port_name, const char* text, size_t text_length,
              int32_t text_flag, bool to_server) {
    if (int code = open_service()) return code;
    const std::string target = port_name ? port_name : "";
    if (!os_rexx_port_exists(kServerPort)) return KV_ERR_REXX_SERVER_NOT_RUNNING;
    if (!to_server &&
        (!valid_port_name(target.data(), target.size()) || !os_rexx_port_exists(target))) {
        rt_set_error_text(target.c_str());
        return KV_ERR_PORT_NOT_FOUND;
    }
    int32_t status = KV_REXX_OK;
    kvRexxSend* send =
        os_rexx_send_start(g_rexx_reply_port, target, text, text_length, text_flag != 0, &status);
    if (!send) {
        if (status == KV_REXX_TOO_LONG) return KV_ERR_OUT_OF_MEMORY;
        if (to_server) return KV_ERR_REXX_SERVER_NOT_RUNNING;
        rt_set_error_text(target.c_str());
        return KV_ERR_PORT_NOT_FOUND;
    }
    // Wait for the answer; meanwhile the script's own port is served, with
    // its handler called until the first error, which is kept for later.
    int remembered = 0;
    for (;;) {
        int32_t handled = 0;
        if (int32_t code = evt_handle_rexx(L, remembered == 0, &handled); code && !remembered)
            remembered = code;
        if (os_rexx_send_done(send)) break;
        // A run that is asked to stop does not wait for a reply that may
        // never come.
        if (g_quit_flag) {
            os_rexx_send_cancel(send);
            return remembered ? remembered : KV_ERR_USER_ABORT;
        }
        os_wait_signals(L, os_port_signal_mask(g_rexx_reply_port) | g_rexx_wait_mask);
        if (!os_rexx_send_done(send)) os_pump_events(L, nullptr);
    }
    kvRexxAnswer reply;
    status = os_rexx_send_finish(send, &reply);
    if (remembered) return remembered;
    if (status != KV_REXX_OK) {
        // The other side went away before it answered.
        if (to_server) return KV_ERR_REXX_SERVER_NOT_RUNNING;
        rt_set_error_text(target.c_str());
        return KV_ERR_PORT_NOT_FOUND;
    }
    if (reply.result1 != 0) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%ld/%ld", long(reply.result1), long(reply.result2));
        rt_set_error_text(numbers);
        return KV_ERR_REXX_INTERPRETER;
    }
    if (reply.has_string)
        vm_push_lstring(L, reply.string.data(), reply.string.size());
    else
        vm_push_string(L, "");
    return 1;
}

void* rexx_get_message() {
    return os_port_get_message(g_rexx_port);
}

const char* rexx_message_text(void* message) {
    return os_rexx_message_text(message);
}

void rexx_reply(void* message, const char* result) {
    os_rexx_reply(message, result);
}

int rexx_open(kvState* L) {
    vm_register_library(L, g_arexx_commands);
    if (int code = rt_register_command_table(g_arexx_commands, "arexx")) return code;
    g_event_sources.rexx_get_message = rexx_get_message;
    g_event_sources.rexx_message_text = rexx_message_text;
    g_event_sources.rexx_reply = rexx_reply;
    return 0;
}

void rexx_free_all(kvState*) {
    if (g_rexx_reply_port) {
        os_port_delete(g_rexx_reply_port);
        g_rexx_reply_port = nullptr;
    }
    if (g_rexx_port) {
        g_rexx_wait_mask = 0;
        // Every message still waiting gets its answer before the port goes;
        // deleting the port answers what arrives meanwhile and what is only
        // partly read.
        while (void* message = rexx_get_message())
            rexx_reply(message, "");
        os_port_delete(g_rexx_port);
        g_rexx_port = nullptr;
    }
    os_library_close(g_rexxsyslib_base);
    g_rexxsyslib_base = nullptr;
    g_rexxsyslib_iface = nullptr;
    g_event_sources.rexx_get_message = nullptr;
    g_event_sources.rexx_message_text = nullptr;
    g_event_sources.rexx_reply = nullptr;
}

const kvLibrary g_arexx_library = {.name = "arexx", .open = rexx_open, .free_all = rexx_free_all};
