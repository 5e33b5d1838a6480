// The transitionfx library. Each command checks its arguments, fills a
// cleared kvFxState and runs it through fx_run, again while fx_run asks
// for a rerun (the display was resized under a layer effect). The effect
// constants come from the engine's effect table.
#include "runtime/transitionfx/transitionfx.h"

#include <array>

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

namespace {

// Turns script calls for transition effects into effect records and hands them to the effect
// engine. Every effect command starts from new_record's defaults, then takes its effect settings
// either from one options table or from plain trailing arguments, with options_form choosing
// between them. The object is named by a script identifier, or for layers by a layer index
// resolved beforehand. What run returns is the command's own return value, so a number of results
// and an error code share one int.
int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

int32_t opt_int(kvState* L, int index, int32_t def) {
    return rt_trunc32(arg_opt_number(L, index, def));
}

// Fields not set here stay zero from the empty initializer, so async, hiding and layers_option
// start out off. The nonzero defaults stand for settings that a command leaves alone.
kvFxState new_record(kvState* L, int32_t type) {
    kvFxState p = {};
    p.vm = L;
    p.object_type = type;
    p.effect = FX_EFFECT_RANDOM;
    p.speed = FX_SPEED_NORMAL;
    p.parameter = FX_PARAMETER_RANDOM;
    p.undo_level = 1;
    p.display_x = p.display_y = FX_NOT_GIVEN;
    p.display_fullscreen = -1;
    return p;
}

// The options form: the argument count is exactly the options' position
// and that argument is a table.
bool options_form(kvState* L, int index) {
    // The count must match exactly: for DisplayBrushFX a table as fourth and last argument is the
    // options form, but a table followed by a fifth argument is read as plain trailing arguments.
    return vm_get_top(L) == index && vm_type(L, index) == KV_TTABLE;
}

// The effect, speed and parameter from the index on.
void read_trailing(kvState* L, int index, kvFxState* p) {
    p->effect = opt_int(L, index, FX_EFFECT_RANDOM);
    p->speed = opt_int(L, index + 1, FX_SPEED_NORMAL);
    p->parameter = opt_int(L, index + 2, FX_PARAMETER_RANDOM);
}

// The effect's options from the index on, in either form.
void read_effect(kvState* L, int index, kvFxState* p) {
    if (options_form(L, index))
        fx_read_options(L, index, p);
    else
        read_trailing(L, index, p);
}

// fx_run until it needs no rerun: 0 results, 1 (the asynchronous run's
// handle) or an error code.
int run(kvFxState* p) {
    int32_t result = 0;
    do {
        // Cleared before each pass, so that a request left from the previous pass cannot repeat
        // the loop. The same record is used again, and any nonzero result ends the loop even if a
        // rerun was requested.
        p->rerun = 0;
        result = fx_run(p);
    } while (result == 0 && p->rerun);
    return result;
}

int fx_display_transition(kvState* L) {
    rt_check_arg_count(L, 1, 4);
    kvFxState p = new_record(L, FX_OBJECT_BGPIC);
    p.object_id = rt_check_object_id(L, 1);
    if (options_form(L, 2)) {
        fx_read_options(L, 2, &p);
        // An asynchronous run is refused before the display position is read; the trailing form
        // cannot ask for one, as async stays zero there.
        if (p.async) return KV_ERR_WRONG_USAGE;
        gfx_read_display_pos_table(L, 2, &p.display_x, &p.display_y, &p.display_fullscreen);
    } else {
        read_trailing(L, 2, &p);
    }
    return run(&p);
}

// DisplayBrushFX and DisplayTextObjectFX.
int display_at(kvState* L, int32_t type) {
    rt_check_arg_count(L, 3, 6);
    kvFxState p = new_record(L, type);
    p.object_id = rt_check_object_id(L, 1);
    p.x = int_arg(L, 2);
    p.y = int_arg(L, 3);
    read_effect(L, 4, &p);
    return run(&p);
}

int fx_display_brush(kvState* L) {
    return display_at(L, FX_OBJECT_BRUSH);
}

int fx_display_text_object(kvState* L) {
    return display_at(L, FX_OBJECT_TEXTOBJECT);
}

int fx_display_bgpic_part(kvState* L) {
    rt_check_arg_count(L, 5, 11);
    kvFxState p = new_record(L, FX_OBJECT_BGPICPART);
    p.object_id = rt_check_object_id(L, 1);
    // The part's own position is also the default target: a part at 40, 30 is shown at 40, 30
    // unless arguments 9 and 10 move it.
    p.part_x = p.x = int_arg(L, 2);
    p.part_y = p.y = int_arg(L, 3);
    p.width = int_arg(L, 4);
    p.height = int_arg(L, 5);
    if (options_form(L, 6)) {
        fx_read_options(L, 6, &p);
    } else {
        read_trailing(L, 6, &p);
        p.x = opt_int(L, 9, p.x);
        p.y = opt_int(L, 10, p.y);
        p.layers_option = opt_int(L, 11, 0);
    }
    // Checked after both forms have been read, since either may have set the layers option.
    if (p.layers_option && !g_output_state.layers_enabled) return KV_ERR_WRONG_USAGE;
    return run(&p);
}

// ShowLayerFX, HideLayerFX and RemoveLayerFX.
int layer_effect(kvState* L, int32_t type, int32_t hiding) {
    rt_check_arg_count(L, 1, 4);
    kvFxState p = new_record(L, type);
    p.hiding = hiding;
    // The resolved layer index takes the place of the object number, with a null handle.
    p.object_id = {layer_index_from_arg(L, 1), nullptr};
    read_effect(L, 2, &p);
    return run(&p);
}

int fx_show_layer(kvState* L) {
    return layer_effect(L, FX_OBJECT_SHOW_LAYER, 0);
}

int fx_hide_layer(kvState* L) {
    return layer_effect(L, FX_OBJECT_HIDE_LAYER, 1);
}

int fx_remove_layer(kvState* L) {
    return layer_effect(L, FX_OBJECT_REMOVE_LAYER, 1);
}

// Finds the layer of an earlier display of the object and removes it through the same object type
// as RemoveLayerFX.
int fx_undo(kvState* L) {
    rt_check_arg_count(L, 2, 6);
    kvFxState p = new_record(L, FX_OBJECT_REMOVE_LAYER);
    p.hiding = 1;
    p.undo_type = int_arg(L, 1);
    const kvObjectId id = rt_check_object_id(L, 2);
    if (options_form(L, 3)) {
        fx_read_options(L, 3, &p);
    } else {
        read_trailing(L, 3, &p);
        p.undo_level = opt_int(L, 6, 1);
    }
    if (!g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
    // From the topmost layer down: the undo_level-th layer of that object.
    const int32_t count = g_current_bgpic ? layer_count(g_current_bgpic) : 0;
    // Layer positions start at 1, so 0 can mean not found. Without a current background picture
    // the count is 0 and the search ends there.
    int32_t found = 0;
    for (int32_t n = count; n >= 1 && !found; --n) {
        const kvLayer* layer = layer_get_nth(g_current_bgpic, n);
        // The level is counted down only on layers matching both kind and identifier. With level 2
        // and matches at positions 5 and 3, position 5 lowers it to 1 and position 3 to 0, so
        // layer 3 is chosen. A level of 0 matches nothing.
        if (layer->kind == p.undo_type && rt_same_object_id(layer->script, id) &&
            --p.undo_level == 0)
            found = n;
    }
    if (!found) return KV_ERR_OBJECT_NOT_FOUND;
    p.object_id = {found, nullptr};
    return run(&p);
}

int fx_get_random(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const double flag = arg_check_number(L, 1);
    // A zero argument passes true, any other number false.
    vm_push_number(L, fx_random_effect(flag == 0));
    return 1;
}

const kvCommandEntry g_transitionfx_commands[] = {
    {"DisplayTransitionFX", fx_display_transition},
    {"DisplayBrushFX", fx_display_brush},
    {"DisplayTextObjectFX", fx_display_text_object},
    {"DisplayBGPicPartFX", fx_display_bgpic_part},
    {"ShowLayerFX", fx_show_layer},
    {"HideLayerFX", fx_hide_layer},
    {"RemoveLayerFX", fx_remove_layer},
    {"UndoFX", fx_undo},
    {"GetRandomFX", fx_get_random},
    {nullptr, nullptr},
};

// The 139 effect names, their second names and the two random values.
constexpr int kConstantCount = FX_EFFECT_COUNT - 1 + 4 + 2;

const kvConstantEntry* constants() {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid.
    static std::array<kvConstantEntry, kConstantCount + 1> table = [] {
        std::array<kvConstantEntry, kConstantCount + 1> t = {};
        int n = 0;
        for (int32_t id = 0; id < FX_EFFECT_COUNT; ++id)
            if (g_fx_effects[id].name)
                t[size_t(n++)] = {g_fx_effects[id].name, nullptr, double(id)};
        // These four values are written out, while the loop above takes each value from its
        // position in the effect table. Reordering that table means changing them too.
        t[size_t(n++)] = {"SCROLLWEST", nullptr, 47};
        t[size_t(n++)] = {"SCROLLEAST", nullptr, 48};
        t[size_t(n++)] = {"SCROLLNORTH", nullptr, 49};
        t[size_t(n++)] = {"SCROLLSOUTH", nullptr, 50};
        t[size_t(n++)] = {"RANDOMEFFECT", nullptr, double(FX_EFFECT_RANDOM)};
        t[size_t(n++)] = {"RANDOMPARAMETER", nullptr, double(FX_PARAMETER_RANDOM)};
        // The end marker uses the extra element beyond kConstantCount; a further constant needs
        // that count raised.
        t[size_t(n)] = {nullptr, nullptr, 0};
        return t;
    }();
    return table.data();
}

int transitionfx_open(kvState* L) {
    vm_register_library(L, g_transitionfx_commands);
    // A failure here returns before the constants are registered.
    if (int code = rt_register_command_table(g_transitionfx_commands, "transitionfx")) return code;
    vm_register_constants(L, constants());
    return 0;
}

} // namespace

const kvLibrary g_transitionfx_library = {.name = "transitionfx", .open = transitionfx_open};
