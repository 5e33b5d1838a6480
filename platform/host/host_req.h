// Requesters of the host layer.
//
// One backend is chosen at first use: KV_REQUESTER=script answers from a
// list (host_req_script_answer, or KV_REQ_ANSWERS="2,1,..."), KV_REQUESTER=sdl
// shows an SDL message box. Without the variable the SDL box is used when a
// display is there (DISPLAY or WAYLAND_DISPLAY set, SDL_VIDEODRIVER not
// "dummy"), else the scripted backend, which then also writes the title and
// text to the standard error. Every requester shown is logged, and
// with KV_REQ_LOG=path the log is also appended to that file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One requester as it was shown.
struct hostReqLogEntry {
    std::string title;
    std::string body;
    std::vector<std::string> buttons;
    int answer; // button position chosen, 1 = first
};

// Shows a message with its buttons (at least one) and returns the position
// of the button chosen: 1 for the first ... count for the last. The type is
// 0 none, 1 information, 2 error, 3 warning, 4 question.
int host_req_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                     int type);

// Queues the answer (a button position) of the next scripted requester;
// when the queue is empty the last button is chosen.
void host_req_script_answer(int position);
void host_req_script_clear();
// Chooses the backend by name ("script" or "sdl"); false when unknown.
bool host_req_use_backend(const char* name);
std::vector<hostReqLogEntry> host_req_log();
void host_req_log_clear();
