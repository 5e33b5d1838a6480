// Error codes that several command libraries return. Each library names the
// codes only it uses next to its commands; the texts are in the message table
// of error_text.cpp.
#pragma once

enum kvErrorCode : int {
    KV_ERR_OUT_OF_MEMORY = 1000, // "Out of memory!"
    KV_ERR_USER_ABORT = 1003,    // "User abort!" (a silent stop)
    KV_ERR_CANNOT_OPEN_LIBRARY = 1025,
    KV_ERR_OBJECT_NOT_FOUND = 1041, // "Requested object not found!"
    KV_ERR_WRONG_USAGE = 1055,
};
