// The message requester, shown in the task that calls it.
#include "platform/amigaos4/os_request.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_req.h"

#include <string>
#include <vector>

namespace {

constexpr int32_t kMessageOk = 94; // "OK"

std::vector<std::string> split_buttons(const char* buttons) {
    std::vector<std::string> out;
    std::string current;
    for (const char* at = buttons; *at; ++at) {
        if (*at == '|') {
            out.push_back(current);
            current.clear();
        } else {
            current += *at;
        }
    }
    out.push_back(current);
    return out;
}

} // namespace

int32_t os_request_message(const char* title, const char* body, const char* buttons, int32_t type) {
    if (!buttons) {
        buttons = os_catalog_msg(kMessageOk);
        if (!buttons) buttons = "OK";
    }
    const std::vector<std::string> list = split_buttons(buttons);
#if KV_MORPHOS
    // The MorphOS program always uses the system's plain easy requester.
    type = 0;
#endif
    const int position = host_req_message(title, body, list, type);
    // Buttons count from 1, and the last one (the negative answer) is 0.
    return position >= int(list.size()) ? 0 : position;
}
