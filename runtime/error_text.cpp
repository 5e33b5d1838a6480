// Error text: the built-in messages and the code-to-message table, the
// message of a code with its source file and line, the error requester and
// the status lines.
//
// The built-in message texts (ids 0 to 406) may be replaced by the message
// catalog. Ids that no code or status line of the player uses keep an empty
// text.
#include "runtime/error_text.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_request.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/player.h"

#include <array>
#include <cstdio>
#include <cstring>

// Each entry repeats its own id beside the text, and the ids rise without a gap, so entry 13 is
// {13, "Out of memory!"}. error_list.def refers to texts by these ids, so a text must keep its
// place and unused ids stay as empty entries. The placeholder inside a text matters to
// rt_error_text: a text with %s is filled from g_error_text_arg, any other from g_error_int_arg.
// Changing %ld to %s in an entry therefore also changes which global has to be set before the
// error is raised.
const kvBuiltinMessage g_builtin_messages[KV_BUILTIN_MESSAGE_COUNT] = {
    {0, ""},
    {1, "Error locking directory %s !"},
    {2, "Unknown keyword!"},
    {3, "Cannot read file %s !"},
    {4, "Cannot write to file %s !"},
    {5, "This script requires at least Kovalanth %s !"},
    {6, "Module is not in Protracker format!"},
    {7, "No script filename specified!"},
    {8, "Wrong arguments specified!"},
    {9, "You need at least Kickstart 3.0!"},
    {10, "Double declaration! Number already assigned previously!"},
    {11, "Equal sign expected!"},
    {12, "Error opening screen!"},
    {13, "Out of memory!"},
    {14, "Unable to open window!"},
    {15, "Not enough arguments!"},
    {16, "General syntax error!"},
    {17, "You specified too many arguments or forgot a close bracket!"},
    {18, "Value expected!"},
    {19, "Cannot open %s !"},
    {20, "Wrong data type specified!"},
    {21, "Syntax error in variable name!"},
    {22, "Variable expected!"},
    {23, "Unterminated string!"},
    {24, "Unknown condition!"},
    {25, "ELSE without IF!"},
    {26, "ENDIF without IF!"},
    {27, "IF without ENDIF!"},
    {28, "FOR without NEXT!"},
    {29, "NEXT without FOR!"},
    {30, "WHILE without WEND!"},
    {31, "WEND without WHILE!"},
    {32, "Labels within a For() loop are not allowed!"},
    {33, "Labels inside If() conditions are not allowed!"},
    {34, "Labels within a While() loop are not allowed!"},
    {35, "Wrong operator for this type!"},
    {36, "Unknown command %s !"},
    {37, "Unimplemented command!"},
    {38, "You need to specify a Kovalanth event!"},
    {39, "Incoherent comment structure!"},
    {40, "This variable was already used and initialized!"},
    {41, "Illegal float number format!"},
    {42, "You need to specify an array field!"},
    {43, "Specified array field is out of range!"},
    {44, "Return without Gosub!"},
    {45, "Requested object not found!"},
    {46, "Error locking directory!"},
    {47, "Unknown sequence character after backslash!"},
    {48, "This command does not return anything!"},
    {49, "No return value specified!"},
    {50, "Multiple commands in one line have to be separated by a colon!"},
    {51, "User abort!"},
    {52, "Could not read all characters from file!\nCheck if it is read protected!"},
    {53, "Could not write all characters to file!\nCheck if there is enough free space!"},
    {54, "Cannot load animation! Make sure that you got at least\nversion 40 of animation.datatype "
         "and realtime.library!\nPlease note that MorphOS does not have a datatype\nfor IFF ANIM "
         "files currently. So if you want to use\nIFF ANIM files, you need to install a datatype "
         "first,\ne.g. the IFF ANIM datatype of OS3.1!"},
    {55, "You cannot free the background picture that is currently\ndisplayed!"},
    {56, "Cannot open script' icon!"},
    {57,
     "Cannot load sample %s !\nMake sure you have a datatype for this sample format!\nKovalanth "
     "reads IFF 8SVX, IFF 16SV and RIFF WAVE files itself;\nevery other format is loaded through "
     "the sound datatype\nof your system. The sound datatype that comes with the\nsystem handles "
     "only 8-bit samples, so 16-bit files need\na newer datatype that handles 16-bit "
     "samples.\nInstall such a sound datatype for this format\nand its 16-bit variants, then start "
     "the script again.\nUntil then, convert the sample to one of the\nformats above."},
    {58, "Array \"%s[]\" was not declared!"},
    {59, "Constant not found!"},
    {60, "This variable name is already used by a command!"},
    {61, "Cannot create empty text objects!"},
    {62, "Cannot load picture %s!\nMake sure that you have a datatype for this format!"},
    {63, "Your script is empty!"},
    {64, "Internal limit encountered! Contact the author..."},
    {65, "Cannot find the specified public screen!"},
    {66, "Wrong usage/parameters for this command!\nRead the documentation!"},
    {67, "This command cannot be used when SelectBGPic() is active!"},
    {68, "This command cannot handle linked brushes!"},
    {69, "Please use only positive integers for your objects!"},
    {70, "General AHI error!\nCheck your AHI installation and settings!"},
    {71, "Variable length is limited to 64 characters!"},
    {72, "Cannot find label \"%s\" !"},
    {73, "Label \"%s\" was already defined!"},
    {74, "Keywords are not allowed here!"},
    {75, "Constants are not allowed here!"},
    {76, "Invalid seek position specified!"},
    {77, "Constant #%s was already declared!"},
    {78, "This function requires enabled layers!"},
    {79, "This layer is not supported by GetBrushLink()!"},
    {80, "Unknown attribute specified!"},
    {81, "Specified layer is out of range!"},
    {82, "This command cannot be used when SelectBrush() is active!"},
    {83, "Pointer image must be in 4 colors and not wider than 16 pixels!"},
    {84, "Error creating directory %s !"},
    {85, "Unable to change display size to %s !"},
    {86, "You cannot specify an initial BGPic together with DISPLAYDESKTOP!"},
    {87, "Cannot open guigfx.library version 20! Make sure\nthat you have at least version 20 "
         "installed!"},
    {88, "Cannot open render.library version 30! Make sure\nthat you have at least version 30 "
         "installed!"},
    {89, "Division by zero!"},
    {90, "You need at least WarpUP v5.1 for this program!"},
    {91, "Unknown error code!"},
    {92, "current line"},
    {93, ""},
    {94, "OK"},
    {95, "done"},
    {96, ""},
    {97, "Opening script %s"},
    {98, "Loading anim %s"},
    {99, "Preparing display"},
    {100, "Loading background picture %s"},
    {101, "Loading brush %s"},
    {102, ""},
    {103, ""},
    {104, ""},
    {105, ""},
    {106, "Compiling script"},
    {107, ""},
    {108, "failed"},
    {109, ""},
    {110, ""},
    {111, ""},
    {112, "The active screen is not large enough to display a %ldx%ld window!\nDo you want "
          "Kovalanth to open its own screen?"},
    {113, "The specified MODEID does not match the required screen size (at least "
          "%ldx%ld!).\nPlease reselect!"},
    {114, "This script needs at least a screen size of %ldx%ld.\nPlease reselect!"},
    {115, "Kovalanth is unable to close its screen!\nPlease close all visitor windows!"},
    {116, "Cannot open font %s with size %ld!"},
    {117, ""},
    {118, ""},
    {119, ""},
    {120, ""},
    {121, ""},
    {122, ""},
    {123, "You cannot specify string constants here!"},
    {124, "Labels are not allowed in functions!"},
    {125, "Specified animation frame is out of range!"},
    {126, "REPEAT without UNTIL!"},
    {127, "UNTIL without REPEAT!"},
    {128, "FUNCTION without ENDFUNCTION!"},
    {129, "ENDFUNCTION without FUNCTION!"},
    {130, "Unexpected symbol!"},
    {131, "Variable, closing bracket or \"...\" expected!"},
    {132, "No loop to break!"},
    {133, "\"%s\" expected!"},
    {134, "Opening bracket expected!"},
    {135, "Closing bracket expected!"},
    {136, "Opening brace expected!"},
    {137, "Closing brace expected!"},
    {138, "Opening square bracket expected!"},
    {139, "Closing square bracket expected!"},
    {140, "Comma expected!"},
    {141, "Too many syntax levels!"},
    {142, "WHILE condition too complex!"},
    {143, "ASCII code specification is out of range!"},
    {144, "Character constant too long!"},
    {145, "Empty character constant not allowed!"},
    {146, "Decimal point used in hexadecimal value!"},
    {147, "A space is necessary between number concatenations!"},
    {148, "Too many local variables!"},
    {149, "Too many upvalues!"},
    {150, "Too many parameters!"},
    {151, "Too many items in a constructor!"},
    {152, "Too many lines in a chunk!"},
    {153, "Expression or function too complex!"},
    {154, "Control structure too long!"},
    {155, "Colon expected!"},
    {156, "Case expression must be constant!"},
    {157, "SWITCH without ENDSWITCH!"},
    {158, "ENDSWITCH without SWITCH!"},
    {159, "BLOCK without ENDBLOCK!"},
    {160, "ENDBLOCK without BLOCK!"},
    {161, "Attempt to compare a number with a string!"},
    {162, "Wrong data types for concatenation!"},
    {163, "Table %s not found!"},
    {164, "Function %s not found!"},
    {165, "Internal limit reached! Error code %s."},
    {166, "Stack overflow!"},
    {167, "Code size overflow!"},
    {168, "Constant table overflow!"},
    {169, "Number expected in argument %ld!"},
    {170, "String expected in argument %ld!"},
    {171, "Table expected in argument %ld!"},
    {172, "File was opened in read-only mode!"},
    {173, "File was opened in write-only mode!"},
    {174, "Could not delete file!"},
    {175, "Could not examine %s!"},
    {176, "Could not rename file!"},
    {177, "Specified offset is out of range!"},
    {178, "This command cannot be used when SelectMask() is active!"},
    {179, "Attempt to modify the active background picture!"},
    {180, "Attempt to modify the active brush!"},
    {181, "You cannot use GOTO/GOSUB inside functions!"},
    {182, "You cannot use this reserved word here!"},
    {183, "Could not lock bitmap!"},
    {184,
     "Kovalanth does not run on palette screens!\nPlease switch to a high or true color mode!"},
    {185, "Negative coordinates are not allowed here!"},
    {186, "Specified layer is not an anim layer!"},
    {187, "Brush size does not match specified arguments!"},
    {188, "ENDWITH without WITH!"},
    {189, "WITH without ENDWITH!"},
    {190, "Table field %s was not initialized!"},
    {191, "Labels are only allowed in the main script block!"},
    {192, "Layer name was already assigned!"},
    {193, ""},
    {194, "File"},
    {195, "skipped"},
    {196, "Layers must be turned off when using this function!"},
    {197, "Layers cannot be turned on/off while off-screen rendering is active!"},
    {198, "No loop to continue!"},
    {199, "Loop number is out of range!"},
    {200, "Integer value expected!"},
    {201, "This command cannot be used when SelectAlphaChannel() is active!"},
    {202, "Specified pixel is out of range!"},
    {203, "Your picture.datatype does not support alpha channel!"},
    {204, "Image \"%s\" does not have an alpha channel!"},
    {205, "Unknown pixel format detected! Kovalanth cannot run on this screen!"},
    {206, "This brush does not have a mask!"},
    {207, "FOREVER without REPEAT!"},
    {208, "Could not find brush %ld!"},
    {209, "Could not find text object %ld!"},
    {210, "Could not find anim %ld!"},
    {211, "Could not find BGPic %ld!"},
    {212, "Could not find sample %ld!"},
    {213, "Could not find file handle %ld!"},
    {214, "Could not find memory block %ld!"},
    {215, "Could not find timer %ld!"},
    {216, "Could not find move queue %ld!"},
    {217, "OK|Cancel"},
    {218, "String or number expected in argument %ld!"},
    {219, "Invalid percent format in argument %ld!"},
    {220, "Function expected in argument %ld!"},
    {221, "Unmatched parentheses!"},
    {222, "This operator cannot be used here!"},
    {223, "Could not find button %ld!"},
    {224, "Number expected in table argument \"%s\"!"},
    {225, "Callback function was expected to return a number!"},
    {226, "A BGPic needs to be active while calling button functions!"},
    {227, "Invalid hexadecimal specification!"},
    {228, "Too many arguments for this function!"},
    {229, "Could not find interval function %ld!"},
    {230, "Could not find timeout function %ld!"},
    {231, "Error loading sample to sound card!"},
    {232, "String expected!"},
    {233, "Unexpected end of file!"},
    {234, "Virtual machine data type mismatch!"},
    {235, "Bad integer in bytecode!"},
    {236, "Bad upvalues in bytecode!"},
    {237, "Bad constant type in bytecode!"},
    {238, "Bad bytecode!"},
    {239, "Bad bytecode signature!"},
    {240, "Unknown number format in bytecode!"},
    {241, "Invalid key for next table item!"},
    {242, "Table overflow!"},
    {243, "Table index is NaN!"},
    {244, "This applet requires at least Kovalanth %s!"},
    {245, "Unknown section in applet!"},
    {246, "%s is no Kovalanth applet!"},
    {247, ""},
    {248, ""},
    {249, ""},
    {250, ""},
    {251, ""},
    {252, ""},
    {253, ""},
    {254, "File %s does not exist!"},
    {255, "Cannot locate magic key in player file!"},
    {256, "Could not find clip region %ld!"},
    {257, "This function is not supported any longer!"},
    {258, "Specified coordinates are out of range!"},
    {259, "Width/height values must be greater than 0!"},
    {260, "Could not find sprite %ld!"},
    {261, "Sprite %ld is not on screen!"},
    {262, ""},
    {263, "Unknown preprocessor command @%s!"},
    {264, "Unknown tag \"%s\"!"},
    {265, "Mask and alpha channel are mutually exclusive!"},
    {266, "Please remove all sprites first!"},
    {267, "Clip region does not fit into the output device's dimensions!"},
    {268, "Please remove clip region before enabling layers!"},
    {269, "Cannot modify a sprite that is on screen!"},
    {270, "Cannot modify a linked sprite!"},
    {271, "Please end double buffering first!"},
    {272, "Double buffering is currently not supported for transparent displays!"},
    {273, "Could not find music %ld!"},
    {274, "Music %ld is not currently playing!"},
    {275, "Specified seek position is out of range!"},
    {276, "Music and tracker modules cannot be played at the same time!"},
    {277, "Unknown music format!"},
    {278, ""},
    {279, "Music format does not support this function!"},
    {280, "In function"},
    {281, "Table or Nil expected!"},
    {282, "Cannot change a protected metatable!"},
    {283, "Error adding task to the system!"},
    {284, "Error setting up task! (%s)"},
    {285, "Cannot read beyond end of file!"},
    {286, "Opening file %s"},
    {287, "Loading applet %s"},
    {288, "Please select desired display mode!"},
    {289, "Full screen (best fit)|Windowed|Full screen (manual select)"},
    {290, "Wrong backfill configuration!"},
    {291, "Double buffering mode is not currently active!"},
    {292, "Specified length exceeds string length!"},
    {293, "An error occurred while processing the gfx cache!"},
    {294, "String expected in table argument \"%s\"!"},
    {295, "No applet filename specified!"},
    {296, ""},
    {297, ""},
    {298, ""},
    {299, ""},
    {300, ""},
    {301, ""},
    {302, ""},
    {303, ""},
    {304, ""},
    {305, ""},
    {306, ""},
    {307, ""},
    {308, ""},
    {309, ""},
    {310, "%s is not a directory!"},
    {311, "Text format tag after square bracket not recognized!"},
    {312, "Syntax error in text format specification!"},
    {313, "Not enough arguments to this text format tag!"},
    {314, "Error opening default font!"},
    {315, "This font type does not support anti-aliased output!"},
    {316, "Could not create message port!"},
    {317, "ARexx server is not running!"},
    {318, "Rexx interpreter returned an error! (%s)"},
    {319, "Callback function was expected to return a string!"},
    {320, "There is already a port with the name %s!"},
    {321, "Bad data in IFF 8SVX or IFF 16SV file!"},
    {322, "This sound file uses an unsupported compression format!"},
    {323, "Bad data in RIFF WAVE file!"},
    {324, "This music is not in pause state!"},
    {325, ""},
    {326, "Cannot open audio device!"},
    {327, "Cannot open specified datatype for saving!"},
    {328, "Datatype used for saving returned an error code!"},
    {329, ""},
    {330, "Error loading animation frame!"},
    {331, "This function cannot be used with layers enabled!"},
    {332, "Short IF statement must be on a single line!"},
    {333, "Your Kovalanth.sys version is too old!"},
    {334, "Key \"%s\" not found in system base!"},
    {335, "Port \"%s\" could not be found!"},
    {336, ""},
    {337, "The active screen is not large enough to hold a %s display!"},
    {338, ""},
    {339, ""},
    {340, "Error saving PNG picture!"},
    {341, "Kovalanth requires at least version 10.4 (Tiger) of Mac OS!"},
    {342, "Cannot load audio stream as a sample!"},
    {343, "Error creating an audio converter for this format!"},
    {344, "Error installing render callback on mixer bus!"},
    {345, "Error setting file attributes!"},
    {346, "Error setting file date!"},
    {347, "Error setting file comment!"},
    {348, "Invalid date format specification!"},
    {349, "Error locking %s!"},
    {350, "Error setting up thread!"},
    {351, "This feature is currently not supported on this platform!"},
    {352, ""},
    {353, ""},
    {354, "Could not allocate audio channel for this sound!"},
    {355, "Error creating unnamed event object!"},
    {356, "Error obtaining sound notification interface!"},
    {357, "Error setting sound buffer notification positions!"},
    {358, "Error starting sound buffer playback!"},
    {359, "Error getting audio file properties!"},
    {360, "Error setting up DirectShow environment! (#%ld)"},
    {361, "Error registering window class!"},
    {362, "Error setting up timer function!"},
    {363, "Error allocating semaphore object!"},
    {364, "Kovalanth currently only supports 8 or 16 bit sounds!"},
    {365, "This function cannot be used with a minimized display!"},
    {366, "Error creating commodity object!"},
    {367, "Error setting up message port!"},
    {368, "Done with Kovalanth by Brevandor Quillfen"},
    {369, "Error converting text to Unicode!"},
    {370, "Error in text operation (ATSUI error)!"},
    {371, ""},
    {372, "And Action!"},
    {373, ""},
    {374, "A zlib IO error occurred!"},
    {375, "A zlib stream error occurred!"},
    {376, "Invalid zlib version detected!"},
    {377, "Invalid or incomplete deflate data (zlib)!"},
    {378, ""},
    {379, ""},
    {380, ""},
    {381, "Unknown compression format!"},
    {382, "Specified layer is not a text layer!"},
    {383, "Autoscale cannot be used together with DisplayDesktop!"},
    {384, "Layers cannot be disabled when the layer scaling engine is used!"},
    {385, "Cannot modify object while it is locked!"},
    {386, ""},
    {387, "Error writing JPEG image!"},
    {388, ""},
    {389, "Scripts using DisplayDesktop cannot be recorded!"},
    {390, "This command cannot be used while in video recording mode!"},
    {391, "Could not find directory handle %ld!"},
    {392, "Music is not currently playing!"},
    {393, "Could not find pointer image %ld!"},
    {394, "Error creating pointer from image!"},
    {395, "Cannot find Kovalanth function at this offset!"},
    {396, "Invalid Base64 encoding!"},
    {397, "Specified function is not a user function!"},
    {398, "Sprite is not on screen!"},
    {399, "Could not find async draw function %ld!"},
    {400, "Cannot free currently active pointer!"},
    {401, "Cannot find Kovalanth table at this offset!"},
    {402, "Error"},
    {403, "Cannot switch layer mode while async draw is active!"},
    {404, ""},
    {405, ""},
    {406, ""},
};

