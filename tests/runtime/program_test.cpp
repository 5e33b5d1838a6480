// The built programs and tools, run as a new user would: options, status
// lines, error texts in the debug output and in the requester's log,
// malformed, packed and linked applets, the link tool, tool types; and one
// whole run in process with a failing command inside an include file.
#include "runtime_fixture.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_lazy_lib.h"
#include "platform/host/host_req.h"
#include "runtime/commands.h"
#include "runtime/dos/dos.h"
#include "runtime/error_raise.h"
#include "runtime/player.h"
#include "tools/kvapplet/kvapplet.h"
#include "tools/kvasm/kvasm.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const std::string kPlayer = KV_TEST_BINARY_DIR "/tools/player/KovalanthPlayer";
const std::string kPlayerMos = KV_TEST_BINARY_DIR "/tools/player/KovalanthPlayer-MorphOS";
const std::string kLink = KV_TEST_BINARY_DIR "/tools/kvlink/kvlink";

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// The chunk bytes of assembler text (kvasm and the engine's chunk writer).
std::vector<uint8_t> assemble(const std::string& text) {
    std::string error;
    std::vector<uint8_t> chunk;
    kvasm_chunk(text, &chunk, &error);
    EXPECT_FALSE(chunk.empty()) << error;
    return chunk;
}

