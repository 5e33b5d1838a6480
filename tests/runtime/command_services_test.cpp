// Command services: argument counts, size arguments, object identifiers,
// registration with the PRIVATE1 and PRIVATE2 dumps, calls of script
// commands by name, and the attribute tags with their chains.
#include "runtime_fixture.h"

#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"

#include <cstring>

namespace {

// The natives under test get nothing but the state, so a test passes them their limits through
// these globals and must set them before each pcall_native.
int g_min = 0, g_max = 0;
int check_count(kvState* L) {
    rt_check_arg_count(L, g_min, g_max);
    return 0;
}

// Passed to size_arg like the limits above: g_reference is the size that stands for 100%, g_over
// says whether more than 100% is accepted.
int g_reference = 0, g_over = 0;
int size_arg(kvState* L) {
    vm_push_number(L, rt_check_size_arg(L, 1, g_reference, g_over));
    return 1;
}

using CommandServicesTest = RuntimeTest;

// A code of 0 means the count was accepted. A max of 0 means no upper limit when min is above it:
// {2, 0} takes 9 arguments. With both at 0 no argument is allowed, so a single one gives 1193. Too
// few gives 1014.
TEST_F(CommandServicesTest, ArgumentCountsFollowMinAndMax) {
    struct Case {
        int min, max, given, code;
    } cases[] = {
        {0, 0, 0, 0}, {0, 0, 1, 1193}, {2, 0, 1, 1014}, {2, 0, 2, 0},
        {2, 0, 9, 0}, {1, 2, 0, 1014}, {1, 2, 2, 0},    {1, 2, 3, 1193},
    };
    for (const Case& c : cases) {
        g_min = c.min;
        g_max = c.max;
        for (int i = 0; i < c.given; ++i)
            vm_push_number(L, i);
        EXPECT_EQ(pcall_native(check_count, c.given), c.code)
            << c.min << ".." << c.max << " with " << c.given;
        // Clears the stack so that nothing left by one case can count as an argument of the next.
        vm_set_top(L, 0);
    }
}

// Against 640, "50%" gives 320 and "150%" gives 960, the latter only with over set; a negative
// percentage is refused even then. Fractions are cut, not rounded: 12.9% of 640 is 82.56 and
// yields 82, and the number 12.7 yields 12. A string without a percent sign, such as "33", is
// taken as a plain size.
TEST_F(CommandServicesTest, SizeArgumentsInPercentOfTheReference) {
    struct Case {
        const char* text; // null: the number below
        double number;
        int over;
        int code;
        int result;
    } cases[] = {
        {"50%", 0, 0, 0, 320},  {"150%", 0, 1, 0, 960},    {"150%", 0, 0, 1184, 0},
        {"-5%", 0, 1, 1184, 0}, {"abc", 0, 0, 1184, 0},    {"33", 0, 0, 0, 33},
        {"12.9%", 0, 0, 0, 82}, {nullptr, 12.7, 0, 0, 12},
    };
    g_reference = 640;
    for (const Case& c : cases) {
        g_over = c.over;
        // Reset for each case, so that the check for 1 below can't be met by a value left from an
        // earlier failure.
        g_error_int_arg = 0;
        if (c.text)
            vm_push_string(L, c.text);
        else
            vm_push_number(L, c.number);
        int code = pcall_native(size_arg, 1, 1);
        EXPECT_EQ(code, c.code) << (c.text ? c.text : "number");
        if (!code) {
            EXPECT_EQ(vm_to_number(L, -1), c.result) << (c.text ? c.text : "number");
        } else if (c.text) {
            EXPECT_EQ(g_error_int_arg, 1);
        }
        vm_set_top(L, 0);
    }
    // A value of the wrong type has its own code, 1183, while a string that can't be read as a
    // size gives 1184. Both name argument 1.
    vm_new_table(L);
    EXPECT_EQ(pcall_native(size_arg, 1, 1), 1183);
    EXPECT_EQ(g_error_int_arg, 1);
}

kvObjectId g_id;
int g_automatic = -1;
// Reads the same argument in two ways. g_id is stored before the second check, which may raise, so
// a test can still look at it after the call has failed with 1138.
int read_ids(kvState* L) {
    g_id = rt_check_object_id(L, 1);
    rt_check_new_object_id(L, 1, &g_automatic);
    return 0;
}

TEST_F(CommandServicesTest, NilAndZeroNameDifferentObjects) {
    int record = 0;
    vm_push_pointer(L, &record);
    ASSERT_EQ(pcall_native(read_ids, 1), 1138); // a handle is no number for a new object
    EXPECT_EQ(g_id.number, 0);
    EXPECT_EQ(g_id.handle, &record);

    vm_push_nil(L);
    ASSERT_EQ(pcall_native(read_ids, 1), 0);
    EXPECT_EQ(g_automatic, 1);
    kvObjectId from_nil = g_id;

    vm_push_number(L, 0);
    ASSERT_EQ(pcall_native(read_ids, 1), 0);
    EXPECT_EQ(g_automatic, 0);
    EXPECT_TRUE(rt_same_object_id(from_nil, g_id)); // both read as number 0 ...
    // Same number 0 as g_id but with a handle, so the comparison must take the handle into account
    // and not stop at equal numbers.
    kvObjectId automatic{0, &record};
    EXPECT_FALSE(rt_same_object_id(automatic, g_id)); // ... but an automatic one differs

    vm_push_string(L, "x");
    EXPECT_EQ(pcall_native(read_ids, 1), 1138);
}

int noop(kvState*) {
    return 0;
}

// Each library gives a "::" line with its name, a count and then its commands; "::end" closes the
// list. The null entry that ends a table isn't counted, and an empty table still appears, with 0.
// The long name comes out cut to 63 bytes, ending in "bytes-of".
TEST_F(CommandServicesTest, CommandDumpListsLibrariesInOpeningOrder) {
    static const kvCommandEntry first[] = {
        {"OpenThing", noop}, {"CloseThing", noop}, {nullptr, nullptr}};
    static const kvCommandEntry second[] = {{"Only", noop}, {nullptr, nullptr}};
    static const kvCommandEntry empty[] = {{nullptr, nullptr}};
    ASSERT_EQ(rt_register_command_table(first, "alpha"), 0);
    ASSERT_EQ(rt_register_command_table(empty, "beta"), 0);
    ASSERT_EQ(
        rt_register_command_table(
            second, "a-library-name-that-is-far-longer-than-the-sixty-three-bytes-of-its-field"),
        0);
    rt_dump_command_names(path("dump.txt").c_str());
    std::string text(reinterpret_cast<const char*>(read_file("dump.txt").data()),
                     read_file("dump.txt").size());
    EXPECT_EQ(text, "::alpha\n2\nOpenThing\nCloseThing\n::beta\n0\n::a-library-name-that-is-far-"
                    "longer-than-the-"
                    "sixty-three-bytes-of\n1\nOnly\n::end\n");
    // The list is global, so it is emptied here to keep these libraries out of later tests.
    rt_free_registered_libraries();
    EXPECT_EQ(g_registered_libraries, nullptr);
}

// The dump holds names without their values, in lower case: "Mode_Read" is written as "mode_read".
TEST_F(CommandServicesTest, ConstantDumpWritesEveryName) {
    static const kvConstantEntry constants[] = {{"CENTER", nullptr, -100000},
                                                {"Mode_Read", nullptr, 1005},
                                                {"NAME", "text", 0},
                                                {nullptr, nullptr, 0}};
    vm_register_constants(L, constants);
    rt_dump_constants(L, path("constants.txt").c_str());
    std::vector<uint8_t> bytes = read_file("constants.txt");
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    // A line counts only when its line feed is found, so a last name written without one would be
    // missing and fail the comparison.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Sorted before comparing, so the test doesn't depend on the order in which the dump writes
    // the names.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"center", "mode_read", "name"}));
}

std::string g_seen;
// Writes its arguments into g_seen as text, a comma after each, so one string comparison covers
// their number, order, types and values. Numbers go through long long, which holds 4294967295
// without wrapping.
int probe(kvState* L) {
    g_seen.clear();
    for (int i = 1; i <= vm_get_top(L); ++i) {
        switch (vm_type(L, i)) {
        case KV_TNUMBER:
            g_seen += std::to_string(static_cast<long long>(vm_to_number(L, i)));
            break;
        case KV_TSTRING: g_seen += vm_to_string(L, i); break;
        case KV_TNIL: g_seen += "nil"; break;
        case KV_TLIGHTUSERDATA: g_seen += "ptr"; break;
        default: g_seen += "?"; break;
        }
        g_seen += ",";
    }
    return 0;
}
int failing_probe(kvState*) {
    g_error_int_arg = 7;
    return 1174;
}
// Pushes the code it got as its own result. If the call unwinds instead, the push is never reached
// and the code comes out of pcall_native.
int call_failing(kvState* L) {
    vm_push_number(L, rt_call_script_function(L, "FailingProbe", {rt_arg_int(1)}));
    return 1;
}

TEST_F(CommandServicesTest, ScriptFunctionsAreCalledByLowerCasedName) {
    static const kvCommandEntry table[] = {
        {"Probe", probe}, {"FailingProbe", failing_probe}, {nullptr, nullptr}};
    // The commands are registered with the globals table on the stack, which is where the calls by
    // name below find them.
    vm_push_copy(L, KV_GLOBALS_INDEX);
    vm_register_library(L, table);
    vm_set_top(L, 0);
    int marker = 0;
    EXPECT_EQ(
        rt_call_script_function(L, "PROBE",
                                {rt_arg_int(-3), rt_arg_text("file.png"), rt_arg_uint(0xffffffffu),
                                 rt_arg_nil(), rt_arg_pointer(&marker)}),
        0);
    EXPECT_EQ(g_seen, "-3,file.png,4294967295,nil,ptr,");
    EXPECT_EQ(rt_call_script_function(nullptr, "probe", {}), 0);

    // A command's code comes back as the result, or through the protected
    // call when ExitOnError unwinds.
    g_exit_on_error = 0;
    EXPECT_EQ(pcall_native(call_failing, 0, 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), 1174);
    g_exit_on_error = 1;
    vm_set_top(L, 0);
    int code = pcall_native(call_failing, 0, 1);
    // Accepts either route: a nonzero code from the protected call, or the code pushed by
    // call_failing.
    EXPECT_EQ(code ? code : vm_to_number(L, -1), 1174);
    // Cleared so that a quit requested by the failing command doesn't carry over into later tests.
    g_quit_flag = 0;
}

int g_chain_calls = 0;
// Appends a digit per call, so g_chain_calls records the order: 12 means this setter ran and then
// the second. A nonzero return means the tag was handled and ends the search.
int first_setter(kvState*, int32_t tag, int32_t) {
    g_chain_calls = g_chain_calls * 10 + 1;
    return tag == 9;
}
int second_setter(kvState*, int32_t tag, int32_t) {
    g_chain_calls = g_chain_calls * 10 + 2;
    return tag == 3;
}
int getter(kvState*, int32_t tag, int32_t* result) {
    if (tag != 11) return 0;
    *result = 128;
    return 1;
}

TEST_F(CommandServicesTest, AttributesOfTheRuntimeAndTheChains) {
    g_callback_depth = 0;
    // The result is the number of tags handled. For the depth, 1 adds a level and 0 takes one
    // away, so 1, 1, 0 leaves it at 1.
    EXPECT_EQ(rt_set_attributes(
                  L, {{TAG_CALLBACK_DEPTH, 1}, {TAG_CALLBACK_DEPTH, 1}, {TAG_CALLBACK_DEPTH, 0}}),
              3);
    int32_t depth = -1;
    EXPECT_EQ(rt_get_attributes(L, {{TAG_CALLBACK_DEPTH, &depth}}), 1);
    EXPECT_EQ(depth, 1);
    g_callback_depth = 0;

    // Tags 16 and 27 are set only; the same tag twice applies in order.
    int32_t exit_on_error = 77, running = 77, quiet = 77;
    EXPECT_EQ(rt_set_attributes(L, {{TAG_QUIET, 1}, {TAG_QUIET, 0}, {TAG_SCRIPT_RUNNING, 0}}), 3);
    EXPECT_EQ(rt_get_attributes(L, {{TAG_EXIT_ON_ERROR, &exit_on_error},
                                    {TAG_SCRIPT_RUNNING, &running},
                                    {TAG_QUIET, &quiet}}),
              1);
    // Still the preset 77: a tag that isn't answered leaves the caller's variable untouched and
    // isn't counted.
    EXPECT_EQ(exit_on_error, 77);
    EXPECT_EQ(running, 77);
    EXPECT_EQ(quiet, 0);

    ASSERT_EQ(rt_add_attr_setter(first_setter), 0);
    ASSERT_EQ(rt_add_attr_setter(second_setter), 0);
    ASSERT_EQ(rt_add_attr_getter(getter), 0);
    g_chain_calls = 0;
    EXPECT_EQ(rt_set_attributes(L, {{TAG_NO_SOUND, 1}}), 1);
    EXPECT_EQ(g_chain_calls, 12); // offered in order until one handles it
    g_chain_calls = 0;
    EXPECT_EQ(rt_set_attributes(L, {{TAG_MASK_MODE, 1}, {TAG_DONE, 0}, {TAG_NO_SOUND, 1}}), 1);
    // The first setter took the mask tag at once, giving 1. Had the list gone on past tag 0, the
    // sound tag would have made it 112.
    EXPECT_EQ(g_chain_calls, 1); // tag 0 ends the list
    EXPECT_EQ(rt_set_attributes(L, {{TAG_MUSIC_PITCH, 1}}), 0);
    int32_t alpha = 0, unanswered = 5;
    EXPECT_EQ(rt_get_attributes(L, {{TAG_ALPHA_INTENSITY, &alpha}, {TAG_SAMPLE_TYPE, &unanswered}}),
              1);
    EXPECT_EQ(alpha, 128);
    EXPECT_EQ(unanswered, 5);
    // The chains are global too; freeing them keeps these handlers from being offered tags in
    // later tests.
    rt_free_attr_handlers();
    EXPECT_EQ(g_attr_setters, nullptr);
    EXPECT_EQ(g_attr_getters, nullptr);
}

} // namespace
