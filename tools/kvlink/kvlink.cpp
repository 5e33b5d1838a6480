// kvlink PLAYER APPLET OUT: makes a stand-alone program, a copy of the
// player with the applet appended and the applet's offset written into the
// offset field of the player's signature block. The field is found through
// the block's locator, which must occur exactly once in the player.
#include "platform/amigaos4/os_byte_order.h"
#include "tools/tool_main.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The locator of the signature block; the offset field is the four bytes
// before it.
const uint8_t locator[8] = {0x8E, 0x2B, 0xF1, 0x5C, 0xA7, 0x39, 0xD4, 0x6F};
constexpr uint32_t no_linked_applet = 0xDEADC0DEu;

bool read_file(const char* path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int fail(const std::string& text) {
    fprintf(stderr, "kvlink: %s\n", text.c_str());
    return 1;
}

} // namespace

static int run(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: kvlink PLAYER APPLET OUT\n");
        return 2;
    }
    std::vector<uint8_t> player, applet;
    if (!read_file(argv[1], &player)) return fail(std::string("cannot read ") + argv[1]);
    if (!read_file(argv[2], &applet)) return fail(std::string("cannot read ") + argv[2]);

    size_t found = 0, where = 0;
    for (size_t i = 0; i + sizeof locator <= player.size(); ++i) {
        if (memcmp(&player[i], locator, sizeof locator) == 0) {
            ++found;
            where = i;
        }
    }
    if (found != 1 || where < 4)
        return fail(found == 0 ? "the signature block's locator is not in the player"
                               : "the locator occurs more than once in the player");
    uint8_t* field = &player[where - 4];
    uint32_t current = os_load_be32(field);
    if (current != no_linked_applet) return fail("the player already carries an applet");
    // The field is 32 bits and its value is read as a positive offset.
    if (player.size() >= 0x7fffffffu) return fail("the player is too large to link");
    uint32_t offset = static_cast<uint32_t>(player.size());
    os_store_be32(field, offset);

    struct stat info;
    if (stat(argv[1], &info) != 0) return fail(std::string("cannot examine ") + argv[1]);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::string("cannot write ") + argv[3]);
    out.write(reinterpret_cast<const char*>(player.data()), std::streamsize(player.size()));
    out.write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    out.close();
    if (!out) return fail(std::string("cannot write ") + argv[3]);
    // The program keeps the player's permission bits, the exec bit among them.
    if (chmod(argv[3], info.st_mode & 07777) != 0)
        return fail(std::string("cannot set the mode of ") + argv[3]);
    return 0;
}

int main(int argc, char** argv) {
    return kv_tool_main("kvlink", run, argc, argv);
}