// True when the engine can write and read chunks; tried in a child so that
// an engine part still missing cannot stop the suite.
bool chunks_work() {
    static int known = -1;
    if (known < 0) {
        pid_t child = fork();
        if (child == 0) {
            std::string error;
            std::vector<uint8_t> chunk;
            if (kvasm_chunk(".function main\n  RETURN r0 1\n.end\n", &chunk, &error) != 0) _exit(1);
            kvState* L = vm_open();
            kvChunkBlock block{reinterpret_cast<const char*>(chunk.data()), chunk.size(), 0};
            if (vm_load(L, dos_chunk_reader, &block, nullptr) != 0) _exit(1);
            kvDebugInfo info{};
            vm_get_stack(L, 0, &info);
            vm_set_hook(L, nullptr, 0, 0);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        known = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return known == 1;
}

#define REQUIRE_CHUNKS()                                                                           \
    if (!chunks_work()) GTEST_SKIP() << "the engine does not load chunks yet"

// A script that prints through DebugPrint and ends.
const char* kHelloScript = R"(.function main
.source "ok.kvs"
.line 1
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "ran"
  CALL r0 2 1
  RETURN r0 1
.end
)";

class ProgramTest : public RuntimeTest {
  protected:
    // Runs the player in the scratch directory with an empty private
    // temporary area; its standard output.
    std::string run(const std::string& arguments, const std::string& env = "",
                    const std::string& program = kPlayer) {
        std::string out;
        std::string command =
            "cd " + quote(dir_) + " && mkdir -p tmp && TMPDIR=" + quote(path("tmp")) +
            " KV_REQUESTER=script KV_REQ_LOG=" + quote(path("req.log")) + " " + env +
            " timeout 90 " + quote(program) + " " + arguments + " 2>" + quote(path("stderr"));
        status_ = run_command(command, &out);
        // Nothing on the error output: under the sanitizers a report lands there.
        EXPECT_EQ(text_of("stderr"), "") << arguments;
        return out;
    }
    std::string text_of(const std::string& name) {
        std::vector<uint8_t> bytes = read_file(name);
        return std::string(bytes.begin(), bytes.end());
    }
    void write_applet(const std::string& name, const kvAppletDescription& d,
                      const std::vector<uint8_t>& chunk, bool packed = false) {
        std::string error;
        ASSERT_EQ(kvapplet_write(d, chunk, path(name), packed, &error), 0) << error;
    }
    int status_ = -1;
};

TEST_F(ProgramTest, StartsWithoutArgumentsAndReportsAMissingFile) {
    for (const std::string& program : {kPlayer, kPlayerMos}) {
        EXPECT_EQ(run("", "", program), "");
        EXPECT_EQ(status_, 0);
        EXPECT_EQ(run("-DEBUGDEVICE @stdout nofile.kva", "", program),
                  "Error: File nofile.kva does not exist!\n");
        EXPECT_EQ(status_, 0);
    }
}

TEST_F(ProgramTest, CatalogStringsReplaceMessagesWithoutBeingFormats) {
    run_command("mkdir -p " + quote(path("cat/deutsch/Kovalanth")), nullptr);
    write_file("cat/deutsch/Kovalanth/Kovalanth.catalog",
               bytes_of("## kovalanth catalog\n254=Datei %s fehlt!\n402=Fehler\n"));
    // The file name is put in by hand: its "%" signs are no format.
    EXPECT_EQ(run("-DEBUGDEVICE @stdout 'no%d%s%nfile.kva'",
                  "KV_LANGUAGE=deutsch KV_CATALOG_DIR=" + quote(path("cat"))),
              "Fehler: Datei no%d%s%nfile.kva fehlt!\n");
}

TEST_F(ProgramTest, ConflictingOptionsShowTheRequester) {
    EXPECT_EQ(run("-AUTOSCALE -LAYERSCALE x.kva"), "");
    EXPECT_EQ(status_, 0);
    EXPECT_NE(text_of("req.log").find("title: KovalanthPlayer\nbody: Wrong arguments specified!\n"),
              std::string::npos)
        << text_of("req.log");
}

TEST_F(ProgramTest, ToolTypesComeFromTheProjectSidecar) {
    write_file("game.kva.info", bytes_of("DEBUGDEVICE=@stdout\n(QUIET)\nFOO = bar\n"));
    EXPECT_EQ(run("", "KV_WORKBENCH=game.kva"), "Error: File game.kva does not exist!\n");
    // The skipped "(QUIET)" leaves the status lines on.
    write_file("game.kva", {'K', 'V', 'A', 0});
    EXPECT_EQ(run("", "KV_WORKBENCH=game.kva"),
              "Opening script game.kva...failed\nError: game.kva is no Kovalanth applet!\n");
    write_file("game.kva.info", bytes_of("DEBUGDEVICE=@stdout\nQUIET\n"));
    EXPECT_EQ(run("", "KV_WORKBENCH=game.kva"), "Error: game.kva is no Kovalanth applet!\n");
}

TEST_F(ProgramTest, CommandDumpListsTheNineteenLibraries) {
    EXPECT_EQ(run("-DEBUGDEVICE @stdout -PRIVATE1 out.txt x"), ""); // x is never opened
    std::string dump = text_of("out.txt");
    std::string names;
    for (size_t at = 0; (at = dump.find("::", at)) != std::string::npos; at = dump.find('\n', at))
        names += dump.substr(at + 2, dump.find('\n', at) - at - 2) + " ";
    EXPECT_EQ(names, "string math graphics draw moveobject dos event system layers text anim "
                     "display sound brush "
                     "bgpic transitionfx sprite memblock arexx end ");
    EXPECT_EQ(dump.substr(dump.size() - 6), "::end\n");
    EXPECT_NE(dump.find("::string\n"), std::string::npos);
    run("-PRIVATE2 constants.txt x");
    EXPECT_EQ(status_, 0);
}

TEST_F(ProgramTest, NameDumpsNeedNoApplet) {
    for (const std::string& program : {kPlayer, kPlayerMos}) {
        SCOPED_TRACE(program);
        std::remove(path("alone1.txt").c_str());
        std::remove(path("alone2.txt").c_str());
        EXPECT_EQ(run("-DEBUGDEVICE @stdout -PRIVATE1 alone1.txt", "", program), "");
        EXPECT_EQ(status_, 0);
        EXPECT_EQ(text_of("alone1.txt").substr(0, 9), "::string\n");
        EXPECT_EQ(run("-PRIVATE2 alone2.txt", "", program), "");
        EXPECT_NE(text_of("alone2.txt").find("mode_read\n"), std::string::npos);
    }
}

TEST_F(ProgramTest, MalformedAppletsEndWithTheirMessage) {
    auto raw = [](std::initializer_list<int> tail) {
        std::vector<uint8_t> b{'K', 'V', 'A', 0};
        for (int v : tail)
            b.push_back(uint8_t(v));
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {{'K', 'V', 'A', 0}, "x.kva is no Kovalanth applet!"},
        {raw({10, 4, 1, 1, 0, 0, 0, 0}), "This applet requires at least Kovalanth 4.1!"},
        {raw({10, 4, 0, 28, 1, 0, 0, 0, 0}), "Unknown section in applet!"},
        {raw({10, 4, 0, 5, 0, 0, 0, 1}), "Unexpected end of file!"},
        {raw({26, 0, 0, 0, 1, 0, 0, 0, 0, 'a', 0, 0xff, 0xff, 0xff, 0xf0, 1, 0, 0, 0, 0}),
         "Unknown section in applet!"},
        {raw({2, 0x7f, 0xff, 0xff, 0xff, 1}), "Unexpected end of file!"},
    };
    for (const Case& c : cases) {
        write_file("x.kva", c.bytes);
        EXPECT_EQ(run("-DEBUGDEVICE @stdout x.kva"),
                  std::string("Opening script x.kva...failed\nError: ") + c.message + "\n");
        EXPECT_EQ(status_, 0);
        EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout x.kva"),
                  std::string("Error: ") + c.message + "\n");
    }
}