namespace {

// One line of error_list.def without its name. It exists only to build and check the lookup table
// below.
struct ErrorListEntry {
    // Must lie between KV_FIRST_ERROR_CODE and KV_LAST_ERROR_CODE, because the table index is
    // computed from it by subtraction.
    int32_t code;
    // A message id, or -1 for an error that has no built-in text and shows g_error_text_arg
    // unchanged.
    int16_t message;
};
// The same list that makes the KV_ERR_ names is expanded here with a different KV_ERROR, which
// drops the name and keeps code and message. A line added to the list thus reaches the enum and
// this array together. Being constexpr, the array can be checked by the static_assert below.
constexpr ErrorListEntry kErrorList[] = {
#define KV_ERROR(name, code, message) {code, message},
#include "runtime/error_list.def"
#undef KV_ERROR
};

// The code-to-message table, made from the list: codes it does not name
// take "Unknown error code!".
constexpr std::array<int16_t, KV_ERROR_CODE_COUNT> make_message_ids() {
    // The braces zero the array because a constexpr function may not leave it uninitialised in
    // older language standards. Zero is not a usable default, though, since 0 is itself a message
    // id with an empty text.
    std::array<int16_t, KV_ERROR_CODE_COUNT> ids{};
    // This fill has to come before the list is applied. It gives codes that the list skips a
    // visible message; run afterwards, it would wipe out each id taken from the list.
    for (int16_t& id : ids)
        id = KV_MSG_UNKNOWN_ERROR;
    // The slot is the distance from the first code: with a first code of 1000, code 1013 would go
    // to slot 13. The index is not checked here, so the table relies on list_is_ordered() for
    // codes that stay in range.
    for (const ErrorListEntry& entry : kErrorList)
        ids[size_t(entry.code - KV_FIRST_ERROR_CODE)] = entry.message;
    return ids;
}

// Each code once, in ascending order, inside the range of codes.
constexpr bool list_is_ordered() {
    // Starting one below the first code lets the first entry use the same comparison as the later
    // ones, and also makes that comparison reject codes below the range.
    int32_t previous = KV_FIRST_ERROR_CODE - 1;
    // Walks the list in file order, comparing each code with the one before it, so duplicates are
    // found without a second loop.
    for (const ErrorListEntry& entry : kErrorList) {
        // The test is "less or equal", so a repeated code fails as well as a descending one: 1005
        // after 1005 is rejected, while a gap such as 1005 followed by 1009 is accepted.
        if (entry.code <= previous || entry.code > KV_LAST_ERROR_CODE) return false;
        // -1 is the only negative id allowed; it selects the script's own text. Upward, the id has
        // to stay below the size of g_builtin_messages.
        if (entry.message < -1 || entry.message >= KV_BUILTIN_MESSAGE_COUNT) return false;
        // Kept for the next round; since the codes must rise, the last one seen is also the
        // highest so far.
        previous = entry.code;
    }
    return true;
}
// Stops the build when a list line breaks the order or a range, so make_message_ids() and the
// lookup in rt_error_text need no check of the entries at run time.
static_assert(list_is_ordered(), "error_list.def: codes once each, ascending, in range");

} // namespace

