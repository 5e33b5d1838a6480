// Text: a paragraph of 2000 words with format tags (bold, italic and colour
// runs) in DejaVu Sans 20, wrapped at 1920 pixels and drawn into a
// 1920x1080 display (headless) by TextOut, plain and anti-aliased, beside
// FreeType rendering the same glyphs alone (FT_Load_Char with rendering,
// no layout, no drawing). The goal: layout and drawing add at most 50 %
// to FreeType's own rendering; glyph images are kept per font, size and
// style, so a text shown again is laid out and drawn, not rendered again.
#include "bench/bench_player.h"
#include "engine/vm.h"
#include "graphics/text/text.h"
#include "runtime/player.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kWords = 2000;
constexpr int32_t kSize = 20;
constexpr const char* kFaceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Words of 2 to 9 letters; every 7th bold, every 11th italic, every 13th
// in colour.
std::string paragraph(bool tags) {
    std::string text;
    uint32_t seed = 12345;
    for (int32_t w = 0; w < kWords; ++w) {
        seed = seed * 1103515245u + 12345u;
        std::string word;
        const int32_t letters = 2 + int32_t((seed >> 16) % 8);
        for (int32_t i = 0; i < letters; ++i)
            word += char('a' + (seed >> (i + 3)) % 26);
        if (tags && w % 7 == 0) word = "[b]" + word + "[/b]";
        if (tags && w % 11 == 0) word = "[i]" + word + "[/i]";
        if (tags && w % 13 == 0) word = "[color=$FF8040]" + word + "[/color]";
        if (w) text += ' ';
        text += word;
    }
    return text;
}

// The player with a 1920x1080 display and DejaVu Sans 20 as the font.
struct Player {
    kvBenchPlayer player;
    kvState* L = nullptr;
    bool ok = false;
    Player() {
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_SCREEN_SIZE", "1920x1080", 1);
        const std::string script = ".function main\n.registers 4\n.line 1\n"
                                   "  GET_GLOBAL r0 \"setfont\"\n  LOAD_CONST r1 \"DejaVu Sans\"\n"
                                   "  LOAD_CONST r2 20\n  CALL r0 3 1\n  RETURN r0 1 0\n.end\n";
        ok = bench_start_player(script, 1920, 1080, "text_bench.kvs", &player) &&
             text_current_font()->kind == KV_FONT_OUTLINE;
        L = player.L;
    }
};

Player& player() {
    static Player p;
    return p;
}

int32_t text_out(const std::string& text, uint32_t style) {
    kvFont* font = text_current_font();
    kvTextData td = {};
    td.style = g_text_settings.style;
    td.style.flags = style;
    td.style.font = font;
    td.text = const_cast<char*>(text.c_str());
    td.align = KV_ALIGN_LEFT;
    td.wrap = 1920;
    td.font_name = font->name;
    td.font_size = font->size;
    td.font_baseline = font->baseline;
    td.font_height = font->height;
    td.font_scalable = font->scalable;
    td.font_antialias = font->can_antialias;
    const kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
    return text_render(player().L, nullptr, -1, nullptr, &td, KV_TEXT_KIND_TEXTOUT, 0, &options, 0, nullptr);
}

void glyph_counter(benchmark::State& state, const std::string& text) {
    int64_t glyphs = 0;
    for (char c : text)
        glyphs += c != ' ';
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(glyphs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_text_paragraph(benchmark::State& state, uint32_t style) {
    if (!player().ok) {
        state.SkipWithError("the player did not start");
        return;
    }
    const std::string text = paragraph(true);
    for (auto _ : state)
        if (text_out(text, style) != 0) {
            state.SkipWithError("TextOut failed");
            return;
        }
    glyph_counter(state, paragraph(false));
}

void BM_freetype_glyphs(benchmark::State& state, bool antialias) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFaceFile, 0, &face) != 0) {
        state.SkipWithError("FreeType cannot open DejaVu Sans");
        return;
    }
    FT_Set_Char_Size(face, 0, kSize * 64, 72, 72);
    const std::string text = paragraph(false);
    const FT_Int32 load = FT_LOAD_RENDER | (antialias ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO);
    for (auto _ : state)
        for (char c : text)
            if (c != ' ') {
                FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(c)), load);
                benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            }
    glyph_counter(state, text);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

BENCHMARK_CAPTURE(BM_text_paragraph, plain, KV_TEXT_NORMAL)->Name("text/paragraph_1bit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_freetype_glyphs, mono, false)->Name("text/freetype_mono")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_text_paragraph, antialiased, KV_TEXT_NORMAL | KV_TEXT_ANTIALIAS)
    ->Name("text/paragraph_antialiased")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_freetype_glyphs, gray, true)->Name("text/freetype_gray")->Unit(benchmark::kMillisecond);

} // namespace