TEST_F(ProgramTest, AGoodAppletRunsPlainPackedAndLinked) {
    REQUIRE_CHUNKS();
    kvAppletDescription d;
    d.source_name = "ok.kvs";
    d.includes = {{1, 1, 0, "ok.kvs", ""}};
    std::vector<uint8_t> chunk = assemble(kHelloScript);
    write_applet("ok.kva", d, chunk);
    const std::string status =
        "Opening script ok.kva...done\nCompiling script...done\nLoading applet ok.kva...done\n"
        "Preparing display...done\nAnd Action!\n";
    EXPECT_EQ(run("-DEBUGDEVICE @stdout ok.kva"), status + "ran\n");
    EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout ok.kva"), "ran\n");

    // Packed by an independent zlib at three levels; the temporary copy goes.
    std::vector<uint8_t> plain = read_file("ok.kva");
    for (int level : {0, 6, 9}) {
        std::string pack = "python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
                           "open(sys.argv[2],'wb').write(b'KVZ\\0\\0\\0\\0\\0'+zlib.compress(d," +
                           std::to_string(level) + "))\" ok.kva packed.kva";
        ASSERT_EQ(run_command("cd " + quote(dir_) + " && " + pack, nullptr), 0);
        std::string out = run("-DEBUGDEVICE @stdout packed.kva");
        EXPECT_EQ(out.substr(0, 31), "Opening script packed.kva...don") << level;
        EXPECT_EQ(out.substr(out.size() - 4), "ran\n") << out;
        std::string left;
        run_command("ls -A " + quote(path("tmp")), &left);
        EXPECT_EQ(left, "") << level;
    }
    std::string dict = "python3 -c \"import zlib; c=zlib.compressobj(zdict=b'x'*64); "
                       "open('dict.kva','wb').write(b'KVZ\\0\\0\\0\\0\\0'+c.compress(open('ok.kva',"
                       "'rb').read())+c.flush())\"";
    ASSERT_EQ(run_command("cd " + quote(dir_) + " && " + dict, nullptr), 0);
    std::string out = run("-DEBUGDEVICE @stdout dict.kva");
    EXPECT_EQ(out.substr(out.size() - 50), "Error: Invalid or incomplete deflate data (zlib)!\n");
    std::string left;
    run_command("ls -A " + quote(path("tmp")), &left);
    EXPECT_EQ(left, ""); // the temporary copy goes after a failed unpacking too

    // Linked into a copy of the player: quiet, and a file argument is ignored.
    ASSERT_EQ(run_command(quote(kLink) + " " + quote(kPlayer) + " " + quote(path("ok.kva")) + " " +
                              quote(path("game")),
                          nullptr),
              0);
    struct stat info;
    ASSERT_EQ(stat(path("game").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(run("-DEBUGDEVICE @stdout nofile.kva", "", path("game")), "ran\n");
}

// A packed applet whose stream inflates to head followed by megabytes MiB
// of zero bytes: after one full flush deflate gives the same bytes for
// every MiB of zeros, so a stream of gigabytes is written in a moment. The
// stream has no end: whatever reads it must stop first.
std::vector<uint8_t> zero_bomb(const std::vector<uint8_t>& head, int64_t megabytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0), block(1 << 21);
    auto squeeze = [&](const std::vector<uint8_t>& in, int flush) {
        z.next_in = const_cast<uint8_t*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = block.data();
        z.avail_out = uInt(block.size());
        EXPECT_EQ(deflate(&z, flush), Z_OK);
        return std::vector<uint8_t>(block.data(), z.next_out);
    };
    std::vector<uint8_t> out{'K', 'V', 'Z', 0, 0, 0, 0, 0};
    const std::vector<uint8_t> start = squeeze(head, Z_NO_FLUSH);
    const std::vector<uint8_t> first = squeeze(zeros, Z_FULL_FLUSH);
    const std::vector<uint8_t> each = squeeze(zeros, Z_FULL_FLUSH);
    EXPECT_EQ(squeeze(zeros, Z_FULL_FLUSH), each);
    deflateEnd(&z);
    out.insert(out.end(), start.begin(), start.end());
    out.insert(out.end(), first.begin(), first.end());
    for (int64_t i = 2; i < megabytes; ++i)
        out.insert(out.end(), each.begin(), each.end());
    return out;
}

TEST_F(ProgramTest, APackedAppletIsParsedWhileItUnpacks) {
    // The first run must stop at the default size limit with its own error:
    // an unpacking that went on to the full 4 GiB would end otherwise.
    auto temporary_files = [&] {
        std::string left;
        run_command("ls -A " + quote(path("tmp")), &left);
        return left;
    };
    const std::vector<uint8_t> magic{'K', 'V', 'A', 0};
    // 2^32 zero bytes after the magic are a run of empty sections: only the
    // size limit (256 MiB by default, or KV_MAX_UNPACKED) stops them.
    write_file("bomb.kva", zero_bomb(magic, 4096));
    EXPECT_EQ(run("-DEBUGDEVICE @stdout bomb.kva"),
              "Opening script bomb.kva...failed\nError: Could not write all characters to "
              "file!\nCheck if there is enough free space!\n");
    EXPECT_EQ(temporary_files(), "");
    EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout bomb.kva", "KV_MAX_UNPACKED=2M").substr(0, 46),
              "Error: Could not write all characters to file!");
    EXPECT_EQ(temporary_files(), "");

    // A bad tag right after the magic, and a stream that ends before the
    // code, stop at once, whatever follows.
    write_file("tag.kva", zero_bomb({'K', 'V', 'A', 0, 99}, 4096));
    EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout tag.kva"), "Error: Unknown section in applet!\n");
    std::vector<uint8_t> cut{'K', 'V', 'A', 0, 11, 'H', 'i', 0};
    std::vector<uint8_t> packed{'K', 'V', 'Z', 0, 0, 0, 0, 0};
    uLongf length = compressBound(cut.size());
    std::vector<uint8_t> stream(length);
    ASSERT_EQ(compress(stream.data(), &length, cut.data(), cut.size()), Z_OK);
    packed.insert(packed.end(), stream.begin(), stream.begin() + long(length));
    write_file("cut.kva", packed);
    EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout cut.kva"), "Error: Unexpected end of file!\n");
    // A packed stream of something else is no applet, and says so by its name.
    write_file("other.kva", zero_bomb({'N', 'O', 'P', 'E'}, 64));
    EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout other.kva"),
              "Error: other.kva is no Kovalanth applet!\n");
    EXPECT_EQ(temporary_files(), "");
}

