// Platform start-up and shutdown, the allocator, message texts and the
// start-up services of the option parser.
#include "platform/amigaos4/os_startup.h"

#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_timer.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_icon.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_loc.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_port.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_task.h"
#include "platform/host/host_video.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstring>
#include <string>

// Brings the platform up and down. os_init opens libraries and devices from tables and helper
// functions, allocates signals and starts the wait task and the requester task; it returns the
// first error code at once and releases nothing itself, so what was opened stays in these globals
// until os_shutdown. Message texts come from the catalog or the built-in table, after a check that
// both read the same arguments. For a Workbench start, the start-up message and the icon's tool
// types are turned into a program name and an option line.
hostLibrary* g_intuition_base = nullptr;
hostLibrary* g_dos_base = nullptr;
hostLibrary* g_gfx_base = nullptr;
hostLibrary* g_locale_base = nullptr;
hostLibrary* g_icon_base = nullptr;
hostLibrary* g_layers_base = nullptr;
hostLibrary* g_asl_base = nullptr;
hostLibrary* g_datatypes_base = nullptr;
hostLibrary* g_utility_base = nullptr;
hostLibrary* g_workbench_base = nullptr;
hostLibrary* g_cx_base = nullptr;
hostLibrary* g_keymap_base = nullptr;
hostLibrary* g_cgfx_base = nullptr;
hostLibrary* g_p96_base = nullptr;
hostLibrary* g_requester_base = nullptr;
hostLibrary* g_input_base = nullptr;
hostLibrary* g_timer_base = nullptr;
hostPort* g_input_port = nullptr;
hostPort* g_timer_port = nullptr;
hostTimerRequest* g_timer_req = nullptr;
hostScreen* g_screen = nullptr;
hostCatalog* g_catalog = nullptr;
hostTask* g_main_task = nullptr;
// -1 means that no signal is held. Zero is a valid signal number, so the tests are for < 0 and >=
// 0.
int8_t g_wait_done_signal = -1;
int8_t g_sound_signal = -1;
int32_t g_os_ready = 0;
int32_t g_mos_64bit_files = 0;

