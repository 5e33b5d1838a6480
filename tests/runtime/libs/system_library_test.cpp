// The system library's time, timer, wait, error, debug and program
// information commands.
#include "lib_harness.h"


#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_loc.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/player.h"
#include "runtime/system/system_library.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the system commands by name through call(), which gives back the error code, and then reads
// their results with num(), str() and type(). The commands take the time from the host clock,
// which a test either fixes at a date or makes virtual and moves by hand, so that results can be
// compared exactly. Timers are also checked in the global list behind g_sys_timers. Waits block
// their caller, so SystemWaits adds a second thread that moves the virtual clock while the command
// runs. Both clock settings outlive a test, and TearDown resets them for the next one.
class SystemLibrary : public LibTest {
  protected:
    void TearDown() override {
        host_clock_fix_date(0, 0, 0, 0, 0, 0);
        host_clock_set_virtual(false, 0);
        LibTest::TearDown();
    }
    // Walks the global list itself, so a test can tell a timer restarted in place from a second
    // one added under the same number.
    int timer_count() {
        int n = 0;
        for (kvSysTimer* t = g_sys_timers; t; t = t->next)
            ++n;
        return n;
    }
};

TEST_F(SystemLibrary, DateAndTimeTexts) {
    // Month, day, hour, minute and second all have one digit, so the texts below also show where a
    // zero is padded in.
    host_clock_fix_date(2026, 3, 4, 9, 5, 3);
    struct {
        double kind;
        double value;
    } nums[] = {{0, 2026}, {1, 3}, {2, 4}, {3, 90503}, {7, 0}};
    // Kind 3 packs the time into one number: 9 * 10000 + 5 * 100 + 3 = 90503. Kind 7 is outside
    // the kinds 0 to 3 and gives 0 without an error.
    for (const auto& c : nums) {
        ASSERT_EQ(call("GetDateNum", {N(c.kind)}), 0);
        EXPECT_EQ(num(1), c.value) << "kind " << c.kind;
    }
    ASSERT_EQ(call("GetTime", {}), 0);
    EXPECT_EQ(str(1), "09:05");
    ASSERT_EQ(call("GetTime", {N(1)}), 0);
    EXPECT_EQ(str(1), "09:05:03");
    ASSERT_EQ(call("GetDate", {}), 0);
    EXPECT_EQ(str(1), "04-Mar-26");
    ASSERT_EQ(call("GetWeekday", {}), 0);
    EXPECT_EQ(str(1), "Wednesday");
}

