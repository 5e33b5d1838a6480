// Screens and the display database of the host layer.
#include "platform/host/host_screen.h"

#include "platform/host/host_gfx.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_video.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps one static desktop record, a list of heap-allocated own screens and a cached mode list.
// The desktop record and the mode list are built on first use and rebuilt after a reset, so
// changes to the environment or the video backend show only then. Opening a screen looks its mode
// up in the list, takes the size from it and appends the record; closing or resetting frees it. No
// lock guards this state.
constexpr int32_t kDefaultWidth = 1920;
constexpr int32_t kDefaultHeight = 1080;
constexpr int32_t kMaxSide = 16384;
constexpr int32_t kArgb32 = 11; // the cybergraphics number of ARGB 32
constexpr uint32_t kDesktopMode = 0x50001000u;
constexpr uint32_t kFirstMode = 0x50011000u;

hostScreen g_workbench;
bool g_workbench_made = false;
// Each record here owns its bitmap; both are freed on close or reset, so pointers to an own screen
// end there.
std::vector<hostScreen*> g_own; // open own screens, the newest last
std::vector<hostDisplayMode> g_modes;
// Separate from the list being empty, so a list given by host_display_set_modes is not overwritten
// by the backend's modes.
bool g_modes_set = false;

// A frame like the desktop's default one: thin sides, a title bar of the
// font's height.
void frame_metrics(hostScreen* s) {
    s->wbor_left = 4;
    s->wbor_top = 2;
    s->wbor_right = 4;
    s->wbor_bottom = 2;
    s->font_height = 8;
    s->size_image_width = 18;
    s->bar_height = 10;
    s->pointer_pens[0] = 0xE04040;
    s->pointer_pens[1] = 0x000000;
    s->pointer_pens[2] = 0xE0E0C0;
}

void make_workbench() {
    hostScreen& s = g_workbench;
    // Zeroing leaves own at 0, which makes host_screen_close refuse the desktop, and bitmap at
    // null.
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.name, sizeof s.name, "Workbench");
    std::snprintf(s.title, sizeof s.title, "Workbench Screen");
    s.width = kDefaultWidth;
    s.height = kDefaultHeight;
    s.depth = 32;
    s.pixfmt = kArgb32;
    s.bytes_per_pixel = 4;
    s.mode_id = kDesktopMode;
    s.show_title = 1;
    frame_metrics(&s);
    int32_t w = 0, h = 0, depth = 0;
    const char* env = std::getenv("KV_SCREEN_SIZE");
    int width = 0, height = 0;
    // Both numbers must parse and lie in 1 to 16384: "1280x720" is taken, while "1280" or "0x720"
    // falls through to the video backend, then to the default size.
    if (env && std::sscanf(env, "%dx%d", &width, &height) == 2 && width > 0 && height > 0 &&
        width <= kMaxSide && height <= kMaxSide) {
        s.width = width;
        s.height = height;
    } else if (const hostVideoDevice* video = host_video(); video->desktop && video->desktop(&w, &h, &depth)) {
        s.width = w;
        s.height = h;
    }
    g_workbench_made = true;
}

const std::vector<hostDisplayMode>& modes() {
    if (g_modes_set) return g_modes;
    g_modes.clear();
    // The real display's modes when the video backend knows them.
    hostDisplayMode found[64];
    const hostVideoDevice* video = host_video();
    // At most 64 modes are taken; a backend without a modes function counts as having none.
    const int32_t count = video->modes ? video->modes(found, 64) : 0;
    for (int32_t i = 0; i < count; ++i)
        g_modes.push_back(found[i]);
    if (g_modes.empty()) {
        struct Size {
            int32_t w, h;
        };
        constexpr Size kSizes[] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},
                                   {1280, 1024}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
        // Ids run on through sizes and depths: 640x480 gets 0x50011000 at 16 bits and 0x50011001
        // at 32, 800x600 starts at 0x50011002.
        uint32_t id = kFirstMode;
        for (const Size& size : kSizes)
            for (int32_t depth : {16, 32})
                g_modes.push_back({id++, size.w, size.h, depth, 1});
    }
    g_modes_set = true;
    return g_modes;
}

} // namespace

hostScreen* host_screen_workbench() {
    if (!g_workbench_made) make_workbench();
    return &g_workbench;
}

