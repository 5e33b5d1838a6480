// The commodity broker and AppIcon emulation.
#include "platform/host/host_cx.h"

#include "platform/host/host_mem.h"
#include "platform/host/host_video.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps brokers and AppIcons in two linked lists, newest first, and turns commands and
// double-clicks into messages on the port stored in each record. A message is allocated per event
// and belongs to the receiver, which frees it through host_cx_reply. The lists have no lock, so
// callers must not use them from several threads at once.
constexpr int32_t kBrokerVersion = 5;

hostBroker* g_brokers = nullptr;
hostAppIcon* g_icons = nullptr;

void copy(char* out, size_t size, const char* text) {
    // Null becomes an empty string and long text is cut with its terminator kept: a 256-byte field
    // holds at most 255 characters.
    std::snprintf(out, size, "%s", text ? text : "");
}

void post(hostPort* port, int32_t type, int32_t id) {
    // Cleared memory leaves num_args and arg_list zero, as a message without arguments needs.
    auto* message = static_cast<hostCxMessage*>(host_alloc(sizeof(hostCxMessage), true));
    if (!message) return;
    message->msg.type = HOST_NT_MESSAGE;
    message->msg.length = sizeof(hostCxMessage);
    message->type = type;
    message->id = id;
    host_put_msg(port, &message->msg);
}

} // namespace

hostBroker* host_cx_broker_new(const hostNewBroker& spec) {
    if (spec.version != kBrokerVersion || !spec.port) return nullptr;
    auto* broker = static_cast<hostBroker*>(host_alloc(sizeof(hostBroker), true));
    if (!broker) return nullptr;
    copy(broker->name, sizeof broker->name, spec.name);
    copy(broker->title, sizeof broker->title, spec.title);
    copy(broker->description, sizeof broker->description, spec.description);
    broker->flags = spec.flags;
    broker->port = spec.port;
    broker->next = g_brokers;
    g_brokers = broker;
    return broker;
}

void host_cx_broker_activate(hostBroker* broker, bool on) {
    if (broker) broker->active = on ? 1 : 0;
}

void host_cx_broker_delete(hostBroker* broker) {
    // Null, or a pointer not in the list, matches nothing and is ignored.
    for (hostBroker** at = &g_brokers; *at; at = &(*at)->next)
        if (*at == broker) {
            *at = broker->next;
            host_free(broker);
            return;
        }
}

hostBroker* host_cx_find(const char* name) {
    // New brokers go in front, so the search runs to the end and keeps the last match, the oldest.
    hostBroker* found = nullptr;
    for (hostBroker* b = g_brokers; b; b = b->next)
        if (std::strcmp(b->name, name) == 0) found = b;
    return found;
}

bool host_cx_send(const char* name, int32_t command) {
    hostBroker* broker = host_cx_find(name);
    // A new broker starts inactive because its record is cleared, so commands are refused until
    // host_cx_broker_activate turns it on.
    if (!broker || !broker->active) return false;
    const bool show_hide = command == HOST_CXCMD_APPEAR || command == HOST_CXCMD_DISAPPEAR;
    if (show_hide && !(broker->flags & HOST_COF_SHOW_HIDE)) return false;
    post(broker->port, HOST_CXM_COMMAND, command);
    return true;
}

void host_cx_reply(hostCxMessage* message) {
    host_free(message);
}

hostAppIcon* host_appicon_add(int32_t id, uintptr_t user_data, const char* label, hostPort* port,
                              const char* icon_path) {
    if (!port) return nullptr;
    auto* icon = static_cast<hostAppIcon*>(host_alloc(sizeof(hostAppIcon), true));
    if (!icon) return nullptr;
    icon->id = id;
    icon->user_data = user_data;
    copy(icon->label, sizeof icon->label, label);
    copy(icon->icon_path, sizeof icon->icon_path, icon_path);
    icon->port = port;
    if (const hostVideoDevice* video = host_video(); video->icon_open)
        icon->window = video->icon_open(icon->label, icon);
    icon->next = g_icons;
    g_icons = icon;
    return icon;
}

void host_appicon_remove(hostAppIcon* icon) {
    for (hostAppIcon** at = &g_icons; *at; at = &(*at)->next)
        if (*at == icon) {
            *at = icon->next;
            // The window was opened with a pointer to this record, so it is closed before the
            // record is freed.
            if (icon->window && host_video()->icon_close) host_video()->icon_close(icon->window);
            host_free(icon);
            return;
        }
}

void host_appicon_double_click(hostAppIcon* icon) {
    // The pointer is only compared until it is found in the list, so a click for an icon no longer
    // listed posts nothing.
    for (hostAppIcon* i = g_icons; i; i = i->next)
        if (i == icon) {
            post(icon->port, HOST_AMTYPE_APPICON, 0);
            return;
        }
}

hostAppIcon* host_appicon_list() {
    return g_icons;
}
