// The SDL message box: messages only, on a desktop where SDL's video can
// show a window (never with SDL_VIDEODRIVER=dummy).
#include "platform/host/host_req_backends.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>

namespace {

// SDL takes UTF-8 texts; the player's are Latin-1.
int sdl_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                int type) {
    const std::string title_text = host_req_latin1_to_utf8(title);
    const std::string body_text = host_req_latin1_to_utf8(body);
    std::vector<std::string> labels;
    for (const std::string& button : buttons)
        labels.push_back(host_req_latin1_to_utf8(button));
    // Filled only after labels is complete: the entries point into its strings, and a growing
    // vector could move them.
    std::vector<SDL_MessageBoxButtonData> data(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        data[i].flags = 0;
        // Numbered from 1, so the id SDL reports is already the position to return.
        data[i].buttonid = int(i + 1);
        data[i].text = labels[i].c_str();
    }
    // Escape picks the last button, the one a cancelled message gives in the scripted backend too.
    if (!data.empty()) data.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    // Zeroed, so the box has no parent window and SDL's default colours.
    SDL_MessageBoxData box = {};
    // Types 0, 1 and 4 share the information icon, as SDL has none for a question.
    box.flags = type == 2   ? SDL_MESSAGEBOX_ERROR
                : type == 3 ? SDL_MESSAGEBOX_WARNING
                            : SDL_MESSAGEBOX_INFORMATION;
    box.title = title_text.c_str();
    box.message = body_text.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int chosen = 0;
    if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 1) chosen = int(buttons.size());
    return chosen;
}

bool desktop_with_video() {
    const char* video = std::getenv("SDL_VIDEODRIVER");
    // Only the exact name "dummy" rules the backend out; an unset driver leaves the decision to
    // host_req_desktop.
    const bool dummy = video && std::strcmp(video, "dummy") == 0;
    return host_req_desktop() && !dummy;
}

// The null calls leave file, string and screen-mode requests to other backends.
hostReqBackend g_calls = {sdl_message, nullptr, nullptr, nullptr};

void* create() {
    return &g_calls;
}

} // namespace

const hostBackend g_host_req_sdl = {"sdl", "SDL message boxes (messages only)", false,
                                    desktop_with_video, create};