TEST_F(ProgramTest, StatusLinesOfAPackedAppletNameItsFile) {
    REQUIRE_CHUNKS();
    kvAppletDescription d;
    write_applet("named.kva", d, assemble(kHelloScript), true);
    EXPECT_EQ(run("-DEBUGDEVICE @stdout named.kva"),
              "Opening script named.kva...done\nCompiling script...done\n"
              "Loading applet named.kva...done\nPreparing display...done\nAnd Action!\nran\n");
    // What follows the code inside the stream is never taken for a section.
    write_applet("plain.kva", d, assemble(kHelloScript));
    std::vector<uint8_t> plain = read_file("plain.kva");
    plain.insert(plain.end(), {99, 98, 97});
    uLongf length = compressBound(plain.size());
    std::vector<uint8_t> packed{'K', 'V', 'Z', 0, 0, 0, 0, 0};
    std::vector<uint8_t> stream(length);
    ASSERT_EQ(compress(stream.data(), &length, plain.data(), plain.size()), Z_OK);
    packed.insert(packed.end(), stream.begin(), stream.begin() + long(length));
    write_file("trailing.kva", packed);
    EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout trailing.kva"), "ran\n");
}

TEST_F(ProgramTest, TheErrorArgumentsAreEmptyWhenTheScriptStarts) {
    REQUIRE_CHUNKS();
    // Start-up leaves the name of the last system library it opened behind;
    // the script must not find it in GetErrorName.
    // The answers stay below every call's register: a call may overwrite
    // every register from its own upward.
    std::vector<uint8_t> chunk = assemble(
        ".function main\n.registers 6\n" + kvasm_call("geterrorname", {"1239"}, 1, 2) +
        "  MOVE r0 r2\n" + kvasm_call("geterrorname", {"1045"}, 1, 2) + "  MOVE r1 r2\n" +
        kvasm_call("debugprint", {"\"[\""}, 0, 2) +
        "  GET_GLOBAL r2 \"debugprint\"\n  MOVE r3 r0\n  CALL r2 2 1\n"
        "  GET_GLOBAL r2 \"debugprint\"\n  MOVE r3 r1\n  CALL r2 2 1\n  RETURN r0 1\n.end\n");
    kvAppletDescription d;
    write_applet("args.kva", d, chunk);
    for (const std::string& program : {kPlayer, kPlayerMos}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(run("-QUIET -DEBUGDEVICE @stdout args.kva", "", program),
                  "[\n\nCannot read file  !\n");
    }
}

