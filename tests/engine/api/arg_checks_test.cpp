// Argument checks, registry access by name, metafields, registration and
// lookup, references and the string buffer.
#include "api_fixture.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The checks under test raise errors or read their arguments from the VM stack, so they run inside
// small command functions started through run(). These functions return no results to the script
// and leave what they read in g_int, g_num and g_str, where the test body compares it after the
// call. The values persist from one call to the next, so a test that must see a fresh write sets
// them first.
int32_t g_int;
double g_num;
std::string g_str;

int read_int_arg(kvState* L) {
    g_int = arg_check_int(L, 1);
    return 0;
}
int read_field_int(kvState* L) {
    g_int = arg_check_field_int(L, 1, "color");
    return 0;
}

// Pins the double to int32 conversion. The value is cut towards zero, then values from 2147483648
// up to 4294967295 keep their unsigned 32-bit pattern: 3000000000 becomes 3000000000 - 4294967296
// = -1294967296. Larger values stop at the pattern of 4294967295, which is -1. Values below
// -2147483648 and NaN give INT32_MIN.
TEST_F(ApiTest, IntRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {-1.7, -1},
        {1.9, 1},
        {2147483647.9, 2147483647},
        {2147483648.0, INT32_MIN},
        {4294967295.0, -1},
        {4294967295.5, -1},
        {4294967296.0, -1},
        {1e10, -1},
        {inf, -1},
        {-2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {-3e9, INT32_MIN},
        {-inf, INT32_MIN},
        {nan, INT32_MIN},
        {3000000000.0, static_cast<int32_t>(3000000000u)},
    };
    for (const Case& c : cases) {
        vm_push_number(L, c.x);
        ASSERT_EQ(run(read_int_arg, 1), 0);
        EXPECT_EQ(g_int, c.expected) << "x = " << c.x;
        // The number is pushed again because the first run() consumed its argument. The field
        // check must follow the same conversion as the plain argument check.
        vm_push_number(L, c.x);
        ASSERT_EQ(run(read_field_int, 1), 0);
        EXPECT_EQ(g_int, c.expected) << "field, x = " << c.x;
    }
    // Strings convert first, hexadecimal included.
    vm_push_string(L, "$FFFFFFFF");
    ASSERT_EQ(run(read_int_arg, 1), 0);
    // $FFFFFFFF is 4294967295, so after the text conversion it takes the same path as the number
    // in the table above and ends as -1.
    EXPECT_EQ(g_int, -1);
}

int read_second_number(kvState* L) {
    // Index 2 lets the caller either pass a nil there or leave the slot out by passing one
    // argument, which are the two cases the test tells apart.
    g_num = arg_check_number(L, 2);
    return 0;
}
int read_optional_int(kvState* L) {
    g_int = arg_opt_int(L, 1, 1);
    return 0;
}
int read_optional_number(kvState* L) {
    g_num = arg_opt_number(L, 1, 2.5);
    return 0;
}
int read_optional_string(kvState* L) {
    // The length starts at a wrong value, so the string comes out right only if arg_opt_string
    // writes the length for the default as well as for a given argument.
    size_t len = 99;
    const char* s = arg_opt_string(L, 1, "dflt", &len);
    g_str = std::string(s, len);
    return 0;
}

