// Window input queue and the US keymap of the host layer.
#include "platform/host/host_input.h"

#include "platform/host/host_task.h"
#include "platform/host/host_video.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Keeps window messages in one first-in, first-out queue behind a mutex, and turns raw key codes
// into characters from constant tables. The shorthands each build a message and hand it to
// host_input_post, which appends it, notes its qualifiers under the same lock and then signals the
// main task; host_input_next takes messages from the front. The key mapping stands apart from the
// queue: it takes its qualifiers as an argument and needs no lock.
struct InputQueue {
    std::mutex lock;
    std::deque<hostInputMessage> messages;
    uint32_t qualifier = 0;
};

// A local static is built on the first call, and the language makes that first call safe among
// threads, so a post from any thread finds a finished queue.
InputQueue& queue() {
    static InputQueue q;
    return q;
}

// The keys that print, by raw code: unshifted and shifted character.
struct PrintingKey {
    int32_t raw;
    char plain;
    char shifted;
};
constexpr PrintingKey kPrintingKeys[] = {
    {0x00, '`', '~'},  {0x01, '1', '!'}, {0x02, '2', '@'}, {0x03, '3', '#'},  {0x04, '4', '$'},
    {0x05, '5', '%'},  {0x06, '6', '^'}, {0x07, '7', '&'}, {0x08, '8', '*'},  {0x09, '9', '('},
    {0x0a, '0', ')'},  {0x0b, '-', '_'}, {0x0c, '=', '+'}, {0x0d, '\\', '|'}, {0x0f, '0', '0'},
    {0x10, 'q', 'Q'},  {0x11, 'w', 'W'}, {0x12, 'e', 'E'}, {0x13, 'r', 'R'},  {0x14, 't', 'T'},
    {0x15, 'y', 'Y'},  {0x16, 'u', 'U'}, {0x17, 'i', 'I'}, {0x18, 'o', 'O'},  {0x19, 'p', 'P'},
    {0x1a, '[', '{'},  {0x1b, ']', '}'}, {0x1d, '1', '1'}, {0x1e, '2', '2'},  {0x1f, '3', '3'},
    {0x20, 'a', 'A'},  {0x21, 's', 'S'}, {0x22, 'd', 'D'}, {0x23, 'f', 'F'},  {0x24, 'g', 'G'},
    {0x25, 'h', 'H'},  {0x26, 'j', 'J'}, {0x27, 'k', 'K'}, {0x28, 'l', 'L'},  {0x29, ';', ':'},
    {0x2a, '\'', '"'}, {0x2d, '4', '4'}, {0x2e, '5', '5'}, {0x2f, '6', '6'},  {0x31, 'z', 'Z'},
    {0x32, 'x', 'X'},  {0x33, 'c', 'C'}, {0x34, 'v', 'V'}, {0x35, 'b', 'B'},  {0x36, 'n', 'N'},
    {0x37, 'm', 'M'},  {0x38, ',', '<'}, {0x39, '.', '>'}, {0x3a, '/', '?'},  {0x3c, '.', '.'},
    {0x3d, '7', '7'},  {0x3e, '8', '8'}, {0x3f, '9', '9'}, {0x40, ' ', ' '},  {0x4a, '-', '-'},
    {0x5a, '(', '('},  {0x5b, ')', ')'}, {0x5c, '/', '/'}, {0x5d, '*', '*'},  {0x5e, '+', '+'},
};

// Keys that give one control character.
struct ControlKey {
    int32_t raw;
    char code;
};
constexpr ControlKey kControlKeys[] = {
    {0x41, 8}, {0x42, 9}, {0x43, 13}, {0x44, 13}, {0x45, 27}, {0x46, 127},
};

// Keys that give a CSI (0x9b) sequence: cursor keys, F1 to F12, Help and the
// block above the cursor keys.
struct SequenceKey {
    int32_t raw;
    const char* rest;
};
constexpr SequenceKey kSequenceKeys[] = {
    {0x4c, "A"},   {0x4d, "B"},   {0x4e, "C"},   {0x4f, "D"},   {0x50, "0~"},  {0x51, "1~"},
    {0x52, "2~"},  {0x53, "3~"},  {0x54, "4~"},  {0x55, "5~"},  {0x56, "6~"},  {0x57, "7~"},
    {0x58, "8~"},  {0x59, "9~"},  {0x4b, "20~"}, {0x6f, "21~"}, {0x5f, "?~"},  {0x47, "40~"},
    {0x48, "41~"}, {0x49, "42~"}, {0x6c, "43~"}, {0x6e, "44~"}, {0x70, "46~"}, {0x71, "47~"},
};

