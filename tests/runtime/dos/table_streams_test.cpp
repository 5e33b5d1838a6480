// Table and function streams: the bytes written, round trips, and hostile
// streams that must end in error codes.
#include "tests/runtime/dos/dos_fixture.h"

#include <cstdio>
#include <cstring>

#include "runtime/dos/dos_internal.h"
#include "tools/kvasm/kvasm.h"

namespace {

// Checks the stream formats of tables and functions in both directions: values built on the VM
// stack are written and compared as bytes, and hand-made bytes are read back as values or as error
// codes. A table stream is the magic KVT0, then keys and values that each start with a type byte,
// then a zero byte; a function record starts with KVF0 for binary or KVF1 for text. The base
// fixture writes through file 9 and reads through file 8, which stays open after a read. Tests
// share one VM stack, so the indexes they pass depend on what was pushed before and on the
// vm_set_top calls that clear it.
constexpr int kRead = 1005, kWrite = 1006, kReadWrite = 1004;

// Builds the four-byte counts of the streams, highest byte first: 257 becomes 00 00 01 01.
std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Builds a number as it stands in a stream: type byte 2, then the eight bytes of the double from
// the highest down. The value 1 gives 02 3F F0 and six zero bytes.
std::string number_field(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out(1, '\x02');
    for (int i = 7; i >= 0; --i)
        out += char(bits >> (8 * i));
    return out;
}

// Helpers for whole streams. write_table needs the table at an absolute stack index, and
// read_stream leaves its result on the stack, where the tests find it at index first.
class TableStreamsTest : public DosTest {
  protected:
    // Writes the table at stack index t to a new file and returns the bytes.
    std::string write_table(int t, int* code = nullptr) {
        const std::string file = path("t.kvt");
        EXPECT_EQ(run(dos_open_file, {9, file, kWrite}), 0);
        const int result = run(dos_write_table, {9, Arg::at(t)});
        // A caller that passes code judges the result itself; for the others anything but 0 fails
        // the test here.
        if (code)
            *code = result;
        else
            EXPECT_EQ(result, 0);
        // The file is closed before it is read back, so that buffered bytes are on disk.
        EXPECT_EQ(run(dos_close_file, {9}), 0);
        return read_file(file);
    }
    // Reads a stream from bytes; the table (when read) is the result.
    int read_stream(kvCommandFn fn, const std::string& bytes) {
        write_file(path("in.bin"), bytes);
        // Opening under 8 again closes the file of an earlier call, so calls can follow each other
        // without a close between them.
        EXPECT_EQ(run(dos_open_file, {8, path("in.bin")}), 0);
        return run(fn, {8});
    }
    // t must be an absolute index: the key and the value are pushed before it is used, which would
    // shift a negative one.
    void set_field(int t, const char* key, double value) {
        vm_push_string(L, key);
        vm_push_number(L, value);
        vm_raw_set(L, t);
    }
};

TEST_F(TableStreamsTest, EmptyTableIsMagicAndEnd) {
    vm_new_table(L);
    EXPECT_EQ(write_table(1), std::string("KVT0\0", 5));
    ASSERT_EQ(read_stream(dos_read_table, std::string("KVT0\0", 5)), 0);
    ASSERT_EQ(vm_type(L, first), KV_TTABLE);
    // Starting from nil asks for the first entry, and 0 means there is none.
    vm_push_nil(L);
    EXPECT_EQ(vm_next(L, first), 0);
}

// Puts number and string keys, a 5000-byte value, a nested table and user data into one table,
// then checks that each comes back.
TEST_F(TableStreamsTest, EntriesRoundTrip) {
    vm_new_table(L); // 1: the table
    set_field(1, "n", 2.5);
    vm_push_number(L, 7);
    vm_push_string(L, "seven");
    vm_raw_set(L, 1);
    const std::string long_value(5000, 'v');
    vm_push_string(L, "long");
    vm_push_lstring(L, long_value.data(), long_value.size());
    vm_raw_set(L, 1);
    vm_push_string(L, "inner");
    vm_new_table(L);
    // The inner table is at index 3, above the outer table (1) and its key "inner" (2). The
    // vm_raw_set that follows then takes key and table together.
    set_field(3, "deep", -1);
    vm_raw_set(L, 1);
    vm_push_string(L, "data");
    // Any pointer would do here, since its value is not stored.
    vm_push_pointer(L, this);
    vm_raw_set(L, 1);
    vm_set_top(L, 1);

    const std::string bytes = write_table(1);
    ASSERT_EQ(read_stream(dos_read_table, bytes), 0);
    // Kept as an absolute index, which stays right while the lookups below push more values.
    const int t = first;
    EXPECT_EQ(field_num(0, "n"), 2.5);
    EXPECT_EQ(field_str(0, "long"), long_value);
    EXPECT_EQ(field_num(0, "data"), 0); // user data is stored as 0
    vm_push_number(L, 7);
    vm_get_table(L, t);
    EXPECT_EQ(std::string(vm_to_string(L, -1)), "seven");
    vm_set_top(L, -2);
    vm_push_string(L, "inner");
    vm_get_table(L, t);
    ASSERT_EQ(vm_type(L, -1), KV_TTABLE);
    vm_push_string(L, "deep");
    vm_get_table(L, -2);
    EXPECT_EQ(vm_to_number(L, -1), -1);
}

TEST_F(TableStreamsTest, KeysThatCannotBeStoredOrRead) {
    // A 257-byte key is written but refused by the reader.
    vm_new_table(L);
    const std::string key(257, 'k');
    vm_push_lstring(L, key.data(), key.size());
    vm_push_number(L, 1);
    vm_raw_set(L, 1);
    const std::string bytes = write_table(1);
    // The key is type 3 with its count and bytes, the value is a number, and the zero byte ends
    // the table: 4 + 1 + 4 + 257 + 9 + 1 = 276 bytes.
    EXPECT_EQ(bytes, "KVT0\x03" + be32(257) + key + number_field(1) + std::string(1, '\0'));
    EXPECT_EQ(read_stream(dos_read_table, bytes), 1055);

    // A table as a key: 1055 after the entries before it.
    vm_set_top(L, 0);
    // After the stack is cleared the outer table is at index 1 again. The next one becomes its
    // key, with 1 as the value.
    vm_new_table(L);
    vm_new_table(L);
    vm_push_number(L, 1);
    vm_raw_set(L, 1);
    int code = 0;
    write_table(1, &code);
    EXPECT_EQ(code, 1055);
}

TEST_F(TableStreamsTest, CyclesAndDeepNestingEndInErrors) {
    vm_new_table(L);
    vm_push_string(L, "self");
    // The copy refers to the same table, so the table now contains itself. The writer has to
    // notice this, as following the entry would never end.
    vm_push_copy(L, 1);
    vm_raw_set(L, 1);
    int code = 0;
    write_table(1, &code);
    EXPECT_EQ(code, 1055);

    // The same table twice, side by side, is no cycle.
    vm_set_top(L, 0);
    vm_new_table(L);
    vm_new_table(L);
    vm_push_string(L, "a");
    vm_push_copy(L, 2);
    vm_raw_set(L, 1);
    vm_push_string(L, "b");
    vm_push_copy(L, 2);
    vm_raw_set(L, 1);
    write_table(1, &code);
    EXPECT_EQ(code, 0);

    vm_set_top(L, 0);
    vm_new_table(L);
    // Each round wraps the table on top in a new one under key 1 and removes the old reference, so
    // a single table remains at index 1, nested 100000 deep. There is no cycle in it, so the depth
    // itself must end in 1135.
    for (int i = 0; i < 100000; ++i) {
        vm_new_table(L);
        vm_push_number(L, 1);
        vm_push_copy(L, -3);
        vm_raw_set(L, -3);
        vm_remove(L, -2);
    }
    write_table(1, &code);
    EXPECT_EQ(code, 1135);

    // Each level is a key followed by type byte 4, which opens a nested table without a magic of
    // its own. No level is ever closed, so the reader must stop at its depth limit, with 1135,
    // before it meets the end of the bytes with 1242.
    std::string nested = "KVT0";
    for (int i = 0; i < 100000; ++i)
        nested += number_field(1) + "\x04";
    EXPECT_EQ(read_stream(dos_read_table, nested), 1135);
}

// Streams that stop early end in 1242, and a wrong magic or unknown type in 1328. A count of
// FFFFFFFF is refused with 1055 for a key, but for a value or a function it gives 1242, the same
// as a count larger than the bytes that follow.
TEST_F(TableStreamsTest, HostileTableStreams) {
    const std::string key = number_field(1);
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"no magic", "KVT", 1242},
        {"other magic", "KVF0\0\0\0\0", 1328},
        {"no end byte", "KVT0", 1242},
        {"cut key", "KVT0\x02\0\0", 1242},
        {"negative key count", "KVT0\x03" + be32(0xFFFFFFFF), 1055},
        {"negative value count", "KVT0" + key + "\x03" + be32(0xFFFFFFFF) + "x", 1242},
        {"huge value count", "KVT0" + key + "\x03" + be32(0x7FFFFFFF) + "x", 1242},
        {"unknown key type", std::string("KVT0\x07", 5), 1328},
        {"unknown value type", "KVT0" + key + "\x09", 1328},
        {"key without value", "KVT0" + key, 1242},
        {"huge function count", "KVT0" + key + "\x05" + be32(0x7FFFFFFF), 1242},
        {"negative function count", "KVT0" + key + "\x05" + be32(0xFFFFFFFF), 1242},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_stream(dos_read_table, c.bytes), c.code) << c.what;
        // The failed read must leave the file open and fit to be closed; a close that fails ends
        // the test.
        ASSERT_EQ(run(dos_close_file, {8}), 0);
    }
}