// A nil that was passed is converted (0 for numbers, the empty string for strings), even by the
// optional checks. Defaults and the missing-argument error depend on the argument count, not on
// the value being nil.
TEST_F(ApiTest, ExplicitNilIsAValueAbsentIsNot) {
    vm_push_number(L, 1);
    vm_push_nil(L);
    // Set to a value the check cannot give for nil, so the 0 below must have been written by this
    // call.
    g_num = -1;
    ASSERT_EQ(run(read_second_number, 2), 0);
    EXPECT_EQ(g_num, 0);

    // Cleared first so that the 2 seen afterwards is the index stored by this raise and not one
    // left from earlier.
    g_error_int_arg = 0;
    vm_push_number(L, 1);
    EXPECT_EQ(run(read_second_number, 1), 1138);
    EXPECT_EQ(g_error_int_arg, 2);

    vm_push_nil(L);
    ASSERT_EQ(run(read_optional_int, 1), 0);
    EXPECT_EQ(g_int, 0); // not the default
    // With nargs 0 the slot does not exist at all, and this is the case that yields the default.
    ASSERT_EQ(run(read_optional_int, 0), 0);
    EXPECT_EQ(g_int, 1);

    vm_push_nil(L);
    ASSERT_EQ(run(read_optional_number, 1), 0);
    EXPECT_EQ(g_num, 0);
    ASSERT_EQ(run(read_optional_number, 0), 0);
    EXPECT_EQ(g_num, 2.5);

    vm_push_nil(L);
    ASSERT_EQ(run(read_optional_string, 1), 0);
    EXPECT_EQ(g_str, "");
    ASSERT_EQ(run(read_optional_string, 0), 0);
    EXPECT_EQ(g_str, "dflt");
}

int string_in_place(kvState* L) {
    size_t len = 0;
    const char* s = arg_check_string(L, 1, &len);
    g_str = std::string(s, len);
    // The argument slot now holds the string.
    g_int = vm_type(L, 1);
    return 0;
}

// The check replaces the number in its stack slot by the string. The second case has a zero byte
// in the middle, so the length of 3 must come from the string object and not from a search for the
// terminator.
TEST_F(ApiTest, StringCheckConvertsTheArgumentSlot) {
    vm_push_number(L, 10);
    ASSERT_EQ(run(string_in_place, 1), 0);
    EXPECT_EQ(g_str, "10");
    EXPECT_EQ(g_int, KV_TSTRING);
    vm_push_lstring(L, "a\0b", 3);
    ASSERT_EQ(run(string_in_place, 1), 0);
    EXPECT_EQ(g_str, std::string("a\0b", 3));
}

// Each failing check, given a value it refuses at argument 1 (or a field).
int fail_number(kvState* L) {
    // The comma expression drops the checked value and returns 0 results when the check passes.
    // That lets the same functions serve below for values that must be accepted.
    return (arg_check_number(L, 1), 0);
}
int fail_int(kvState* L) {
    return (arg_check_int(L, 1), 0);
}
int fail_opt_number(kvState* L) {
    return (arg_opt_number(L, 1, 0), 0);
}
int fail_opt_int(kvState* L) {
    return (arg_opt_int(L, 1, 0), 0);
}
int fail_string(kvState* L) {
    // A null length pointer is passed by a caller that has no use for the length.
    return (arg_check_string(L, 1, nullptr), 0);
}
int fail_opt_string(kvState* L) {
    return (arg_opt_string(L, 1, "", nullptr), 0);
}
int fail_table(kvState* L) {
    return (arg_check_table(L, 1), 0);
}
int fail_function(kvState* L) {
    return (arg_check_function(L, 1), 0);
}
int fail_field_number(kvState* L) {
    return (arg_check_field_number(L, 1, "width"), 0);
}
int fail_field_int(kvState* L) {
    return (arg_check_field_int(L, 1, "height"), 0);
}
int fail_field_string(kvState* L) {
    return (arg_check_field_string(L, 1, nullptr, "title"), 0);
}

