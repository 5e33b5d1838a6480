// The chunk reader and writer: layout, both byte orders, and every refusal.
#include "chunk_fixture.h"

#include "engine/opcodes.h"
#include "runtime/error_raise.h"

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <cstring>

namespace {

// Checks the binary chunk format by assembling small functions, dumping them to bytes, altering or
// cutting those bytes, and loading them back through the block stream. A good chunk has to come
// back with equal fields and dump to equal bytes; a bad one has to fail with the expected reader
// code. Tests that patch a chunk compute offsets from a 21-byte header followed by the main
// function, so they depend on the exact field order. A successful load leaves its closure on top
// of the stack, where the next dump or prototype lookup finds it, while a refused load leaves the
// stack height unchanged.
const char* kSimple = R"(.function main
.source "main.kvs"
  LOAD_CONST r0 "hi"
  ADD r1 r0 2.5
  RETURN r0 2 0
.end
)";

// Mixes the optional parts of a prototype: line info, string, nil and number constants, an upvalue
// name, a local, and two nested functions. One nested function names its own source and the other
// does not, so both ways of storing a source are exercised.
const char* kRich = R"(.function main
.source "rich.kvs"
.line 1
  LOAD_CONST r0 "text"
  LOAD_CONST r1 nil
.line 2
  LOAD_CONST r2 -7.25
  CLOSURE r3 inner
  MOVE r0 r0
  CLOSURE r4 other
.line 3
  RETURN r0 1 0
.function inner
.upvalue "captured"
.local "x" @a @b
@a:
  GET_UPVALUE r0 0
@b:
  RETURN r0 2 0
.end
.function other
.source "other.kvs"
  RETURN r0 1 0
.end
.end
)";

// Offset of the line-defined field of the main function of a chunk whose
// main source is `source`.
size_t line_defined_at(const char* source) {
    // Skips the 21-byte header, the 4-byte source length, the text and its zero byte. For "m" this
    // gives 21 + 4 + 1 + 1 = 27.
    return 21 + 4 + strlen(source) + 1;
}

TEST_F(ChunkTest, HeaderInBothByteOrders) {
    ASSERT_EQ(vm_byte_order(), std::endian::native == std::endian::big ? 0 : 1);
    assemble(kSimple);
    Bytes little = dump_top();
    // Integers and the test number are dumped in host order, so the byte tables below match on a
    // little-endian host only; elsewhere the rest of the test is skipped.
    if (vm_byte_order() != 1) GTEST_SKIP() << "golden bytes are for a little-endian host";
    const Bytes head = {0x1B, 0x4B, 0x56, 0x42, 0x01, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09,
                        0x09, 0x08, 0xB6, 0x09, 0x93, 0x68, 0xE7, 0xF5, 0x7D, 0x41};
    ASSERT_GE(little.size(), head.size());
    EXPECT_EQ(Bytes(little.begin(), little.begin() + 21), head);

    Bytes big = little;
    ASSERT_EQ(kvasm_chunk_swap_order(&big), 0);
    const Bytes big_head = {0x1B, 0x4B, 0x56, 0x42, 0x00, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09,
                            0x09, 0x08, 0x41, 0x7D, 0xF5, 0xE7, 0x68, 0x93, 0x09, 0xB6};
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 21), big_head);
    // The source length is swapped, its bytes are not.
    EXPECT_EQ(Bytes(big.begin() + 21, big.begin() + 25), (Bytes{0, 0, 0, 9}));
    // Nine bytes are compared because the stored length counts the zero byte after the eight
    // characters of "main.kvs".
    EXPECT_EQ(memcmp(big.data() + 25, "main.kvs", 9), 0);

    // Loading converts the swapped chunk to host order, so dumping the result must give the
    // little-endian bytes again, not the bytes that were read.
    ASSERT_EQ(load(big), 0);
    EXPECT_EQ(dump_top(), little);
    // And back again.
    ASSERT_EQ(kvasm_chunk_swap_order(&big), 0);
    EXPECT_EQ(big, little);
}