// A text record is KVF1, eight hexadecimal digits for the number of characters, then Base64. The
// count 000000ff promises 255 characters where four follow, so it gives 1242. A bad digit, a
// character outside the alphabet or a group of fewer than four gives 1323.
TEST_F(TableStreamsTest, HostileFunctionStreams) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"table magic", std::string("KVT0\0", 5), 1322},
        {"short", "KV", 1242},
        {"huge count", "KVF0" + be32(0x7FFFFFFF), 1242},
        {"negative count", "KVF0" + be32(0xFFFFFFFF), 1242},
        {"cut count", "KVF0\0\0", 1242},
        {"text count not hex", "KVF1zzzzzzzz", 1323},
        {"text beyond the file", "KVF1000000ffQUJD", 1242},
        {"asterisk", "KVF100000004QU*D", 1323},
        {"unfinished group", "KVF100000003QUJ", 1323},
        {"no chunk inside", "KVF0" + be32(4) + "abcd", 1204},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_stream(dos_read_function, c.bytes), c.code) << c.what;
        ASSERT_EQ(run(dos_close_file, {8}), 0);
    }
    // The reverse mix-up: the table reader answers a function's magic with 1328, while the
    // function reader answers a table's with 1322.
    EXPECT_EQ(read_stream(dos_read_table, "KVF0" + be32(0)), 1328);
}