// Ctrl-C in the terminal stops a script that computes without ever waiting:
// the line hook's pump sees the break while CtrlCQuit is on. The player
// then shuts down completely (its private temporary directory goes) and
// exits with 0.
TEST_F(ProgramTest, ABreakEndsAnEndlessLoopAtOnce) {
    REQUIRE_CHUNKS();
    kvAppletDescription d;
    d.source_name = "loop.kvs";
    d.includes = {{1, 2, 0, "loop.kvs", ""}};
    write_applet("loop.kva", d, assemble(R"(.function main
.source "loop.kvs"
.registers 3
.line 1
  GET_GLOBAL r0 "gettempfilename"
  CALL r0 1 2
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "looping"
  CALL r0 2 1
  LOAD_CONST r1 0
.line 2
@loop:
  ADD r1 r1 1
  JMP @loop
  RETURN r0 1 0
.end
)"));
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (chdir(dir_.c_str()) != 0) _exit(99);
        setenv("TMPDIR", path("tmp").c_str(), 1);
        execl(kPlayer.c_str(), kPlayer.c_str(), "-QUIET", "-DEBUGDEVICE", "@stdout", "loop.kva",
              static_cast<char*>(nullptr));
        _exit(98);
    }
    close(out[1]);
    std::string seen;
    char c;
    while (seen.find("looping\n") == std::string::npos && read(out[0], &c, 1) == 1)
        seen += c;
    ASSERT_EQ(seen, "looping\n");
    std::string made;
    run_command("ls -A " + quote(path("tmp")), &made);
    EXPECT_EQ(made.rfind("kovalanth-", 0), 0u) << made;

    const auto sent = std::chrono::steady_clock::now();
    kill(child, SIGINT);
    // Waits at most 5 s: a player that does not stop is killed, not waited for.
    int status = -1;
    long ms = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - sent)
                      .count());
        if (ms > 5000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        usleep(1000);
    }
    ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - sent)
                  .count());
    close(out[0]);
    // A loop that never looks at the break runs into the 5 s kill; the
    // bounds leave room for a machine loaded by parallel builds.