// Each row ties a check to its error code, to the global that carries the placeholder and to the
// finished message. Argument checks leave the index in g_error_int_arg, field checks leave the
// field name in g_error_text_arg.
TEST_F(ApiTest, FailingChecksRaiseTheirCodes) {
    struct Case {
        kvCommandFn fn;
        bool push_table; // else a boolean
        int code;
        const char* field;   // null: the argument index is the placeholder
        const char* message; // the error text with its placeholder filled
    } cases[] = {
        {fail_number, true, 1138, nullptr, "Number expected in argument 1!"},
        {fail_int, true, 1138, nullptr, "Number expected in argument 1!"},
        {fail_opt_number, true, 1138, nullptr, "Number expected in argument 1!"},
        {fail_opt_int, true, 1138, nullptr, "Number expected in argument 1!"},
        {fail_string, true, 1139, nullptr, "String expected in argument 1!"},
        {fail_opt_string, true, 1139, nullptr, "String expected in argument 1!"},
        {fail_table, false, 1140, nullptr, "Table expected in argument 1!"},
        {fail_function, true, 1185, nullptr, "Function expected in argument 1!"},
        {fail_field_number, true, 1189, "width", "Number expected in table argument \"width\"!"},
        {fail_field_int, false, 1189, "height", "Number expected in table argument \"height\"!"},
        {fail_field_string, true, 1247, "title", "String expected in table argument \"title\"!"},
    };
    for (const Case& c : cases) {
        // Both placeholders are cleared per row, since a value left by the previous row could
        // otherwise satisfy the comparison.
        g_error_int_arg = 0;
        g_error_text_arg[0] = 0;
        if (c.push_table)
            vm_new_table(L);
        else
            push_boolean(1);
        EXPECT_EQ(run(c.fn, 1), c.code);
        // The message is built from the placeholder globals, so it has to be read before another
        // raise overwrites them.
        EXPECT_EQ(error_text(c.code), c.message);
        if (c.field)
            EXPECT_STREQ(g_error_text_arg, c.field) << c.code;
        else
            EXPECT_EQ(g_error_int_arg, 1) << c.code;
        // run() cuts the stack back after an error, so nothing from a failed row can shift the
        // argument index of the next.
        EXPECT_EQ(vm_get_top(L), 0);
    }
    // Numeric strings and functions pass where they should.
    vm_push_string(L, "0x10");
    EXPECT_EQ(run(fail_number, 1), 0);
    // The closure is the argument here and is not called; fail_function merely has to accept its
    // type.
    vm_push_native_closure(L, fail_number, 0);
    EXPECT_EQ(run(fail_function, 1), 0);
    vm_new_table(L);
    EXPECT_EQ(run(fail_table, 1), 0);
    // A field check on an absent slot fails with the field name.
    EXPECT_EQ(run(fail_field_string, 0), 1247);
}

// These checks look at a callback's result and report through err instead of raising. Nil counts
// as the number 0 without an error, while a table or a missing slot gives 1190 for numbers and
// 1259 for strings.
TEST_F(ApiTest, ResultChecksReportWithoutRaising) {
    // Starting at -1 shows that success writes 0 to err and does not just leave it alone.
    int err = -1;
    vm_push_string(L, "12");
    EXPECT_EQ(arg_result_number(L, -1, &err), 12);
    EXPECT_EQ(err, 0);
    vm_push_nil(L);
    EXPECT_EQ(arg_result_number(L, -1, &err), 0);
    EXPECT_EQ(err, 0);
    vm_new_table(L);
    arg_result_number(L, -1, &err);
    EXPECT_EQ(err, 1190);
    // Index 10 lies above the top of the stack, so a missing result is an error although a nil
    // result is not.
    arg_result_number(L, 10, &err); // missing
    EXPECT_EQ(err, 1190);
    EXPECT_EQ(error_text(1190), "Callback function was expected to return a number!");

    size_t len = 99;
    // The table is still on top of the stack. A refused string gives a null pointer and also
    // resets the length from 99 to 0.
    EXPECT_EQ(arg_result_string(L, -1, &len, &err), nullptr);
    EXPECT_EQ(err, 1259);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(arg_result_string(L, 10, &len, &err), nullptr);
    EXPECT_EQ(err, 1259);
    EXPECT_EQ(error_text(1259), "Callback function was expected to return a string!");
    vm_push_number(L, 7.5);
    EXPECT_STREQ(arg_result_string(L, -1, &len, &err), "7.5");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(len, 3u);
    // The string, the nil, the table and 7.5 are still there: the result checks neither pop their
    // value nor push anything.
    EXPECT_EQ(vm_get_top(L), 4);
}

