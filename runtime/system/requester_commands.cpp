// The system library's requesters: SystemRequest, FileRequest, PathRequest
// and StringRequest. Each runs in the platform's requester task while the
// main process keeps serving its window; meanwhile the window's shortcuts
// for hiding the display and switching to full screen are off, so the
// display cannot go away under the requester.
#include "runtime/system/system_library.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The string request's types: any text, or numbers only (#NUMERICAL of the
// text library).
constexpr int32_t kTypeText = 0;
constexpr int32_t kTypeNumerical = 3;
constexpr size_t kStringAnswerBytes = 1025;

int32_t req_truncate(double x) {
    if (std::isnan(x)) return INT32_MIN;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

int32_t req_opt_int(kvState* L, int index, int32_t def) {
    return req_truncate(arg_opt_number(L, index, def));
}

// Turns the display's shortcuts off for the lifetime of one requester.
struct ShortcutsOff {
    kvState* L;
    explicit ShortcutsOff(kvState* state) : L(state) {
        os_set_option(L, KV_OPTION_SHORTCUTS_OFF, 1);
    }
    ~ShortcutsOff() { os_set_option(L, KV_OPTION_SHORTCUTS_OFF, 0); }
    ShortcutsOff(const ShortcutsOff&) = delete;
    ShortcutsOff& operator=(const ShortcutsOff&) = delete;
};

// A block of os_alloc, freed when it goes out of scope.
struct OsBlock {
    void* block;
    explicit OsBlock(void* b) : block(b) {}
    ~OsBlock() { os_free(block); }
    OsBlock(const OsBlock&) = delete;
    OsBlock& operator=(const OsBlock&) = delete;
};

// Pushes the drawer joined with a name. The buffer is as long as both need,
// so that a long path is never cut.
void push_joined(kvState* L, const char* drawer, const char* name) {
    const size_t drawer_length = std::strlen(drawer);
    std::vector<char> path(drawer_length + std::strlen(name) + 2);
    std::memcpy(path.data(), drawer, drawer_length + 1);
    os_path_add(path.data(), name, int32_t(path.size()));
    vm_push_string(L, path.data());
}

} // namespace

// SystemRequest(title, body, buttons[, icon]): the number of the chosen
// button (1, 2, ..., 0 for the last).
int sys_system_request(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const char* title = arg_check_string(L, 1, nullptr);
    const char* body = arg_check_string(L, 2, nullptr);
    const char* buttons = arg_check_string(L, 3, nullptr);
    const int32_t icon = req_opt_int(L, 4, 0);
    int32_t chosen;
    {
        ShortcutsOff off(L);
        chosen = os_request_system(L, title, body, buttons, icon);
    }
    if (chosen < 0) return KV_ERR_OUT_OF_MEMORY;
    vm_push_number(L, chosen);
    return 1;
}

// FileRequest(title, filter[, mode, drawer, file]): the chosen path, "" when
// cancelled; in multi-select mode a table of the chosen paths at 0, 1, ...
// followed by "" ({[0] = ""} when cancelled).
int sys_file_request(kvState* L) {
    rt_check_arg_count(L, 2, 5);
    const char* title = arg_check_string(L, 1, nullptr);
    const char* filter = arg_check_string(L, 2, nullptr);
    const uint32_t mode = static_cast<uint32_t>(req_opt_int(L, 3, KV_REQUEST_NORMAL));
    const char* drawer = arg_opt_string(L, 4, nullptr, nullptr);
    const char* file = arg_opt_string(L, 5, nullptr, nullptr);
    if (mode > KV_REQUEST_SAVEMODE) return KV_ERR_WRONG_USAGE;
    kvFileRequestResult result = {};
    int32_t code;
    {
        ShortcutsOff off(L);
        code = os_request_file(L, title, filter, int32_t(mode), drawer, file, &result);
    }
    // The platform's blocks are freed however the pushes below end.
    const OsBlock drawer_block(result.drawer);
    const OsBlock names_block(result.names);
    if (code != 0) return KV_ERR_OUT_OF_MEMORY;
    const bool chosen = result.ok && result.count > 0;
    if (mode != KV_REQUEST_MULTISELECT) {
        if (chosen)
            push_joined(L, result.drawer, result.names);
        else
            vm_push_string(L, "");
        return 1;
    }
    vm_new_table(L);
    int32_t index = 0;
    const char* name = result.names;
    for (int32_t i = 0; chosen && i < result.count; ++i) {
        push_joined(L, result.drawer, name);
        vm_raw_set_index(L, -2, index++);
        name += std::strlen(name) + 1;
    }
    vm_push_string(L, "");
    vm_raw_set_index(L, -2, index);
    return 1;
}

// PathRequest(title[, mode, drawer]): the chosen drawer, "" when cancelled.
int sys_path_request(kvState* L) {
    rt_check_arg_count(L, 1, 3);
    const char* title = arg_check_string(L, 1, nullptr);
    const int32_t mode = req_opt_int(L, 2, KV_REQUEST_NORMAL);
    const char* drawer = arg_opt_string(L, 3, nullptr, nullptr);
    if (mode != KV_REQUEST_NORMAL && mode != KV_REQUEST_SAVEMODE) return KV_ERR_WRONG_USAGE;
    char* path = nullptr;
    int32_t code;
    {
        ShortcutsOff off(L);
        code = os_request_path(L, title, mode, drawer, &path);
    }
    const OsBlock path_block(path);
    if (code != 0) return KV_ERR_OUT_OF_MEMORY;
    vm_push_string(L, path ? path : "");
    return 1;
}

// StringRequest(title, body[, default, type, maximum, hidden]): the text
// entered, the number as text for #NUMERICAL, "" when cancelled.
int sys_string_request(kvState* L) {
    rt_check_arg_count(L, 2, 6);
    const char* title = arg_check_string(L, 1, nullptr);
    const char* body = arg_check_string(L, 2, nullptr);
    const char* default_text = arg_opt_string(L, 3, nullptr, nullptr);
    const int32_t type = req_opt_int(L, 4, kTypeText);
    const int32_t max_length = req_opt_int(L, 5, 0);
    const int32_t hidden = req_opt_int(L, 6, 0);
    if (type != kTypeText && type != kTypeNumerical) return KV_ERR_WRONG_USAGE;
    std::vector<char> answer(kStringAnswerBytes, 0);
    int32_t code;
    {
        ShortcutsOff off(L);
        code = os_request_string(L, title, body, default_text, type == kTypeNumerical ? 1 : 0,
                                 max_length, hidden, answer.data());
    }
    if (code != 0) return code;
    answer.back() = 0;
    vm_push_string(L, answer.data());
    return 1;
}
