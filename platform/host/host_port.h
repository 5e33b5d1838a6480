// Message ports of the host layer.
//
// A port belongs to the task that created it and owns one of its signal
// bits; putting a message on a port sets that bit. Ports can be made public
// under a name. A public port can also serve other programs of the same user:
// host_port_serve listens on a Unix-domain socket in the per-user directory
// (mode 0700, peers of another user are refused), and host_port_find gives a
// proxy port for such a socket when no port of that name exists in this
// program. A message sent to a proxy carries its data in wire_data/wire_len;
// it is replied when the other program has replied.
#pragma once

#include <cstdint>

struct hostPort;
struct hostTask;
struct hostRemoteLink;

enum : uint8_t {
    HOST_NT_MESSAGE = 5,
    HOST_NT_REPLYMSG = 7,
    HOST_NT_FREEMSG = 6,
};

// Header of every message; records that are sent embed it as their first field.
struct hostMessage {
    hostMessage* next;
    hostPort* reply_port;
    uint8_t type;
    uint32_t length;       // size of the whole record
    const void* wire_data; // data that travels to another program
    uint32_t wire_len;
    hostRemoteLink* origin; // set on messages that came from another program
    uint64_t origin_serial;
};

// A port of the calling task with a newly allocated signal bit; NULL when no
// bit is free.
hostPort* host_port_create();
// Removes the port from the public list and frees it and its signal bit.
// Messages still on it are left to their senders.
void host_port_delete(hostPort* port);
uint32_t host_port_signal_mask(const hostPort* port);
int32_t host_port_signal_bit(const hostPort* port);
// Number of ports in existence (for tests).
int host_port_count();

void host_put_msg(hostPort* port, hostMessage* message);
hostMessage* host_get_msg(hostPort* port);
// Replies a message to its reply port (type REPLYMSG); without a reply port
// the type becomes FREEMSG. A message from another program is answered on
// its socket instead.
void host_reply_msg(hostMessage* message);
// Waits until the port holds a message and returns it without removing it.
hostMessage* host_wait_port(hostPort* port);
// Unlinks one message from a port when it is still there; true when it was.
bool host_port_remove(hostPort* port, hostMessage* message);

// Public ports of this program. host_port_add_public fails when a port of
// that name already exists.
bool host_port_add_public(hostPort* port, const char* name);
void host_port_remove_public(hostPort* port);
// A public port of this program, or a proxy for a port that another program
// of this user serves under the name; NULL when there is none. A proxy is
// owned by the caller and freed with host_port_delete.
hostPort* host_port_find(const char* name);
bool host_port_is_proxy(const hostPort* port);

// Serves a public port to other programs: messages from the socket arrive
// on the port as hostMessages with wire_data. Returns false when the socket
// cannot be made. The port must be public already.
bool host_port_serve(hostPort* port);

// Reply data for a message that came from another program: copied when the
// message is replied.
void host_msg_set_reply_data(hostMessage* message, const void* data, uint32_t length);

// The per-user directory of the program-to-program sockets, created with
// mode 0700 when missing and refused when it is not ours or open to others.
// NULL when it cannot be used. KV_IPC_DIR overrides the place.
const char* host_ipc_dir();