// The getters differ in what they give for a value they cannot use: an absent string is the empty
// string, but a pointer read as a string is null, and a number that is absent or not numeric is 0.
TEST_F(ApiTest, RegistryByName) {
    int x;
    vm_reg_set_pointer(L, "applet", &x);
    vm_reg_set_string(L, "script", ":none:");
    vm_reg_set_number(L, "beginline", 12);
    EXPECT_EQ(vm_get_top(L), 0);
    EXPECT_EQ(vm_reg_get_pointer(L, "applet"), &x);
    EXPECT_EQ(vm_reg_get_pointer(L, "script"), nullptr);
    EXPECT_STREQ(vm_reg_get_string(L, "script"), ":none:");
    EXPECT_STREQ(vm_reg_get_string(L, "absent"), "");
    EXPECT_EQ(vm_reg_get_string(L, "applet"), nullptr);
    EXPECT_EQ(vm_reg_get_number(L, "beginline"), 12);
    EXPECT_EQ(vm_reg_get_number(L, "absent"), 0);
    EXPECT_EQ(vm_reg_get_number(L, "script"), 0);
    // The text of a number stays valid across a collection.
    const char* line = vm_reg_get_string(L, "beginline");
    vm_set_gc_threshold(L, 0);
    EXPECT_STREQ(line, "12");
    EXPECT_EQ(vm_reg_get_number(L, "beginline"), 12);
    EXPECT_EQ(vm_get_top(L), 0);
}

int to_text(kvState* L) {
    vm_push_string(L, "as text");
    return 1;
}

TEST_F(ApiTest, Metafields) {
    vm_new_table(L);
    // Without a metatable both calls return 0 and push nothing, so a caller must pop only after a
    // result of 1.
    EXPECT_EQ(vm_get_meta_field(L, 1, "__tostring"), 0);
    EXPECT_EQ(vm_call_meta(L, 1, "__tostring"), 0);
    EXPECT_EQ(vm_get_top(L), 1);
    vm_new_table(L);
    vm_push_string(L, "__tostring");
    vm_push_native_closure(L, to_text, 0);
    // The metatable is at index 2 with key and function above it. This call takes those two, and
    // vm_set_metatable then takes the metatable, leaving the first table alone on the stack.
    vm_raw_set(L, 2);
    vm_set_metatable(L, 1);
    EXPECT_EQ(vm_get_meta_field(L, 1, "__other"), 0);
    EXPECT_EQ(vm_get_top(L), 1);
    ASSERT_EQ(vm_get_meta_field(L, 1, "__tostring"), 1);
    EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION);
    vm_set_top(L, 1);
    vm_push_number(L, 5); // the relative index below is made absolute first
    ASSERT_EQ(vm_call_meta(L, -2, "__tostring"), 1);
    // The table, the 5 and the result of the metamethod; the object itself is not consumed by the
    // call.
    EXPECT_EQ(vm_get_top(L), 3);
    EXPECT_EQ(str_at(-1), "as text");
    EXPECT_EQ(vm_call_meta(L, 2, "__tostring"), 0); // a number has no metatable
}

// Each command stores its own number here, so the test can tell which function a looked-up name
// reached.
int g_called;
int cmd_display_brush(kvState*) {
    return (g_called = 1, 0);
}
int cmd_get_x(kvState*) {
    return (g_called = 2, 0);
}

