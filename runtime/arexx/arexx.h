// The arexx library: the script's public port, commands sent to other
// programs' ports, and REXX programs run by the REXX server.
//
// Ports between programs are reached through the platform (os_rexx.h). The
// REXX server is the program rexx-server, which owns the port "REXX"; the
// user starts it. Without it every send gives 1257.
#pragma once

#include "runtime/libraries.h"

#include <cstddef>
#include <cstdint>

extern const kvLibrary g_arexx_library;
int rexx_open(kvState* L);
void rexx_free_all(kvState* L);

struct kvState;
struct hostLibrary;
struct hostPort;

// The service, opened on first use by CreateRexxPort or a send; the host's
// library is its own interface. NULL until then.
extern hostLibrary* g_rexxsyslib_base;
extern hostLibrary* g_rexxsyslib_iface;
// Receives the completion of the library's own sends; made on first use.
extern hostPort* g_rexx_reply_port;
// The script's public port of CreateRexxPort; NULL until then.
extern hostPort* g_rexx_port;

// The ARexx stage of event dispatch: the next message waiting at g_rexx_port
// (NULL also when there is no port), its command text, and its reply: the
// result text becomes the result string when the sender asked for one; a
// message that expects no reply is only freed.
void* rexx_get_message();
const char* rexx_message_text(void* message);
void rexx_reply(void* message, const char* result);

// Sends text to a port and waits for the answer while the script's own port
// keeps being served (OnARexx). With to_server the text goes to the REXX
// server's port as a program (text_flag: the text is the program itself,
// else it names a file); otherwise the command goes to the named port.
// Pushes the result string and returns 1, or returns an error code.
int rexx_send(kvState* L, const char* port_name, const char* text, size_t text_length,
              int32_t text_flag, bool to_server);
