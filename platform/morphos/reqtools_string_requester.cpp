// The MorphOS program has no requester class: its string and number
// requests go through reqtools.library, opened by the first request and
// kept open until the requester task stops. The requester is centred on the
// display window and has the buttons of message 217 ("OK|Cancel").
#include "platform/morphos/mos_request.h"

#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_req.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int32_t kReqtoolsVersion = 39;
constexpr int32_t kMessageOkCancel = 217;
constexpr int32_t kMaxChars = 1024;

hostLibrary* g_reqtools_base = nullptr;

std::vector<std::string> ok_cancel_buttons() {
    const char* text = os_catalog_msg(kMessageOkCancel);
    const std::string buttons = text ? text : "OK|Cancel";
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t bar = buttons.find('|', start);
        out.push_back(buttons.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

} // namespace

int32_t mos_request_string(const char* title, const char* body, const char* default_text,
                           int32_t number_mode, int32_t max_length, int32_t hidden, char* output) {
    if (!output) return 0;
    output[0] = 0;
    int32_t number = 0;
    const int32_t max_chars = max_length >= 1 && max_length <= kMaxChars ? max_length : kMaxChars;
    if (number_mode)
        number = os_request_read_number(default_text);
    else if (default_text)
        std::snprintf(output, size_t(max_chars) + 1, "%s", default_text);
    if (!g_reqtools_base) g_reqtools_base = host_lib_open("reqtools.library", kReqtoolsVersion);
    if (!g_reqtools_base) {
        output[0] = 0;
        rt_set_error_text("reqtools.library");
        return KV_ERR_CANNOT_OPEN_LIBRARY;
    }
    hostReqString asked = {};
    asked.title = title;
    asked.body = body;
    char number_text[16];
    if (number_mode) {
        std::snprintf(number_text, sizeof number_text, "%d", int(number));
        asked.text = number_text;
        asked.max_chars = kMaxChars;
    } else {
        asked.text = output;
        asked.max_chars = max_chars;
    }
    asked.number = number_mode;
    // Unlike the requester class, reqtools hides the input in number mode too.
    asked.hidden = hidden;
    asked.buttons = ok_cancel_buttons();
    std::string answer;
    const int shown = host_req_string(asked, &answer);
    if (shown != HOST_REQ_CHOSEN)
        output[0] = 0;
    else if (number_mode)
        std::snprintf(output, kMaxChars + 1, "%d", int(os_request_read_number(answer.c_str())));
    else
        std::snprintf(output, kMaxChars + 1, "%s", answer.c_str());
    return 0;
}

void mos_request_string_close() {
    if (g_reqtools_base) host_lib_close(g_reqtools_base);
    g_reqtools_base = nullptr;
}
