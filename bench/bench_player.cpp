/*
 * Turns kvasm text into a player running inside the calling process. The text is assembled in a
 * throwaway state and dumped to bytes, which are written as an applet to a temporary file; the
 * player's startup then receives that file as if it were named on a command line. The file is
 * removed before returning, while the new state stays with the caller.
 */
#include "bench/bench_player.h"

#include "engine/vm.h"
#include "runtime/player.h"
#include "tools/kvapplet/kvapplet.h"
#include "tools/kvasm/kvasm.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

bool bench_start_player(const std::string& script, int32_t width, int32_t height, const char* source_name,
                        kvBenchPlayer* player) {
    kvState* assembler = vm_open();
    std::string error;
    std::vector<uint8_t> chunk;
    if (kvasm_load(assembler, script, &error) == 0)
        vm_dump(
            assembler, -1,
            [](kvState*, const void* block, size_t size, void* data) {
                // Blocks are appended, so a dump that arrives in several pieces still ends up
                // whole.
                auto* out = static_cast<std::vector<uint8_t>*>(data);
                out->insert(out->end(), static_cast<const uint8_t*>(block),
                            static_cast<const uint8_t*>(block) + size);
                return 0;
            },
            &chunk);
    vm_close(assembler);
    kvAppletDescription description;
    description.source_name = source_name;
    description.width = width;
    description.height = height;
    char path[] = "/tmp/kv_bench_applet_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    // An assembly error shows up here as an empty chunk.
    if (chunk.empty() || kvapplet_write(description, chunk, path, false, &error) != 0) {
        std::remove(path);
        return false;
    }
    // argv points into these strings, so they must outlive the startup calls.
    std::string words[] = {"KovalanthPlayer", "-QUIET", path};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
    player->options = static_cast<kvOptions*>(std::calloc(1, sizeof(kvOptions)));
    player->applet = static_cast<kvApplet*>(std::calloc(1, sizeof(kvApplet)));
    player->L = vm_open();
    kvPlayerSignature signature;
    rt_copy_signature(&signature);
    const bool ok = rt_startup(player->L, player->options, player->applet, &signature, 3, argv) == 0 &&
                    rt_run_applet(player->L, player->options, player->applet) == 0;
    std::remove(path);
    return ok;
}