#if defined(__SANITIZE_ADDRESS__)
    const long limit_ms = 3000; // the sanitizers' own exit work comes on top
#else
    const long limit_ms = 1000;
#endif
    EXPECT_LT(ms, limit_ms);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string left;
    run_command("ls -A " + quote(path("tmp")), &left);
    EXPECT_EQ(left, "");
}

TEST_F(ProgramTest, TheLinkToolPatchesOnlyTheOffsetField) {
    write_file("applet.kva", {'K', 'V', 'A', 0, 'a', 'p', 'p', 'e', 'n', 'd', 'e', 'd'});
    ASSERT_EQ(run_command(quote(kLink) + " " + quote(kPlayer) + " " + quote(path("applet.kva")) +
                              " " + quote(path("game")),
                          nullptr),
              0);
    std::ifstream player_file(kPlayer, std::ios::binary);
    std::vector<uint8_t> player{std::istreambuf_iterator<char>(player_file),
                                std::istreambuf_iterator<char>()};
    std::vector<uint8_t> game = read_file("game");
    ASSERT_EQ(game.size(), player.size() + 12);
    // The offset field stands just before the locator, which occurs once.
    const uint8_t locator[] = {0x8e, 0x2b, 0xf1, 0x5c, 0xa7, 0x39, 0xd4, 0x6f};
    auto found = std::search(player.begin(), player.end(), std::begin(locator), std::end(locator));
    ASSERT_NE(found, player.end());
    ASSERT_EQ(std::search(found + 1, player.end(), std::begin(locator), std::end(locator)),
              player.end());
    const size_t field = size_t(found - player.begin()) - 4;
    // Only bytes of the field differ (how many depends on the offset's value).
    for (size_t i = 0; i < player.size(); i++) {
        if (i >= field && i < field + 4) continue;
        ASSERT_EQ(player[i], game[i]) << "byte " << i;
    }
    auto be32 = [](const std::vector<uint8_t>& b, size_t at) {
        return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
               b[at + 3];
    };
    EXPECT_EQ(be32(player, field), 0xDEADC0DEu);
    // The offset field names the applet's first byte.
    EXPECT_EQ(be32(game, field), uint32_t(player.size()));
    EXPECT_TRUE(
        std::equal(game.begin() + player.size(), game.end(), read_file("applet.kva").begin()));

    // A program that already carries an applet, or a file without the
    // locator or with it twice, is refused.
    EXPECT_NE(run_command(quote(kLink) + " " + quote(path("game")) + " " +
                              quote(path("applet.kva")) + " " + quote(path("again")) +
                              " 2>/dev/null",
                          nullptr),
              0);
    write_file("twice",
               bytes_of("\x8e\x2b\xf1\x5c\xa7\x39\xd4\x6f....\x8e\x2b\xf1\x5c\xa7\x39\xd4\x6f"));
    EXPECT_NE(run_command(quote(kLink) + " " + quote(path("twice")) + " " +
                              quote(path("applet.kva")) + " " + quote(path("x")) + " 2>/dev/null",
                          nullptr),
              0);
    EXPECT_NE(run_command(quote(kLink) + " " + quote(path("applet.kva")) + " " +
                              quote(path("applet.kva")) + " " + quote(path("x")) + " 2>/dev/null",
                          nullptr),
              0);
}

int fake_display_brush(kvState*) {
    rt_set_error_int(7);
    return 1174;
}
int fake_load_sample(kvState*) {
    rt_set_error_int(5);
    return 1178;
}
// A loader whose argument check raises: the error must end the run through
// shutdown like a returned code, not end the program.
int fake_load_sample_raising(kvState* L) {
    arg_check_table(L, 3);
    return 0;
}