// Names are folded to lower case on registration. Constant lookup folds the name it is given too,
// whereas a plain read of the globals table does not, so only the lower-case command name is found
// there.
TEST_F(ApiTest, LibraryAndConstantRegistration) {
    // 204 bytes, well over the 127 that are kept; the key looked up later is 4 + 123 = 127 bytes.
    const std::string long_name = "Long" + std::string(200, 'X');
    const kvCommandEntry commands[] = {
        {"DisplayBrush", cmd_display_brush},
        {"GETX", cmd_get_x},
        {long_name.c_str(), cmd_get_x},
        {nullptr, nullptr},
    };
    // vm_register_library fills the table on top of the stack and does not pop it, so the caller
    // provides the globals table and removes it afterwards.
    vm_push_copy(L, KV_GLOBALS_INDEX);
    vm_register_library(L, commands);
    EXPECT_EQ(vm_get_top(L), 1); // the table stays
    vm_set_top(L, 0);

    vm_push_string(L, "displaybrush");
    vm_get_table(L, KV_GLOBALS_INDEX);
    ASSERT_EQ(vm_type(L, -1), KV_TFUNCTION);
    EXPECT_EQ(vm_call(L, 0, 0), 0);
    EXPECT_EQ(g_called, 1);
    vm_push_string(L, "DisplayBrush");
    vm_get_table(L, KV_GLOBALS_INDEX);
    EXPECT_EQ(vm_type(L, -1), KV_TNIL);
    vm_set_top(L, 0);
    vm_push_string(L, "getx");
    vm_get_table(L, KV_GLOBALS_INDEX);
    EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION);
    vm_set_top(L, 0);
    // A name longer than 127 bytes is stored under its first 127 bytes, lower-cased.
    std::string cut = "long" + std::string(123, 'x');
    vm_push_string(L, cut.c_str());
    vm_get_table(L, KV_GLOBALS_INDEX);
    EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION);
    vm_set_top(L, 0);

    // An entry with a null text is a numeric constant, otherwise the text is the value. The row
    // with a null name ends the list.
    const kvConstantEntry constants[] = {
        {"CENTER", nullptr, -100000},
        {"Title", "Hello", 0},
        {"\xC4Umlaut", nullptr, 3}, // bytes above 127 are left as they are
        {nullptr, nullptr, 0},
    };
    vm_register_constants(L, constants);
    EXPECT_EQ(vm_get_top(L), 0);
    vm_push_string(L, "constants");
    vm_raw_get(L, KV_REGISTRY_INDEX);
    ASSERT_EQ(vm_type(L, -1), KV_TTABLE);
    vm_push_string(L, "center");
    vm_raw_get(L, -2);
    EXPECT_EQ(vm_to_number(L, -1), -100000);
    vm_set_top(L, 0);

    for (const char* name : {"center", "Center", "CENTER"}) {
        // Preset to a non-null text to show that finding a numeric constant sets the string output
        // to null.
        const char* str = "unset";
        double num = 0;
        EXPECT_EQ(vm_find_constant(L, name, &str, &num), 1) << name;
        EXPECT_EQ(num, -100000);
        EXPECT_EQ(str, nullptr);
    }
    const char* str = nullptr;
    double num = -1;
    EXPECT_EQ(vm_find_constant(L, "TITLE", &str, &num), 1);
    EXPECT_STREQ(str, "Hello");
    // For a text constant the number output is left as it was, so a caller tells the kinds apart
    // by the string pointer.
    EXPECT_EQ(num, -1);
    EXPECT_EQ(vm_find_constant(L, "\xC4UMLAUT", &str, &num), 1);
    EXPECT_EQ(num, 3);
    // Case folding covers ASCII letters only: byte C4 is not turned into E4, so these are two
    // different names.
    EXPECT_EQ(vm_find_constant(L, "\xE4umlaut", &str, &num), 0);
    EXPECT_EQ(vm_find_constant(L, "missing", &str, &num), 0);
    EXPECT_EQ(vm_get_top(L), 0);

    // A second table adds to the same "constants" table.
    const kvConstantEntry more[] = {{"LEFT", nullptr, -90000}, {nullptr, nullptr, 0}};
    vm_register_constants(L, more);
    // A null string pointer is accepted when just the number is wanted.
    EXPECT_EQ(vm_find_constant(L, "left", nullptr, &num), 1);
    EXPECT_EQ(vm_find_constant(L, "center", nullptr, &num), 1);
}

TEST_F(ApiTest, FindConstantWithoutTable) {
    double num = 0;
    EXPECT_EQ(vm_find_constant(L, "center", nullptr, &num), 0);
    EXPECT_EQ(vm_get_top(L), 0);
}