namespace {

// The input device's request: the host device needs nothing but the header.
struct InputRequest {
    hostMessage header;
};
InputRequest* g_input_req = nullptr;
// The wait task's thread record, kept for joining it at shutdown.
hostTask* g_wait_thread = nullptr;

#if KV_MORPHOS
// Asked of the first three entries of kLibraries; a failure there has its own error code on
// MorphOS.
constexpr int32_t kBaseVersion = 39;
constexpr int32_t kBaseFailure = KV_ERR_KICKSTART_VERSION;
#else
constexpr int32_t kBaseVersion = 50;
constexpr int32_t kBaseFailure = KV_ERR_CANNOT_OPEN_LIBRARY;
#endif

// One row of the start-up tables. base points to the global that receives the handle, so one loop
// can fill them all, and failure is what os_init returns when the handle is null.
struct LibraryStep {
    const char* name;
    int32_t version;
    hostLibrary** base;
    int32_t failure;
};

// Libraries 1 to 12 of the start-up, in their order.
const LibraryStep kLibraries[] = {
    {"intuition.library", kBaseVersion, &g_intuition_base, kBaseFailure},
    {"dos.library", kBaseVersion, &g_dos_base, kBaseFailure},
    {"graphics.library", kBaseVersion, &g_gfx_base, kBaseFailure},
    {"locale.library", 0, &g_locale_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"icon.library", 0, &g_icon_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"layers.library", 39, &g_layers_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"asl.library", 39, &g_asl_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"datatypes.library", 39, &g_datatypes_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"utility.library", 39, &g_utility_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"workbench.library", 39, &g_workbench_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"commodities.library", 39, &g_cx_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"keymap.library", 37, &g_keymap_base, KV_ERR_CANNOT_OPEN_LIBRARY},
};

// Libraries after the two devices. The MorphOS program needs neither
// Picasso96API.library nor requester.class.
const LibraryStep kLateLibraries[] = {
    {"cybergraphics.library", 0, &g_cgfx_base, KV_ERR_CANNOT_OPEN_LIBRARY},
#if !KV_MORPHOS
    {"Picasso96API.library", 0, &g_p96_base, KV_ERR_CANNOT_OPEN_LIBRARY},
    {"requester.class", 0, &g_requester_base, KV_ERR_CANNOT_OPEN_LIBRARY},
#endif
};

int32_t open_library(const LibraryStep& step) {
    // The name is set before the attempt, so that a failure code can be reported together with the
    // library it concerns.
    rt_set_error_text(step.name);
    *step.base = host_lib_open(step.name, step.version);
    return *step.base ? 0 : step.failure;
}

// A device: its reply port, its request and the device itself.
template <typename Request>
int32_t open_device(const char* name, hostPort** port, Request** request, hostLibrary** base) {
    rt_set_error_text(name);
    *port = host_port_create();
    if (!*port) return KV_ERR_SET_UP_MESSAGE_PORT;
    *request = static_cast<Request*>(os_alloc(sizeof(Request), 1));
    // A step that fails leaves the earlier ones in their globals: without memory for the request,
    // the port stays there for close_device to delete at shutdown.
    if (!*request) return KV_ERR_OUT_OF_MEMORY;
    *base = host_lib_open(name, 0);
    return *base ? 0 : KV_ERR_CANNOT_OPEN_LIBRARY;
}

// The null written back keeps a repeated shutdown from closing a stale handle.
void close_library(hostLibrary** base) {
    host_lib_close(*base);
    *base = nullptr;
}

// Undoes open_device in reverse: the device goes first, then the request used with it, and the
// port last.
template <typename Request>
void close_device(hostPort** port, Request** request, hostLibrary** base) {
    close_library(base);
    os_free(*request);
    *request = nullptr;
    host_port_delete(*port);
    *port = nullptr;
}

// A catalog string is used only when it asks for the same arguments as the
// built-in text, so that a translation can never change what a message
// reads from its arguments.
std::string conversions_of(const char* text) {
    // Lists the conversions with their length modifiers, each ended by a comma: "%-5ld of %s,
    // 100%%" gives "ld,s,". Two texts with the same list read the same arguments, whatever their
    // wording.
    std::string out;
    for (const char* at = text; *at; ++at) {
        if (*at != '%') continue;
        ++at;
        if (*at == '%') continue;
        // Flags, width and precision are skipped because digits there do not change the argument's
        // type. The test of *at is needed as strchr also finds the terminating zero, and the loop
        // would run past the end of the text.
        while (*at && std::strchr("-+ #0123456789.", *at))
            ++at;
        // The length modifier is kept, since "%d" and "%lld" read arguments of different sizes.
        while (*at && std::strchr("hlLqjzt", *at))
            out += *at++;
        // The text ended inside a conversion, as in "50%". Going on would let the loop's own ++at
        // step over the terminating zero.
        if (!*at) break;
        out += *at;
        out += ',';
    }
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Appends one option of a tool type to the line; nothing for blank tool types
// and those that begin with "(".
std::string option_of_tool_type(const std::string& tool_type) {
    size_t at = 0;
    while (at < tool_type.size() && is_blank(tool_type[at]))
        ++at;
    if (at == tool_type.size() || tool_type[at] == '(') return "";
    std::string option = " -";
    const size_t equals = tool_type.find('=', at);
    // Without an equals sign only the first word counts: "BORDERLESS old note" gives "
    // -BORDERLESS".
    if (equals == std::string::npos) {
        while (at < tool_type.size() && !is_blank(tool_type[at]))
            option += tool_type[at++];
        return option;
    }
    // Blanks within the name are dropped and do not end it: "MY OPT = 5" gives " -MYOPT "5"".
    for (size_t i = at; i < equals; ++i)
        if (!is_blank(tool_type[i])) option += tool_type[i];
    option += ' ';
    size_t value = equals + 1;
    while (value < tool_type.size() && is_blank(tool_type[value]))
        ++value;
    if (value < tool_type.size() && tool_type[value] == '"') {
        option += '"';
        ++value;
        // A quoted value keeps its blanks. When the closing quote is missing, the value runs to
        // the end and the quote is added all the same, so the line stays balanced.
        while (value < tool_type.size() && tool_type[value] != '"')
            option += tool_type[value++];
        option += '"';
    } else {
        // An unquoted value ends at the first blank and is put in quotes too. An empty one, as in
        // "NAME=", becomes "" and so still counts as an argument of its option.
        option += '"';
        while (value < tool_type.size() && !is_blank(tool_type[value]))
            option += tool_type[value++];
        option += '"';
    }
    return option;
}

// With a lock, the name is relative to the locked drawer and is joined to its path. Without one
// the name is mapped by itself, and stands unchanged when the mapping fails.
std::string host_path_of_wb_arg(const hostWBArg& arg) {
    char mapped[4096];
    if (arg.lock) {
        std::string path = host_lock_path(arg.lock);
        return path + "/" + arg.name;
    }
    return host_path_map(arg.name.c_str(), mapped, sizeof mapped) ? std::string(mapped) : arg.name;
}

} // namespace

void* os_alloc(int64_t size, int32_t clear) {
    // A negative size would become a huge unsigned one in the cast, so it is answered like a
    // failed allocation.
    if (size < 0) return nullptr;
    return host_alloc(uint64_t(size), clear != 0);
}

void os_free(void* block) {
    host_free(block);
}

// Finds the built-in text first, because it is the fallback when there is no locale library, no
// translation, or a translation with other arguments. An id that neither source knows gives null.
const char* os_catalog_msg(int32_t id) {
    const char* builtin = nullptr;
    for (int32_t i = 0; i < KV_BUILTIN_MESSAGE_COUNT; ++i)
        if (g_builtin_messages[i].id == id) {
            builtin = g_builtin_messages[i].text;
            break;
        }
    if (!g_locale_base) return builtin;
    const char* text = host_catalog_string(g_catalog, id, builtin);
    if (text == builtin || !text) return builtin;
    // Without a built-in text nothing tells which arguments the caller passes, so a translation is
    // then accepted only when it reads none.
    if (conversions_of(text) != (builtin ? conversions_of(builtin) : std::string())) return builtin;
    return text;
}

int32_t os_init() {
    host_init();
    for (const LibraryStep& step : kLibraries)
        if (int32_t code = open_library(step)) return code;
    if (int32_t code = open_device("input.device", &g_input_port, &g_input_req, &g_input_base))
        return code;
    if (int32_t code = open_device("timer.device", &g_timer_port, &g_timer_req, &g_timer_base))
        return code;
    // Uses the request and the port made by open_device just above, so it must follow that call.
    host_timer_init(g_timer_req, g_timer_port);
    for (const LibraryStep& step : kLateLibraries)
        if (int32_t code = open_library(step)) return code;

    // The video backend is chosen once, here on the main thread, before
    // the desktop's size is asked for.
    host_video_start();
    g_screen = host_screen_active();
    g_catalog = host_catalog_open(KV_PLAYER_CATALOG, 0);
    // Set before the tasks start: the requester task reports to g_main_task and stays silent when
    // it is null, which would leave os_request_task_start waiting for good.
    g_main_task = host_task_current();
    // A signal belongs to the task that allocates it, so the main task does this itself, and
    // before it creates the wait task whose report it waits for.
    g_wait_done_signal = int8_t(host_signal_alloc(-1));
    if (g_wait_done_signal < 0) return KV_ERR_OUT_OF_MEMORY;
    g_wait_thread = host_task_create("Kovalanth wait task", os_wait_task, nullptr);
    if (!g_wait_thread) return KV_ERR_ADD_TASK;
    // The task reports once it is ready (or has given up), so shutdown never
    // races its start.
    host_wait(1u << g_wait_done_signal);
    g_sound_signal = int8_t(host_signal_alloc(-1));
    if (g_sound_signal < 0) return KV_ERR_OUT_OF_MEMORY;
    if (int32_t code = os_request_task_start()) return code;
#if KV_MORPHOS
    if (hostLibrary* resident = host_lib_open("MorphOS", 0)) {
        // A resident newer than version 1 has the 64-bit file calls and can
        // ask the screen's monitor about true-colour pointers.
        if (host_lib_version(resident) > 1) {
            g_mos_64bit_files = 1;
            g_truecolor_pointer = host_screen_truecolor_pointers(g_screen) ? 1 : 0;
        }
        host_lib_close(resident);
    }
    // This program always copies linked files to a temporary file.
    g_os_ready = 0;
#else
    g_os_ready = 1;
#endif
    return 0;
}

void os_shutdown() {
    os_display_shutdown();
    os_png_close();
    if (g_wait_thread) {
        // A null here means that no running task is left to wake, and only the join remains.
        if (hostTask* task = g_wait_task.load()) {
            // The -1 is stored before the signal goes out, so that the woken task finds it. The
            // loop below then polls until g_wait_task is cleared.
            g_wait_ms = -1;
            host_signal(task, 1u << g_wait_task_signal);
            while (g_wait_task.load())
                host_delay_ms(1);
        }
        host_task_join(g_wait_thread);
        g_wait_thread = nullptr;
    }
    // Freed only after the join: a number given back earlier could be handed out again while the
    // wait task still used it.
    if (g_wait_done_signal >= 0) host_signal_free(g_wait_done_signal);
    if (g_sound_signal >= 0) host_signal_free(g_sound_signal);
    g_wait_done_signal = g_sound_signal = -1;
    host_catalog_close(g_catalog);
    g_catalog = nullptr;
    os_catalog_close();
    os_request_task_stop();
    os_timer_free_all();
    os_debug_shutdown();

    // The wait task and the requester task have ended by now. The graphics, intuition and dos
    // libraries were opened first and are closed last.
    close_library(&g_p96_base);
    close_library(&g_requester_base);
    close_library(&g_cgfx_base);
    close_library(&g_layers_base);
    close_library(&g_asl_base);
    close_library(&g_datatypes_base);
    close_library(&g_icon_base);
    close_library(&g_locale_base);
    close_library(&g_utility_base);
    close_library(&g_keymap_base);
    close_library(&g_workbench_base);
    close_library(&g_cx_base);
    close_device(&g_timer_port, &g_timer_req, &g_timer_base);
    close_device(&g_input_port, &g_input_req, &g_input_base);
    close_library(&g_gfx_base);
    close_library(&g_intuition_base);
    close_library(&g_dos_base);
    g_screen = nullptr;
    g_main_task = nullptr;
    g_mos_64bit_files = 0;
    g_truecolor_pointer = 0;
    g_os_ready = 0;
    host_temp_cleanup();
}

// The buffer must hold 1024 bytes, as both ways of filling it use that fixed size. It is left
// empty when no name can be found.
void os_program_name(int argc, char** argv, char* buffer) {
    buffer[0] = 0;
    if (argc != 0) {
        if (!host_program_path(buffer, 1024)) buffer[0] = 0;
        return;
    }
    // With an argc of 0 the program was started from Workbench, and argv is then the start-up
    // message and not an array of strings.
    const auto* startup = reinterpret_cast<const hostWBStartup*>(argv);
    if (!startup || startup->args.empty()) return;
    std::snprintf(buffer, 1024, "%s", host_path_of_wb_arg(startup->args[0]).c_str());
}

// Builds a line such as "game" -SIZE "640" from the name and the tool types of the started icon.
// The buffer is an empty string when there is no start-up message.
void os_wb_args(int, void* wb_startup, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    const auto* startup = static_cast<const hostWBStartup*>(wb_startup);
    if (!startup || startup->args.empty()) return;
    // Argument 0 is the program itself and argument 1 the first icon opened with it. A project's
    // name and tool types therefore go before the program's own.
    const hostWBArg& arg = startup->args.size() > 1 ? startup->args[1] : startup->args[0];
    // Only the bare name goes into the line, so the project's drawer has to become the current
    // directory for the name to be found.
    if (startup->args.size() > 1 && arg.lock) os_file_current_dir(arg.lock);
    std::string line = "\"" + arg.name + "\"";
    // A name that does not fit leaves the line empty rather than cut inside quotes.
    if (line.size() + 1 > size_t(size)) return;
    std::vector<std::string> tool_types;
    if (host_icon_tool_types(host_path_of_wb_arg(arg).c_str(), &tool_types)) {
        for (const std::string& tool_type : tool_types) {
            const std::string option = option_of_tool_type(tool_type);
            // The line stays within the buffer: options that do not fit are left out whole.
            if (line.size() + option.size() + 1 > size_t(size)) break;
            line += option;
        }
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
}

void os_entry_setup() {
    host_init();
}