// Indexed by code minus KV_FIRST_ERROR_CODE, so a reader has to check the code against both ends
// of the range first. A value can be -1, which must be handled before it is passed on as a message
// id.
const std::array<int16_t, KV_ERROR_CODE_COUNT> g_error_message_ids = make_message_ids();

// Takes the text for an id from the message catalog layer and turns a null result into an empty
// string. Callers depend on that: rt_error_text runs strstr on the result and rt_show_error prints
// it with %s. Nothing is copied here, so the caller gets the same pointer that os_catalog_msg
// returned.
const char* rt_message(int32_t id) {
    // Looked up anew on each call, so nothing in this function holds on to an earlier text.
    const char* text = os_catalog_msg(id);
    return text ? text : "";
}

// Appends text to out (bounded); returns the new length.
static size_t append(char* out, size_t size, size_t length, const char* text, size_t count) {
    // Leaves when there is no room for one more character plus the terminator. The test also
    // protects the next subtraction, which is unsigned and would wrap to a huge value if length
    // reached size. The buffer is not touched on this path, so it must already be terminated.
    if (length + 1 >= size) return length;
    // One byte is kept back for the terminator. With size 10 and length 7 the room is 2, so a text
    // of 5 characters is cut to 2, the new length is 9 and the zero goes to out[9].
    size_t room = size - 1 - length;
    if (count > room) count = room;
    // Copies by count and not up to a terminator, because rt_fill_message passes the part of a
    // message before its placeholder, which does not end in a zero. Source and destination must
    // not overlap.
    memcpy(out + length, text, count);
    length += count;
    out[length] = 0;
    return length;
}

