// Message ports and ARexx messages (os_rexx.h), over the host's ports and
// its REXX sockets between programs.
#include "platform/amigaos4/os_rexx.h"

#include "platform/host/host_lib.h"
#include "platform/host/host_port.h"
#include "platform/host/rexx_ports.h"

#include <new>

// A send on its way, and the message its thread puts on the reply port when
// it ends.
struct kvRexxSend {
    // This message is part of the send itself, so it has to be off the reply port before the send
    // is freed.
    hostMessage done_message;
    // Borrowed from the caller; freeing the send leaves the port in place.
    hostPort* reply_port;
    hostRexxCall* call;
};

namespace {

void send_ended(void* user) {
    auto* send = static_cast<kvRexxSend*>(user);
    // The message only tells that the send has ended. The answer is collected later by
    // os_rexx_send_finish.
    host_put_msg(send->reply_port, &send->done_message);
}

// Cancel and finish both end the host call before they come here, because send_ended works through
// a bare pointer to the send.
void free_send(kvRexxSend* send) {
    host_port_remove(send->reply_port, &send->done_message);
    delete send;
}

} // namespace

hostLibrary* os_library_open(const char* name, int32_t version) {
    return host_lib_open(name, version);
}
void os_library_close(hostLibrary* library) {
    if (library) host_lib_close(library);
}

void* os_port_get_message(hostPort* port) {
    return port ? host_get_msg(port) : nullptr;
}

int32_t os_rexx_publish(hostPort* port, const std::string& name) {
    switch (host_rexx_publish(port, name)) {
    case HOST_REXX_OK: return KV_REXX_OK;
    case HOST_REXX_IN_USE: return KV_REXX_IN_USE;
    default: return KV_REXX_FAILED;
    }
}

bool os_rexx_port_exists(const std::string& name) {
    return host_rexx_port_exists(name);
}

// On failure the result is null and status says why. On success the caller owns the send and must
// end it with either os_rexx_send_cancel or os_rexx_send_finish, not both, since each one frees
// it.
kvRexxSend* os_rexx_send_start(hostPort* reply_port, const std::string& target, const char* text,
                               size_t length, bool string_flag, int32_t* status) {
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    if (string_flag) frame.action |= HOST_REXX_STRING;
    // The length is explicit, so text needs no terminator and may hold zero bytes.
    frame.argument.assign(text, length);
    frame.host = target;
    frame.directory = host_rexx_current_dir();
    auto* send = new (std::nothrow) kvRexxSend{};
    if (!send) {
        *status = KV_REXX_TOO_LONG;
        return nullptr;
    }
    send->reply_port = reply_port;
    int host_status = HOST_REXX_OK;
    send->call = host_rexx_call_start(target, frame, send_ended, send, &host_status);
    if (!send->call) {
        delete send;
        *status = host_status == HOST_REXX_TOO_LONG ? KV_REXX_TOO_LONG : KV_REXX_NO_PORT;
        return nullptr;
    }
    *status = KV_REXX_OK;
    return send;
}

bool os_rexx_send_done(const kvRexxSend* send) {
    return host_rexx_call_done(send->call);
}

void os_rexx_send_cancel(kvRexxSend* send) {
    host_rexx_call_cancel(send->call);
    free_send(send);
}

int32_t os_rexx_send_finish(kvRexxSend* send, kvRexxAnswer* answer) {
    hostRexxReply reply;
    const int status = host_rexx_call_finish(send->call, &reply);
    // The reply is already in a local, so the send is freed on failure too; answer is then left
    // untouched.
    free_send(send);
    if (status != HOST_REXX_OK) return KV_REXX_BROKEN;
    answer->result1 = reply.result1;
    answer->result2 = reply.result2;
    answer->has_string = reply.has_string;
    answer->string = std::move(reply.string);
    return KV_REXX_OK;
}

const char* os_rexx_message_text(void* message) {
    const auto* header = static_cast<const hostMessage*>(message);
    // A message without data reads as an empty string, so callers get a usable pointer.
    return header->wire_data ? static_cast<const char*>(header->wire_data) : "";
}

void os_rexx_reply(void* message, const char* result) {
    auto* header = static_cast<hostMessage*>(message);
    if (const hostRexxFrame* frame = host_rexx_message_frame(header)) {
        hostRexxReply reply;
        // Only a sender that asked for a result gets a string, and a null result then becomes an
        // empty one.
        if (frame->action & HOST_REXX_RESULT) {
            reply.has_string = true;
            reply.string = result ? result : "";
        }
        host_rexx_set_reply(header, reply);
    }
    // Messages without a frame are replied to as well. Once replied, the message belongs to its
    // sender again and must not be touched.
    host_reply_msg(header);
}
