// The graphics library: its command table and constants as the two name
// dumps show them, the registered constant values, GetAttribute of every
// kind of object with its errors (samples and music through a stand-in
// getter on the attribute chain), and the frame-rate limit.
#include "tests/graphics/graphics_fixture.h"

#include "engine/vm.h"
#include "graphics/graphics_library/graphics_library.h"
#include "graphics/output_state.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Object types as GetAttribute's first argument, held as doubles because N takes one. They are a
// separate numbering from the attributes below: 4 is an anim here and BGPIC there, 36 a pointer
// here and TEXT there.
constexpr double kBGPic = 1, kSample = 2, kBrush = 3, kAnim = 4, kTextObject = 8, kDisplay = 21,
                 kLayer = 22, kSprite = 32, kMusic = 33, kClipRegion = 35, kPointer = 36;
enum : int { W = 0, H = 1, BGPIC = 4, TRANSPARENT = 5, LAYERS = 6, X = 7, TYPE = 9,
             FRAMES = 11, CURFRAME = 12, LAYERID = 13, DURATION = 14, HASMASK = 16,
             HASALPHA = 17, POSITION = 18, FORMAT = 19, ONSCREEN = 23, FONTNAME = 32,
             FONTSIZE = 33, TEXT = 36 };

// The order counts: the dump test walks this list and the dump side by side, so a command added or
// moved in the library must be added or moved here too.
const char* const kCommands[] = {
    "Red", "Green", "Blue", "RGB", "ARGB", "MixRGB", "GetRealColor", "GetPen", "MovePointer",
    "HidePointer", "ShowPointer", "SetPointer", "CreatePointer", "FreePointer",
    "CreateClipRegion", "SetClipRegion", "FreeClipRegion", "SaveSnapshot", "AsyncDrawFrame",
    "CancelAsyncDraw", "GetAttribute", "VWait", "SetFPSLimit", "GetFPSLimit", "IsPicture",
};

// Order does not matter here, since each name is looked up by itself, in lower case because that
// is how the dump spells it.
const char* const kConstants[] = {
    "CENTER", "LEFT", "RIGHT", "TOP", "BOTTOM", "LEFTOUT", "RIGHTOUT", "TOPOUT", "BOTTOMOUT",
    "BRUSH", "TEXTOBJECT", "ATTRWIDTH", "ATTRHEIGHT", "ATTRMAXWIDTH", "ATTRMAXHEIGHT", "DISPLAY",
    "BGPIC", "ANIM", "BRUSHPART", "BGPICPART", "PRINT", "TEXTOUT", "ATTRBGPIC",
    "ATTRTRANSPARENTCOLOR", "LAYER", "ATTRLAYERS", "HIDEBRUSH", "INSERTBRUSH", "HIDELAYER",
    "UNDO", "REMOVELAYER", "NOTRANSPARENCY", "ATTRXPOS", "ATTRYPOS", "ATTRTYPE", "ATTRVISIBLE",
    "USELAYERPOSITION", "NORMALSPEED", "FASTSPEED", "SLOWSPEED", "KEEPASPRAT", "LINEAR",
    "ATTRNUMFRAMES", "ATTRCURFRAME", "NEXTFRAME", "SNAPWINDOW", "SNAPDISPLAY", "SNAPDESKTOP",
    "IMGFMT_BMP", "SHAPE", "NONE", "ATTRLAYERID", "ATTRDURATION", "ATTRPITCH", "SPRITE",
    "ATTRHASMASK", "ATTRHASALPHA", "ATTRPOSITION", "ATTRFORMAT", "ATTRBITRATE", "ATTRCURSORX",
    "ATTRCURSORY", "IMGFMT_PNG", "NEXTFRAME2", "ATTRONSCREEN", "ATTRBORDERLEFT", "ATTRBORDERTOP",
    "ATTRBORDERRIGHT", "ATTRBORDERBOTTOM", "ATTRHOSTWIDTH", "ATTRHOSTHEIGHT", "CLIPREGION",
    "ATTRFONTASCENDER", "ATTRFONTDESCENDER", "ATTRFONTNAME", "ATTRFONTSIZE", "ATTRFONTSCALABLE",
    "ATTRFONTAA", "ATTRTEXT", "IMGFMT_JPEG", "POINTER", "STDPTR_SYSTEM", "STDPTR_BUSY",
};

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file that cannot be opened gives an empty list, so a dump that was not written shows up as a
// failed lookup in the test.
std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A stand-in for the sound library's getter: sample and music 5 exist.
int stub_sound_getter(kvState*, int32_t tag, int32_t* result) {
    // The getter chain passes an int32_t pointer, but for these tags it points to a
    // kvSoundAttrValue that carries the object's id in and the answer out.
    auto* answer = reinterpret_cast<kvSoundAttrValue*>(result);
    switch (tag) {
    case TAG_SAMPLE_TYPE:
    case TAG_SAMPLE_DURATION:
    case TAG_SAMPLE_POSITION:
    case TAG_MUSIC_TYPE:
    case TAG_MUSIC_FORMAT:
        // The object must be named by number, with no handle. Returning 0 means not answered,
        // which GetAttribute is expected to report as sample or music not found for number 6. The
        // id is tested before any answer is written.
        if (answer->id.number != 5 || answer->id.handle) return 0;
        // Duration gets a value of its own so that a mix-up with the other tags would show. The 9
        // is the second number of a position and the text is what a music's format answers.
        answer->value[0] = tag == TAG_SAMPLE_DURATION ? 1234 : 7;
        answer->value[1] = 9;
        answer->text = "Protracker";
        return 1;
    default: return 0;
    }
}