// Puts one argument into a message by searching for the placeholder and joining three pieces,
// without using the message as a printf format. Other percent signs in the text, including a
// second placeholder, are copied as they stand. A non-null text selects %s and number is ignored;
// a null text selects %d or %ld. "Cannot read file %s !" with "a.txt" gives "Cannot read file
// a.txt !". The result is cut to size and terminated.
void rt_fill_message(char* out, size_t size, const char* message, const char* text, long number) {
    // With no buffer or no room even for a terminator, nothing can be written, so the call has no
    // effect.
    if (!out || size == 0) return;
    // Gives an empty string for a null message, and gives append a terminated buffer to start
    // from, which matters when size is 1 and it returns without writing.
    out[0] = 0;
    if (!message) return;
    // Stays null when the message has no placeholder of the wanted kind.
    const char* place = nullptr;
    size_t place_length = 0;
    // The kind of argument decides what is searched for, so a text given to a message with only
    // %ld leaves that %ld in the output.
    if (text) {
        place = strstr(message, "%s");
        place_length = 2;
    } else {
        // The two searches cannot hit the same spot, as "%ld" does not contain "%d".
        const char* d = strstr(message, "%d");
        const char* ld = strstr(message, "%ld");
        // When both forms occur, the one that stands first in the message is filled. Its length is
        // remembered because the tail has to start 3 characters later for %ld and 2 for %d.
        if (ld && (!d || ld < d)) {
            place = ld;
            place_length = 3;
        } else if (d) {
            place = d;
            place_length = 2;
        }
    }
    // A message without a matching placeholder is copied whole and the argument is dropped. This
    // is the normal path for fixed texts such as "Out of memory!".
    if (!place) {
        append(out, size, 0, message, strlen(message));
        return;
    }
    // Declared outside the block that fills it, because text points into it until the pieces have
    // been joined. A 64-bit long needs at most 20 characters with its sign, plus the terminator,
    // so 24 is enough.
    char number_text[24];
    // From here on a number is handled like a text, so the joining below needs only one form.
    if (!text) {
        snprintf(number_text, sizeof number_text, "%ld", number);
        text = number_text;
    }
    // The prefix ends where the placeholder begins. For "Could not find brush %ld!" and number 5
    // the prefix is 21 characters long, then comes "5", then the tail from offset 24, which is
    // "!". The length returned by each append is where the next piece begins.
    size_t length = append(out, size, 0, message, static_cast<size_t>(place - message));
    length = append(out, size, length, text, strlen(text));
    // Skips the placeholder itself; the tail may be empty when the placeholder ends the message.
    const char* rest = place + place_length;
    append(out, size, length, rest, strlen(rest));
}