TEST_F(SystemLibrary, TimersCountPauseAndRestart) {
    host_clock_set_virtual(true, 5000000);
    ASSERT_EQ(call("StartTimer", {N(1)}), 0);
    // A timer started under a given number returns nothing; the form with Nil further down returns
    // one value.
    EXPECT_EQ(results(), 0);
    ASSERT_EQ(call("GetTimer", {N(1)}), 0);
    EXPECT_EQ(num(1), 0);
    // The clock counts in microseconds and GetTimer in milliseconds, so 250000 reads as 250.
    host_clock_advance(250000);
    ASSERT_EQ(call("GetTimer", {N(1)}), 0);
    EXPECT_EQ(num(1), 250);
    ASSERT_EQ(call("PauseTimer", {N(1)}), 0);
    // The second pause must change nothing: the timer still reads 250 after another 100 ms have
    // passed.
    ASSERT_EQ(call("PauseTimer", {N(1)}), 0);
    host_clock_advance(100000);
    ASSERT_EQ(call("GetTimer", {N(1)}), 0);
    EXPECT_EQ(num(1), 250);
    ASSERT_EQ(call("ResumeTimer", {N(1)}), 0);
    // The 100 ms spent in the pause do not count: 250000 + 50500 = 300500 microseconds, which
    // reads as 300 because the fraction is dropped.
    host_clock_advance(50500);
    ASSERT_EQ(call("GetTimer", {N(1)}), 0);
    EXPECT_EQ(num(1), 300);

    // Starting timer 1 again restarts it in place.
    ASSERT_EQ(call("StartTimer", {N(1)}), 0);
    // Timer 2 is started between two starts of timer 1, so the order of the list shows that timer
    // 1 kept its place and was not removed and appended again.
    ASSERT_EQ(call("StartTimer", {N(2)}), 0);
    ASSERT_EQ(call("StartTimer", {N(1)}), 0);
    EXPECT_EQ(timer_count(), 2);
    EXPECT_EQ(g_sys_timers->number, 1);
    EXPECT_EQ(g_sys_timers->next->number, 2);
    ASSERT_EQ(call("GetTimer", {N(1)}), 0);
    EXPECT_EQ(num(1), 0);
    // A paused timer started again runs from 0.
    ASSERT_EQ(call("PauseTimer", {N(1)}), 0);
    // These 5 ms pass while the timer is paused, and the start after them clears the old count as
    // well as the pause, so only the following 7 ms are read.
    host_clock_advance(5000);
    ASSERT_EQ(call("StartTimer", {N(1)}), 0);
    host_clock_advance(7000);
    ASSERT_EQ(call("GetTimer", {N(1)}), 0);
    EXPECT_EQ(num(1), 7);
    EXPECT_EQ(timer_count(), 2);
    EXPECT_EQ(g_sys_timers->next->number, 2);

    // Nil in place of a number makes a timer without a number of its own; the command returns a
    // light userdata that later calls take instead.
    ASSERT_EQ(call("StartTimer", {Nil()}), 0);
    ASSERT_EQ(results(), 1);
    EXPECT_EQ(type(1), KV_TLIGHTUSERDATA);
    // Cuts the stack so that the returned handle is on top before keep(); the calls below then
    // pass it as V(1).
    vm_set_top(L, result(1));
    keep();
    host_clock_advance(10000);
    ASSERT_EQ(call("GetTimer", {V(1)}), 0);
    EXPECT_EQ(num(1), 10);
    ASSERT_EQ(call("StopTimer", {V(1)}), 0);
    // A stopped handle and an unknown number fail with different codes: 1041 here, and 1181 below
    // with the number left in g_error_int_arg for the message.
    EXPECT_EQ(call("GetTimer", {V(1)}), 1041);
    ASSERT_EQ(call("StopTimer", {N(2)}), 0);
    EXPECT_EQ(call("StopTimer", {N(2)}), 1181);
    EXPECT_EQ(g_error_int_arg, 2);
    // Timer 1 is the one left, since timer 2 and the handle's timer were stopped. It gives
    // sys_free_all something to release.
    EXPECT_EQ(timer_count(), 1);
    sys_free_all(L);
    EXPECT_EQ(g_sys_timers, nullptr);
}