TEST_F(ChunkTest, RoundTripKeepsEveryField) {
    kvProto* p = assemble(kRich);
    Bytes first = dump_top();
    // The assembled closure stays on the stack below the loaded one, which keeps p reachable while
    // its fields are compared with those of q.
    ASSERT_EQ(load(first, 1), 0); // one byte per block
    kvProto* q = top_proto();
    EXPECT_STREQ(kv_str_data(q->source), "rich.kvs");
    EXPECT_EQ(q->sizecode, p->sizecode);
    EXPECT_EQ(memcmp(q->code, p->code, sizeof(uint32_t) * p->sizecode), 0);
    ASSERT_EQ(q->sizelineinfo, p->sizelineinfo);
    EXPECT_EQ(memcmp(q->lineinfo, p->lineinfo, sizeof(int32_t) * p->sizelineinfo), 0);
    ASSERT_EQ(q->sizek, 3);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&q->k[0])), "text");
    EXPECT_EQ(q->k[1].tt, KV_TNIL);
    EXPECT_EQ(q->k[2].value.n, -7.25);
    EXPECT_EQ(q->maxstacksize, p->maxstacksize);
    ASSERT_EQ(q->sizep, 2);
    kvProto* inner = q->p[0];
    EXPECT_EQ(inner->source, q->source); // absent in the chunk: the parent's
    EXPECT_EQ(inner->nups, 1);
    ASSERT_EQ(inner->sizeupvalues, 1);
    EXPECT_STREQ(kv_str_data(inner->upvalues[0]), "captured");
    ASSERT_EQ(inner->sizelocvars, 1);
    EXPECT_STREQ(kv_str_data(inner->locvars[0].varname), "x");
    // Label @b stands after one instruction, so the local's range ends at pc 1.
    EXPECT_EQ(inner->locvars[0].endpc, 1);
    EXPECT_NE(inner->lineDefined, 0);
    EXPECT_STREQ(kv_str_data(q->p[1]->source), "other.kvs");
    // Writing it again leaves the shared source absent: same bytes.
    EXPECT_EQ(dump_top(), first);
}

TEST_F(ChunkTest, LoadedMainFunctionWithUpvaluesGetsItsOwnNilCells) {
    assemble(".function\n.upvalue \"u\"\n  GET_UPVALUE r0 0\n  RETURN r0 2 0\n.end\n");
    Bytes chunk = dump_top();
    ASSERT_EQ(load(chunk), 0);
    auto* c = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1));
    ASSERT_EQ(c->nupvalues, 1);
    kvUpvalue* uv = kv_sclosure_upvals(c)[0];
    ASSERT_NE(uv, nullptr);
    // A main function has no enclosing function to capture from. Its cell therefore points at its
    // own storage and does not depend on a stack slot.
    EXPECT_EQ(uv->v, &uv->value);
    EXPECT_EQ(uv->v->tt, KV_TNIL);
    vm_gc_collect(L); // the cells are ordinary collectable objects
    EXPECT_EQ(kv_sclosure_upvals(c)[0]->v->tt, KV_TNIL);
}