// The include-map entry that holds g_current_line of the error's chunk.
static const kvIncludeMapEntry* find_include_entry(kvState* L) {
    // A null state is accepted and simply finds no entry, so callers may ask for an error that has
    // no script state.
    kvApplet* applet = L ? rt_get_applet(L) : nullptr;
    if (!applet) return nullptr;
    // Depends on g_error_chunk_name and g_current_line as left by rt_record_error_context, so the
    // error context has to be recorded before the lookup means anything.
    const char* chunk = g_error_chunk_name;
    // "?" is the starting value of the name, still there when no chunk was recorded; the recorder
    // skips source names that begin with it. It is compared as an empty container name.
    if (chunk[0] == '?') chunk = "";
    for (const kvIncludeMapEntry* e = applet->include_map; e; e = e->next)
        if (strcmp(e->container_name, chunk) == 0 && g_current_line >= e->first_line &&
            g_current_line <= e->last_line)
            return e;
    // Null tells the callers that the place is unknown; they then show "---" as the file and -1 as
    // the line.
    return nullptr;
}

// Converts the chunk line of the error into a line of the source file it came from. The first line
// of an entry maps to base_line + 1, so base_line counts the lines of that file that come before
// the entry. With first_line 101, base_line 40 and g_current_line 105 the result is 105 - 101 + 40
// + 1 = 45.
int32_t rt_source_line(kvState* L) {
    const kvIncludeMapEntry* e = find_include_entry(L);
    // -1 cannot be mistaken for the 0 that rt_error_text reports when no script is running.
    if (!e) return -1;
    // The first operand is widened so that the whole sum is done in 64 bits and cannot overflow
    // halfway; only the result is narrowed.
    return static_cast<int32_t>(static_cast<int64_t>(g_current_line) - e->first_line +
                                e->base_line + 1);
}

