// The text descriptions that text layers and text objects keep: deep
// copies, scaling of their geometry, and freeing. The layers engine calls
// these for its text layers; text objects scale from a copy of the text as
// it was created.
#include "graphics/text/text_internal.h"

#include "platform/amigaos4/os_startup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

char* copy_string(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(os_alloc(int64_t(length) + 1, 0));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

int32_t* copy_list(const int32_t* list, int32_t count) {
    if (!list) return nullptr;
    auto* copy = static_cast<int32_t*>(os_alloc(int64_t(std::max(count, 1)) * 4, 1));
    if (copy && count > 0) std::memcpy(copy, list, size_t(count) * 4);
    return copy;
}

// A pixel value scaled and rounded, held to 32 bits.
int32_t scaled(int32_t value, double factor) {
    const double v = std::round(double(value) * factor);
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

kvTextData* layer_clone_text_data(const kvTextData* td) {
    auto* copy = static_cast<kvTextData*>(os_alloc(sizeof(kvTextData), 1));
    if (!copy) return nullptr;
    *copy = *td;
    copy->bitmap = nullptr;
    copy->mask = nullptr;
    copy->alpha = nullptr;
    copy->text = copy_string(td->text ? td->text : "");
    copy->font_name = copy_string(td->font_name ? td->font_name : "");
    copy->breaks = copy_list(td->breaks, td->break_count);
    copy->tab_choices = copy_list(td->tab_choices, td->tab_choice_count);
    copy->owns_strings = 1;
    if (!copy->text || !copy->font_name || (td->breaks && !copy->breaks) || (td->tab_choices && !copy->tab_choices)) {
        layer_free_text_data(copy);
        return nullptr;
    }
    return copy;
}

void layer_free_text_data(kvTextData* td) {
    if (!td) return;
    text_free_text_data_parts(td);
    os_free(td);
}

void text_free_text_data_parts(kvTextData* td) {
    os_bitmap_free(td->bitmap);
    os_mask_free(td->mask);
    os_alpha_free(td->alpha);
    td->bitmap = nullptr;
    td->mask = nullptr;
    td->alpha = nullptr;
    if (td->owns_strings) {
        os_free(td->text);
        os_free(td->font_name);
        td->text = nullptr;
        td->font_name = nullptr;
    }
    os_free(td->breaks);
    os_free(td->tab_choices);
    td->breaks = nullptr;
    td->tab_choices = nullptr;
    td->break_count = td->tab_choice_count = 0;
}

void layer_scale_text_data(kvTextData* td, int32_t, double x_factor, double y_factor) {
    // A bitmap font has one size: its text is laid out as it is and the
    // image is scaled, so nothing of the layout changes.
    if (!td->font_scalable) {
        text_clamp_style(&td->style);
        return;
    }
    // Horizontal pixel fields follow the x factor; the font, its metrics,
    // the vertical fields and the effect sizes follow the y factor.
    td->font_size = std::max(scaled(td->font_size, y_factor), 1);
    td->font_baseline = scaled(td->font_baseline, y_factor);
    td->font_height = scaled(td->font_height, y_factor);
    td->left_margin = scaled(td->left_margin, x_factor);
    td->cursor_x = scaled(td->cursor_x, x_factor);
    td->cursor_y = scaled(td->cursor_y, y_factor);
    td->wrap = scaled(td->wrap, x_factor);
    for (int32_t i = 0; i < td->tab_count && i < KV_MAX_TAB_STOPS; ++i)
        td->tab_stops[i] = scaled(td->tab_stops[i], x_factor);
    td->width = scaled(td->width, x_factor);
    td->height = scaled(td->height, y_factor);
    td->style.shadow_size = scaled(td->style.shadow_size, y_factor);
    td->style.edge_size = scaled(td->style.edge_size, y_factor);
    text_clamp_style(&td->style);
}
