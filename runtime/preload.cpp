// The preload pass: each record of the applet's preload list is loaded by
// calling its script-visible loader, so preloaded objects behave exactly
// like objects the script loads itself. Records naming the same picture
// file share one decoded copy through the graphics library's image cache.
#include "runtime/preload.h"

#include "engine/vm.h"
#include "graphics/image_cache.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/dos/dos.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"
#include "runtime/player.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const char* loader_name(int32_t type) {
    switch (type) {
    case KV_PRELOAD_BGPIC: return "LoadBGPic";
    case KV_PRELOAD_BRUSH: return "LoadBrush";
    case KV_PRELOAD_ANIM: return "LoadAnim";
    case KV_PRELOAD_MUSIC: return "OpenMusic";
    case KV_PRELOAD_SAMPLE: return "LoadSample";
    case KV_PRELOAD_BUTTON: return "CreateButton";
    case KV_PRELOAD_KEY: return "CreateKeyDown";
    case KV_PRELOAD_SPRITE: return "LoadSprite";
    case KV_PRELOAD_FILE: return "OpenFile";
    default: return nullptr;
    }
}

bool is_picture_record(const kvPreloadObject* r) {
    return r->type == KV_PRELOAD_BRUSH || r->type == KV_PRELOAD_SPRITE;
}

// The first record of a file decodes it into the cache (with alpha when a
// later user needs it); the later ones load from the cache.
void share_image_cache(kvApplet* applet) {
    for (kvPreloadObject* n = applet->preload; n; n = n->next) {
        if (!is_picture_record(n) || n->cached_load || !n->name) continue;
        for (kvPreloadObject* m = n->next; m; m = m->next) {
            if (!is_picture_record(m) || !m->name || strcasecmp(m->name, n->name) != 0) continue;
            m->cached_load = 1;
            n->cache = 1;
            if (m->load_alpha == 1 && n->load_alpha != 1) n->cache_alpha = 1;
        }
    }
}

void set_number(kvState* L, const char* key, double value) {
    vm_push_string(L, key);
    vm_push_number(L, value);
    vm_raw_set(L, -3);
}

void set_text(kvState* L, const char* key, const char* value) {
    vm_push_string(L, key);
    vm_push_string(L, value);
    vm_raw_set(L, -3);
}

// The option table of a brush, sprite or anim record, left on the stack.
void push_option_table(kvState* L, const kvPreloadObject* r) {
    vm_new_table(L);
    const char* name = r->name ? r->name : "";
    if (r->type == KV_PRELOAD_ANIM) {
        set_number(L, "fromdisk", r->from_disk);
        set_number(L, "loadalpha", static_cast<uint32_t>(r->load_alpha));
        if (r->transparency != -1)
            set_number(L, "transparency", static_cast<uint32_t>(r->transparency));
        return;
    }
    set_number(L, "width", r->width);
    set_number(L, "height", r->height);
    set_number(L, "x", r->x);
    set_number(L, "y", r->y);
    set_number(L, "loadalpha", static_cast<uint32_t>(r->load_alpha));
    if (r->global_alpha != -1) set_number(L, "globalalpha", r->global_alpha);
    if (r->transparency != -1)
        set_number(L, "transparency", static_cast<uint32_t>(r->transparency));
    if (r->type == KV_PRELOAD_SPRITE) {
        set_number(L, "frames", r->frames);
        set_number(L, "fpr", r->frames_per_row);
    }
    if (r->cache) {
        set_text(L, "cache", name);
        set_number(L, "cachealpha", r->cache_alpha);
    }
    if (r->cached_load) set_text(L, "cachedload", name);
}

struct PreloadPass {
    kvOptions* options;
    kvApplet* applet;
    const kvPreloadObject* current; // the record being loaded
};