// Goes from the code to a message id, from the id to a text, and then fills in the argument left
// in g_error_text_arg or g_error_int_arg. Those globals are read now and not when the error was
// raised, so the text must be built before another error overwrites them. file and line are
// optional and may be null. A returned file name points into the include map or to a constant and
// is not the caller's to free.
char* rt_error_text(kvState* L, int32_t code, char* buffer, size_t size, const char** file,
                    int32_t* line) {
    // On this early return file and line are left unwritten, so a caller without a buffer must not
    // read them.
    if (!buffer || size == 0) return buffer;
    buffer[0] = 0;
    // Remains in force for codes outside the range; codes inside it that the list lacks get the
    // same id from the table.
    int32_t id = KV_MSG_UNKNOWN_ERROR;
    if (code >= KV_FIRST_ERROR_CODE && code <= KV_LAST_ERROR_CODE)
        id = g_error_message_ids[code - KV_FIRST_ERROR_CODE];
    // Negative ids must be caught here, before rt_message is asked for a text.
    if (id < 0) {
        // The script's own text (Error("...")) or a font name: taken as it is.
        snprintf(buffer, size, "%s", g_error_text_arg);
    } else {
        const char* message = rt_message(id);
        // The text decides which argument is used, so a catalog text must keep the same kind of
        // placeholder as the built-in one it replaces.
        if (strstr(message, "%s")) {
            // A local copy, because the name may be shortened below. g_error_text_arg stays whole,
            // so asking again for the same error gives the same text.
            char argument[sizeof g_error_text_arg];
            snprintf(argument, sizeof argument, "%s", g_error_text_arg);
            // A virtual chunk name stands for the linked file's own name.
            if (strncmp(argument, ":::chunk", 8) == 0) {
                // The useful name stands between the first star and the next slash:
                // ":::chunk7*pics.dat/x" becomes "pics.dat". Without a star the argument is shown
                // in full.
                const char* star = strchr(argument, '*');
                if (star) {
                    // Source and destination lie in the same array and overlap, so this has to be
                    // memmove. The extra byte brings the terminator along.
                    memmove(argument, star + 1, strlen(star + 1) + 1);
                    char* slash = strchr(argument, '/');
                    // Without a slash the whole remainder after the star is the name.
                    if (slash) *slash = 0;
                }
            }
            rt_fill_message(buffer, size, message, argument, 0);
        } else {
            // The null text tells rt_fill_message to look for a number placeholder; a message
            // without one comes out unchanged.
            rt_fill_message(buffer, size, message, nullptr, g_error_int_arg);
        }
    }
    // Three results are possible: null when no script is running, "---" when one runs but the line
    // is in no include entry, and otherwise the source name, with its path if it has one.
    if (file) {
        *file = nullptr;
        if (g_script_running) {
            const kvIncludeMapEntry* e = find_include_entry(L);
            *file = e ? e->source_name : "---";
        }
    }
    // Follows the same cases as the file: 0 without a running script, -1 when the place is
    // unknown, otherwise the line within the source file.
    if (line) *line = g_script_running ? rt_source_line(L) : 0;
    return buffer;
}

