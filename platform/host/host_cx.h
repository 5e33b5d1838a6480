// Commodities and AppIcons of the host layer: small emulations of our own.
//
// There is no commodity exchange or Workbench on Linux. A broker is a record
// with a port; the commands a commodity tool would send (appear, disappear,
// kill) are put on that port by host_cx_send, which tests call. An AppIcon
// is a record with a port; its double-click (host_appicon_double_click, a
// test, or restoring the minimized icon window of the SDL backend) puts an
// AppIcon message without arguments on its port.
//
// The messages are the layer's own: the receiver hands each one back with
// host_cx_reply, which frees it.
#pragma once

#include <cstdint>

#include "platform/host/host_port.h"

enum : int32_t {
    HOST_CXM_COMMAND = 0x40,
    HOST_CXCMD_DISABLE = 15,
    HOST_CXCMD_ENABLE = 17,
    HOST_CXCMD_APPEAR = 19,
    HOST_CXCMD_DISAPPEAR = 21,
    HOST_CXCMD_KILL = 23,
    HOST_AMTYPE_APPICON = 8,
};

enum : uint32_t { HOST_COF_SHOW_HIDE = 4 };

// A broker's or an AppIcon's message: for a broker its type (HOST_CXM_*)
// and id (HOST_CXCMD_*); for an AppIcon type HOST_AMTYPE_APPICON and the
// number of files dropped on it (no argument list here: always 0).
struct hostCxMessage {
    hostMessage msg;
    int32_t type;
    int32_t id;
    int32_t num_args;
    void* arg_list;
};

struct hostNewBroker {
    int32_t version;
    const char* name;
    const char* title;
    const char* description;
    int32_t unique;
    uint32_t flags;
    int32_t priority;
    hostPort* port;
};

struct hostBroker {
    char name[256];
    char title[256];
    char description[256];
    uint32_t flags;
    hostPort* port;
    int32_t active;
    hostBroker* next;
};

// NULL when out of memory or the version is unknown.
hostBroker* host_cx_broker_new(const hostNewBroker& spec);
void host_cx_broker_activate(hostBroker* broker, bool on);
void host_cx_broker_delete(hostBroker* broker);
// The broker of a name (the first made), or NULL.
hostBroker* host_cx_find(const char* name);
// Sends a command to an active broker, as a commodity tool does; false when
// there is no such broker or it is inactive (or cannot show and hide while
// the command is appear or disappear).
bool host_cx_send(const char* name, int32_t command);
void host_cx_reply(hostCxMessage* message);

struct hostAppIcon {
    int32_t id;
    uintptr_t user_data;
    char label[256];
    char icon_path[1024];
    hostPort* port;
    void* window; // the video backend's icon window, or NULL
    hostAppIcon* next;
};

// NULL when out of memory.
hostAppIcon* host_appicon_add(int32_t id, uintptr_t user_data, const char* label, hostPort* port,
                              const char* icon_path);
void host_appicon_remove(hostAppIcon* icon);
// The double-click on an AppIcon.
void host_appicon_double_click(hostAppIcon* icon);
// The AppIcons on the desktop now, the newest first.
hostAppIcon* host_appicon_list();
