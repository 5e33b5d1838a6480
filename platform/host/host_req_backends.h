// The requester backends of the host layer. Each file exports one backend
// record (host_backend.h) whose create() hands out the backend's calls, a
// hostReqBackend; host_req.cpp chooses one backend per kind of requester.
#pragma once

#include "platform/host/host_backend.h"
#include "platform/host/host_req.h"

#include <string>
#include <vector>

// A backend's calls; a null pointer means it does not offer that kind.
struct hostReqBackend {
    // The position of the chosen button (1 = first), -1 when not shown.
    int (*message)(const char* title, const char* body, const std::vector<std::string>& buttons,
                   int type);
    // HOST_REQ_CHOSEN, HOST_REQ_CANCELLED or HOST_REQ_FAILED.
    int (*file)(const hostReqFile& request, hostReqFileAnswer* answer);
    int (*string)(const hostReqString& request, std::string* answer);
    int (*screen_mode)(const hostReqScreenMode& request, hostReqScreenModeAnswer* answer);
};

// Scripted answers (host_req_script.cpp): available when KV_REQ_ANSWERS or
// KV_REQ_SCRIPT gives answers.
extern const hostBackend g_host_req_script;
// The fallback when nobody can be asked: the scripted answers' calls, with
// the requester's text also written to the standard error.
extern const hostBackend g_host_req_nobody;
// SDL message boxes (host_req_sdl.cpp): messages only, on a desktop.
extern const hostBackend g_host_req_sdl;
// zenity dialogs (host_req_zenity.cpp): file, path and string requests, on a
// desktop with zenity in an absolute directory of PATH.
extern const hostBackend g_host_req_zenity;
// Prompts on the terminal (host_req_terminal.cpp): available when the
// standard input is a terminal.
extern const hostBackend g_host_req_terminal;

// True when an interactive desktop is there: DISPLAY or WAYLAND_DISPLAY set.
bool host_req_desktop();

// Text conversions between the player's Latin-1 and the UTF-8 of the
// desktop and the terminal. Characters beyond Latin-1 become '?'.
std::string host_req_latin1_to_utf8(const std::string& text);
std::string host_req_utf8_to_latin1(const std::string& text);
// Cuts an answer to at most max_chars bytes.
void host_req_cut(std::string* text, int32_t max_chars);