class GraphicsLibrary : public GraphicsTest {};

// The applet has to be played first, because the constants dump reads the live state and the
// library must be registered.
TEST_F(GraphicsLibrary, TheDumpsListTheCommandsAndConstants) {
    ASSERT_EQ(play(Script({".display size 16 16"})), 0);
    rt_dump_command_names(path("commands.txt").c_str());
    const std::vector<std::string> dump = lines_of(path("commands.txt"));
    // A library's part of the dump is its name after "::", then the command count, here 25, then
    // one name a line. The assertions stop the test before the iterator is moved from a missing
    // heading.
    auto at = std::find(dump.begin(), dump.end(), "::graphics");
    ASSERT_NE(at, dump.end());
    ASSERT_EQ(*++at, std::to_string(std::size(kCommands)));
    for (const char* name : kCommands)
        EXPECT_EQ(*++at, name);
    rt_dump_constants(L, path("constants.txt").c_str());
    // Counting equal lines over the whole dump proves both that a name is present and that it is
    // listed once, wherever it stands.
    std::map<std::string, int> seen;
    for (const std::string& line : lines_of(path("constants.txt")))
        ++seen[line];
    // Guards the list above: a name dropped from it would otherwise go unnoticed, as the loop
    // checks just what is listed.
    EXPECT_EQ(std::size(kConstants), 83u);
    for (const char* name : kConstants)
        EXPECT_EQ(seen[lower(name)], 1) << name;
}

