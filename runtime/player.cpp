// The player's spine: rt_main, which the program entry calls; rt_startup,
// which brings up the platform, the options, the services, the registry,
// the 19 command libraries and the attribute chains in a fixed order; and
// rt_shutdown, which every run ends in exactly once. The libraries come up
// and go down in the two orders of library_order.cpp.
#include "runtime/player.h"

#include "engine/vm.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/applet_reader.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/dos/dos.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/libraries.h"
#include "runtime/options.h"
#include "runtime/preload.h"
#include "runtime/services.h"

#include <cstdio>
#include <cstring>

namespace {

// Fills the applet's display and backfill blocks first and then copies them whole into the options
// record. The option parser works on those copies, and rt_startup copies them back once parsing
// has succeeded.
void set_defaults(kvApplet* applet, kvOptions* options) {
    kvDisplayBlock& d = applet->display;
    d.x = KV_COORD_CENTER;
    d.y = KV_COORD_CENTER;
    d.width = 640;
    d.height = 480;
    d.screen_width = -1;
    d.screen_height = -1;
    d.depth = -1;
    d.mode_id = -1;
    d.flags = KV_DISPLAY_WINDOW;
    snprintf(d.title, sizeof d.title, "KovalanthPlayer");
    kvBackfillBlock& b = applet->backfill;
    b.type = KV_BACKFILL_NONE;
    b.start_color = -1;
    b.end_color = -1;
    b.pic_x = KV_COORD_CENTER;
    b.pic_y = KV_COORD_CENTER;
    b.pic_trans = -1;
    options->display = applet->display;
    options->backfill = applet->backfill;
    options->display_mode = 0;
    options->master_volume = 30;
}

// Stores the two pointers under the names that rt_get_applet and rt_get_options look up, so both
// return the records only after this has run. It therefore comes before the libraries are opened.
void set_registry(kvState* L, kvOptions* options, kvApplet* applet) {
    vm_reg_set_pointer(L, "applet", applet);
    vm_reg_set_pointer(L, "clargs", options);
    // The key waits on the stack under the new table; the raw set then takes both, leaving the
    // stack as it was.
    vm_push_string(L, "inclevels");
    vm_new_table(L);
    vm_set_n(L, -1, 0);
    vm_raw_set(L, KV_REGISTRY_INDEX);
    // This entry goes into the globals table, not the registry: the global "_g" refers to the
    // globals table itself.
    vm_push_string(L, "_g");
    vm_push_copy(L, KV_GLOBALS_INDEX);
    vm_raw_set(L, KV_GLOBALS_INDEX);
}

// Shutdown's library step: every library's stop, then every free-all, both
// in the shutdown order.
void free_all_libraries(kvState* L) {
    // Two separate passes: each library has been stopped before the first one frees its objects.
    for (int i = 0; i < g_library_shutdown_count; ++i)
        if (g_library_shutdown_order[i]->stop) g_library_shutdown_order[i]->stop(L);
    for (int i = 0; i < g_library_shutdown_count; ++i)
        if (g_library_shutdown_order[i]->free_all) g_library_shutdown_order[i]->free_all(L);
}

// Opens one library with the globals table pushed; a library without an
// open function registers its name with no commands.
int open_library(kvState* L, const kvLibrary* library) {
    // The single null entry marks the end of the table, so the name is registered with an empty
    // command list.
    static const kvCommandEntry no_commands[] = {{nullptr, nullptr}};
    vm_push_copy(L, KV_GLOBALS_INDEX);
    const int error =
        library->open ? library->open(L) : rt_register_command_table(no_commands, library->name);
    // Empties the whole stack, on failure too, so that each library opens with only the globals
    // table on it.
    vm_set_top(L, 0);
    return error;
}

// The libraries' attribute handlers go on the two chains in the opening
// order; 1000 when a node cannot be allocated.
int add_attribute_handlers() {
    for (const kvLibrary* library : g_library_opening_order)
        if (library->set_attribute && rt_add_attr_setter(library->set_attribute))
            return KV_ERR_OUT_OF_MEMORY;
    for (const kvLibrary* library : g_library_opening_order)
        if (library->get_attribute && rt_add_attr_getter(library->get_attribute))
            return KV_ERR_OUT_OF_MEMORY;
    return 0;
}

void show_error(kvState* L, int code, kvOptions* options) {
    const char* file = nullptr;
    int32_t line = 0;
    rt_error_text(L, code, options->error_text, sizeof options->error_text, &file, &line);
    if (!options->debug_device) {
        rt_show_error(L, options->error_text, 0, 2);
        return;
    }
    if (!os_get_attr(nullptr, KV_ATTR_DEBUG_AT_LINE_START)) {
        // An open status line is closed first.
        if (!g_quiet)
            rt_status_failed();
        else
            os_debug_printf("\n");
    }
    if (file && strcmp(file, "---") != 0)
        os_debug_printf("%s:%d: %s\n", file, line, options->error_text);
    else
        os_debug_printf("%s: %s\n", rt_message(KV_MSG_ERROR), options->error_text);
}

// Carries two arguments through the single data pointer of rt_protected_run.
struct DisplayOpening {
    kvApplet* applet;
    const char* script_path;
};

int open_display_body(kvState* L, void* data) {
    auto* opening = static_cast<DisplayOpening*>(data);
    return gfx_open_display(L, opening->applet, opening->script_path);
}

// Lives in the frame of rt_protected_run. The protected call asks for no results, so the body's
// return value travels back in the result field.
struct ProtectedBody {
    int (*body)(kvState* L, void* data);
    void* data;
    int result;
};

// The record's pointer arrives as the only argument and is removed, so the body starts with an
// empty stack. If the body raises an error, the assignment to result is never reached.
int run_protected_body(kvState* L) {
    auto* body = static_cast<ProtectedBody*>(vm_to_userdata(L, 1));
    vm_remove(L, 1);
    body->result = body->body(L, body->data);
    return 0;
}

} // namespace

