// Catalogs of our own text format, date texts and Latin-1 character classes.
#include "platform/host/host_loc.h"

#include "platform/host/host_clock.h"
#include "platform/host/host_fs.h"

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// Loads translated texts from catalog files, and converts dates and Latin-1 characters without
// using the system's locale. The language and the catalog directories are read from the
// environment once, on first use, and kept under g_loc_lock. host_catalog_open copies both,
// releases the lock and tries the directories in order through read_catalog, which builds the map
// that host_catalog_string searches. The caller owns the returned catalog and ends it with
// host_catalog_close.
struct hostCatalog {
    int32_t version = 0;
    std::map<int32_t, std::string> strings;
};

namespace {

constexpr const char* kCatalogMagic = "## kovalanth catalog";
// A catalog file larger than this is not read.
constexpr long kMaxCatalogFile = 8L << 20;

std::atomic<int> g_catalog_count{0};

// An unknown escape yields the character after the backslash, which is also how a doubled
// backslash becomes one. A single backslash at the very end of the text is kept.
std::string unescape(const char* text) {
    std::string out;
    for (const char* at = text; *at; ++at) {
        if (*at != '\\' || !at[1]) {
            out += *at;
            continue;
        }
        ++at;
        switch (*at) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        default: out += *at; break;
        }
    }
    return out;
}

hostCatalog* read_catalog(const char* host_path) {
    FILE* file = std::fopen(host_path, "rb");
    if (!file) return nullptr;
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) > kMaxCatalogFile) {
        std::fclose(file);
        return nullptr;
    }
    std::rewind(file);
    std::string line;
    auto read_line = [&]() {
        line.clear();
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            line += char(c);
        // Files with CR LF line ends read the same as those with LF. A last line without a line
        // end still counts.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return c != EOF || !line.empty();
    };
    if (!read_line() || line != kCatalogMagic) {
        std::fclose(file);
        return nullptr;
    }
    auto* catalog = new hostCatalog;
    while (read_line()) {
        if (line.empty() || line[0] == ';') continue;
        // Must come before the general "##" test below, which would skip the version line. The 11
        // is the length of "## version ".
        if (line.rfind("## version ", 0) == 0) {
            catalog->version = std::atoi(line.c_str() + 11);
            continue;
        }
        if (line.rfind("##", 0) == 0) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        errno = 0;
        char* end = nullptr;
        const long id = std::strtol(line.c_str(), &end, 10);
        // The number must reach right up to the first '=': "94=OK" is stored, while "94 =OK" and
        // "94x=OK" are skipped. Further '=' signs belong to the text.
        if (errno || end != line.c_str() + equals || id < INT32_MIN || id > INT32_MAX) continue;
        // When an id occurs twice, the later line wins.
        catalog->strings[int32_t(id)] = unescape(line.c_str() + equals + 1);
    }
    std::fclose(file);
    g_catalog_count.fetch_add(1);
    return catalog;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

std::mutex g_loc_lock;
bool g_loc_ready = false;
std::string g_language;
std::string g_catalog_dirs;

std::string language_from(const char* env) {
    std::string value = env ? env : "";
    // "de_DE.UTF-8" is cut at the '_' to "de", and "C.UTF-8" to "C", which the next line turns
    // into the empty built-in language.
    value = value.substr(0, value.find_first_of("_.@"));
    if (value == "en" || value == "C" || value == "POSIX" || value == "english") value.clear();
    // A language is a plain name; anything else could walk out of the catalog directory.
    for (char c : value)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return "";
    return value;
}

void loc_ready_locked() {
    if (g_loc_ready) return;
    g_loc_ready = true;
    const char* env = std::getenv("KV_LANGUAGE");
    // An empty KV_LANGUAGE counts as not set.
    if (!env || !*env) env = std::getenv("LANG");
    g_language = language_from(env);
    if (const char* dirs = std::getenv("KV_CATALOG_DIR")) g_catalog_dirs = dirs;
}

} // namespace

const char* host_language() {
    std::lock_guard<std::mutex> guard(g_loc_lock);
    loc_ready_locked();
    // The pointer is into g_language, so it holds only until the next host_loc_set that changes
    // the language.
    return g_language.c_str();
}

void host_loc_set(const char* catalog_dirs, const char* language) {
    std::lock_guard<std::mutex> guard(g_loc_lock);
    // The environment is read first; otherwise the first later use would read it and overwrite the
    // values set here.
    loc_ready_locked();
    if (catalog_dirs) g_catalog_dirs = catalog_dirs;
    if (language) g_language = language_from(language);
}

