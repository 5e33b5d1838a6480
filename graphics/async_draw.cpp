// The list of asynchronous drawing runs and the commands that drive them
// (async_draw.h).
#include "graphics/async_draw.h"

#include "engine/vm.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

// Lets a script advance drawing runs one frame at a time. A run joins draw, finish and free
// callbacks with a state it owns once created, and waits in a linked list. A frame call finds it
// by id and draws into the output remembered at creation. When the draw callback reports done,
// finish is called and the run is released; cancelling releases it without finish.
kvAsyncDraw* g_async_draw_list = nullptr;

namespace {

int32_t find(const kvObjectId& id, kvAsyncDraw** out) {
    // Number and handle must both match. Runs made here are told apart by their handle, which is
    // the run's own address.
    for (kvAsyncDraw* run = g_async_draw_list; run; run = run->next)
        if (run->id_number == id.number && run->id_handle == id.handle) {
            *out = run;
            return 0;
        }
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_ASYNC_DRAW_NOT_FOUND;
}

void unlink(kvAsyncDraw* run) {
    for (kvAsyncDraw** at = &g_async_draw_list; *at; at = &(*at)->next)
        if (*at == run) {
            *at = run->next;
            return;
        }
}

void release(kvAsyncDraw* run) {
    unlink(run);
    // The state goes before the record, which holds both the callback and the pointer to it.
    run->free(run->state);
    os_free(run);
}

} // namespace

int32_t gfx_refuse_selected_output() {
    const kvOutputState& o = g_output_state;
    switch (o.output_kind) {
    case KV_OUTPUT_BGPIC: return KV_ERR_SELECT_BGPIC_ACTIVE;
    case KV_OUTPUT_BRUSH:
        // Double buffering also appears as brush output, so the flag decides which error fits.
        return o.double_buffering ? KV_ERR_END_DOUBLE_BUFFER_FIRST : KV_ERR_SELECT_BRUSH_ACTIVE;
    case KV_OUTPUT_MASK: return KV_ERR_SELECT_MASK_ACTIVE;
    case KV_OUTPUT_ALPHA: return KV_ERR_SELECT_ALPHA_ACTIVE;
    default: return 0;
    }
}

int32_t gfx_new_async_draw(int32_t kind, kvAsyncDrawFn draw, kvAsyncFinishFn finish,
                           kvAsyncFreeFn free, void* state, kvAsyncDraw** out) {
    auto* run = static_cast<kvAsyncDraw*>(os_alloc(sizeof(kvAsyncDraw), 1));
    // On failure the state still belongs to the caller, who must free it.
    if (!run) return KV_ERR_OUT_OF_MEMORY;
    run->id_handle = run;
    run->kind = kind;
    run->draw = draw;
    run->finish = finish;
    run->free = free;
    run->state = state;
    run->output_kind = g_output_state.output_kind;
    run->output_bitmap = g_output_state.output_bitmap;
    kvAsyncDraw** tail = &g_async_draw_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = run;
    if (out) *out = run;
    return 0;
}

bool gfx_async_draw_active() {
    return g_async_draw_list != nullptr;
}

// Each run leaves the list before its callback is called; finish is not called.
void gfx_free_async_draws() {
    while (kvAsyncDraw* run = g_async_draw_list) {
        g_async_draw_list = run->next;
        run->free(run->state);
        os_free(run);
    }
}

int gfx_async_draw_frame(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    if (int32_t code = gfx_refuse_selected_output()) return code;
    kvAsyncDraw* run = nullptr;
    if (int32_t code = find(id, &run)) return code;
    kvOutputState& o = g_output_state;
    const int32_t kind = o.output_kind;
    void* bitmap = o.output_bitmap;
    o.output_kind = run->output_kind;
    o.output_bitmap = run->output_bitmap;
    int32_t done = 0;
    const int32_t code = run->draw(run->state, &done);
    // The script's output is restored before the code is tested, so a failed draw cannot leave the
    // run's output selected.
    o.output_kind = kind;
    o.output_bitmap = bitmap;
    // A run whose draw failed stays in the list and can be tried again or cancelled.
    if (code) return code;
    if (done) {
        if (run->finish) run->finish(run->state);
        release(run);
    }
    // The script gets 1 when the run has ended; its handle is then no longer valid.
    vm_push_number(L, done ? 1 : 0);
    return 1;
}

int gfx_cancel_async_draw(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvAsyncDraw* run = nullptr;
    if (int32_t code = find(id, &run)) return code;
    // The free callback also returns any locks the run holds, as an anim playback does.
    release(run);
    return 0;
}
