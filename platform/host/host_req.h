// Requesters of the host layer: messages with buttons, file and drawer
// requesters, and string and number requesters.
//
// Backends (host_req_backends.h, one file each; chosen by host_backend.h):
//   script    answers from a queue (host_req_script_line, KV_REQ_ANSWERS,
//             the file named by KV_REQ_SCRIPT); nothing queued cancels
//   sdl       SDL message boxes (messages only)
//   zenity    the desktop's zenity dialogs, started without a shell (file,
//             path and string requests)
//   terminal  prompts on the standard error, answers read from the
//             standard input
// The backend of each kind of requester (messages; file and path requests;
// string and number requests) is chosen once, by the first requester of
// that kind. KV_REQUESTER (or host_req_use_backend) names the backend, or a
// comma list of them, for every kind that it offers. Otherwise each kind
// takes the first that offers it and is available: the scripted backend
// when the environment gives answers; messages an SDL box when a display is
// there (DISPLAY or WAYLAND_DISPLAY, SDL_VIDEODRIVER not "dummy"), file,
// path and string requests zenity when a display is there and zenity is on
// PATH; then the terminal when the standard input is one; else nobody can
// be asked: the scripted calls cancel (and messages are also written to the
// standard error so that they are not lost).
//
// Every requester shown is logged (host_req_log), and with KV_REQ_LOG=path
// also appended to that file.
//
// A scripted answer is one line:
//   button N                  a message: the button at position N (1 = first)
//   cancel                    any requester: cancelled (a message: its last button)
//   ok                        accept what the requester offers: a string
//                             request its default text, a path request its
//                             drawer, a file request its drawer and file
//   file PATH[|NAME...]       a file request: PATH chosen; further NAMEs are
//                             more files of the same drawer (multi-select)
//   path DRAWER               a path request: the drawer chosen
//   text TEXT                 a string or number request: TEXT typed (the
//                             rest of the line, as it stands; may be empty)
//   mode ID [DEPTH]           a screen-mode request: the mode of that id
//                             (decimal or 0x hex), at DEPTH bits or at the
//                             mode's own depth
//   fail                      the requester cannot be made
// A line that does not suit the requester it reaches cancels it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One requester as it was shown.
struct hostReqLogEntry {
    std::string title;
    std::string body;
    std::vector<std::string> buttons;
    // A message: the button position chosen, 1 = first (-1 when it could
    // not be shown). Other kinds: 1 answered, 0 cancelled, -1 failed.
    int answer = 0;
    std::string kind = "message"; // "message", "file", "path", "string", "number", "screenmode"
    std::string drawer;           // file and path requests: where it started
    std::string file;             // file requests: the file name offered
    std::string pattern;          // file requests: the wildcard pattern
    std::string text;             // string and number requests: the text offered
    int32_t flags = 0;            // file requests: 1 multi-select, 2 save mode; 4 hidden input
    int32_t image = 0;            // messages: the type's image (0 plain, as host_req_message)
    // The answer as a scripted-answer line ("file /a/b.png", "cancel", ...),
    // so that a log can be replayed as a script.
    std::string reply;
};

// Shows a message with its buttons (at least one) and returns the position
// of the button chosen: 1 for the first ... count for the last; -1 when the
// requester could not be shown. The type is 0 none, 1 information, 2 error,
// 3 warning, 4 question.
int host_req_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                     int type);

enum : int32_t {
    HOST_REQ_MULTISELECT = 1,
    HOST_REQ_SAVE = 2,
    HOST_REQ_DRAWERS_ONLY = 4,
};

// A file or drawer requester. Paths follow the target's rules (host_fs.h).
struct hostReqFile {
    const char* title;
    const char* drawer;  // the drawer it starts in
    const char* file;    // the file name offered (file requests)
    const char* pattern; // wildcard pattern of the names shown ("#?" all)
    int32_t flags;       // HOST_REQ_*
};

struct hostReqFileAnswer {
    std::string drawer;
    std::vector<std::string> names; // plain names in the drawer
};

// Results of the file, path and string requesters.
enum : int {
    HOST_REQ_FAILED = -1,
    HOST_REQ_CANCELLED = 0,
    HOST_REQ_CHOSEN = 1,
};

// Shows a file requester (or with HOST_REQ_DRAWERS_ONLY a drawer
// requester). Chosen: the drawer and at least one name (none for a drawer
// requester).
int host_req_file(const hostReqFile& request, hostReqFileAnswer* answer);

// A string or number requester.
struct hostReqString {
    const char* title;
    const char* body;
    const char* text;                 // the text offered (a number request: the number as text)
    int32_t number;                   // nonzero: only a number is asked for
    int32_t max_chars;                // the longest answer accepted (at least 1)
    int32_t hidden;                   // nonzero: the typed text is not shown
    std::vector<std::string> buttons; // empty: the requester's own
};

// Shows a string requester. Chosen: the text typed, cut to max_chars bytes.
int host_req_string(const hostReqString& request, std::string* answer);

// A screen-mode requester: one of the modes listed.
struct hostReqMode {
    uint32_t id;
    int32_t width;
    int32_t height;
    int32_t depth;
};
struct hostReqScreenMode {
    const char* title;
    uint32_t initial_id;
    int32_t min_depth;
    int32_t max_depth;
    std::vector<hostReqMode> modes;
};
struct hostReqScreenModeAnswer {
    uint32_t id = 0;
    int32_t depth = 0;
};
// Shows a screen-mode requester. Chosen: a mode of the list and a depth
// (the mode's own unless the answer names one).
int host_req_screen_mode(const hostReqScreenMode& request, hostReqScreenModeAnswer* answer);

// Scripted answers, taken in order by the requesters of the scripted backend.
// host_req_script_answer queues "button N"; host_req_script_line queues any
// line of the form above (false, and nothing queued, when it is not one).
void host_req_script_answer(int position);
bool host_req_script_line(const char* line);
// Empties the queue; the next requester reads the environment's answers again.
void host_req_script_clear();
// While held, scripted requesters stay open (host_req_showing counts them)
// and answer only once released: tests play the user who takes a while.
void host_req_script_hold(bool hold);
int host_req_showing();

// Names the backend ("script", "sdl", "zenity", "terminal", or a comma
// list) for the requesters that follow; "auto" or NULL goes back to the
// choice by environment. Either way every kind is chosen again (tests call
// it to reset the choice). False, and nothing changed, when unknown.
bool host_req_use_backend(const char* name);
std::vector<hostReqLogEntry> host_req_log();
void host_req_log_clear();
