// The system library: the date and time, stopwatch timers, waits, the
// script's catalog, free memory, the end of the script, errors, debug output
// and information about the player. Its commands on lists, types and
// metatables live in list_and_type_commands.cpp and its requesters in
// requester_commands.cpp; this unit registers them all.
#include "runtime/system/system_library.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_wait.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/player.h"
#include "runtime/error_codes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

kvSysTimer* g_sys_timers = nullptr;

namespace {

// Units of Wait.
constexpr int32_t kUnitSeconds = 0;
constexpr int32_t kUnitTicks = 2;
constexpr int64_t kMillisecondsPerTick = 20;

// Kinds of GetDateNum.
constexpr int32_t kDateYear = 0;
constexpr int32_t kDateMonth = 1;
constexpr int32_t kDateDay = 2;
constexpr int32_t kDateTime = 3;

// Kinds of os_date_text.
constexpr int32_t kDateTextDate = 0;
constexpr int32_t kDateTextDigits = 1;
constexpr int32_t kDateTextTime = 2;
constexpr int32_t kDateTextWeekday = 3;

// Program types of GetProgramInfo.
constexpr int32_t kProgramScript = 0;
constexpr int32_t kProgramApplet = 1;
constexpr int32_t kProgramLinked = 2;

// ---- Waits -----------------------------------------------------------------

// Waits through the platform's wait task, which keeps the event pump running
// and returns early when the script is asked to quit.
void sys_wait_ms(kvState* L, int64_t milliseconds) {
    if (milliseconds <= 0) return;
    if (milliseconds > INT32_MAX) milliseconds = INT32_MAX;
    os_wait_ms(L, static_cast<int32_t>(milliseconds));
}

int sys_wait(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    int64_t duration = rt_check_count(L, 1);
    int32_t unit = rt_opt_count(L, 2, kUnitTicks);
    if (duration <= 0) return 0;
    if (unit == kUnitTicks)
        duration *= kMillisecondsPerTick;
    else if (unit == kUnitSeconds)
        duration *= 1000;
    sys_wait_ms(L, duration);
    return 0;
}

// ---- Catalogs --------------------------------------------------------------

int sys_open_catalog(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* name = arg_check_string(L, 1, nullptr);
    int32_t version = rt_check_count(L, 2);
    os_catalog_open(name, version);
    return 0;
}

int sys_close_catalog(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    os_catalog_close();
    return 0;
}

int sys_get_catalog_string(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int32_t id = rt_check_count(L, 1);
    const char* default_text = arg_check_string(L, 2, nullptr);
    vm_push_string(L, os_catalog_string(id, default_text));
    return 1;
}

// ---- Date and time ---------------------------------------------------------

int sys_get_date(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    char date[32] = "";
    os_date_text(kDateTextDate, date, nullptr);
    vm_push_string(L, date);
    return 1;
}

int sys_get_time(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    bool seconds = rt_opt_count(L, 1, 0) != 0;
    char time[32] = "";
    os_date_text(kDateTextTime, time, nullptr);
    size_t len = strlen(time);
    if (!seconds && len >= 3) time[len - 3] = '\0';
    vm_push_string(L, time);
    return 1;
}

int sys_get_weekday(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    char day[32] = "";
    os_date_text(kDateTextWeekday, day, nullptr);
    vm_push_string(L, day);
    return 1;
}

// The value of two decimal digits at text; 0 for anything else.
int32_t sys_two_digits(const char* text) {
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return 0;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// From the date "mm-dd-yy" and the time "hh:mm:ss" of the system.
int sys_get_date_num(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int32_t kind = rt_check_count(L, 1);
    char date[32] = "";
    char time[32] = "";
    os_date_text(kDateTextDigits, date, time);
    int32_t value = 0;
    if (strlen(date) >= 8 && strlen(time) >= 8) {
        switch (kind) {
        case kDateYear: value = 2000 + sys_two_digits(date + 6); break;
        case kDateMonth: value = sys_two_digits(date); break;
        case kDateDay: value = sys_two_digits(date + 3); break;
        case kDateTime:
            value = sys_two_digits(time) * 10000 + sys_two_digits(time + 3) * 100 +
                    sys_two_digits(time + 6);
            break;
        default: break;
        }
    }
    vm_push_number(L, value);
    return 1;
}

// ---- Timers ----------------------------------------------------------------

kvSysTimer* sys_lookup_timer(int32_t number, void* handle) {
    for (kvSysTimer* timer = g_sys_timers; timer; timer = timer->next) {
        if (timer->number == number && timer->handle == handle) return timer;
    }
    return nullptr;
}

kvSysTimer* sys_find_timer(kvState* L, int index, int* code) {
    kvObjectId id = rt_check_object_id(L, index);
    if (kvSysTimer* timer = sys_lookup_timer(id.number, id.handle)) return timer;
    if (id.handle) {
        *code = KV_ERR_OBJECT_NOT_FOUND;
    } else {
        rt_set_error_int(id.number);
        *code = KV_ERR_TIMER_NOT_FOUND;
    }
    return nullptr;
}

// Elapsed milliseconds: the accumulated time, plus the running stretch.
int32_t sys_timer_elapsed(const kvSysTimer* timer) {
    kvTimeVal total = timer->accumulated;
    if (!timer->paused) {
        kvTimeVal now;
        os_time_now(&now);
        os_time_add(&total, &now);
        os_time_sub(&total, &timer->start);
    }
    int64_t ms = static_cast<int64_t>(total.seconds) * 1000 + total.micros / 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// Starting a timer again clears its times only; its place in the list stays.
void sys_timer_restart(kvSysTimer* timer) {
    timer->accumulated = kvTimeVal{0, 0};
    timer->paused = 0;
    os_time_now(&timer->start);
}

int sys_start_timer(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    int automatic = 0;
    int32_t number = rt_saturate32(rt_check_new_object_id(L, 1, &automatic));
    kvSysTimer* timer = automatic ? nullptr : sys_lookup_timer(number, nullptr);
    if (!timer) {
        timer = static_cast<kvSysTimer*>(os_alloc(sizeof(kvSysTimer), 1));
        if (!timer) return KV_ERR_OUT_OF_MEMORY;
        timer->number = automatic ? 0 : number;
        timer->handle = automatic ? timer : nullptr;
        kvSysTimer** link = &g_sys_timers;
        while (*link)
            link = &(*link)->next;
        *link = timer;
    }
    sys_timer_restart(timer);
    if (!automatic) return 0;
    vm_push_pointer(L, timer);
    return 1;
}

int sys_stop_timer(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvSysTimer* timer = sys_find_timer(L, 1, &code);
    if (!timer) return code;
    for (kvSysTimer** link = &g_sys_timers; *link; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            break;
        }
    }
    os_free(timer);
    return 0;
}

int sys_get_timer(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    int code = 0;
    kvSysTimer* timer = sys_find_timer(L, 1, &code);
    if (!timer) return code;
    vm_push_number(L, sys_timer_elapsed(timer));
    return 1;
}

int sys_pause_timer(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvSysTimer* timer = sys_find_timer(L, 1, &code);
    if (!timer) return code;
    if (timer->paused) return 0;
    kvTimeVal now;
    os_time_now(&now);
    os_time_add(&timer->accumulated, &now);
    os_time_sub(&timer->accumulated, &timer->start);
    timer->start = kvTimeVal{0, 0};
    timer->paused = 1;
    return 0;
}

int sys_resume_timer(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvSysTimer* timer = sys_find_timer(L, 1, &code);
    if (!timer) return code;
    if (!timer->paused) return 0;
    os_time_now(&timer->start);
    timer->paused = 0;
    return 0;
}

// Waits for what is left of the period, so that a loop holds a fixed pass
// time; the restart flag starts the next period.
int sys_wait_timer(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    int code = 0;
    kvSysTimer* timer = sys_find_timer(L, 1, &code);
    int64_t period = rt_check_count(L, 2);
    bool restart = rt_opt_count(L, 3, 1) != 0;
    if (!timer) return code;
    if (timer->paused) return KV_ERR_WRONG_USAGE;
    sys_wait_ms(L, period - sys_timer_elapsed(timer));
    if (restart) sys_timer_restart(timer);
    return 0;
}

// ---- Memory, the end, errors ---------------------------------------------

int sys_get_memory_info(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int32_t kind = rt_check_count(L, 1);
    if (kind != 0 && kind != 1) return KV_ERR_WRONG_USAGE;
    uint64_t bytes = os_avail_mem(kind);
    if (bytes > UINT32_MAX) bytes = UINT32_MAX;
    vm_push_number(L, static_cast<double>(bytes));
    return 1;
}

int sys_end(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    g_quit_flag = 1;
    return 0;
}

int sys_get_error_name(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int32_t code = rt_check_count(L, 1);
    char text[2048];
    const char* file = nullptr;
    int32_t line = 0;
    rt_error_text(L, code, text, sizeof text, &file, &line);
    vm_push_string(L, text);
    return 1;
}

int sys_get_last_error(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    vm_push_number(L, g_last_error);
    return 1;
}

int sys_exit_on_error(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    rt_set_attributes(L, {{TAG_EXIT_ON_ERROR, rt_check_count(L, 1)}});
    return 0;
}

// The text becomes the message of error 1239 as it stands: it is copied,
// never used as a format.
int sys_error(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    rt_set_error_text(arg_check_string(L, 1, nullptr));
    return KV_ERR_SCRIPT_ERROR;
}

// ---- Debug output ----------------------------------------------------------

int sys_debug_output(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    g_debug_output = rt_check_count(L, 1);
    return 0;
}

// Each value goes through the script's "tostring" (unprotected), the texts
// separated by one blank and ended by a line feed. Script text is always
// an argument of "%s", never a format.
int sys_debug_print(kvState* L) {
    rt_check_arg_count(L, 1, 0);
    int count = vm_get_top(L);
    // The whole line goes out in one write, so that a port as debug device
    // receives one message per DebugPrint.
    std::string line;
    for (int i = 1; i <= count; ++i) {
        vm_push_string(L, "tostring");
        vm_get_table(L, KV_GLOBALS_INDEX);
        vm_push_copy(L, i);
        int code = vm_call(L, 1, 1);
        if (code != 0) return code;
        // The debug device takes texts, which end at a zero byte: a string
        // holding one is written up to it, and the blanks and the line feed
        // still follow.
        size_t length = 0;
        const char* text = vm_to_string(L, -1);
        if (text) length = strnlen(text, vm_str_len(L, -1));
        if (i > 1) line.push_back(' ');
        line.append(text ? text : "", length);
        vm_set_top(L, -2);
    }
    line.push_back('\n');
    // The debug output formats into 1024 bytes: a longer line goes in pieces.
    constexpr size_t kPiece = 1000;
    for (size_t at = 0; at < line.size(); at += kPiece)
        os_debug_printf("%s", line.substr(at, kPiece).c_str());
    return 0;
}

// ---- Program information ---------------------------------------------------

void sys_set_string_field(kvState* L, const char* key, const char* value) {
    vm_push_string(L, key);
    vm_push_string(L, value);
    vm_raw_set(L, -3);
}

int sys_get_version(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    vm_new_table(L);
    sys_set_string_field(L, "application", "KovalanthPlayer");
    sys_set_string_field(L, "version", "4.0");
    sys_set_string_field(L, "version_date", "28.02.09");
    sys_set_string_field(L, "kernel", "4.0");
    sys_set_string_field(L, "kernel_date", "28.02.09");
    vm_push_string(L, "beta");
    vm_push_number(L, 1);
    vm_raw_set(L, -3);
    // The platform layer is built per program, so it names the system.
    sys_set_string_field(L, "platform", os_platform_name());
    return 1;
}

// The options that the player does not know, in command-line order:
// {[0] = {arg = name, param = value or ""}, ...} and their count.
int sys_get_command_line(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    const kvOptions* options = rt_get_options(L);
    vm_new_table(L);
    int count = 0;
    for (const kvUserArgument* a = options ? options->user_arguments : nullptr; a; a = a->next) {
        vm_new_table(L);
        sys_set_string_field(L, "arg", a->name ? a->name : "");
        sys_set_string_field(L, "param", a->value ? a->value : "");
        vm_raw_set_index(L, -2, count++);
    }
    vm_push_number(L, count);
    return 2;
}

int sys_get_program_info(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    const kvOptions* options = rt_get_options(L);
    if (!options) {
        vm_push_number(L, kProgramScript);
        vm_push_string(L, "");
        vm_push_string(L, "");
        return 3;
    }
    if (options->applet_offset != 0) {
        vm_push_number(L, kProgramLinked);
        vm_push_string(L, options->own_path);
        return 2;
    }
    vm_push_number(L, options->is_applet ? kProgramApplet : kProgramScript);
    vm_push_string(L, options->script_path);
    vm_push_string(L, options->own_path);
    return 3;
}

const kvCommandEntry g_system_commands[] = {
    {"Wait", sys_wait},
    {"OpenCatalog", sys_open_catalog},
    {"CloseCatalog", sys_close_catalog},
    {"GetCatalogString", sys_get_catalog_string},
    {"GetDate", sys_get_date},
    {"GetTime", sys_get_time},
    {"GetWeekday", sys_get_weekday},
    {"GetDateNum", sys_get_date_num},
    {"GetTimer", sys_get_timer},
    {"PauseTimer", sys_pause_timer},
    {"ResumeTimer", sys_resume_timer},
    {"StartTimer", sys_start_timer},
    {"StopTimer", sys_stop_timer},
    {"SystemRequest", sys_system_request},
    {"GetMemoryInfo", sys_get_memory_info},
    {"End", sys_end},
    {"GetErrorName", sys_get_error_name},
    {"Sort", sys_sort},
    {"DebugStr", sys_debug_print},
    {"DebugVal", sys_debug_print},
    {"DebugPrint", sys_debug_print},
    {"ExitOnError", sys_exit_on_error},
    {"GetLastError", sys_get_last_error},
    {"DebugOutput", sys_debug_output},
    {"GetType", sys_get_type},
    {"IIf", sys_iif},
    {"InsertItem", sys_insert_item},
    {"RemoveItem", sys_remove_item},
    {"ListItems", sys_list_items},
    {"StringRequest", sys_string_request},
    {"Unpack", sys_unpack},
    {"SetMetaTable", sys_set_meta_table},
    {"GetMetaTable", sys_get_meta_table},
    {"RawEqual", sys_raw_equal},
    {"RawGet", sys_raw_get},
    {"RawSet", sys_raw_set},
    {"GCInfo", sys_gc_info},
    {"CollectGarbage", sys_collect_garbage},
    {"Error", sys_error},
    {"WaitTimer", sys_wait_timer},
    {"FileRequest", sys_file_request},
    {"PathRequest", sys_path_request},
    {"IPairs", sys_ipairs},
    {"Pairs", sys_pairs},
    {"NextItem", sys_next_item},
    {"GetVersion", sys_get_version},
    {"GetCommandLine", sys_get_command_line},
    {"GetProgramInfo", sys_get_program_info},
    {nullptr, nullptr},
};

const kvConstantEntry g_system_constants[] = {
    {"SECONDS", nullptr, 0},
    {"MILLISECONDS", nullptr, 1},
    {"TICKS", nullptr, 2},
    {"DATEYEAR", nullptr, 0},
    {"DATEMONTH", nullptr, 1},
    {"DATEDAY", nullptr, 2},
    {"DATETIME", nullptr, 3},
    {"CHIPMEMORY", nullptr, 0},
    {"FASTMEMORY", nullptr, 1},
    {"REQ_NORMAL", nullptr, 0},
    {"REQ_MULTISELECT", nullptr, 1},
    {"REQ_SAVEMODE", nullptr, 2},
    {"PRGTYPE_SCRIPT", nullptr, 0},
    {"PRGTYPE_APPLET", nullptr, 1},
    {"PRGTYPE_PROGRAM", nullptr, 2},
    {"REQICON_NONE", nullptr, 0},
    {"REQICON_INFORMATION", nullptr, 1},
    {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},
    {"REQICON_QUESTION", nullptr, 4},
    {"NIL", nullptr, 0},
    {"STRING", nullptr, 3},
    {"LONG", nullptr, 1},
    {"FLOAT", nullptr, 1},
    {"INTEGER", nullptr, 1},
    {"NUMBER", nullptr, 2},
    {"FUNCTION", nullptr, 5},
    {"TABLE", nullptr, 4},
    {"USERDATA", nullptr, 8},
    {"LIGHTUSERDATA", nullptr, 9},
    {"THREAD", nullptr, 10},
    {"BYTE", nullptr, 7},
    {"SHORT", nullptr, 6},
    {"WORD", nullptr, 6},
    {nullptr, nullptr, 0},
};

} // namespace

int sys_open(kvState* L) {
    vm_register_library(L, g_system_commands);
    int code = rt_register_command_table(g_system_commands, "system");
    if (code != 0) return code;
    vm_register_constants(L, g_system_constants);
    g_get_last_error_fn = sys_get_last_error;
    return 0;
}

void sys_free_all(kvState*) {
    while (kvSysTimer* timer = g_sys_timers) {
        g_sys_timers = timer->next;
        os_free(timer);
    }
    os_catalog_close();
}

const kvLibrary g_system_library = {.name = "system", .open = sys_open, .free_all = sys_free_all};