TEST_F(ChunkTest, RefusesBadChunksWithTheirCodes) {
    assemble(
        ".function main\n.source \"m\"\n.upvalue \"u\"\n  LOAD_CONST r0 5\n  RETURN r0 1\n.end\n");
    const Bytes good = dump_top();
    const size_t ld = line_defined_at("m");
    // Four single bytes follow the 4-byte line number: the first is the upvalue count and the last
    // the register count, which is why the cases below patch nups and nups + 3.
    const size_t nups = ld + 4;
    // Main: no line info, no locals, one upvalue name (4 + 4 + 4 + 4 + 2 bytes), then constants.
    const size_t first_const_type = nups + 4 + 4 + 4 + 4 + 4 + 2 + 4;
    ASSERT_EQ(good[first_const_type], KV_TNUMBER);

    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        int code;
    };
    // Copies bytes instead of writing through a cast pointer, because the offsets need not be
    // aligned: the line-defined field, for one, starts at 27.
    auto set_int = [](Bytes& b, size_t at, int32_t v) { memcpy(b.data() + at, &v, 4); };
    auto set_double = [](Bytes& b, size_t at, double v) { memcpy(b.data() + at, &v, 8); };
    // Code comes last in a chunk, so with two 4-byte instructions its count starts 12 bytes before
    // the end. The NaN and 1e300 cases put in test numbers that no 32-bit integer can hold; they
    // must be refused like any other wrong number.
    const Case cases[] = {
        {"plain text",
         [](Bytes& b) {
             b.assign({'P', 'r', 'i', 'n', 't', '(', '1', ')'});
         },
         1204},
        {"signature", [](Bytes& b) { b[3] = 'X'; }, 1204},
        {"number size 4", [](Bytes& b) { b[12] = 4; }, 1199},
        {"opcode bits", [](Bytes& b) { b[8] = 7; }, 1199},
        {"test number", [&](Bytes& b) { set_double(b, 13, 31415927.5); }, 1205},
        {"test number NaN", [&](Bytes& b) { set_double(b, 13, std::nan("")); }, 1205},
        {"test number huge", [&](Bytes& b) { set_double(b, 13, 1e300); }, 1205},
        {"negative line defined", [&](Bytes& b) { set_int(b, ld, -1); }, 1200},
        {"negative code count", [&](Bytes& b) { set_int(b, b.size() - 12, -1); }, 1200},
        {"upvalue names", [&](Bytes& b) { b[nups] = 2; }, 1201},
        {"constant type 1", [&](Bytes& b) { b[first_const_type] = 1; }, 1202},
        {"too many registers", [&](Bytes& b) { b[nups + 3] = 251; }, 1203},
        {"huge line-info count in a short chunk",
         [&](Bytes& b) {
             // The count promises far more entries than the 8 bytes left after it. The expected
             // result is the end-of-file code, so a huge count must not surface as a different
             // failure.
             set_int(b, nups + 4, 0x7FFFFFFF);
             b.resize(nups + 16);
         },
         1198},
        {"huge string length",
         [&](Bytes& b) {
             // Read as an unsigned 32-bit length, -2 is 4294967294, while just 15 bytes follow it.
             // A string length is thus not refused as a bad integer, unlike a negative count.
             set_int(b, 21, -2);
             b.resize(40);
         },
         1198},
    };
    const std::map<int, std::string> texts = {
        {1198, "Unexpected end of file!"},        {1199, "Virtual machine data type mismatch!"},
        {1200, "Bad integer in bytecode!"},       {1201, "Bad upvalues in bytecode!"},
        {1202, "Bad constant type in bytecode!"}, {1203, "Bad bytecode!"},
        {1204, "Bad bytecode signature!"},        {1205, "Unknown number format in bytecode!"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so that one change cannot hide the effect of the next.
        Bytes b = good;
        c.change(b);
        EXPECT_EQ(load(b), c.code) << c.what;
        EXPECT_EQ(error_text(c.code), texts.at(c.code)) << c.what;
    }
    // The intact chunk still loads after all the refusals, which shows that they left the state
    // usable.
    EXPECT_EQ(load(good), 0);
    // Dumping a native function is refused with its own text.
    EXPECT_EQ(error_text(1324), "Specified function is not a user function!");
}

TEST_F(ChunkTest, EveryCutGivesUnexpectedEnd) {
    assemble(kRich);
    const Bytes good = dump_top();
    // Starts with the empty chunk and includes cuts inside the signature: a correct but short
    // prefix counts as a missing end, not as a bad signature.
    for (size_t n = 0; n < good.size(); n++) {
        Bytes cut(good.begin(), good.begin() + n);
        ASSERT_EQ(load(cut, 5), 1198) << "cut at " << n;
    }
}