kvOptions* rt_get_options(kvState* L) {
    return static_cast<kvOptions*>(vm_reg_get_pointer(L, "clargs"));
}

kvApplet* rt_get_applet(kvState* L) {
    return static_cast<kvApplet*>(vm_reg_get_pointer(L, "applet"));
}

// An error can come back in two ways. If the body returns 1000 normally, the call yields 0 and
// record.result supplies the 1000; if it raises an error, the call's own code is returned. The
// stack height is restored in both cases.
int rt_protected_run(kvState* L, int (*body)(kvState* L, void* data), void* data) {
    int top = vm_get_top(L);
    ProtectedBody record{body, data, 0};
    vm_push_native_closure(L, run_protected_body, 0);
    vm_push_pointer(L, &record);
    int code = vm_pcall(L, 1, 0, 0);
    vm_set_top(L, top);
    return code ? code : record.result;
}

// Stops at the first step that fails and undoes nothing itself: rt_main passes the code to
// rt_shutdown, which does the cleaning up.
int rt_startup(kvState* L, kvOptions* options, kvApplet* applet, const kvPlayerSignature* signature,
               int argc, char** argv) {
    if (int32_t error = os_init()) return error;
    set_defaults(applet, options);
    const uint8_t* field = signature->bytes + KV_SIGNATURE_OFFSET_FIELD;
    // The field is read byte by byte in big-endian order: 00 01 20 00 gives 73728. The marker for
    // "no applet" leaves applet_offset untouched.
    uint32_t offset = os_load_be32(field);
    if (offset != KV_NO_LINKED_APPLET) options->applet_offset = offset;
    // A start without arguments and without a start message is a plain start.
    if (argc == 0 && !argv)
        os_program_name(1, nullptr, options->own_path);
    else
        os_program_name(argc, argv, options->own_path);

    if (int32_t error = rt_parse_options(L, options, applet, argc, argv)) return error;
    applet->display = options->display;
    applet->backfill = options->backfill;
    applet->display_mode = options->display_mode;
    // A linked applet runs quietly whatever the options said, so this must follow the parsing.
    if (options->applet_offset != 0) options->quiet = 1;
    rt_set_attributes(L, {{TAG_QUIET, options->quiet}});

    if (rt_init_services()) return KV_ERR_OUT_OF_MEMORY;
    set_registry(L, options, applet);
    for (const kvLibrary* library : g_library_opening_order)
        if (int error = open_library(L, library)) return error;
    if (int error = add_attribute_handlers()) return error;
    // Set after the handlers have joined the chains, so that a library's handler can receive these
    // values.
    rt_set_attributes(
        L, {{TAG_NO_SOUND, options->no_sound}, {TAG_MASTER_VOLUME, options->master_volume}});
    return 0;
}