TEST_F(TableStreamsTest, WrongModesAndArguments) {
    write_file(path("r"), "x");
    vm_new_table(L);
    ASSERT_EQ(run(dos_open_file, {1, path("r"), kRead}), 0);
    EXPECT_EQ(run(dos_write_table, {1, Arg::at(1)}), 1141);
    // The file is open for reading only as well, so 1140 shows that the type of the argument is
    // checked before the mode.
    EXPECT_EQ(run(dos_write_table, {1, 5}), 1140);
    ASSERT_EQ(run(dos_open_file, {2, path("w"), kWrite}), 0);
    EXPECT_EQ(run(dos_read_table, {2}), 1142);
    EXPECT_EQ(run(dos_write_function, {2, 5}), 1185);
    EXPECT_EQ(run(dos_write_table, {3, Arg::at(1)}), 1179);
}

// ---- Functions (they need the engine's chunk writer and reader) ----

class FunctionStreamsTest : public TableStreamsTest {
  protected:
    // Pushes a script function that returns value.
    void push_function(double value) {
        // The value is put into assembler source with %g, which keeps six significant digits, so
        // tests should pass small whole numbers.
        char text[128];
        std::snprintf(text, sizeof text,
                      ".function main\n  LOAD_CONST r0 %g\n  RETURN r0 2 0\n.end\n", value);
        std::string error;
        ASSERT_EQ(kvasm_load(L, text, &error), 0) << error;
    }
    // Calls the function on top of the stack without arguments and drops its one result after
    // reading it, so the values below stay where they were.
    double call_top() {
        EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
        const double n = vm_to_number(L, -1);
        vm_set_top(L, -2);
        return n;
    }
};

// Gives an independent reference for the text form: Base64 in lines of 72 characters, joined by
// newlines with none at the end. The result is empty when python3 cannot run, which the caller
// takes as a reason to skip.
std::string python_base64(const std::string& bytes) {
    const std::string in = "/tmp/kv-dos-b64-in";
    write_file(in, bytes);
    // The script is passed inside double quotes in the shell, so it uses single quotes and writes
    // the newline as chr(10) to need no backslash.
    const std::string script =
        "import base64,sys; s=base64.b64encode(open('" + in +
        "','rb').read()).decode(); "
        "sys.stdout.write(chr(10).join(s[i:i+72] for i in range(0,len(s),72)))";
    FILE* p = popen(("python3 -c \"" + script + "\" 2>/dev/null").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p) pclose(p);
    std::remove(in.c_str());
    return out;
}

// Receives a dumped chunk for vm_dump, which may deliver it in several blocks; data is the string
// that gathers them.
int collect(kvState*, const void* block, size_t size, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(block), size);
    return 1;
}