// Random damage to a chunk: it loads (and the verified code then runs within
// an instruction budget) or fails with a reader code, never anything else.
TEST_F(ChunkTest, DamagedChunksLoadOrFailWithAReaderCode) {
    assemble(kRich);
    const Bytes good = dump_top();
    vm_set_top(L, 0);
    // Static, so that the hook lambda can use it without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static int budget;
    // With a count of 1 the hook runs per instruction. Damaged code may loop forever, and setting
    // the quit flag is what ends such a run.
    auto stop_after_budget = [](kvState*, kvDebugInfo*) {
        if (--budget <= 0) g_quit_flag = 1;
    };
    // The fixed seed repeats the same damage on each run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(2024);
    int loaded = 0;
    for (int round = 0; round < 3000; round++) {
        Bytes b = good;
        // Flips one to three bits at offsets from 21 on. The header stays intact, so the damage
        // reaches the function data instead of being stopped by the header checks.
        for (int k = 1 + int(rng() % 3); k > 0; k--)
            b[21 + rng() % (b.size() - 21)] ^= uint8_t(1u << (rng() % 8));
        int rc = load(b);
        if (rc != 0) {
            ASSERT_TRUE(rc >= 1198 && rc <= 1205) << "round " << round << " code " << rc;
            continue;
        }
        loaded++;
        budget = 1000;
        vm_set_hook(L, stop_after_budget, KV_MASKCOUNT, 1);
        // The result is ignored because a damaged script may well raise an error; what matters is
        // that the call returns.
        vm_pcall(L, 0, 0, 0);
        vm_set_hook(L, nullptr, 0, 0);
        // Must be cleared before the next round, or a run stopped by the budget would leave the
        // flag set for the following one.
        g_quit_flag = 0;
        g_gosub_depth = 0;
        vm_set_top(L, 0);
    }
    // Guards against a test that passes without ever running a damaged chunk.
    EXPECT_GT(loaded, 0);
}

TEST_F(ChunkTest, VerifierFailureAndTheLineInfoRule) {
    // Raw assembly lets through a body without a RETURN, so the refusal has to come from the
    // loader.
    assemble(".function\n  MOVE r0 r0\n.end\n", /*raw=*/true);
    EXPECT_EQ(load(dump_top()), 1203);
    assemble(".function\n  LOAD_NIL r0 r0\n  RETURN r0 1\n.end\n");
    Bytes good = dump_top();
    // An empty line info is fine; a count other than 0 and the code count is not.
    const size_t count_at = 21 + 4 + 4 + 4; // no source: length 0
    int32_t two = 2;
    ASSERT_EQ(memcmp(good.data() + count_at, "\0\0\0\0", 4), 0);
    // Claims one line entry for two instructions. The entry's four bytes are inserted as well, so
    // the rest of the chunk stays aligned with its fields and the count is the sole fault.
    Bytes one = good;
    int32_t n1 = 1, line = 5;
    memcpy(one.data() + count_at, &n1, 4);
    one.insert(one.begin() + count_at + 4, reinterpret_cast<uint8_t*>(&line),
               reinterpret_cast<uint8_t*>(&line) + 4);
    EXPECT_EQ(load(one), 1203);
    Bytes full = good;
    memcpy(full.data() + count_at, &two, 4);
    // Eight zero bytes are two line entries of 0, matching the two instructions.
    full.insert(full.begin() + count_at + 4, 8, 0);
    EXPECT_EQ(load(full), 0);
}

