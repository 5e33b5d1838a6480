// kvapplet: writes applet containers (plain "KVA" or packed "KVZ") from a
// description record and a bytecode chunk, and reads the applet directives
// of assembler text into such a record. See README.md for the directives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct kvAppletLabel {
    std::string name;
    int32_t value = 0;
};

struct kvAppletInclude {
    int32_t first_line = 0;
    int32_t last_line = 0;
    int32_t base_line = 0;
    std::string file;
    std::string container; // empty: the chunk's source name
};

// A file linked into the applet: its name as scripts load it, and the host
// file whose bytes are stored.
struct kvAppletLinkedFile {
    std::string name;
    std::string host_path;
};

struct kvAppletPreload {
    int32_t type =
        0; // 0 bgpic, 1 brush, 2 anim, 3 music, 4 sample, 5 button, 6 key, 7 sprite, 8 file
    int32_t id = 0;
    std::string name; // file name, or the key name of a key record
    std::string link; // host file whose bytes are linked into the applet, or empty
    int32_t transparency = -1;
    int32_t load_alpha = 0;
    int32_t source_line = 0;
    int32_t width = 0, height = 0, x = 0, y = 0, global_alpha = -1;
    int32_t frames = 1, frames_per_row = 1;
    int32_t from_disk = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct kvAppletDescription {
    int major = 4;
    int minor = 0;
    // The chunk's source name: the container name of include ranges that
    // name none, so errors map chunk lines to file and line.
    std::string source_name;
    std::string texts[5]; // name, version, text 3, text 4, description
    std::optional<int32_t> width, height;
    std::optional<std::string> title;
    std::optional<int32_t> background;
    std::optional<int32_t> x, y;
    bool desktop = false;
    std::optional<int32_t> display_mode;
    std::optional<int32_t> borderless, fixed, sizeable, hide_titlebar, hide_pointer, no_modeswitch;
    std::optional<int32_t> screen_width, screen_height;
    std::optional<int32_t> depth;
    // Backfill: type 0 = none written.
    int32_t backfill_type = 0;
    int32_t backfill_values[5] = {0, 0, 0, 0, 0};
    int32_t backfill_scale = 0;
    std::vector<kvAppletLabel> labels;
    std::vector<kvAppletInclude> includes;
    std::vector<kvAppletLinkedFile> linked_files;
    std::vector<kvAppletPreload> preloads;
};

// The container bytes (plain, or packed into "KVZ").
int kvapplet_build(const kvAppletDescription& description, const std::vector<uint8_t>& chunk,
                   bool packed, std::vector<uint8_t>* out, std::string* error);
// Writes the applet file; 0, or 1 with *error set.
int kvapplet_write(const kvAppletDescription& description, const std::vector<uint8_t>& chunk,
                   const std::string& path, bool packed, std::string* error);
// 0 when the line is not an applet directive, 1 when it was read into the
// description, -1 with *error set when it is one but malformed.
int kvapplet_parse_directive(const std::string& line, kvAppletDescription* description,
                             std::string* error);
// Whether the host file of a .link or link= can be read: an existing plain
// file we may read. False with *error naming the path and the reason.
bool kvapplet_check_host_file(const std::string& path, std::string* error);
