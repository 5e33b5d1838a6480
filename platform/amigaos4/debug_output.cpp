// Debug output: to the standard output, or as one message per text to a
// public port (of this program, or of another program of the same user).
#include "platform/amigaos4/os_debug.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int32_t g_debug_stdout = 0;
hostPort* g_debug_port = nullptr;
hostPort* g_debug_reply_port = nullptr;
int32_t g_debug_pending = 0;
int32_t g_debug_newline = 1;

namespace {

constexpr size_t kDebugBufferSize = 1024;
constexpr const char* kRexxPrefix = "@rexx:";
constexpr size_t kRexxPrefixLength = 6;

void free_message(kvDebugMsg* message) {
    os_free(message->text);
    os_free(message);
}

// Waits until every message sent has come back. Other messages that arrive
// on the reply port are answered.
void collect_replies() {
    while (g_debug_pending > 0) {
        hostMessage* message = host_get_msg(g_debug_reply_port);
        if (!message) {
            host_wait(host_port_signal_mask(g_debug_reply_port));
            continue;
        }
        if (message->type == HOST_NT_REPLYMSG) {
            free_message(reinterpret_cast<kvDebugMsg*>(message));
            --g_debug_pending;
        } else {
            host_reply_msg(message);
        }
    }
}

void send_text(const char* text, size_t length) {
    collect_replies();
    auto* message = static_cast<kvDebugMsg*>(os_alloc(sizeof(kvDebugMsg), 1));
    char* copy = static_cast<char*>(os_alloc(int64_t(length) + 2, 1));
    if (!message || !copy) {
        os_free(message);
        os_free(copy);
        return;
    }
    std::memcpy(copy, text, length + 1);
    message->header.reply_port = g_debug_reply_port;
    message->header.length = sizeof(kvDebugMsg);
    message->header.wire_data = copy;
    message->header.wire_len = uint32_t(length);
    std::memcpy(message->sender, "Kovalanth", 10);
    message->text = copy;
    message->text_length = uint32_t(length);
    host_put_msg(g_debug_port, &message->header);
    ++g_debug_pending;
}

} // namespace

void os_debug_open(const char* device) {
    if (!device) return;
    if (std::strncmp(device, kRexxPrefix, kRexxPrefixLength) == 0) {
        if (!g_debug_reply_port) g_debug_reply_port = host_port_create();
        if (g_debug_reply_port) g_debug_port = host_port_find(device + kRexxPrefixLength);
    } else if (std::strcmp(device, "@stdout") == 0) {
        g_debug_stdout = 1;
    }
}

void os_debug_close() {
    if (!g_debug_port) g_debug_stdout = 1;
}

void os_debug_shutdown() {
    if (g_debug_reply_port) {
        collect_replies();
        // A port found for another program is ours to close; a port of this
        // program belongs to its owner.
        if (host_port_is_proxy(g_debug_port)) host_port_delete(g_debug_port);
        host_port_delete(g_debug_reply_port);
    }
    g_debug_port = nullptr;
    g_debug_reply_port = nullptr;
    g_debug_pending = 0;
    g_debug_stdout = 0;
    g_debug_newline = 1;
}

void os_debug_printf(const char* format, ...) {
    char buffer[kDebugBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (wanted < 0) buffer[0] = 0;
    const size_t length = std::strlen(buffer);
    g_debug_newline = length > 0 && buffer[length - 1] == '\n';
    if (g_debug_port) send_text(buffer, length);
    if (g_debug_stdout) {
        // The text is written as it is; it is never used as a format again.
        std::fwrite(buffer, 1, length, stdout);
        std::fflush(stdout);
    }
}