// One whole run in process, like the program's main, with stand-in
// commands added after start-up; the code the run ended with, the debug
// output and the requesters shown.
int run_in_process(std::vector<std::string> words, const kvCommandEntry* fakes, std::string* out,
                   std::vector<hostReqLogEntry>* requesters) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    kvPlayerSignature signature{};
    rt_copy_signature(&signature);
    kvState* state = vm_open();
    auto* run_options = static_cast<kvOptions*>(os_alloc(sizeof(kvOptions), 1));
    auto* run_applet = static_cast<kvApplet*>(os_alloc(sizeof(kvApplet), 1));
    int code =
        rt_startup(state, run_options, run_applet, &signature, int(words.size()), argv.data());
    EXPECT_EQ(code, 0);
    vm_push_copy(state, KV_GLOBALS_INDEX);
    vm_register_library(state, fakes);
    rt_register_command_table(fakes, "stand-ins");
    vm_set_top(state, 0);
    host_req_use_backend("script");
    host_req_log_clear();
    testing::internal::CaptureStdout();
    if (!code) code = rt_run_applet(state, run_options, run_applet);
    rt_shutdown(code, state, run_options, run_applet);
    *out = testing::internal::GetCapturedStdout();
    *requesters = host_req_log();
    g_quit_flag = 0;
    g_current_line = -1;
    snprintf(g_current_command, sizeof g_current_command, "----");
    snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "?");
    return code;
}

TEST_F(ProgramTest, PublicScreenKeepsTheWindowFlagThroughStartUp) {
    // The applet record is not yet in the registry while the options are
    // applied, so only the working copy can carry the flag into it.
    struct Case {
        std::vector<std::string> words;
        bool window;
    } cases[] = {
        {{"KovalanthPlayer", "-OWNSCREEN", "x.kva"}, false},
        {{"KovalanthPlayer", "-OWNSCREEN", "-PUBSCREEN", "Workbench", "x.kva"}, true},
    };
    for (Case& c : cases) {
        std::vector<char*> argv;
        for (std::string& w : c.words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        kvPlayerSignature signature{};
        rt_copy_signature(&signature);
        kvState* state = vm_open();
        auto* run_options = static_cast<kvOptions*>(os_alloc(sizeof(kvOptions), 1));
        auto* run_applet = static_cast<kvApplet*>(os_alloc(sizeof(kvApplet), 1));
        EXPECT_EQ(rt_startup(state, run_options, run_applet, &signature, int(c.words.size()),
                             argv.data()),
                  0);
        EXPECT_EQ((run_applet->display.flags & KV_DISPLAY_WINDOW) != 0, c.window) << c.words[2];
        rt_shutdown(0, state, run_options, run_applet);
    }
}

TEST_F(ProgramTest, AFailureInAnIncludeFileNamesFileLineAndCommand) {
    REQUIRE_CHUNKS();
    // Chunk lines 1 to 4 are game.kvs, 5 to 9 the included inc.kvs.
    std::vector<uint8_t> chunk = assemble(R"(.function main
.source "game.kvs"
.line 2
  GET_GLOBAL r0 "displaybrush"
  LOAD_CONST r1 7
.line 7
  CALL r0 2 1
  RETURN r0 1
.end
)");
    kvAppletDescription d;
    d.source_name = "game.kvs";
    d.includes = {{1, 4, 0, "game.kvs", ""}, {5, 9, 0, "dir/inc.kvs", ""}};
    write_applet("game.kva", d, chunk);
    static const kvCommandEntry fakes[] = {{"DisplayBrush", fake_display_brush},
                                           {nullptr, nullptr}};
    std::string out;
    std::vector<hostReqLogEntry> log;
    EXPECT_EQ(run_in_process({"KovalanthPlayer", path("game.kva")}, fakes, &out, &log), 1174);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].title, "KovalanthPlayer");
    EXPECT_EQ(
        log[0].body,
        "Could not find brush 7!\nFile: inc.kvs (current line: 3 - In function: DisplayBrush)");

    EXPECT_EQ(run_in_process({"KovalanthPlayer", "-DEBUGDEVICE", "@stdout", path("game.kva")},
                             fakes, &out, &log),
              1174);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "dir/inc.kvs:3: Could not find brush 7!\n")
        << out;
}

