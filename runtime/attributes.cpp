// Attribute tags: six kept by the runtime, the others passed along the
// setter and getter chains that the graphics, text and sound libraries add.
#include "runtime/attributes.h"

#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

// Each tag in a list is first looked up in a switch over the runtime's own globals; a tag without
// a case there is offered along a linked chain until a handler returns nonzero. Setting and
// reading use separate chains, so a library that supports both adds a handler to each. Freeing
// leaves both chains empty, and they can then be filled again.
kvAttrHandler* g_attr_setters = nullptr;
kvAttrHandler* g_attr_getters = nullptr;

int32_t g_event_timeout = 1500;
int32_t g_quiet = 0;
int32_t g_preloading = 0;
int32_t g_script_running = 0;

static int set_one(kvState* L, int32_t tag, int32_t value) {
    switch (tag) {
    case TAG_EVENT_TIMEOUT: g_event_timeout = value; return 1;
    case TAG_QUIET: g_quiet = value; return 1;
    case TAG_PRELOADING: g_preloading = value; return 1;
    case TAG_EXIT_ON_ERROR: g_exit_on_error = value; return 1;
    case TAG_SCRIPT_RUNNING: g_script_running = value; return 1;
    // The value is a direction and is not stored: nonzero enters a level, zero leaves one. From
    // depth 0, setting 1, 1, 0 gives 1, so entries and exits must be paired.
    case TAG_CALLBACK_DEPTH:
        if (value)
            ++g_callback_depth;
        else
            --g_callback_depth;
        return 1;
    default: break;
    }
    for (kvAttrHandler* h = g_attr_setters; h; h = h->next)
        if (h->setter && h->setter(L, tag, value)) return 1;
    return 0;
}

static int get_one(kvState* L, int32_t tag, int32_t* result) {
    switch (tag) {
    case TAG_EVENT_TIMEOUT: *result = g_event_timeout; return 1;
    case TAG_QUIET: *result = g_quiet; return 1;
    case TAG_PRELOADING: *result = g_preloading; return 1;
    case TAG_CALLBACK_DEPTH: *result = g_callback_depth; return 1;
    default: break;
    }
    for (kvAttrHandler* h = g_attr_getters; h; h = h->next)
        if (h->getter && h->getter(L, tag, result)) return 1;
    return 0;
}

int rt_set_attributes(kvState* L, std::initializer_list<kvTagItem> tags) {
    int handled = 0;
    for (const kvTagItem& item : tags) {
        if (item.tag == TAG_DONE) break;
        handled += set_one(L, item.tag, item.value);
    }
    return handled;
}

int rt_get_attributes(kvState* L, std::initializer_list<kvTagQuery> tags) {
    int answered = 0;
    for (const kvTagQuery& item : tags) {
        if (item.tag == TAG_DONE) break;
        // A query without a result pointer is skipped and not counted, so the sum can be lower
        // than the number of tags asked.
        if (item.result) answered += get_one(L, item.tag, item.result);
    }
    return answered;
}

// Adds at the tail, so handlers are asked in the order they were added. The node's next stays as
// os_alloc delivers it, and every walk needs it to be null.
static int append_handler(kvAttrHandler** chain, kvAttrSetter setter, kvAttrGetter getter) {
    auto* node = static_cast<kvAttrHandler*>(os_alloc(sizeof(kvAttrHandler), 1));
    if (!node) return KV_ERR_OUT_OF_MEMORY;
    node->setter = setter;
    node->getter = getter;
    while (*chain)
        chain = &(*chain)->next;
    *chain = node;
    return 0;
}

int rt_add_attr_setter(kvAttrSetter setter) {
    return append_handler(&g_attr_setters, setter, nullptr);
}
int rt_add_attr_getter(kvAttrGetter getter) {
    return append_handler(&g_attr_getters, nullptr, getter);
}

static void free_chain(kvAttrHandler** chain) {
    while (*chain) {
        kvAttrHandler* next = (*chain)->next;
        os_free(*chain);
        *chain = next;
    }
}

void rt_free_attr_handlers() {
    free_chain(&g_attr_setters);
    free_chain(&g_attr_getters);
}
