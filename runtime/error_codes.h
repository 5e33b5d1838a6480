// The error codes of the player by name (KV_ERR_ followed by the name of
// error_list.def, where every code is listed once with its number and its
// message id). Code and messages use these names; only the list holds the
// numbers.
#pragma once

enum kvErrorCode : int {
#define KV_ERROR(name, code, message) KV_ERR_##name = code,
#include "runtime/error_list.def"
#undef KV_ERROR
};
