// Message ports and ARexx messages for the arexx library: the service
// library, the script's public port, commands sent to other programs' ports
// (each waited for through a reply port), and the answers to the messages
// other programs send to the script's port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/amigaos4/os_tasks.h"

struct hostLibrary;
struct hostPort;
struct kvRexxSend;

hostLibrary* os_library_open(const char* name, int32_t version);
void os_library_close(hostLibrary* library);

// Ports are made with os_port_create of os_tasks.h. Deleting a public port
// answers the messages of other programs that are still on their way to it.
// The next message waiting at the port, or NULL.
void* os_port_get_message(hostPort* port);

enum kvRexxStatus : int32_t {
    KV_REXX_OK = 0,
    KV_REXX_NO_PORT = 1,  // nobody of our user serves the name
    KV_REXX_BROKEN = 2,   // the other side went away before it answered
    KV_REXX_TOO_LONG = 3, // a text is beyond its bound
    KV_REXX_IN_USE = 4,   // the name is served already
    KV_REXX_FAILED = 5,   // the port could not be made public
};

// Makes the port public under the name (with the lookup and the creation
// under the namespace lock, so no other program takes the name between
// them): KV_REXX_OK, KV_REXX_IN_USE or KV_REXX_FAILED.
int32_t os_rexx_publish(hostPort* port, const std::string& name);
// Whether a program of our user serves the name now.
bool os_rexx_port_exists(const std::string& name);

// What the receiver answered: result1 0 with an optional result string, or
// result1 the severity of an error and result2 its number.
struct kvRexxAnswer {
    int32_t result1 = 0;
    int64_t result2 = 0;
    bool has_string = false;
    std::string string;
};

// Starts sending text as a command to the named port, asking for a result
// (string_flag: the text is marked as a program text); the message carries
// the file layer's current directory. Its end arrives as a message on
// reply_port. NULL with *status KV_REXX_NO_PORT or KV_REXX_TOO_LONG.
kvRexxSend* os_rexx_send_start(hostPort* reply_port, const std::string& target, const char* text,
                               size_t length, bool string_flag, int32_t* status);
bool os_rexx_send_done(const kvRexxSend* send);
// Ends an unfinished send at once (the other side sees the connection close)
// and frees it.
void os_rexx_send_cancel(kvRexxSend* send);
// Waits for the send's end and frees it: KV_REXX_OK with the answer, or
// KV_REXX_BROKEN.
int32_t os_rexx_send_finish(kvRexxSend* send, kvRexxAnswer* answer);

// The command text of a message that reached the script's port.
const char* os_rexx_message_text(void* message);
// Answers such a message: the result becomes the result string when its
// sender asked for one. A message of this program itself only goes back.
void os_rexx_reply(void* message, const char* result);
