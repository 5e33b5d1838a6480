// The kvasm program: chunk files in the host order and in the order applets
// use load, run the same and dump to the same bytes; bad input is refused
// with the text line and no file.
#include "engine/vm_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Each test gets its own temporary directory and its own engine state. The assembler runs as a
// child process, so a test judges it by its exit status, its error output and the files it leaves,
// then loads those files into L to see what they do.
class KvasmProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvasm_cli_XXXXXX";
        // mkdtemp overwrites the X characters in place, so pattern must be a writable array and
        // dir can only be taken from it afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        L = vm_open();
    }
    void TearDown() override {
        vm_close(L);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string path(const char* name) { return dir + "/" + name; }
    void write_text(const char* name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // Runs kvasm with the arguments; returns its exit status and its error output.
    int kvasm(const std::string& args, std::string* errors = nullptr) {
        std::string log = path("errors.txt");
        // args goes to the shell as it stands, so callers put their own quotes around each path.
        // Only the error stream is redirected; the log lies in dir and is replaced by the next
        // run.
        std::string cmd = std::string("'") + KVASM_PROGRAM + "' " + args + " 2>'" + log + "'";
        int status = system(cmd.c_str());
        if (errors) *errors = read_text(log);
        // -1 means the shell did not end by a normal exit; no real exit status (0 to 255) can be
        // mistaken for it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A file that cannot be opened reads as an empty string, so a missing output shows up in the
    // size or content check that follows.
    std::string read_text(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Bytes read_bytes(const char* name) {
        std::string s = read_text(path(name));
        return Bytes(s.begin(), s.end());
    }
    // Loads a chunk (its function is pushed).
    void load(const Bytes& chunk) {
        // The reader hands out the whole chunk on its first call and null afterwards; given
        // remembers which of the two is due. The bytes are not copied here, so chunk must outlive
        // the vm_load call.
        struct Source {
            const Bytes* bytes;
            bool given;
        } src{&chunk, false};
        auto reader = [](kvState*, void* data, size_t* size) -> const char* {
            auto* s = static_cast<Source*>(data);
            if (s->given) return nullptr;
            s->given = true;
            *size = s->bytes->size();
            return s->bytes->data();
        };
        // ASSERT_EQ can only be used in a function returning void, which is why load reports
        // nothing to its callers; a failure leaves load and is recorded against the test.
        ASSERT_EQ(vm_load(L, reader, &src, "=cli"), 0);
    }
    // Loads a chunk and runs it for one result.
    double run_chunk(const Bytes& chunk) {
        load(chunk);
        EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
        double n = vm_to_number(L, -1);
        // Emptying the stack lets a test run several chunks on the same state, each starting from
        // index 0.
        vm_set_top(L, 0);
        return n;
    }
    // Loads a chunk and dumps its function again.
    Bytes dump_loaded(const Bytes& chunk) {
        load(chunk);
        Bytes out;
        // The writer appends, so the dump may arrive in pieces of any size and still end up in
        // order.
        auto writer = [](kvState*, const void* b, size_t n, void* data) {
            auto* o = static_cast<Bytes*>(data);
            o->insert(o->end(), static_cast<const char*>(b), static_cast<const char*>(b) + n);
            return 0;
        };
        EXPECT_EQ(vm_dump(L, -1, writer, &out), 0);
        vm_set_top(L, 0);
        return out;
    }

    std::string dir;
    kvState* L = nullptr;
};

// The loop starts at its test, so r0 goes from 0 to 1 before the first ADD and r3 ends as 1 + ...
// + 10 = 55. The MOVE after CLOSURE is no copy: it names r3 as the upvalue of twice. The call
// leaves 55 * 2 = 110 in r4, the value the test expects.
const char* const kProgram = R"(; sums 1 .. 10 in a numeric loop
.function main
.source "sum.kvs"
.line 1
  LOAD_CONST r3 0
  LOAD_CONST r0 0
  LOAD_CONST r1 10
  LOAD_CONST r2 1
  JMP @step
@body:
.line 2
  ADD r3 r3 r0
@step:
  FOR_STEP r0 @body
  CLOSURE r4 twice
  MOVE r3 r3
  CALL r4 1 2
  RETURN r4 2 0
.function twice
.upvalue "sum"
  GET_UPVALUE r0 0
  MUL r0 r0 2
  RETURN r0 2 0
.end
.end
)";

TEST_F(KvasmProgramTest, ChunksInBothByteOrdersLoadAndRunTheSame) {
    write_text("sum.kvs", kProgram);
    ASSERT_EQ(kvasm("-c '" + path("host.kvb") + "' '" + path("sum.kvs") + "'"), 0);
    ASSERT_EQ(kvasm("--big-endian -c '" + path("big.kvb") + "' '" + path("sum.kvs") + "'"), 0);
    Bytes host = read_bytes("host.kvb");
    Bytes big = read_bytes("big.kvb");
    // Makes sure the chunks are long enough for the header byte read below.
    ASSERT_GT(host.size(), 21u);
    ASSERT_EQ(big.size(), host.size());
    // Byte 4 of a chunk records its byte order. The two files must differ there, or both would be
    // in host order and the test would prove nothing about conversion.
    EXPECT_EQ(host[4], char(vm_byte_order()));
    EXPECT_EQ(big[4], 0); // the order real applets use
    EXPECT_EQ(run_chunk(host), 110);
    EXPECT_EQ(run_chunk(big), 110);
    // Loading turns the big-endian chunk into the engine's own form, so dumping it again must give
    // the host-order file byte for byte. This catches a field that is converted wrongly but never
    // matters when the program runs.
    EXPECT_EQ(dump_loaded(big), host);
}

TEST_F(KvasmProgramTest, MalformedInputIsRefusedWithItsLine) {
    write_text("bad.kvs", ".function main\n  LOAD_CONST r0 1\n  FROB r0\n  RETURN r0 1\n.end\n");
    std::string errors;
    EXPECT_NE(kvasm("-c '" + path("bad.kvb") + "' '" + path("bad.kvs") + "'", &errors), 0);
    EXPECT_NE(errors.find("line 3: unknown mnemonic 'FROB'"), std::string::npos) << errors;
    EXPECT_NE(access(path("bad.kvb").c_str(), F_OK), 0); // nothing written
    // --raw skips the checks, for negative tests of the engine.
    write_text("raw.kvs", ".function main\n  MOVE r0 r0\n.end\n");
    // The text has no final RETURN, so the same input is refused without --raw and accepted with
    // it.
    EXPECT_NE(kvasm("-c '" + path("raw.kvb") + "' '" + path("raw.kvs") + "'"), 0);
    EXPECT_EQ(kvasm("--raw -c '" + path("raw.kvb") + "' '" + path("raw.kvs") + "'"), 0);
}

TEST_F(KvasmProgramTest, HostFilesOfDirectivesAreCheckedAtTheirLine) {
    // A directory, a missing file and a preload link: each is refused with
    // its line and its path and exit status 1, and no applet is written.
    ASSERT_EQ(mkdir(path("somedir").c_str(), 0700), 0);
    struct Case {
        std::string directive;
        std::string expected;
    };
    const Case cases[] = {
        {".link \"x\" \"" + path("somedir") + "\"",
         "line 2: cannot read " + path("somedir") + ": it is a directory"},
        {".link \"x\" \"" + path("missing") + "\"",
         "line 2: cannot read " + path("missing") + ": No such file or directory"},
        {".preload brush 1 \"a.png\" link=\"" + path("somedir") + "\"",
         "line 2: cannot read " + path("somedir") + ": it is a directory"},
        // A quoted value may hold blanks.
        {".preload brush 1 \"a.png\" link=\"" + path("with blank") + "\"",
         "line 2: cannot read " + path("with blank") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directive);
        write_text("link.kvs", ".applet name \"L\"\n" + c.directive +
                                   "\n.function main\n  RETURN r0 1\n.end\n");
        std::string errors;
        EXPECT_EQ(kvasm("-o '" + path("link.kva") + "' '" + path("link.kvs") + "'", &errors), 1);
        EXPECT_NE(errors.find(c.expected), std::string::npos) << errors;
        EXPECT_NE(access(path("link.kva").c_str(), F_OK), 0);
    }
}

TEST_F(KvasmProgramTest, ARegisterReadAfterACallIsWarnedOf) {
    write_text("warn.kvs", ".function main\n  LOAD_CONST r2 \"kept?\"\n  GET_GLOBAL r0 "
                           "\"debugprint\"\n  CALL r0 1 1\n  MOVE r1 r2\n  RETURN r0 1\n.end\n");
    std::string errors;
    EXPECT_EQ(kvasm("-c '" + path("warn.kvb") + "' '" + path("warn.kvs") + "'", &errors), 0);
    EXPECT_NE(errors.find("warn.kvs: warning: line 5: MOVE r1 r2: r2 is read after the call of "
                          "line 4"),
              std::string::npos)
        << errors;
    EXPECT_EQ(access(path("warn.kvb").c_str(), F_OK), 0);
}

} // namespace