TEST_F(FunctionStreamsTest, BothFormsRoundTripInOneFile) {
    push_function(42); // 1
    push_function(43); // 2
    ASSERT_EQ(run(dos_open_file, {1, path("f.kvf"), kReadWrite}), 0);
    ASSERT_EQ(run(dos_write_function, {1, Arg::at(1)}), 0);
    // The third argument 1 selects the text form; without it the record is binary.
    ASSERT_EQ(run(dos_write_function, {1, Arg::at(2), 1}), 0);
    ASSERT_EQ(run(dos_seek, {1, 0}), 0);
    ASSERT_EQ(run(dos_read_function, {1}), 0);
    EXPECT_EQ(call_top(), 42);
    ASSERT_EQ(run(dos_read_function, {1}), 0);
    EXPECT_EQ(call_top(), 43);
    // Being at the end now proves that each reader consumed exactly its own record, including the
    // line breaks in the text.
    ASSERT_EQ(run(dos_eof, {1}), 0);
    EXPECT_EQ(num(), 1);
    ASSERT_EQ(run(dos_close_file, {1}), 0);

    // The text record is the chunk's Base64 in lines of 72 characters,
    // after its character count as eight hexadecimal digits.
    std::string chunk;
    // Dumps the second function, the one stored as text. The copy is there to be dropped
    // afterwards.
    vm_push_copy(L, 2);
    ASSERT_EQ(vm_dump(L, -1, collect, &chunk), 0);
    vm_set_top(L, -2);
    const std::string bytes = read_file(path("f.kvf"));
    const size_t text_start = bytes.find("KVF1");
    ASSERT_NE(text_start, std::string::npos);
    const std::string record = bytes.substr(text_start + 4);
    const std::string expected = python_base64(chunk);
    if (expected.empty()) GTEST_SKIP() << "python3 is not available";
    char count[32];
    // The count includes the newlines between the lines, since they are part of the expected text.
    std::snprintf(count, sizeof count, "%.8lx", static_cast<unsigned long>(expected.size()));
    EXPECT_EQ(record, count + expected);
    // The binary record is the count and the chunk itself.
    EXPECT_EQ(bytes.substr(0, 8), "KVF0" + be32(uint32_t(chunk.size())));
}

// A chunk larger than the text form's first block: the block grows, and the
// record still reads back whole.
TEST_F(FunctionStreamsTest, TextFormHoldsChunksBeyondItsFirstBlock) {
    const std::string big(100000, 'q');
    std::string error;
    ASSERT_EQ(kvasm_load(L,
                         ".function main\n  LOAD_CONST r0 \"" + big + "\"\n  RETURN r0 2 0\n.end\n",
                         &error),
              0)
        << error;
    ASSERT_EQ(run(dos_open_file, {1, path("big.kvf"), kWrite}), 0);
    ASSERT_EQ(run(dos_write_function, {1, Arg::at(1), 1}), 0);
    ASSERT_EQ(run(dos_close_file, {1}), 0);
    // Base64 turns three bytes into four characters, so the string alone needs 133333. The rest of
    // the chunk and the line breaks make the file larger than this bound.
    EXPECT_GT(read_file(path("big.kvf")).size(), 4 + 8 + 100000 * 4 / 3);
    ASSERT_EQ(run(dos_open_file, {1, path("big.kvf")}), 0);
    ASSERT_EQ(run(dos_read_function, {1}), 0);
    ASSERT_EQ(vm_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(std::string(vm_to_string(L, -1), vm_str_len(L, -1)), big);
}

TEST_F(FunctionStreamsTest, TablesHoldFunctionsInEitherForm) {
    vm_new_table(L); // 1
    vm_push_string(L, "f");
    // Pushed directly above its key, so that vm_raw_set takes the two as one entry.
    push_function(7);
    vm_raw_set(L, 1);
    for (int text = 0; text < 2; ++text) {
        ASSERT_EQ(run(dos_open_file, {1, path("t.kvt"), kWrite}), 0);
        ASSERT_EQ(run(dos_write_table, {1, Arg::at(1), text}), 0);
        ASSERT_EQ(run(dos_close_file, {1}), 0);
        ASSERT_EQ(run(dos_open_file, {1, path("t.kvt")}), 0);
        ASSERT_EQ(run(dos_read_table, {1}), 0);
        vm_push_string(L, "f");
        vm_get_table(L, first);
        EXPECT_EQ(call_top(), 7) << "text " << text;
        // Drops the table that was read and keeps the original at index 1 for the next form.
        vm_set_top(L, 1);
    }
    // Native functions have no chunk.
    vm_new_table(L);
    vm_push_string(L, "g");
    // Any native function serves here. The table holding it is at index 2, above the one from the
    // loop, and writing it must end in 1324.
    vm_push_native_closure(L, dos_eof, 0);
    vm_raw_set(L, 2);
    int code = 0;
    write_table(2, &code);
    EXPECT_EQ(code, 1324);
}

} // namespace