// Shows an error text in a requester. Unless plain is set or no script is running, a second line
// with the place is added, for example "Out of memory!", then "File: intro (current line: 12 - In
// function: LoadBrush)". The labels come through rt_message, so the catalog can translate them.
void rt_show_error(kvState* L, const char* text, int plain, int32_t type) {
    // Longer texts are cut by snprintf, and the place is what gets lost first because it stands at
    // the end.
    char body[1024];
    // Outside a running script the recorded chunk, line and command describe no current place, so
    // only the text is shown.
    if (plain || !g_script_running) {
        snprintf(body, sizeof body, "%s", text ? text : "");
    } else {
        const kvIncludeMapEntry* e = find_include_entry(L);
        // Only the file name is shown here, whereas rt_error_text hands out the source name
        // unshortened.
        const char* file = e ? os_path_file_part(e->source_name) : "---";
        // Searches the include map a second time with the same globals, so file and line always
        // belong to the same entry; without one they read "---" and -1.
        int32_t line = rt_source_line(L);
        // "----" is the marker for no recorded command, so the function part is left out.
        if (strcmp(g_current_command, "----") == 0)
            snprintf(body, sizeof body, "%s\n%s: %s (%s: %d)", text ? text : "",
                     rt_message(KV_MSG_FILE), file, rt_message(KV_MSG_CURRENT_LINE), line);
        else
            snprintf(body, sizeof body, "%s\n%s: %s (%s: %d - %s: %s)", text ? text : "",
                     rt_message(KV_MSG_FILE), file, rt_message(KV_MSG_CURRENT_LINE), line,
                     rt_message(KV_MSG_IN_FUNCTION), g_current_command);
    }
    os_request_message("KovalanthPlayer", body, nullptr, type);
}

