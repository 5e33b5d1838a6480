// Requesters and the requester task.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct hostTask;

// Result of a file request; drawer and names come from os_alloc and belong
// to the caller after success.
struct kvFileRequestResult {
    char* drawer;
    char* names; // each name followed by a zero byte
    int32_t count;
    int32_t ok;
};

enum : int32_t {
    KV_REQUEST_END = 0,
    KV_REQUEST_FILE = 1,
    KV_REQUEST_PATH = 2,
    KV_REQUEST_STRING = 3,
    KV_REQUEST_MESSAGE = 4,
};

// Modes of a file or path request (REQ_NORMAL, REQ_MULTISELECT, REQ_SAVEMODE).
enum : int32_t {
    KV_REQUEST_NORMAL = 0,
    KV_REQUEST_MULTISELECT = 1,
    KV_REQUEST_SAVEMODE = 2,
};

// The block shared by the main task and the requester task. The main task
// writes it only while the task is idle and reads it after the done signal.
struct kvRequest {
    int32_t kind;
    int32_t flags;
    int32_t result;
    int32_t message_type;
    int32_t number_mode;
    int32_t max_length;
    int32_t hidden;
    char* output;
    const char* title;
    const char* body;
    const char* buttons; // or the default text of a string request
    const char* pattern;
    char* chosen_path;
    const char* initial_drawer;
    const char* initial_file;
    kvFileRequestResult* file_result;
};

extern kvRequest g_request;
extern char g_request_drawer[1024];
extern char g_request_file[256];
extern std::atomic<hostTask*> g_request_task;
extern int8_t g_request_task_signal;
extern int8_t g_request_done_signal;

// Shows a message requester in the calling task: 1 for the first button,
// 2 for the second ..., 0 for the last, negative when it could not be
// shown. NULL buttons give one "OK" (message 94); buttons are separated by
// "|". Types 0 to 4: none, information, error, warning, question.
int32_t os_request_message(const char* title, const char* body, const char* buttons, int32_t type);
// The same through the requester task, while the main task keeps pumping.
int32_t os_request_system(kvState* L, const char* title, const char* body, const char* buttons,
                          int32_t type);
// File, path and string requesters through the requester task.
//
// A file request shows the files that match the filter (a list of
// extensions "png|.jpg", or a pattern starting with "#"; "", "*" and "#?"
// show all) in the initial drawer (NULL: the drawer chosen last) with the
// initial file (NULL: the file chosen last). 0 with the result record
// filled (ok = 0 when cancelled, and then nothing is allocated), or 1000
// when the requester could not be made. Flags: KV_REQUEST_*.
int32_t os_request_file(kvState* L, const char* title, const char* pattern, int32_t flags,
                        const char* initial_drawer, const char* initial_file,
                        kvFileRequestResult* result);
// A drawer request: 0 with *path a block of os_alloc (NULL when
// cancelled), or 1000.
int32_t os_request_path(kvState* L, const char* title, int32_t flags, const char* initial_drawer,
                        char** path);
// A string request (number mode: only a number, the default text read as a
// decimal number) answered into output (1025 bytes): the text, the number
// written with "%d", or "" when cancelled. 0, or 1000 when the requester
// cannot be made (the MorphOS program: 1025 when reqtools.library cannot be
// opened). The longest text is max_length when that is 1 to 1024, else
// 1023 characters (the MorphOS program: 1024).
int32_t os_request_string(kvState* L, const char* title, const char* body, const char* default_text,
                          int32_t number_mode, int32_t max_length, int32_t hidden, char* output);

int32_t os_request_task_start();
void os_request_task_stop();
void os_request_task(void* unused);
// Hands g_request to the task and pumps events until it is done.
void os_request_run(kvState* L);
// The decimal number at the start of a text (blanks, a sign, digits): 0
// without one, limited to the 32-bit range.
int32_t os_request_read_number(const char* text);