TEST_F(SystemLibrary, DebugPrintWritesToStringTexts) {
    // Sends the debug output to standard output, where the capture started on the next line can
    // collect it.
    os_debug_open("@stdout");
    testing::internal::CaptureStdout();
    ASSERT_EQ(call("DebugPrint", {N(1), S("a"), Nil()}), 0);
    // The text must be printed as data: if it were used as a format, %s and %d would read
    // arguments that do not exist.
    ASSERT_EQ(call("DebugStr", {S("100% %s %d")}), 0);
    // A text ends at a zero byte; the rest of the line still follows.
    ASSERT_EQ(call("DebugVal", {S(std::string("a\0b", 3)), S("c")}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "1 a Nil\n100% %s %d\na c\n");
    EXPECT_EQ(call("DebugVal", {}), 1014);
    os_debug_close();
}

TEST_F(SystemLibrary, ErrorsAndTheirTexts) {
    // Error fails with 1239 and leaves its text in g_error_text_arg, from where rt_error_text
    // takes it for that code, percent signs unchanged.
    ASSERT_EQ(call("Error", {S("Bad input %s %d")}), 1239);
    EXPECT_STREQ(g_error_text_arg, "Bad input %s %d");
    char text[256];
    const char* file = nullptr;
    int32_t line = 0;
    EXPECT_STREQ(rt_error_text(L, 1239, text, sizeof text, &file, &line), "Bad input %s %d");

    ASSERT_EQ(call("GetErrorName", {N(1014)}), 0);
    EXPECT_EQ(str(1), "Not enough arguments!");
    // An unknown code is no error for the command; it succeeds with a fixed text.
    ASSERT_EQ(call("GetErrorName", {N(5000)}), 0);
    EXPECT_EQ(str(1), "Unknown error code!");

    // GetLastError is the one command call that keeps the last error.
    vm_set_top(L, 0);
    // Commands are found in the globals under their lower case names.
    vm_push_string(L, "getlasterror");
    vm_get_table(L, KV_GLOBALS_INDEX);
    // Set after the lookup and directly before the call, so that nothing in between can replace
    // the value to be read back.
    g_last_error = 1055;
    ASSERT_EQ(vm_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_to_number(L, -1), 1055);
    vm_set_top(L, 0);

    // End itself returns without an error; the wish to quit shows only in g_quit_flag.
    ASSERT_EQ(call("End", {}), 0);
    EXPECT_NE(g_quit_flag, 0);
}

TEST_F(SystemLibrary, ProgramInformation) {
    ASSERT_EQ(call("GetVersion", {}), 0);
#if KV_MORPHOS
    const char* platform = "MorphOS";
#else
    const char* platform = "AmigaOS4";
#endif
    const char* fields[][2] = {
        {"application", "KovalanthPlayer"}, {"version", "4.0"},
        {"version_date", "28.02.09"},       {"kernel", "4.0"},
        {"kernel_date", "28.02.09"},        {"platform", platform},
    };
    for (const auto& f : fields) {
        vm_push_string(L, f[0]);
        // The lookup replaces the key on top of the stack with the field's value. Setting the top
        // to -2 then drops that one value, so the stack is level again for the next field.
        vm_raw_get(L, result(1));
        EXPECT_EQ(vm_type(L, -1), KV_TSTRING) << f[0];
        EXPECT_STREQ(vm_to_string(L, -1), f[1]) << f[0];
        vm_set_top(L, -2);
    }
    vm_push_string(L, "beta");
    vm_raw_get(L, result(1));
    EXPECT_EQ(vm_to_number(L, -1), 1);
    vm_set_top(L, -2);

    // -foo bar -baz on the command line.
    kvOptions options{};
    char foo[] = "foo", bar[] = "bar", baz[] = "baz";
    kvUserArgument second{nullptr, baz, nullptr};
    // The list is built back to front, since each argument points to the next: foo comes first,
    // then baz, which has no value.
    kvUserArgument first{&second, foo, bar};
    options.user_arguments = &first;
    strcpy(options.script_path, "/x/t.kva");
    strcpy(options.own_path, "/bin/KovalanthPlayer");
    options.is_applet = 1;
    // The registry now points at an object on this test's stack, so the entry is cleared at the
    // end, before options goes out of scope.
    vm_reg_set_pointer(L, "clargs", &options);

    ASSERT_EQ(call("GetCommandLine", {}), 0);
    ASSERT_EQ(results(), 2);
    EXPECT_EQ(num(2), 2);
    // An argument without a value appears as an empty text in "param", not as nil.
    const char* expected[][2] = {{"foo", "bar"}, {"baz", ""}};
    for (int i = 0; i < 2; ++i) {
        // The entries are counted from 0: two arguments fill the indices 0 and 1, and index 2 is
        // nil.
        vm_raw_get_index(L, result(1), i);
        for (int f = 0; f < 2; ++f) {
            vm_push_string(L, f == 0 ? "arg" : "param");
            vm_raw_get(L, -2);
            EXPECT_STREQ(vm_to_string(L, -1), expected[i][f]);
            vm_set_top(L, -2);
        }
        vm_set_top(L, -2);
    }
    vm_raw_get_index(L, result(1), 2);
    EXPECT_EQ(vm_type(L, -1), KV_TNIL);

    ASSERT_EQ(call("GetProgramInfo", {}), 0);
    ASSERT_EQ(results(), 3);
    // With is_applet set and no offset the type is 1, and both the script path and the program's
    // own path are returned.
    EXPECT_EQ(num(1), 1);
    EXPECT_EQ(str(2), "/x/t.kva");
    EXPECT_EQ(str(3), "/bin/KovalanthPlayer");
    // An offset other than 0 means that the applet is linked to the program. The type becomes 2
    // and the script path is left out, so the own path moves up to the second result.
    options.applet_offset = 4096;
    ASSERT_EQ(call("GetProgramInfo", {}), 0);
    ASSERT_EQ(results(), 2);
    EXPECT_EQ(num(1), 2);
    EXPECT_EQ(str(2), "/bin/KovalanthPlayer");
    vm_reg_set_pointer(L, "clargs", nullptr);
}

TEST_F(SystemLibrary, ConstantsHaveTheirValues) {
    const struct {
        const char* name;
        double value;
    } constants[] = {
        {"seconds", 0},
        {"milliseconds", 1},
        {"ticks", 2},
        {"dateyear", 0},
        {"datemonth", 1},
        {"dateday", 2},
        {"datetime", 3},
        {"chipmemory", 0},
        {"fastmemory", 1},
        {"req_normal", 0},
        {"req_multiselect", 1},
        {"req_savemode", 2},
        {"prgtype_script", 0},
        {"prgtype_applet", 1},
        {"prgtype_program", 2},
        {"reqicon_none", 0},
        {"reqicon_information", 1},
        {"reqicon_error", 2},
        {"reqicon_warning", 3},
        {"reqicon_question", 4},
        {"nil", 0},
        {"string", 3},
        {"long", 1},
        {"float", 1},
        {"integer", 1},
        {"number", 2},
        {"function", 5},
        {"table", 4},
        {"userdata", 8},
        {"lightuserdata", 9},
        {"thread", 10},
        {"byte", 7},
        {"short", 6},
        {"word", 6},
        {"pi", 3.141592653589793},
    };
    // The constants are kept in a table of their own in the registry, with lower case keys, and
    // are read here without running a script.
    vm_push_string(L, "constants");
    vm_raw_get(L, KV_REGISTRY_INDEX);
    ASSERT_EQ(vm_type(L, -1), KV_TTABLE);
    for (const auto& c : constants) {
        vm_push_string(L, c.name);
        vm_raw_get(L, -2);
        // The type is checked besides the value because many constants are 0, and a missing name
        // must not pass for one of them. Even "nil" is a number here.
        EXPECT_EQ(vm_type(L, -1), KV_TNUMBER) << c.name;
        EXPECT_EQ(vm_to_number(L, -1), c.value) << c.name;
        vm_set_top(L, -2);
    }
    vm_set_top(L, 0);
}

TEST_F(SystemLibrary, CatalogStringsAndTheirDefaults) {
    char dir[] = "/tmp/kv_sys_catalog_XXXXXX";
    // mkdtemp writes the final name over the X's, so dir has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string language_dir = std::string(dir) + "/deutsch";
    ASSERT_EQ(mkdir(language_dir.c_str(), 0700), 0);
    const std::string file = language_dir + "/game.catalog";
    // The stream is a temporary that closes at the end of the statement, so the catalog is
    // complete on disk before a command opens it.
    std::ofstream(file) << "## kovalanth catalog\n## version 2\n5=Hallo %s\n";
    host_loc_set(dir, "deutsch");
    // Taken as a base, so the checks below count only what this test opens.
    const int open_before = host_catalog_open_count();

    ASSERT_EQ(call("GetCatalogString", {N(5), S("Hello")}), 0);
    EXPECT_EQ(str(1), "Hello"); // no catalog open
    // A catalog that cannot be opened (missing, or of another version) is
    // not reported.
    EXPECT_EQ(call("OpenCatalog", {S("missing.catalog"), N(0)}), 0);
    // The file says version 2, so a request for 3 opens nothing, while 2 and, further down, 0 both
    // succeed.
    EXPECT_EQ(call("OpenCatalog", {S("game.catalog"), N(3)}), 0);
    ASSERT_EQ(call("GetCatalogString", {N(5), S("Hello")}), 0);
    EXPECT_EQ(str(1), "Hello");
    ASSERT_EQ(call("OpenCatalog", {S("game.catalog"), N(2)}), 0);
    ASSERT_EQ(call("GetCatalogString", {N(5), S("Hello")}), 0);
    // The text comes back with its %s unformatted.
    EXPECT_EQ(str(1), "Hallo %s");
    ASSERT_EQ(call("GetCatalogString", {N(6), S("Bye")}), 0);
    EXPECT_EQ(str(1), "Bye");
    // Opening again closes the open one first; shutdown closes the last.
    ASSERT_EQ(call("OpenCatalog", {S("game.catalog"), N(0)}), 0);
    EXPECT_EQ(host_catalog_open_count(), open_before + 1);
    ASSERT_EQ(call("CloseCatalog", {}), 0);
    ASSERT_EQ(call("GetCatalogString", {N(5), S("Hello")}), 0);
    EXPECT_EQ(str(1), "Hello");
    ASSERT_EQ(call("OpenCatalog", {S("game.catalog"), N(0)}), 0);
    sys_free_all(L);
    EXPECT_EQ(host_catalog_open_count(), open_before);

    // The language setting belongs to the host and not to the fixture, so it is cleared by hand.
    // The file goes before its directories because rmdir removes only empty ones.
    host_loc_set("", "");
    std::remove(file.c_str());
    rmdir(language_dir.c_str());
    rmdir(dir);
}

TEST_F(SystemLibrary, MemoryInfoKinds) {
    ASSERT_EQ(call("GetMemoryInfo", {N(1)}), 0);
    EXPECT_GT(num(1), 0);
    // The amount has to fit into 32 unsigned bits, whatever the memory size of the host.
    EXPECT_LE(num(1), 4294967295.0);
    EXPECT_EQ(call("GetMemoryInfo", {N(2)}), 1055);
}

// Waits go through the platform's wait task; under the virtual clock a
// helper moves the time while the command runs, so the wait time can be
// read back exactly.
class SystemWaits : public SystemLibrary {
  protected:
    // Runs once for the whole suite, so the tests share one started platform layer and its wait
    // task.
    static void SetUpTestSuite() { ASSERT_EQ(os_init(), 0); }
    static void TearDownTestSuite() { os_shutdown(); }

    // The virtual time that the command took, in milliseconds. The helper
    // moves the clock only while a timer request is pending, and then
    // straight to its due time: what the command reads before it sends its
    // wait and after the wait is over never depends on the helper's timing.
    double timed_call(const char* command, std::vector<LibArg> args, int* code) {
        // A clock that is already virtual is left alone: setting it again would put the time back
        // to 1000000 under timers the test has started.
        if (!host_clock_is_virtual()) host_clock_set_virtual(true, 1000000);
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) {
                if (host_timer_pending_count() > 0) {
                    const uint64_t due = host_timer_next_due();
                    const uint64_t now = host_clock_now_us();
                    // The time may already have reached the due time. Both values are unsigned, so
                    // a plain subtraction would then wrap to a huge step.
                    host_clock_advance(due > now ? due - now : 0);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        uint64_t before = host_clock_now_us();
        *code = call(command, args);
        uint64_t after = host_clock_now_us();
        done = true;
        // The helper uses done by reference, so it has to end before this function returns.
        clock.join();
        return static_cast<double>(after - before) / 1000.0;
    }
};

TEST_F(SystemWaits, WaitUnits) {
    struct {
        std::vector<LibArg> args;
        // One argument counts in ticks of 20 ms: 50 * 20 = 1000. Unit 0 is seconds, so 2 gives
        // 2000. Unit 1 is milliseconds, and the unknown unit 5 is treated the same way.
        int32_t ms; // what reaches the wait task; -1: no wait at all
    } cases[] = {
        {{N(50)}, 1000},   {{N(2), N(0)}, 2000}, {{N(7), N(5)}, 7},
        {{N(7), N(1)}, 7}, {{N(0)}, -1},         {{N(-5)}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        // Reset for each case, because a command that sends no wait leaves the value as it was.
        g_wait_ms = -1;
        int code = 0;
        double took = timed_call("Wait", c.args, &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(g_wait_ms.load(), c.ms);
        EXPECT_EQ(took, c.ms > 0 ? c.ms : 0);
    }
}

TEST_F(SystemWaits, WaitTimerHoldsThePeriod) {
    host_clock_set_virtual(true, 1000000);
    ASSERT_EQ(call("StartTimer", {N(1)}), 0);
    // A loop whose own work takes 10 ms a pass waits the other 30 ms of a
    // 40 ms period; each wait restarts the timer at its end.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        // Stands for the work of one pass: 40 - 10 = 30 ms remain to be waited.
        host_clock_advance(10000);
        int code = 0;
        g_wait_ms = -1;
        // No third argument is given, so the timer is restarted after the wait, and GetTimer reads
        // 0.
        EXPECT_EQ(timed_call("WaitTimer", {N(1), N(40)}, &code), 30);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(g_wait_ms.load(), 30);
        ASSERT_EQ(call("GetTimer", {N(1)}), 0);
        EXPECT_EQ(num(1), 0);
    }
    ASSERT_EQ(call("StartTimer", {N(2)}), 0);
    host_clock_advance(15000);
    int code = 0;
    g_wait_ms = -1;
    EXPECT_EQ(timed_call("WaitTimer", {N(2), N(10), N(0)}, &code), 0);
    EXPECT_EQ(g_wait_ms.load(), -1); // the period is already over
    // Without the restart flag the timer keeps counting.
    ASSERT_EQ(call("GetTimer", {N(2)}), 0);
    EXPECT_EQ(num(1), 15);
    // A paused timer would never reach its period, so waiting for it is refused with 1055; timer 3
    // was never started and gives 1181.
    ASSERT_EQ(call("PauseTimer", {N(2)}), 0);
    EXPECT_EQ(call("WaitTimer", {N(2), N(10)}), 1055);
    EXPECT_EQ(call("WaitTimer", {N(3), N(10)}), 1181);
}

} // namespace
