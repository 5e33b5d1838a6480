// Program icons: tool types read from NAME.info text files, or injected.
#include "platform/host/host_icon.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Looks an icon up first among the injected ones and only then in a text file, which it splits
// into lines. g_lock guards the map in each function that touches it, and a lookup lets go of it
// before it opens a file.
std::mutex g_lock;
std::map<std::string, std::vector<std::string>> g_injected;
// An icon file larger than this is not read.
constexpr long kMaxIconFile = 1L << 20;

} // namespace

bool host_icon_tool_types(const char* host_path, std::vector<std::string>* tool_types) {
    tool_types->clear();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto found = g_injected.find(host_path);
        if (found != g_injected.end()) {
            *tool_types = found->second;
            return true;
        }
    }
    const std::string path = std::string(host_path) + ".info";
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) > kMaxIconFile) {
        std::fclose(file);
        return false;
    }
    std::rewind(file);
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        // True while bytes have come since the last newline, so a closing newline adds no extra
        // tool type: "A\n\nB" gives "A", "" and "B", while "A\n" gives "A" alone.
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            tool_types->push_back(line);
            line.clear();
            any = false;
        } else {
            line += char(c);
        }
    }
    if (any) tool_types->push_back(line);
    std::fclose(file);
    return true;
}

void host_icon_set_tool_types(const char* host_path, const std::vector<std::string>& tool_types) {
    std::lock_guard<std::mutex> guard(g_lock);
    // An empty list still counts as an icon: the lookup goes by the key and returns true.
    g_injected[host_path] = tool_types;
}

void host_icon_clear_injected() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_injected.clear();
}