hostCatalog* host_catalog_open(const char* name, int32_t version) {
    std::string language, dirs;
    {
        std::lock_guard<std::mutex> guard(g_loc_lock);
        loc_ready_locked();
        language = g_language;
        dirs = g_catalog_dirs;
    }
    // The name becomes part of a path, so one with ".." is refused before it can climb out of the
    // language's directory.
    if (!name || !*name || language.empty() || std::strstr(name, "..")) return nullptr;
    char progdir[1024];
    if (host_path_map("PROGDIR:Catalogs", progdir, sizeof progdir)) {
        // The program's own directory goes last, so a catalog in the configured directories is
        // found before it.
        if (!dirs.empty()) dirs += ':';
        dirs += progdir;
    }
    size_t from = 0;
    // For "a:b", of size 3, from takes the values 0, 2 and 4, and 4 ends the loop. Empty parts are
    // skipped.
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string dir = dirs.substr(from, to - from);
        from = to + 1;
        if (dir.empty()) continue;
        const std::string path = dir + "/" + language + "/" + name;
        hostCatalog* catalog = read_catalog(path.c_str());
        if (!catalog) continue;
        // A catalog of the wrong version does not end the search, as a later directory may hold
        // the right one. Version 0 accepts any.
        if (version != 0 && catalog->version != version) {
            host_catalog_close(catalog);
            continue;
        }
        return catalog;
    }
    return nullptr;
}

hostCatalog* host_catalog_open_file(const char* host_path) {
    return read_catalog(host_path);
}

void host_catalog_close(hostCatalog* catalog) {
    if (!catalog) return;
    delete catalog;
    g_catalog_count.fetch_sub(1);
}

const char* host_catalog_string(const hostCatalog* catalog, int32_t id, const char* fallback) {
    if (!catalog) return fallback;
    auto found = catalog->strings.find(id);
    // The returned text belongs to the catalog and is gone once that is closed.
    return found == catalog->strings.end() ? fallback : found->second.c_str();
}

int host_catalog_open_count() {
    return g_catalog_count.load();
}

bool host_char_is_graph(int c) {
    // Leaves out the control range 0x80 to 0x9f and the no-break space 0xa0.
    return (c > 0x20 && c < 0x7f) || (c > 0xa0 && c <= 0xff);
}

namespace {
constexpr int kLatin1Times = 0xd7;  // between the capitals, no letter
constexpr int kLatin1Divide = 0xf7; // between the small letters, no letter
constexpr int kLatin1Feminine = 0xaa;
constexpr int kLatin1Micro = 0xb5;
constexpr int kLatin1Masculine = 0xba;
constexpr int kCaseDistance = 'a' - 'A';
} // namespace

int host_char_lower(int c) {
    if (c >= 'A' && c <= 'Z') return c + kCaseDistance;
    // The range stops at 0xde because 0xdf, the sharp s, is already a small letter.
    if (c >= 0xc0 && c <= 0xde && c != kLatin1Times) return c + kCaseDistance;
    return c;
}

bool host_char_is_alpha(int c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c == kLatin1Feminine || c == kLatin1Micro || c == kLatin1Masculine) return true;
    return c >= 0xc0 && c <= 0xff && c != kLatin1Times && c != kLatin1Divide;
}

int host_char_upper(int c) {
    if (c >= 'a' && c <= 'z') return c - kCaseDistance;
    // 0xff is left alone, as its capital is not in Latin-1.
    if (c >= 0xe0 && c <= 0xfe && c != kLatin1Divide) return c - kCaseDistance;
    return c;
}

void host_date_to_text(int32_t days, int32_t minutes, int32_t ticks, int format, char* date,
                       char* time, char* weekday) {
    int64_t year = 0;
    int month = 1, day = 1;
    host_date_from_days(days, &year, &month, &day);
    // The second remainder keeps years below zero in 0 to 99: -1 gives 99.
    const int yy = int(((year % 100) + 100) % 100);
    if (date) {
        if (format == 2)
            std::snprintf(date, 16, "%02d-%02d-%02d", month, day, yy);
        else
            std::snprintf(date, 16, "%02d-%s-%02d", day, kMonths[month - 1], yy);
    }
    if (time) {
        // Values outside one day wrap around: 845 gives 14:05, and -1 becomes 1439, which is
        // 23:59.
        const int32_t m = ((minutes % 1440) + 1440) % 1440;
        // There are 50 ticks to a second, so 450 ticks give 9 seconds.
        const int32_t s = ((ticks / 50) % 60 + 60) % 60;
        std::snprintf(time, 16, "%02d:%02d:%02d", int(m / 60), int(m % 60), int(s));
    }
    // Day 0 is a Sunday; day -1 becomes index 6, Saturday.
    if (weekday) std::snprintf(weekday, 16, "%s", kWeekdays[((days % 7) + 7) % 7]);
}

bool host_date_from_text(const char* date, const char* time, int32_t* days, int32_t* minutes,
                         int32_t* ticks) {
    int month = 0, day = 0, yy = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The extra %c catches trailing text: "12-19-26x" fills four fields instead of three and is
    // refused. The results are written only after all checks pass, so a failed call leaves them
    // untouched.
    if (!date || !time || std::sscanf(date, "%2d-%2d-%2d%c", &month, &day, &yy, &tail) != 3 ||
        std::sscanf(time, "%2d:%2d:%2d%c", &hour, &minute, &second, &tail) != 3)
        return false;
    if (month < 1 || month > 12 || day < 1 || yy < 0 || yy > 99 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    const int year = yy >= 78 ? 1900 + yy : 2000 + yy;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The leap test adds 1 only for February: the 29th passes in 2024 but not in 2023.
    if (day > kDays[month - 1] + (month == 2 && leap)) return false;
    *days = int32_t(host_days_from_date(year, month, day));
    *minutes = hour * 60 + minute;
    *ticks = second * 50;
    return true;
}