// Frees both records and closes the state, so the caller may use none of the three pointers
// afterwards.
int rt_shutdown(int code, kvState* L, kvOptions* options, kvApplet* applet) {
    // A failed preload returns with preloading still on and, for an applet, quiet forced to 1;
    // both are put back here.
    rt_set_attributes(L, {{TAG_PRELOADING, 0}, {TAG_QUIET, options->quiet}});
    os_debug_close();
    free_all_libraries(L);
    rt_free_user_arguments(options);
    // Switches back to the saved directory and unlocks the one it replaces. Clearing the flag
    // keeps this from happening twice.
    if (g_current_dir_saved) {
        os_file_unlock(os_file_current_dir(g_saved_current_dir));
        g_saved_current_dir = nullptr;
        g_current_dir_saved = false;
    }
    // The text is built from the state and the options, so this comes before either is freed.
    // Zero, negative codes and a user abort show nothing.
    if (code > 0 && code != KV_ERR_USER_ABORT) show_error(L, code, options);
    rt_free_services();
    rt_free_applet_records(applet);
    os_free(applet);
    vm_close(L);
    // Each node leaves the list before it is freed. An empty path means there is no file to
    // delete.
    while (kvTempFile* temp = g_applet_temp_files) {
        g_applet_temp_files = temp->next;
        if (temp->path[0]) os_file_delete(temp->path);
        os_free(temp);
    }
    os_free(options);
    os_shutdown();
    return 0;
}

void rt_line_hook(kvState* L, kvDebugInfo*) {
    os_pump_events_if_due(L);
}

void rt_install_line_hook(kvState* L) {
    vm_set_hook(L, rt_line_hook, KV_MASKLINE, 0);
    vm_set_line_hook_wake(L, os_pump_wake());
}

int rt_run_applet(kvState* L, kvOptions* options, kvApplet* applet) {
    if (int code = rt_open_applet(L, options, applet)) return code;
    rt_status(rt_message(KV_MSG_COMPILING_SCRIPT), nullptr, 1);
    // The block points straight at the applet's code, which must stay allocated until loading is
    // over.
    kvChunkBlock block{reinterpret_cast<const char*>(applet->code),
                       static_cast<size_t>(applet->code_size), 0};
    rt_set_attributes(L, {{TAG_SCRIPT_RUNNING, 1}});
    // The loaded main chunk stays on top of the stack. The preload pass looks for it there to name
    // errors, so the steps in between must leave the stack balanced.
    int code = vm_load(L, dos_chunk_reader, &block, nullptr);
    // Cleared before the code is tested, so a failed load does not leave the script marked as
    // running.
    rt_set_attributes(L, {{TAG_SCRIPT_RUNNING, 0}});
    if (code) return code;
    rt_install_line_hook(L);
    rt_status_done();
    if ((code = rt_preload_objects(L, options, applet))) return code;
    DisplayOpening opening{applet, options->script_path};
    if ((code = rt_protected_run(L, open_display_body, &opening))) return code;
    // Needed again because a successful preload pass ends by setting this attribute to 0.
    rt_set_attributes(L, {{TAG_SCRIPT_RUNNING, 1}});
    // Start-up has succeeded: the names its steps left in the error
    // arguments (the last system library opened, the applet) are no text of
    // the script's, so GetErrorName starts from nothing.
    g_error_text_arg[0] = 0;
    g_error_int_arg = 0;
    return os_run_script(L);
}

// Returns 0 on every path; a failure reaches the user as text, not as an exit status.
int rt_main(int argc, char** argv) {
    kvPlayerSignature signature;
    rt_copy_signature(&signature);
    kvOwned<kvOptions> owned_options = os_alloc_owned<kvOptions>();
    kvOwned<kvApplet> owned_applet = os_alloc_owned<kvApplet>();
    // The state is opened only when both records exist, so one null test covers all three
    // allocations. On that early return the owning pointers still free whatever was allocated.
    kvState* L = owned_options && owned_applet ? vm_open() : nullptr;
    if (!L) {
        fputs("Not enough memory.\n", stdout);
        return 0;
    }
    // From here on rt_shutdown frees both records.
    kvOptions* options = owned_options.release();
    kvApplet* applet = owned_applet.release();
    int code = rt_startup(L, options, applet, &signature, argc, argv);
    if (code) {
        rt_shutdown(code, L, options, applet);
        return 0;
    }
    // A dump replaces the run and no applet is read. It waits for start-up, which registers the
    // commands, and precedes shutdown, which frees the file names.
    if (g_dump_commands_file || g_dump_constants_file) {
        if (g_dump_commands_file) rt_dump_command_names(g_dump_commands_file);
        if (g_dump_constants_file) rt_dump_constants(L, g_dump_constants_file);
        rt_shutdown(0, L, options, applet);
        return 0;
    }
    // The run is an argument of the call, so it has finished before shutdown begins, and its code
    // decides whether an error is shown.
    rt_shutdown(rt_run_applet(L, options, applet), L, options, applet);
    return 0;
}
