/*
 * Runs each event test on a started platform and a fresh VM with a virtual clock, so waits in a
 * script take no real time. SetUp hooks advance_to_next_timer into the current task, and run()
 * assembles a script, calls it and returns its code and output. While the script waits, the hook
 * runs an injected action, moves the clock or breaks the script. Messages that reach the native
 * record function end up as text in two static vectors. TearDown resets process-wide engine
 * globals by hand, because they outlive the fixture object.
 */
#include "event_fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_window_input.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_input.h"
#include "platform/host/host_task.h"
#include "runtime/commands.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/services.h"
#include "runtime/event/event.h"
#include "runtime/math/math_library.h"
#include "runtime/player.h"
#include "runtime/string/string_library.h"
#include "runtime/system/system_library.h"
#include "runtime/services.h"
#include "tools/kvasm/kvasm.h"

bool EventTest::stalled = false;
std::vector<std::string> EventTest::records;
std::vector<std::string> EventTest::values;
std::function<void()> EventTest::on_first_idle;

namespace {

void advance_to_next_timer(hostTask*) {
    if (EventTest::on_first_idle) {
        // The action is moved out and the static cleared before the call, so if the action itself
        // leads to another idle it does not run twice. A moved-from std::function has no specified
        // state, hence the explicit nullptr.
        std::function<void()> once = std::move(EventTest::on_first_idle);
        EventTest::on_first_idle = nullptr;
        once();
        return;
    }
    if (host_timer_pending_count() == 0) {
        EventTest::stalled = true;
        host_signal(host_task_main(), KV_SIGBREAK_CTRL_C);
        return;
    }
    const uint64_t due = host_timer_next_due();
    const uint64_t now = host_clock_now_us();
    // The times are unsigned, so a timer already due would wrap: due 1500 and now 1502 must give
    // 0, not a huge step.
    host_clock_advance(due > now ? due - now : 0);
}


// record(msg): notes the action and the sorted keys of a message table.
int record(kvState* L) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string action;
    vm_push_nil(L);
    while (vm_next(L, 1)) {
        std::string key = vm_to_string(L, -2);
        std::string value;
        switch (vm_type(L, -1)) {
        // Fractions are cut off, so 3.7 is recorded as 3.
        case KV_TNUMBER: value = std::to_string(int64_t(vm_to_number(L, -1))); break;
        case KV_TLIGHTUSERDATA: value = "handle"; break;
        case KV_TSTRING: value = vm_to_string(L, -1); break;
        default: value = "?"; break;
        }
        if (key == "action") action = value;
        fields.push_back({key, value});
        // Pops the value but leaves the key, from which vm_next goes on.
        vm_set_top(L, -2);
    }
    // Makes the recorded text independent of the order in which the table is traversed.
    std::sort(fields.begin(), fields.end());
    std::string keys = action + ":";
    std::string values = action + ":";
    for (size_t i = 0; i < fields.size(); ++i) {
        keys += (i ? "," : "") + fields[i].first;
        values += (i ? "," : "") + fields[i].first + "=" + fields[i].second;
    }
    EventTest::records.push_back(keys);
    EventTest::values.push_back(values);
    return 0;
}

} // namespace

void EventTest::SetUp() {
    stalled = false;
    records.clear();
    values.clear();
    on_first_idle = nullptr;
    g_quit_flag = 0;
    host_clock_set_virtual(true, 1000000 * kMs);
    ASSERT_EQ(os_init(), 0);
    host_input_clear();
    ASSERT_EQ(rt_init_services(), 0);
    L = vm_open();
    ASSERT_NE(L, nullptr);
    // The libraries are opened with the globals table on the stack; vm_set_top(L, 0) below clears
    // it again, along with anything they left.
    vm_push_copy(L, KV_GLOBALS_INDEX);
    ASSERT_EQ(str_open(L), 0);
    ASSERT_EQ(math_open(L), 0);
    ASSERT_EQ(evt_open(L), 0);
    ASSERT_EQ(sys_open(L), 0);
    vm_set_top(L, 0);
    vm_push_string(L, "record");
    vm_push_native_closure(L, record, 0);
    vm_set_table(L, KV_GLOBALS_INDEX);
    host_task_set_idle_hook(host_task_current(), advance_to_next_timer);
}

void EventTest::TearDown() {
    host_task_set_idle_hook(host_task_current(), nullptr);
    g_event_sources = {};
    // The libraries are freed while L is still open, as both calls take it.
    evt_free_all(L);
    sys_free_all(L);
    vm_close(L);
    rt_free_services();
    host_input_clear();
    os_set_option(nullptr, 17, 0);
    os_set_option(nullptr, 18, 1);
    os_set_option(nullptr, 19, 0);
    os_set_option(nullptr, 20, 0);
    std::memset(g_key_state, 0, sizeof g_key_state);
    g_left_button = g_right_button = 0;
    g_mouse_moved = 0;
    g_window_open = 0;
    g_mouse_x = g_mouse_y = 0;
    g_window_left = g_window_top = g_window_width = g_window_height = 0;
    g_border_left = g_border_top = g_border_width = g_border_height = 0;
    g_click_all = g_right_click_all = g_over_all = g_key_down_all = 0;
    g_event_code = 0;
    g_last_key = 0;
    // The expiry test changes this to 100 and counts on finding 1500 at its start.
    g_event_timeout = 1500;
    g_callback_depth = 0;
    g_exit_on_error = 1;
    g_current_line = -1;
    std::snprintf(g_current_command, sizeof g_current_command, "----");
    g_last_error = 0;
    g_gosub_depth = 0;
    os_shutdown();
    host_clock_set_virtual(false, 0);
    g_quit_flag = 0;
}

int EventTest::run(const std::string& text, std::string* output, const char* debug_device) {
    std::string error;
    std::vector<kvAsmLabel> labels;
    if (kvasm_assemble(L, text, &error, kvAsmOptions(), &labels) != 0) {
        ADD_FAILURE() << error;
        return -1;
    }
    // The assembled function already lies on the stack. The label table is built above it and
    // stored in the registry, which takes name and table off again, so the function is back on top
    // for vm_pcall.
    vm_push_string(L, "labels");
    vm_new_table(L);
    for (const kvAsmLabel& label : labels) {
        vm_push_string(L, label.name.c_str());
        vm_push_number(L, label.pc);
        vm_raw_set(L, -3);
    }
    vm_raw_set(L, KV_REGISTRY_INDEX);
    // The player's own line hook.
    rt_install_line_hook(L);
    os_debug_open(debug_device);
    testing::internal::CaptureStdout();
    // A raised error comes back as a code, so the capture, the debug output and the hook are ended
    // after a failed run too.
    const int code = vm_pcall(L, 0, 0, 0);
    *output = testing::internal::GetCapturedStdout();
    os_debug_close();
    vm_set_hook(L, nullptr, 0, 0);
    return code;
}