// A chunk of `depth` functions, each the only nested function of the one
// above it, in the host order.
Bytes nested_chunk(int depth) {
    // Writes the heads of the functions from the outermost inwards, then their code blocks,
    // because a function's code is stored after its nested functions. The code blocks are
    // identical, so their order makes no difference.
    Bytes b = {0x1B, 'K', 'V', 'B', uint8_t(vm_byte_order()), 4, 4, 4, 6, 8, 9, 9, 8};
    double test = 31415926.535897933;
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&test), reinterpret_cast<uint8_t*>(&test) + 8);
    auto put = [&](int32_t v) {
        b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    };
    for (int i = 0; i < depth; i++) {
        put(0); // source absent
        put(i); // line defined
        b.insert(b.end(), {0, 0, 0, 1});
        put(0);                     // line info
        put(0);                     // locals
        put(0);                     // upvalue names
        put(0);                     // constants
        // Each function but the deepest announces one nested function; the deepest announces none
        // and so ends the chain.
        put(i + 1 < depth ? 1 : 0); // nested
    }
    for (int i = 0; i < depth; i++) {
        put(1);
        put(int32_t(kv_create_abc(OP_RETURN, 0, 1, 0)));
    }
    return b;
}

TEST_F(ChunkTest, NestingIsLimitedTo200Levels) {
    EXPECT_EQ(load(nested_chunk(200), 4096), 0);
    // Starts at a value other than success, so the check below proves that the dump set it.
    int rc = -1;
    dump_top(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(load(nested_chunk(201), 4096), 1203);

    std::string text;
    for (int i = 0; i < 201; i++)
        text += ".function f" + std::to_string(i) + "\n";
    for (int i = 0; i < 201; i++)
        text += "  RETURN r0 1\n.end\n";
    // The writer is tested separately from the reader: this closure comes from the assembler, and
    // its 201 levels must be refused while dumping.
    assemble(text, /*raw=*/true);
    dump_top(&rc);
    EXPECT_EQ(rc, 1203);
}

TEST_F(ChunkTest, DumpOfANativeFunctionIsRefused) {
    vm_push_native_closure(
        L, [](kvState*) { return 0; }, 0);
    int rc = 0;
    Bytes out = dump_top(&rc);
    EXPECT_EQ(rc, 1324);
    // The refusal comes before the writer callback receives a single byte.
    EXPECT_TRUE(out.empty());
}

TEST_F(ChunkTest, StreamPeekAndReadAcrossBlocks) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Blocks of three split the data as 1-3, 4-6, 7-9 and 10, so the reads below cross block
    // borders.
    Memory m{data.data(), data.size(), 3};
    auto reader = [](kvState*, void* d, size_t* size) -> const char* {
        auto* mem = static_cast<Memory*>(d);
        if (mem->left == 0) return nullptr;
        *size = mem->left < mem->block ? mem->left : mem->block;
        const char* out = reinterpret_cast<const char*>(mem->p);
        mem->p += *size;
        mem->left -= *size;
        return out;
    };
    kvStream z;
    vm_stream_init(&z, reader, &m, "=mem");
    EXPECT_EQ(vm_stream_peek(&z), 1);
    uint8_t out[8] = {};
    // The result is the number of bytes still missing, so 0 means a full read. The peek before it
    // consumed nothing: the seven bytes start at 1 and end at 7.
    EXPECT_EQ(vm_stream_read(&z, out, 7), 0u);
    EXPECT_EQ(out[6], 7);
    EXPECT_EQ(vm_stream_peek(&z), 8);
    EXPECT_EQ(vm_stream_read(&z, out, 5), 2u); // only three were left
    EXPECT_EQ(vm_stream_peek(&z), -1);

    kvLoadBuffer buff{nullptr, 0};
    EXPECT_NE(vm_buffer_reserve(L, &buff, 1), nullptr);
    // A small request is raised to 32 bytes, while the later one for 100 gets exactly that.
    EXPECT_EQ(buff.size, 32u);
    vm_buffer_reserve(L, &buff, 100);
    EXPECT_EQ(buff.size, 100u);
    // The test owns the buffer and gives it back with a new size of 0, passing the size the last
    // reserve recorded.
    vm_realloc(L, buff.buffer, buff.size, 0);
}

} // namespace