TEST_F(GraphicsLibrary, TheRegisteredConstantsHoldTheirValues) {
    ASSERT_EQ(play(Script({".display size 16 16"})), 0);
    size_t count = 0;
    std::set<std::string> names;
    // The table ends at an entry with a null name. Comparing the entry count with the size of the
    // set finds duplicates: a repeated name would leave 83 entries but 82 distinct names.
    for (const kvConstantEntry* c = g_graphics_constants; c->name; ++c, ++count)
        names.insert(c->name);
    EXPECT_EQ(count, 83u);
    EXPECT_EQ(names.size(), 83u);
    // Looks the name up in the registry's "constants" table with raw access. Each raw get replaces
    // its key with the value found, so two values are left, the table and the number, and a top of
    // -3 drops both.
    auto registered = [&](const char* name) {
        vm_push_string(L, "constants");
        vm_raw_get(L, KV_REGISTRY_INDEX);
        vm_push_string(L, name);
        vm_raw_get(L, -2);
        const double value = vm_to_number(L, -1);
        vm_set_top(L, -3);
        return value;
    };
    // A sample of positive, negative and large values. notransparency is the unsigned 4294967295,
    // not -1, and a double holds it exactly, so comparing for equality is sound.
    const std::pair<const char*, double> values[] = {
        {"notransparency", 4294967295.0}, {"keepasprat", 100000}, {"uselayerposition", 100000},
        {"center", -100000},              {"bottomout", -20000},  {"none", -1},
        {"slowspeed", -3},                {"nextframe2", 34},     {"attrtext", 36},
        {"pointer", 36},                  {"clipregion", 35},     {"imgfmt_jpeg", 2},
        {"stdptr_busy", 1},               {"attrhostheight", 29}, {"undo", 10},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(registered(name), value) << name;
}

// The script makes one object of several kinds under different ids, so that a lookup in the wrong
// list would miss. Sprite 2 is created but not displayed, while sprite 3 is shown at 7, 8; the
// pair covers position and ONSCREEN in both states.
TEST_F(GraphicsLibrary, GetAttributeAnswersForEveryKind) {
    Script s({".display size 320 200"});
    s.call("CreateBrush", {N(1), N(4), N(6)});
    s.call("CreateSprite", {N(2), N(kBrush), N(1)});
    s.call("CreateSprite", {N(3), N(kBrush), N(1)});
    s.call("DisplaySprite", {N(3), N(7), N(8)});
    s.call("CreateTextObject", {N(4), S("Hi")});
    s.call("CreateClipRegion", {N(5), N(14), N(1), N(2), N(30), N(40)});
    ASSERT_EQ(play(s), 0);
    // Must come before the sample and music rows, which depend on the stub's number 5.
    ASSERT_EQ(rt_add_attr_getter(stub_sound_getter), 0);
    // The value is compared when the expected code is 0, so error rows leave it out. Id 9 is used
    // for objects that do not exist. BGPic 1 comes from the display directive, which is why its
    // height is 200.
    struct Case {
        double type, id;
        int attribute;
        int32_t code;
        double value = 0;
    } cases[] = {
        {kDisplay, 0, BGPIC, 0, 1},
        {kDisplay, 0, W, 0, 320},
        {kDisplay, 0, LAYERS, 0, 0},
        {kDisplay, 0, TEXT, KV_ERR_UNKNOWN_ATTRIBUTE},
        {kBGPic, 1, H, 0, 200},
        {kBGPic, 1, TRANSPARENT, 0, -1},
        {kBGPic, 9, W, KV_ERR_BGPIC_NOT_FOUND},
        {kBrush, 1, H, 0, 6},
        {kBrush, 1, HASMASK, 0, 0},
        {kBrush, 1, LAYERS, KV_ERR_UNKNOWN_ATTRIBUTE},
        {kBrush, 9, W, KV_ERR_BRUSH_NOT_FOUND},
        {kAnim, 1, W, KV_ERR_ANIM_NOT_FOUND},
        {kSprite, 2, FRAMES, 0, 1},
        {kSprite, 2, HASALPHA, 0, 0},
        {kSprite, 2, ONSCREEN, 0, 0},
        {kSprite, 2, X, KV_ERR_SPRITE_NOT_ON_SCREEN},
        {kSprite, 3, X, 0, 7},
        {kSprite, 3, CURFRAME, 0, 1},
        {kSprite, 3, ONSCREEN, 0, 1},
        {kSprite, 3, LAYERS, KV_ERR_UNKNOWN_ATTRIBUTE},
        {kSprite, 9, W, KV_ERR_SPRITE_NOT_FOUND},
        {kTextObject, 4, FONTSIZE, 0, 8},
        {kTextObject, 9, W, KV_ERR_TEXT_OBJECT_NOT_FOUND},
        {kClipRegion, 5, H, 0, 40},
        {kClipRegion, 9, W, KV_ERR_CLIP_REGION_NOT_FOUND},
        {kLayer, 1, W, KV_ERR_LAYERS_REQUIRED},
        {5, 1, W, KV_ERR_WRONG_USAGE},
        {kPointer, 1, W, KV_ERR_WRONG_USAGE},
        {kSample, 5, DURATION, 0, 1234},
        {kSample, 5, W, KV_ERR_UNKNOWN_ATTRIBUTE},
        {kSample, 5, H, KV_ERR_UNKNOWN_ATTRIBUTE}, // tag 1 is the event timeout's
        {kSample, 6, W, KV_ERR_SAMPLE_NOT_FOUND},
        {kSample, 6, DURATION, KV_ERR_SAMPLE_NOT_FOUND},
        {kMusic, 5, TYPE, 0, 7},
        {kMusic, 5, HASMASK, KV_ERR_UNKNOWN_ATTRIBUTE},
        {kMusic, 6, FORMAT, KV_ERR_MUSIC_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.id << " " << c.attribute);
        // For the row of sprite 3 and X, the call passes 32, 3 and 7, has to return 0, and leaves
        // 7 as its first result, the x given to DisplaySprite.
        EXPECT_EQ(call("GetAttribute", {N(c.type), N(c.id), N(c.attribute)}), c.code);
        // A raised error clears the stack, so there is no first result to read after a failure.
        if (c.code == 0) {
            EXPECT_EQ(num(1), c.value);
        }
    }
    // Texts, and the two numbers of a sample's position.
    ASSERT_EQ(call("GetAttribute", {N(kMusic), N(5), N(FORMAT)}), 0);
    // Each call clears the stack, so the text is copied and compared before the next one.
    EXPECT_EQ(std::string(vm_to_string(L, 1)), "Protracker");
    ASSERT_EQ(call("GetAttribute", {N(kTextObject), N(4), N(TEXT)}), 0);
    EXPECT_EQ(std::string(vm_to_string(L, 1)), "Hi");
    ASSERT_EQ(call("GetAttribute", {N(kDisplay), N(0), N(FONTNAME)}), 0);
    // Checks that the display reports some font name, not which one.
    EXPECT_FALSE(std::string(vm_to_string(L, 1)).empty());
    ASSERT_EQ(call("GetAttribute", {N(kSample), N(5), N(POSITION)}), 0);
    // Position is answered with two results, the stub's 7 and 9, where the loop above looked at
    // the first result alone.
    ASSERT_EQ(results(), 2);
    EXPECT_EQ(num(2), 9);
    // Layers: the number is checked against the current BGPic.
    g_output_state.layers_enabled = 1;
    EXPECT_EQ(call("GetAttribute", {N(kLayer), N(1), N(LAYERID)}), KV_ERR_LAYER_RANGE);
    EXPECT_EQ(call("GetAttribute", {N(kLayer), S("name"), N(LAYERID)}), KV_ERR_LAYER_RANGE);
    // The output state is global, so it is put back before the player shuts down.
    g_output_state.layers_enabled = 0;
}

// A limit of 25 is set first, so that the 60 read back after -5 shows the earlier limit was
// dropped and not merely left at its start value.
TEST_F(GraphicsLibrary, ANegativeFrameRateLimitSwitchesItOff) {
    ASSERT_EQ(play(Script({".display size 16 16"})), 0);
    ASSERT_EQ(call("SetFPSLimit", {N(25)}), 0);
    ASSERT_EQ(call("GetFPSLimit"), 0);
    EXPECT_EQ(num(1), 25);
    ASSERT_EQ(call("SetFPSLimit", {N(-5)}), 0);
    ASSERT_EQ(call("GetFPSLimit"), 0);
    EXPECT_EQ(num(1), 60);
    ASSERT_EQ(call("VWait"), 0);
    // VWait takes no arguments, so one is already too many.
    EXPECT_EQ(call("VWait", {N(1)}), KV_ERR_TOO_MANY_ARGUMENTS);
}

TEST_F(GraphicsLibrary, IsPictureKnowsPicturesFromOtherFiles) {
    write_ppm("p.ppm", 2, 2, [](int, int) { return 0u; });
    // Needs pnmtopng on the path. The commands are joined with &&, so a failed conversion stops
    // the test here instead of showing up later as a wrong answer.
    ASSERT_EQ(shell("pnmtopng p.ppm > p.png 2>/dev/null && echo text > t.txt"), 0);
    ASSERT_EQ(play(Script({".display size 16 16"})), 0);
    // A text file and a missing file both have to answer 0 as a normal result: the call itself
    // must succeed in all three cases.
    const std::pair<std::string, double> cases[] = {
        {path("p.png"), 1}, {path("t.txt"), 0}, {path("missing.png"), 0}};
    for (const auto& [file, expected] : cases) {
        ASSERT_EQ(call("IsPicture", {S(file)}), 0);
        EXPECT_EQ(num(1), expected) << file;
    }
}

} // namespace