int32_t load_record(kvState* L, const PreloadPass& pass, const kvPreloadObject* r) {
    g_current_line = r->source_line;
    if (r->type == KV_PRELOAD_BUTTON)
        return rt_call_script_function(L, "CreateButton",
                                       {rt_arg_int(r->id), rt_arg_int(r->x1), rt_arg_int(r->y1),
                                        rt_arg_int(r->x2), rt_arg_int(r->y2)});
    const char* command = loader_name(r->type);
    if (!command) return 0; // a type without a loader loads nothing
    snprintf(g_current_command, sizeof g_current_command, "%s", command);

    char chunk_name[KV_CHUNK_NAME_SIZE];
    const char* file = r->name ? r->name : "";
    if (r->data_length != 0) {
        const char* container =
            r->container_path[0] ? r->container_path : pass.options->script_path;
        if (rt_make_chunk_name(file, chunk_name, sizeof chunk_name, r->data_offset, r->data_length,
                               pass.options->applet_offset, container))
            return KV_ERR_OUT_OF_MEMORY;
        file = chunk_name;
    }
    int32_t code;
    switch (r->type) {
    case KV_PRELOAD_BRUSH:
    case KV_PRELOAD_SPRITE:
    case KV_PRELOAD_ANIM: {
        char global[16];
        snprintf(global, sizeof global, "%s", command);
        rt_lowercase(global);
        vm_push_string(L, global);
        vm_get_table(L, KV_GLOBALS_INDEX);
        vm_push_number(L, r->id);
        vm_push_string(L, file);
        push_option_table(L, r);
        code = vm_call(L, 3, 0);
        break;
    }
    case KV_PRELOAD_BGPIC:
        code = rt_call_script_function(L, command,
                                       {rt_arg_int(r->id), rt_arg_text(file),
                                        rt_arg_uint(static_cast<uint32_t>(r->transparency))});
        break;
    case KV_PRELOAD_KEY:
        code = rt_call_script_function(L, command, {rt_arg_int(r->id), rt_arg_text(file)});
        break;
    case KV_PRELOAD_FILE:
        code = rt_call_script_function(
            L, command, {rt_arg_int(r->id), rt_arg_text(file), rt_arg_uint(KV_DOS_MODE_READ)});
        break;
    default: // music and sample
        code = rt_call_script_function(L, command, {rt_arg_int(r->id), rt_arg_text(file)});
        break;
    }
    if (code) return code;
    snprintf(g_current_command, sizeof g_current_command, "----");
    return 0;
}

int preload_body(kvState* L, void* data) {
    auto& pass = *static_cast<PreloadPass*>(data);
    for (const kvPreloadObject* r = pass.applet->preload; r; r = r->next) {
        pass.current = r;
        if (int32_t code = load_record(L, pass, r)) return code;
    }
    return 0;
}

// Errors of a loader are reported against the main chunk's own source
// name, so its line maps through the include map.
void name_error_chunk(kvState* L) {
    if (vm_type(L, -1) != KV_TFUNCTION) return;
    kvDebugInfo info{};
    vm_push_copy(L, -1);
    if (!vm_get_info(L, ">S", &info) || !info.source) return;
    if (info.source[0] == '=' || info.source[0] == '?') return;
    snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "%s", info.source);
}

} // namespace

int32_t rt_preload_objects(kvState* L, kvOptions* options, kvApplet* applet) {
    int32_t saved_line = g_current_line;
    // The status names the applet as it was named, not an unpacked copy.
    const char* shown = options->applet_name[0] ? options->applet_name : options->script_path;
    if (options->is_applet) rt_status(rt_message(KV_MSG_LOADING_APPLET), shown, 1);
    share_image_cache(applet);
    rt_set_attributes(L, {{TAG_PRELOADING, 1}, {TAG_SCRIPT_RUNNING, 1}});
    if (options->is_applet) rt_set_attributes(L, {{TAG_QUIET, 1}});
    if (applet->preload) name_error_chunk(L);

    PreloadPass pass{options, applet, nullptr};
    int32_t code = rt_protected_run(L, preload_body, &pass);
    // On failure the line, the loader's name and the running state stay for
    // the error text; shutdown frees the remaining records.
    if (code) {
        // An error raised inside a loader finds no script line to report
        // (no script runs yet): it happened at the declaration.
        if (g_current_line < 0 && pass.current) g_current_line = pass.current->source_line;
        return code;
    }

    g_current_line = saved_line;
    rt_set_attributes(L,
                      {{TAG_PRELOADING, 0}, {TAG_QUIET, options->quiet}, {TAG_SCRIPT_RUNNING, 0}});
    while (kvPreloadObject* r = applet->preload) {
        applet->preload = r->next;
        os_free(r->name);
        os_free(r);
    }
    gfx_free_image_cache();
    if (options->is_applet) rt_status_done();
    return 0;
}
