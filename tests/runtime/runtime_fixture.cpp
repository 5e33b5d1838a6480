/*
 * Gives each runtime test its own engine state and puts the process-wide error, quit and script
 * globals back to known values, since they outlive a single test. The options and applet records
 * are allocated here, entered in the state's registry by pointer, and released again by TearDown.
 * In between, a test pushes arguments on L and calls native code through pcall_native.
 */
#include "runtime_fixture.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_file.h"
#include "runtime/applet_reader.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

void RuntimeTest::SetUp() {
    dir_ = scratch_.path();
    L = vm_open();
    ASSERT_NE(L, nullptr);
    options = static_cast<kvOptions*>(os_alloc(sizeof(kvOptions), 1));
    applet = static_cast<kvApplet*>(os_alloc(sizeof(kvApplet), 1));
    vm_reg_set_pointer(L, "applet", applet);
    vm_reg_set_pointer(L, "clargs", options);
    g_current_line = -1;
    snprintf(g_current_command, sizeof g_current_command, "----");
    snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "?");
    g_error_text_arg[0] = 0;
    g_error_int_arg = 0;
    g_quit_flag = 0;
    g_exit_on_error = 1;
    g_callback_depth = 0;
    g_script_running = 0;
    g_quiet = 0;
    g_preloading = 0;
}

void RuntimeTest::TearDown() {
    if (g_current_dir_saved) {
        // Switching back returns the lock of the directory being left, and that is the one to
        // unlock.
        os_file_unlock(os_file_current_dir(g_saved_current_dir));
        g_saved_current_dir = nullptr;
        g_current_dir_saved = false;
    }
    // The head moves on before its node is freed; an empty path means there is no file to delete.
    while (kvTempFile* temp = g_applet_temp_files) {
        g_applet_temp_files = temp->next;
        if (temp->path[0]) os_file_delete(temp->path);
        os_free(temp);
    }
    g_quit_flag = 0;
    rt_free_applet_records(applet);
    os_free(applet);
    os_free(options);
    if (L) vm_close(L);
}

void RuntimeTest::write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> RuntimeTest::read_file(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

int RuntimeTest::pcall_native(kvCommandFn fn, int nargs, int nresults) {
    vm_push_native_closure(L, fn, 0);
    // Moves fn below its arguments: with nargs 2, index -3 turns a, b, fn into fn, a, b.
    vm_insert(L, -(nargs + 1));
    return vm_pcall(L, nargs, nresults, 0);
}

int run_command(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (out) *out = text;
    // A command killed by a signal gives -1, as a failed popen does, but only the latter leaves
    // *out untouched.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}
