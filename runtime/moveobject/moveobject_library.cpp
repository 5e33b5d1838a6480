// The moveobject library. Each command reads its points, speed, anim speed
// and effect (as trailing numbers, or a table of "fx", "speed",
// "animspeed" and "async"), fills a motion record and hands it to the
// motion engine, which runs it or makes an asynchronous run of it.
#include "runtime/moveobject/moveobject.h"

#include "engine/vm.h"
#include "layers/layers.h"
#include "layers/motion/object_motion.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

namespace {

// Starts the movement of a brush, anim, sprite, text object or layer from one point to another.
// The five entry functions only add the object type; move_command reads the arguments in either
// form, collects them in a kvMotion on the stack, copies that to the heap and returns what
// move_run gives. moveobject_open registers the commands and, if that works, the effect constants.
constexpr int32_t kDefaultSpeed = -1; // #NORMALSPEED

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

int32_t opt_int(kvState* L, int index, int32_t def) {
    return rt_trunc32(arg_opt_number(L, index, def));
}

// The common worker: MoveAnim and MoveSprite take an anim speed before the
// effect.
int move_command(kvState* L, int32_t type) {
    const bool frames = type == MOVE_OBJECT_ANIM || type == MOVE_OBJECT_SPRITE;
    // Five arguments are required: the object and the two points. The anim speed takes one more
    // place, so MoveAnim and MoveSprite accept 8 where the others accept 7.
    rt_check_arg_count(L, 5, frames ? 8 : 7);
    kvMotion m = {};
    m.vm = L;
    m.object_type = type;
    m.x = int_arg(L, 2);
    m.y = int_arg(L, 3);
    m.end_x = int_arg(L, 4);
    m.end_y = int_arg(L, 5);
    if (type == MOVE_OBJECT_LAYER)
        m.object_id = {layer_index_from_arg(L, 1), nullptr};
    else
        m.object_id = rt_check_object_id(L, 1);
    m.motion_fx = MOVE_FX_STRAIGHT;
    m.speed = kDefaultSpeed;
    m.anim_speed = kDefaultSpeed;
    // The table form needs exactly six arguments. Each field's present value is passed as its
    // default, so a key left out keeps it. Only this form can set async; it stays zero in the
    // other.
    if (vm_get_top(L) == 6 && vm_type(L, 6) == KV_TTABLE) {
        m.motion_fx = rt_opt_int_field(L, 6, "fx", m.motion_fx);
        m.speed = rt_opt_int_field(L, 6, "speed", m.speed);
        m.anim_speed = rt_opt_int_field(L, 6, "animspeed", m.anim_speed);
        m.async = rt_opt_int_field(L, 6, "async", m.async);
    } else {
        m.speed = opt_int(L, 6, kDefaultSpeed);
        if (frames) {
            m.anim_speed = opt_int(L, 7, kDefaultSpeed);
            m.motion_fx = opt_int(L, 8, MOVE_FX_STRAIGHT);
        } else {
            m.motion_fx = opt_int(L, 7, MOVE_FX_STRAIGHT);
        }
    }
    // The heap record is made after the last argument is read, so an argument check that ends the
    // command leaves nothing to free. Once move_run has the record, it is not touched here again.
    auto* record = static_cast<kvMotion*>(os_alloc(sizeof(kvMotion), 0));
    if (!record) return KV_ERR_OUT_OF_MEMORY;
    *record = m;
    return move_run(record);
}

int move_brush(kvState* L) {
    return move_command(L, MOVE_OBJECT_BRUSH);
}
int move_anim(kvState* L) {
    return move_command(L, MOVE_OBJECT_ANIM);
}
int move_sprite(kvState* L) {
    return move_command(L, MOVE_OBJECT_SPRITE);
}
int move_text_object(kvState* L) {
    return move_command(L, MOVE_OBJECT_TEXTOBJECT);
}
int move_layer(kvState* L) {
    return move_command(L, MOVE_OBJECT_LAYER);
}

const kvCommandEntry g_moveobject_commands[] = {
    {"MoveBrush", move_brush},   {"MoveAnim", move_anim},
    {"MoveSprite", move_sprite}, {"MoveTextObject", move_text_object},
    {"MoveLayer", move_layer},   {nullptr, nullptr},
};

// MOVE_FX_STRAIGHT is not in this table; a script gets it by leaving the effect out.
const kvConstantEntry g_moveobject_constants[] = {
    {"BOUNCE", nullptr, MOVE_FX_BOUNCE},         {"SMOOTHOUT", nullptr, MOVE_FX_SMOOTHOUT},
    {"DAMPED", nullptr, MOVE_FX_DAMPED},         {"SINE", nullptr, MOVE_FX_SINE},
    {"BIGSINE", nullptr, MOVE_FX_BIGSINE},       {"LOWERCURVE", nullptr, MOVE_FX_LOWERCURVE},
    {"UPPERCURVE", nullptr, MOVE_FX_UPPERCURVE}, {nullptr, nullptr, 0},
};

int moveobject_open(kvState* L) {
    vm_register_library(L, g_moveobject_commands);
    if (int code = rt_register_command_table(g_moveobject_commands, "moveobject")) return code;
    vm_register_constants(L, g_moveobject_constants);
    return 0;
}

} // namespace

const kvLibrary g_moveobject_library = {.name = "moveobject", .open = moveobject_open};