// Prints a progress text without a line break, so that rt_status_done, rt_status_failed or
// rt_status_skipped can finish the line: "Loading brush %s" with "pics/a.png" and dots gives
// "Loading brush a.png...", then "done". The argument is used only when dots is set; otherwise the
// format is printed as it stands.
void rt_status(const char* format, const char* argument, int dots) {
    // status_word makes the same test, so quiet mode drops both halves of a line.
    if (g_quiet) return;
    char line[1024];
    // The size passed on is 3 less than the buffer, which leaves room for the dots: at most 1020
    // characters, 3 dots and the terminator fill the 1024 bytes exactly.
    if (dots) {
        if (argument)
            rt_fill_message(line, sizeof line - 3, format, os_path_file_part(argument), 0);
        else
            snprintf(line, sizeof line - 3, "%s", format ? format : "");
        // Has no bound of its own; it relies on the 3 bytes held back in both branches above, so
        // the suffix must not grow without changing them.
        strcat(line, "...");
    } else {
        snprintf(line, sizeof line, "%s", format ? format : "");
    }
    // The finished line is passed as an argument and not as the format, because a file name in it
    // may contain percent signs.
    os_debug_printf("%s", line);
}

// Prints the closing word and the line break that rt_status leaves out.
static void status_word(int32_t id) {
    if (g_quiet) return;
    os_debug_printf("%s\n", rt_message(id));
}

// Closes the open status line after a step that succeeded.
void rt_status_done() {
    status_word(KV_MSG_DONE);
}
// Closes the open status line after a step that failed; it only prints and raises no error.
void rt_status_failed() {
    status_word(KV_MSG_FAILED);
}
// Closes the open status line for a step that was passed over.
void rt_status_skipped() {
    status_word(KV_MSG_SKIPPED);
}