// Labels live in the registry table \"labels\" under lower-case keys, and the lookup folds its
// argument before reading. Only values of number type that fit the result count; anything else
// gives -1, the same answer as for a label that does not exist.
TEST_F(ApiTest, FindLabel) {
    EXPECT_EQ(vm_find_label(L, "start"), -1); // no label table
    vm_push_string(L, "labels");
    vm_new_table(L);
    vm_push_string(L, "start");
    // The fraction is cut off, so this label is found as 12.
    vm_push_number(L, 12.9);
    vm_raw_set(L, -3);
    vm_push_string(L, "Mixed"); // stored as written: never found
    vm_push_number(L, 5);
    vm_raw_set(L, -3);
    vm_push_string(L, "text");
    // A numeric string is not converted here, unlike in the argument checks.
    vm_push_string(L, "7");
    vm_raw_set(L, -3);
    vm_push_string(L, "huge");
    vm_push_number(L, 1e300);
    vm_raw_set(L, -3);
    // The name and the filled table are still on the stack, and this stores them in the registry
    // and empties it.
    vm_raw_set(L, KV_REGISTRY_INDEX);

    EXPECT_EQ(vm_find_label(L, "START"), 12);
    EXPECT_EQ(vm_find_label(L, "start"), 12);
    EXPECT_EQ(vm_find_label(L, "Mixed"), -1);
    EXPECT_EQ(vm_find_label(L, "text"), -1);
    EXPECT_EQ(vm_find_label(L, "huge"), -1);
    EXPECT_EQ(vm_find_label(L, "missing"), -1);
    EXPECT_EQ(vm_get_top(L), 0);
}

// vm_ref pops a value, stores it in the table and returns its index. In the registry the first
// index handed out is 3, because 1 and 2 are reserved.
TEST_F(ApiTest, References) {
    vm_push_string(L, "first");
    int r1 = vm_ref(L, KV_REGISTRY_INDEX);
    EXPECT_EQ(r1, 3);
    EXPECT_EQ(vm_get_top(L), 0);
    vm_raw_get_index(L, KV_REGISTRY_INDEX, r1);
    EXPECT_EQ(str_at(-1), "first");
    vm_set_top(L, 0);
    vm_unref(L, KV_REGISTRY_INDEX, r1);
    vm_push_string(L, "again");
    // The freed index 3 is reused before the table grows.
    EXPECT_EQ(vm_ref(L, KV_REGISTRY_INDEX), 3);

    vm_push_number(L, 4);
    EXPECT_EQ(vm_ref(L, KV_REGISTRY_INDEX), 4);
    vm_new_table(L);
    EXPECT_EQ(vm_ref(L, KV_REGISTRY_INDEX), 5);
    vm_push_nil(L);
    // Nil takes no slot: it is popped and answered with -1, which vm_unref ignores, so the count
    // below stays at 5.
    EXPECT_EQ(vm_ref(L, KV_REGISTRY_INDEX), -1);
    EXPECT_EQ(vm_get_top(L), 0);
    EXPECT_EQ(vm_get_n(L, KV_REGISTRY_INDEX), 5);
    EXPECT_EQ(vm_reg_get_number(L, "n"), 5);

    // Freed references come back last freed first; negative and reserved
    // ones are ignored.
    vm_unref(L, KV_REGISTRY_INDEX, 4);
    vm_unref(L, KV_REGISTRY_INDEX, 3);
    vm_unref(L, KV_REGISTRY_INDEX, -1);
    vm_unref(L, KV_REGISTRY_INDEX, 1);
    vm_unref(L, KV_REGISTRY_INDEX, 2);
    // Index 3 was freed last and comes back first, then 4. With the free ones used up, the next is
    // one past the size of 5.
    const int expected[] = {3, 4, 6};
    for (int e : expected) {
        vm_push_number(L, e);
        EXPECT_EQ(vm_ref(L, KV_REGISTRY_INDEX), e);
    }
    // The reference that was not freed still holds its table after all the reuse around it.
    vm_raw_get_index(L, KV_REGISTRY_INDEX, 5);
    EXPECT_EQ(vm_type(L, -1), KV_TTABLE);
}