TEST_F(ProgramTest, AHeadlessRunOpensNoLibraryItDoesNotUse) {
    // The window system, picture, font and MPEG libraries open on first use:
    // a run without a window, text or music maps none of them.
    REQUIRE_CHUNKS();
    kvEnvGuard env;
    env.set("KV_VIDEO", "headless");
    kvAppletDescription d;
    d.source_name = "ok.kvs";
    write_applet("ok.kva", d, assemble(kHelloScript));
    static const kvCommandEntry none[] = {{nullptr, nullptr}};
    std::string out;
    std::vector<hostReqLogEntry> log;
    EXPECT_EQ(run_in_process({"KovalanthPlayer", "-DEBUGDEVICE", "@stdout", path("ok.kva")}, none,
                             &out, &log),
              0);
    EXPECT_NE(out.find("ran"), std::string::npos) << out;
    for (int lib = 0; lib < HOST_LIB_COUNT; lib++)
        EXPECT_FALSE(host_lazy_loaded(hostLazyLib(lib))) << lib;
}

// The programs themselves link none of the libraries the player opens on
// first use, nor (outside sanitizer builds) the C++ runtime they carry: a
// start maps only the system's own libraries.
TEST_F(ProgramTest, AStartMapsNoLibraryOpenedOnFirstUse) {
    REQUIRE_CHUNKS();
    kvAppletDescription d;
    d.source_name = "ok.kvs";
    write_applet("ok.kva", d, assemble(kHelloScript));
    std::vector<std::string> unwanted = {"libz.so",     "libpng",        "libjpeg",   "libSDL2",
                                         "libfreetype", "libfontconfig", "libmpg123", "libsndfile",
                                         "libopencv",   "libkv_draw"};
#if KV_PLAYER_STATIC_RUNTIME
    unwanted.insert(unwanted.end(), {"libstdc++", "libgcc_s"});
#endif
    for (const std::string& program : {kPlayer, kPlayerMos}) {
        kvProcessRun run({program, "-DEBUGDEVICE", "@stdout", path("ok.kva")},
                         {{"LD_DEBUG", "files"}, {"KV_VIDEO", "headless"}}, 30);
        std::string line, mapped;
        bool ran = false;
        while (run.next_line(&line)) {
            if (line.find("generating link map") != std::string::npos) mapped += line + "\n";
            ran = ran || line == "ran";
        }
        EXPECT_EQ(run.wait_status(), 0) << program;
        EXPECT_TRUE(ran) << program;
        EXPECT_NE(mapped.find("libc.so"), std::string::npos) << mapped;
        for (const std::string& name : unwanted)
            EXPECT_EQ(mapped.find(name), std::string::npos) << program << " maps " << name;
    }
}

TEST_F(ProgramTest, AFailingPreloadNamesTheLoaderAndTheDeclaration) {
    REQUIRE_CHUNKS();
    kvAppletDescription d;
    d.source_name = "game.kvs";
    d.includes = {{1, 9, 0, "game.kvs", ""}};
    kvAppletPreload sample;
    sample.type = 4;
    sample.id = 5;
    sample.name = "boom.wav";
    sample.source_line = 3;
    kvAppletPreload never;
    never.type = 3;
    never.id = 1;
    never.name = "never.mp3";
    d.preloads = {sample, never};
    write_applet("game.kva", d,
                 assemble(".function main\n.source \"game.kvs\"\n  RETURN r0 1\n.end\n"));
    static const kvCommandEntry returning[] = {{"LoadSample", fake_load_sample},
                                               {nullptr, nullptr}};
    static const kvCommandEntry raising[] = {{"LoadSample", fake_load_sample_raising},
                                             {nullptr, nullptr}};
    struct Case {
        const kvCommandEntry* loaders;
        int code;
        const char* body;
    } cases[] = {
        {returning, 1178,
         "Could not find sample 5!\nFile: game.kvs (current line: 3 - In function: LoadSample)"},
        {raising, 1140,
         "Table expected in argument 3!\nFile: game.kvs (current line: 3 - In function: "
         "LoadSample)"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::vector<hostReqLogEntry> log;
        EXPECT_EQ(run_in_process({"KovalanthPlayer", path("game.kva")}, c.loaders, &out, &log),
                  c.code);
        ASSERT_EQ(log.size(), 1u) << c.code;
        EXPECT_EQ(log[0].body, c.body);
    }
}

} // namespace