// Copies what fits and returns the number of bytes written, not the number needed: a sequence of 4
// bytes into a buffer of 2 gives 2. No terminating zero is added.
int32_t put(char* buffer, int32_t size, const char* text, int32_t length) {
    if (size <= 0) return 0;
    if (length > size) length = size;
    std::memcpy(buffer, text, size_t(length));
    return length;
}

} // namespace

void host_input_post(const hostInputMessage& message) {
    InputQueue& q = queue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.messages.push_back(message);
        // Other kinds leave the state alone: host_input_move posts a qualifier of 0, which would
        // otherwise wipe out a Shift still held down. A click from host_input_click does set it to
        // 0.
        if (message.kind == HOST_INPUT_RAW_KEY || message.kind == HOST_INPUT_MOUSE_BUTTONS)
            q.qualifier = message.qualifier;
    }
    // Signalled after the message is queued, so the woken task finds it, and outside the lock, so
    // that task need not wait for this thread to release it.
    host_signal(host_task_main(), HOST_INPUT_SIGNAL);
}

bool host_input_next(hostInputMessage* message) {
    InputQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.messages.empty()) return false;
    *message = q.messages.front();
    q.messages.pop_front();
    return true;
}

void host_input_clear() {
    InputQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.messages.clear();
    q.qualifier = 0;
}

uint32_t host_input_qualifier() {
    InputQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.qualifier;
}

void host_input_click(int32_t code, int32_t x, int32_t y) {
    host_input_post({HOST_INPUT_MOUSE_BUTTONS, code, 0, x, y, 0});
}

void host_input_key(int32_t raw, bool pressed, uint32_t qualifier) {
    // A release is the same code with bit 7 set: Escape is 0x45 pressed and 0xc5 released.
    host_input_post({HOST_INPUT_RAW_KEY, pressed ? raw : (raw | 0x80), qualifier, 0, 0, 0});
}

void host_input_move(int32_t x, int32_t y) {
    host_input_post({HOST_INPUT_MOUSE_MOVE, 0, 0, x, y, 0});
}

void host_input_simple(int32_t kind) {
    host_input_post({kind, 0, 0, 0, 0, 0});
}

void host_input_wheel(const hostWindow* window, int32_t value, uint32_t qualifier, int32_t x,
                      int32_t y) {
    if (!window || !window->idcmp || (window->idcmp & HOST_IDCMP_EXTENDEDMOUSE)) {
        host_input_post({HOST_INPUT_WHEEL, 0, qualifier, x, y, value});
        return;
    }
    // A value of 0 counts as down. One press is posted however large the value is, and no release
    // follows it.
    const int32_t raw = value < 0 ? HOST_RAW_WHEEL_UP : HOST_RAW_WHEEL_DOWN;
    host_input_post({HOST_INPUT_RAW_KEY, raw, qualifier, x, y, 0});
}

int32_t host_input_map_key(int32_t raw, uint32_t qualifier, char* buffer, int32_t size) {
    const bool shift = qualifier & (HOST_QUAL_LSHIFT | HOST_QUAL_RSHIFT);
    const bool caps = qualifier & HOST_QUAL_CAPSLOCK;
    // The table entries all lie below 0x80, so a code that still has its release bit matches none
    // of them and gives 0.
    for (const PrintingKey& k : kPrintingKeys) {
        if (k.raw != raw) continue;
        const bool letter = k.plain >= 'a' && k.plain <= 'z';
        char c = shift ? k.shifted : k.plain;
        // Caps Lock acts on letters alone, and together with Shift it still gives the capital.
        if (letter && caps && !shift) c = k.shifted;
        // Comes last so that Control wins over Shift and Caps Lock: 'c' is 0x63, and 0x63 & 0x1f
        // is 3.
        if (letter && (qualifier & HOST_QUAL_CONTROL)) c = char(k.plain & 0x1f);
        return put(buffer, size, &c, 1);
    }
    for (const ControlKey& k : kControlKeys)
        if (k.raw == raw) return put(buffer, size, &k.code, 1);
    for (const SequenceKey& k : kSequenceKeys)
        if (k.raw == raw) {
            // Room for the CSI byte and 7 more; the longest entries have 3. Raw key 0x50 has "0~"
            // and so gives 3 bytes: 0x9b, '0', '~'.
            char text[8] = {char(0x9b)};
            const int32_t length = int32_t(std::strlen(k.rest));
            std::memcpy(text + 1, k.rest, size_t(length));
            return put(buffer, size, text, length + 1);
        }
    return 0;
}