TEST_F(ApiTest, TableSizes) {
    vm_new_table(L); // no "n": nil counts as 0
    EXPECT_EQ(vm_get_n(L, 1), 0);
    // With no \"n\" in the table, the size is written into that field, as the raw read below
    // shows.
    vm_set_n(L, 1, 4);
    EXPECT_EQ(vm_get_n(L, 1), 4);
    vm_push_string(L, "n");
    vm_raw_get(L, 1);
    EXPECT_EQ(vm_to_number(L, -1), 4);
    vm_set_top(L, 1);

    // A table whose "n" is no size keeps its size in the weak size table;
    // an absent entry there is nil, which counts as the size 0.
    vm_new_table(L);
    vm_push_string(L, "n");
    vm_push_string(L, "name");
    vm_raw_set(L, 2);
    for (int i = 1; i <= 3; i++) {
        vm_push_number(L, i);
        vm_raw_set_index(L, 2, i);
    }
    // Three elements are stored, yet the size is 0: vm_get_n reports a recorded size and does not
    // count elements.
    EXPECT_EQ(vm_get_n(L, -1), 0);
    vm_set_n(L, -1, 9);
    EXPECT_EQ(vm_get_n(L, 2), 9);
    // Registry index 2, one of the reserved ones, holds the table of sizes. This is why vm_unref
    // must leave it alone.
    vm_raw_get_index(L, KV_REGISTRY_INDEX, 2);
    ASSERT_EQ(vm_type(L, -1), KV_TTABLE);
    vm_set_top(L, 2);
    vm_push_string(L, "n");
    vm_raw_get(L, 2);
    EXPECT_EQ(str_at(-1), "name"); // untouched
}

// The buffer keeps its finished pieces as strings on the VM stack and merges them as they pile up.
// While it is in use, the stack above its start belongs to it, so a caller must not leave other
// values there.
TEST_F(ApiTest, StringBufferOfManySingleBytes) {
    kvStringBuffer b;
    vm_push_number(L, 1); // something below the buffer's pieces
    vm_buf_init(L, &b);
    const int total = 100000;
    std::string expected;
    int flushes = 0;
    for (int i = 0; i < total; i++) {
        // The byte pattern repeats every 256 bytes and i / 8192 shifts it over time, so pieces
        // joined in the wrong order or lost would show in the comparison.
        char c = static_cast<char>(i * 7 + i / 8192); // zero bytes included
        expected.push_back(c);
        int before = b.lvl;
        vm_buf_add_char(&b, c);
        // A flush may merge pieces and leave lvl unchanged, so a write position one past the
        // buffer's start is taken as a sign as well.
        if (b.lvl != before || b.p == b.buffer + 1) flushes++;
        ASSERT_LE(b.lvl, 9);
        // One stack slot per piece above the number pushed first.
        ASSERT_EQ(vm_get_top(L), 1 + b.lvl);
    }
    EXPECT_GT(flushes, 10);
    // The pieces decrease in length from the bottom up.
    for (int k = 2; k <= b.lvl; k++)
        EXPECT_GE(vm_str_len(L, k), vm_str_len(L, k + 1));
    vm_buf_push_result(&b);
    // The pieces are replaced by one string, and the value below them is still in place.
    ASSERT_EQ(vm_get_top(L), 2);
    EXPECT_EQ(str_at(2), expected);
    EXPECT_EQ(vm_to_number(L, 1), 1);
}

TEST_F(ApiTest, StringBufferStringsAndFlush) {
    kvStringBuffer b;
    vm_buf_init(L, &b);
    vm_buf_push_result(&b); // nothing added: the empty string
    EXPECT_EQ(str_at(-1), "");
    vm_set_top(L, 0);

    vm_buf_init(L, &b);
    // Longer than three whole buffers, so the added string has to pass through several flushes.
    std::string big(3 * KV_STRING_BUFFER_SIZE + 17, 'q');
    vm_buf_add_string(&b, "head:");
    vm_buf_add_lstring(&b, big.data(), big.size());
    vm_buf_flush(&b);
    EXPECT_EQ(b.p, b.buffer);
    EXPECT_LE(b.lvl, 9);
    vm_buf_flush(&b); // an empty flush pushes nothing
    // Nothing lies below the buffer in this test, so the stack height equals the number of pieces.
    EXPECT_EQ(vm_get_top(L), b.lvl);
    // Adding after an explicit flush must continue the same text, with the earlier pieces kept in
    // front.
    vm_buf_add_char(&b, '!');
    vm_buf_push_result(&b);
    ASSERT_EQ(vm_get_top(L), 1);
    EXPECT_EQ(str_at(1), "head:" + big + "!");
}

} // namespace
