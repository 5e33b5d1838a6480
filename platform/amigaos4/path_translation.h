// The one translator from the target's path names to host paths that every
// operation of the file layer goes through.
//
//   ":::chunk..."   a virtual chunk name, left as it is for the file layer
//   "/abs/path"     a host absolute path, as it stands
//   "NAME:rest"     a volume: NAME is looked up without regard to case in the
//                   volume table (KV_VOLUMES="work=/srv/data;other=/tmp/x",
//                   or one KV_ASSIGN_NAME variable per volume); "T:" and
//                   "RAM:" are the private temporary directory, "PROGDIR:"
//                   the program's directory; an unknown volume names nothing
//   "rest"          relative to the current directory
// Backslashes separate like slashes (except in host absolute paths, where a
// backslash may be part of a name). Where a part of the path does not exist
// with its exact letter case, the one entry of its directory that matches it
// without regard to case is used; KV_PATH_CASE=exact switches that off.
// Every result is a host absolute path, which translates to itself.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 with the host path in out, or 1 when the path names an unknown volume or
// the result does not fit.
int32_t os_path_translate(const char* path, char* out, size_t size);
