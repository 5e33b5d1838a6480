// The requester backends of the host layer, as records of function pointers
// (host_req.cpp chooses one per requester kind). A null pointer means the
// backend does not offer that kind.
#pragma once

#include "platform/host/host_req.h"

#include <string>
#include <vector>

struct hostReqBackend {
    const char* name;
    // The position of the chosen button (1 = first), -1 when not shown.
    int (*message)(const char* title, const char* body, const std::vector<std::string>& buttons,
                   int type);
    // HOST_REQ_CHOSEN, HOST_REQ_CANCELLED or HOST_REQ_FAILED.
    int (*file)(const hostReqFile& request, hostReqFileAnswer* answer);
    int (*string)(const hostReqString& request, std::string* answer);
};

// True when an interactive desktop is there: DISPLAY or WAYLAND_DISPLAY set.
bool host_req_desktop();

// zenity dialogs (host_req_zenity.cpp); usable only when zenity is found on
// PATH.
extern const hostReqBackend g_host_req_zenity;
bool host_req_zenity_found();

// Prompts on the terminal (host_req_terminal.cpp).
extern const hostReqBackend g_host_req_terminal;
bool host_req_terminal_interactive();

// Text conversions between the player's Latin-1 and the UTF-8 of the
// desktop and the terminal. Characters beyond Latin-1 become '?'.
std::string host_req_latin1_to_utf8(const std::string& text);
std::string host_req_utf8_to_latin1(const std::string& text);
// Cuts an answer to at most max_chars bytes.
void host_req_cut(std::string* text, int32_t max_chars);
