// Public REXX ports between the programs of one user.
//
// A public name is a Unix-domain socket in the per-user directory of
// host_ipc_dir (mode 0700; each socket 0600). Names are case-sensitive and
// up to 127 bytes long; a name that is no plain file name, or does not fit
// the socket path, lives under a hash of itself, and the full name is
// verified in the greeting of every connection. Creating a name takes the
// namespace lock (a lock file in the directory) around the lookup and the
// creation, so two programs cannot both take it; a socket left behind by a
// program that has gone is removed. Both ends check that the peer runs as
// the same user (SO_PEERCRED) and refuse it otherwise.
//
// Each message travels on a connection of its own and its reply comes back
// on that connection, so replies of nested sends can never be mixed up.
#pragma once

#include "platform/host/rexx_frames.h"

#include <string>

struct hostPort;
struct hostMessage;

enum : int {
    HOST_REXX_OK = 0,
    HOST_REXX_NO_PORT = 1,  // nobody of our user serves the name
    HOST_REXX_BROKEN = 2,   // the connection ended before the reply
    HOST_REXX_TOO_LONG = 3, // a text is beyond its bound
    HOST_REXX_IN_USE = 4,   // the name is served already
    HOST_REXX_FAILED = 5,   // the socket could not be made
};

// How long a connection may take to greet, and a reply to be written.
constexpr int HOST_REXX_GREETING_MS = 5000;

// ---- Names ------------------------------------------------------------------

// The socket path of a public name; false for an empty name, a name longer
// than 127 bytes, or when the directory cannot be used.
bool host_rexx_socket_path(const std::string& name, std::string* path);

// Holds the namespace lock for its lifetime: no other program or thread
// creates a name meanwhile. locked() is false when the lock file cannot be
// used (the directory is missing or not ours).
struct hostRexxNameLock {
    hostRexxNameLock();
    ~hostRexxNameLock();
    hostRexxNameLock(const hostRexxNameLock&) = delete;
    hostRexxNameLock& operator=(const hostRexxNameLock&) = delete;
    bool locked() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Connects to the port and exchanges greetings; the connected descriptor,
// or -1 with *status HOST_REXX_NO_PORT.
int host_rexx_connect(const std::string& name, int timeout_ms, int* status);
// Whether a program of our user serves the name now.
bool host_rexx_port_exists(const std::string& name);
// A listening socket for the name, for a caller that holds the lock. A
// stale socket is removed first; -1 with *status HOST_REXX_IN_USE when a
// live program serves the name, HOST_REXX_FAILED when it cannot be made.
// *inode identifies the socket file made.
int host_rexx_listen(const std::string& name, int* status, uint64_t* inode);
// Closes the listening socket and removes its file when it is still the
// one made (the inode host_rexx_listen gave).
void host_rexx_unlisten(const std::string& name, int fd, uint64_t inode);
// Accepts one connection: the descriptor (non-blocking), or -1 when there
// was none or its peer runs as another user (that connection is closed).
int host_rexx_accept(int listen_fd);
// Server side of the greeting: reads the client's greeting and answers it;
// true when the client asked for this very name.
bool host_rexx_answer_greeting(int fd, const std::string& name, int timeout_ms);

// The directory a message carries: the file layer's current directory as
// an absolute host path.
std::string host_rexx_current_dir();

// ---- Sending ----------------------------------------------------------------

// Sends one message and waits for its reply (a message with the no-return
// flag gets none). HOST_REXX_OK, NO_PORT, BROKEN or TOO_LONG.
int host_rexx_call(const std::string& name, const hostRexxFrame& frame, hostRexxReply* reply,
                   int timeout_ms);

// A message on its way: connected at once, then written and answered on a
// thread of its own, which calls done(user) once when it ends (answered,
// broken or cancelled).
struct hostRexxCall;
using hostRexxDone = void (*)(void* user);
// NULL with *status NO_PORT or TOO_LONG.
hostRexxCall* host_rexx_call_start(const std::string& name, const hostRexxFrame& frame,
                                   hostRexxDone done, void* user, int* status);
bool host_rexx_call_done(const hostRexxCall* call);
// Waits for the call's end and frees it: HOST_REXX_OK with the reply, or
// HOST_REXX_BROKEN.
int host_rexx_call_finish(hostRexxCall* call, hostRexxReply* reply);
// Ends the call at once (the other side sees the connection close) and
// frees it.
void host_rexx_call_cancel(hostRexxCall* call);

// ---- Serving a port ---------------------------------------------------------

// A served port: a thread accepts connections, greets them and puts each
// message on the port as a hostMessage whose origin is set and whose
// wire_data is argument 0 (with a zero byte after it).
struct hostRexxServe;
// For a caller that holds the lock; NULL with *status IN_USE or FAILED.
hostRexxServe* host_rexx_serve_start(hostPort* port, const std::string& name, int* status);
// Answers every connection still open (an empty reply: result1 0, no
// string), removes the socket and frees the record.
void host_rexx_serve_stop(hostRexxServe* serve);

// Makes the port public under the name and serves it, with the lookup and
// the creation under the lock: HOST_REXX_OK, IN_USE (a port of that name
// exists here or in another program) or FAILED.
int host_rexx_publish(hostPort* port, const std::string& name);

// The frame of a message that came from another program; NULL otherwise.
const hostRexxFrame* host_rexx_message_frame(const hostMessage* message);
// The reply that host_reply_msg sends for such a message (empty by default).
void host_rexx_set_reply(hostMessage* message, const hostRexxReply& reply);
// Sends the reply of a message from another program and frees the message.
void host_rexx_reply_remote(hostMessage* message);

// ---- Proxies of ports of other programs ---------------------------------------

// The sends through one proxy port: each message's wire data goes out as a
// command; the message is replied when its answer comes (or the connection
// breaks).
struct hostRexxOutbox;
hostRexxOutbox* host_rexx_outbox_new(const std::string& name);
void host_rexx_outbox_put(hostRexxOutbox* outbox, hostMessage* message);
// Ends the sends still open (their messages are replied) and frees it.
void host_rexx_outbox_free(hostRexxOutbox* outbox);
