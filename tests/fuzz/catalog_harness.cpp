// The message catalog reader: any bytes as a catalog file, opened as the
// player's own catalog and as a script's (with and without a version).
// Every built-in message is then taken through os_catalog_msg and, where
// it has conversions, formatted with the arguments its callers pass: a
// translation that the argument check lets through must never make a
// format read an argument of another kind, or more of them.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_loc.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t kMaxArguments = 4;

// The arguments a built-in message asks for, in order: 's' for %s, 'l' for
// %ld, 'd' for %d; false for any other conversion (none of the built-in
// texts has one).
bool argument_kinds(const char* text, std::string* kinds) {
    for (const char* at = std::strchr(text, '%'); at; at = std::strchr(at, '%')) {
        if (at[1] == '%') {
            at += 2;
            continue;
        }
        if (at[1] == 's' || at[1] == 'd') {
            *kinds += at[1];
            at += 2;
        } else if (at[1] == 'l' && at[2] == 'd') {
            *kinds += 'l';
            at += 3;
        } else {
            return false;
        }
    }
    return kinds->size() <= kMaxArguments;
}

// snprintf with the arguments of the kinds from `at` on appended to the
// ones given.
template <typename... Args>
void format_with(char* out, size_t size, const char* format, const std::string& kinds, size_t at,
                 Args... args) {
    if constexpr (sizeof...(Args) < kMaxArguments) {
        if (at < kinds.size()) {
            switch (kinds[at]) {
            case 's': return format_with(out, size, format, kinds, at + 1, args..., "name");
            case 'l': return format_with(out, size, format, kinds, at + 1, args..., 12345L);
            default: return format_with(out, size, format, kinds, at + 1, args..., 678);
            }
        }
    }
    if constexpr (sizeof...(Args) == 0)
        std::snprintf(out, size, "%s", format);
    else
        std::snprintf(out, size, format, args...);
}

// The built-in messages that have conversions, with their argument kinds.
const std::vector<std::pair<int32_t, std::string>>& formatted_messages() {
    static std::vector<std::pair<int32_t, std::string>> list;
    if (list.empty())
        for (const kvBuiltinMessage& builtin : g_builtin_messages) {
            std::string kinds;
            if (builtin.text && argument_kinds(builtin.text, &kinds) && !kinds.empty())
                list.emplace_back(builtin.id, kinds);
        }
    return list;
}

void use_every_message() {
    char text[2048];
    for (const auto& [id, kinds] : formatted_messages())
        if (const char* chosen = os_catalog_msg(id)) format_with(text, sizeof text, chosen, kinds, 0);
    // Error texts fill their message without using it as a format.
    std::snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s", ":::chunk0:5*a.png/x.kva");
    g_error_int_arg = 7;
    const int32_t codes[] = {KV_ERR_OUT_OF_MEMORY,          KV_ERR_READ_FILE,
                             KV_ERR_LOAD_SAMPLE,            KV_ERR_UNEXPECTED_END_OF_FILE,
                             KV_ERR_APPLET_NEEDS_NEWER_VERSION, KV_LAST_ERROR_CODE,
                             KV_LAST_ERROR_CODE + 1};
    for (int32_t code : codes)
        rt_error_text(nullptr, code, text, sizeof text, nullptr, nullptr);
    g_error_text_arg[0] = 0;
    g_error_int_arg = 0;
}

} // namespace

int32_t kv_fuzz_catalog(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    static bool placed = false;
    const std::string dir = kv_fuzz_path("catalogs");
    if (!placed) {
        std::filesystem::create_directories(dir + "/fz");
        host_loc_set(dir.c_str(), "fz");
        placed = true;
    }
    const std::string path = kv_fuzz_write("catalogs/fz/fuzz.catalog", data, size);

    hostCatalog* catalog = host_catalog_open_file(path.c_str());
    const int32_t code = catalog ? 0 : 1;
    hostCatalog* player_catalog = g_catalog;
    g_catalog = catalog;
    use_every_message();
    g_catalog = player_catalog;
    host_catalog_close(catalog);

    // A script's catalog, as OpenCatalog and GetCatalogString use it.
    for (int32_t version : {0, 2}) {
        os_catalog_open("fuzz.catalog", version);
        for (int32_t id : {-1, 0, 1, 94, 95, 97, 287, 1064, 2000})
            os_catalog_string(id, "default");
        os_catalog_close();
    }
    return code;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_catalog_seeds(kvFuzzSeeds* out) {
    // Every built-in message as its own translation, escapes written out.
    std::string all = "## kovalanth catalog\n## version 2\n; every message\n";
    for (const kvBuiltinMessage& builtin : g_builtin_messages) {
        if (!builtin.text || !*builtin.text) continue;
        all += std::to_string(builtin.id) + "=";
        for (const char* at = builtin.text; *at; ++at) {
            if (*at == '\n')
                all += "\\n";
            else if (*at == '\t')
                all += "\\t";
            else if (*at == '\x1b')
                all += "\\e";
            else if (*at == '\\')
                all += "\\\\";
            else
                all += *at;
        }
        all += "\n";
    }
    out->emplace_back("every-message.catalog", all);
    out->emplace_back("small.catalog", "## kovalanth catalog\r\n94=OK\r\n95=fertig\\n\r\n\r\n"
                                       ";x\r\n97=Öffne %s\r\n1064=%s %ld\r\n2000=frei\r\n");
    out->emplace_back("mismatched.catalog",
                      "## kovalanth catalog\n## version 1\n97=%ld %s\n287=%d\n-5=neg\n=none\n");
}