hostScreen* host_screen_active() {
    // The newest own screen counts as the front one; closing it makes the one opened before it
    // active again.
    if (!g_own.empty()) return g_own.back();
    return host_screen_workbench();
}

hostScreen* host_screen_find_public(const char* name) {
    if (!name) return nullptr;
    hostScreen* workbench = host_screen_workbench();
    if (std::strcmp(name, workbench->name) == 0) return workbench;
    for (hostScreen* s : g_own)
        if (std::strcmp(name, s->name) == 0) return s;
    return nullptr;
}

void host_screen_reset() {
    for (hostScreen* s : g_own) {
        // The bitmap goes first, since its pointer lives in the record.
        host_bitmap_free(s->bitmap);
        host_free(s);
    }
    g_own.clear();
    g_workbench_made = false;
    g_modes_set = false;
    g_modes.clear();
}

uint32_t host_next_display_info(uint32_t id) {
    const std::vector<hostDisplayMode>& list = modes();
    if (id == HOST_INVALID_ID) return list.empty() ? HOST_INVALID_ID : list[0].id;
    // Stopping one short of the end keeps i + 1 in range; the last id and an unknown id both end
    // the walk.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].id == id) return list[i + 1].id;
    return HOST_INVALID_ID;
}

const hostDisplayMode* host_display_info(uint32_t id) {
    for (const hostDisplayMode& m : modes())
        if (m.id == id) return &m;
    return nullptr;
}

void host_display_set_modes(const hostDisplayMode* list, int32_t count) {
    g_modes.clear();
    g_modes_set = false;
    if (!list || count <= 0) return;
    g_modes.assign(list, list + count);
    g_modes_set = true;
}

hostScreen* host_screen_open(const char* public_name, uint32_t mode_id, int32_t depth,
                             const char* title, bool quiet) {
    const hostDisplayMode* mode = host_display_info(mode_id);
    // The name check includes "Workbench", so public names stay unique, at least as far as the
    // untruncated name tells.
    if (!mode || !public_name || host_screen_find_public(public_name)) return nullptr;
    auto* s = static_cast<hostScreen*>(host_alloc(sizeof(hostScreen), true));
    if (!s) return nullptr;
    std::snprintf(s->name, sizeof s->name, "%s", public_name);
    std::snprintf(s->title, sizeof s->title, "%s", title ? title : "");
    s->width = mode->width;
    s->height = mode->height;
    // A depth of 0 or less takes the mode's own; a positive one is used as given, even above the
    // mode's.
    s->depth = depth > 0 ? depth : mode->depth;
    // Deep screens are ARGB 32, as the desktop; shallower ones 5-6-5.
    s->pixfmt = s->depth > 16 ? kArgb32 : (s->depth > 8 ? 5 : 0);
    s->bytes_per_pixel = host_pixfmt_bytes(s->pixfmt);
    s->mode_id = mode_id;
    s->own = 1;
    s->show_title = quiet ? 0 : 1;
    frame_metrics(s);
    // At 8 bits or less pixfmt is 0, so such a screen opens without a framebuffer.
    if (s->pixfmt) {
        s->bitmap = host_bitmap_alloc(s->width, s->height, 0, HOST_BMF_CLEAR, nullptr, s->pixfmt);
        if (!s->bitmap) {
            host_free(s);
            return nullptr;
        }
    }
    // Added only once complete, so a failed open leaves no trace in the list.
    g_own.push_back(s);
    return s;
}

bool host_screen_close(hostScreen* screen) {
    if (!screen || !screen->own) return false;
    // Windows point at their screen, so it must outlive them.
    if (host_screen_window_count(screen) > 0) return false;
    for (size_t i = 0; i < g_own.size(); ++i)
        if (g_own[i] == screen) {
            g_own.erase(g_own.begin() + long(i));
            host_bitmap_free(screen->bitmap);
            host_free(screen);
            return true;
        }
    return false;
}

int32_t host_screen_window_count(const hostScreen* screen) {
    int32_t count = 0;
    for (hostWindow* w = host_window_list(); w; w = w->next)
        if (w->screen == screen) ++count;
    return count;
}

bool host_screen_truecolor_pointers(const hostScreen* screen) {
    return screen && screen->depth > 8;
}
