// The signature block in the player's read-only data. The link tool finds
// it in a copy of the program file by its locator and writes the offset of
// the appended applet into the offset field; the player reads that field at
// run time, so the block must stay in the file exactly as written here.
#include "runtime/player.h"

// volatile: the compiler neither folds the offset field into the code nor
// drops the block; used: it stays even though only this unit names it.
extern const volatile uint8_t g_player_signature[KV_SIGNATURE_SIZE];
__attribute__((used)) const volatile uint8_t g_player_signature[KV_SIGNATURE_SIZE] = {
    // The maker's name in a 31-byte field, then one zero byte.
    'B', 'r', 'e', 'v', 'a', 'n', 'd', 'o', 'r', ' ', 'Q', 'u', 'i', 'l', 'l', 'f', 'e', 'n', 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // The applet offset, big-endian: 0xDEADC0DE while no applet is linked.
    0xDE, 0xAD, 0xC0, 0xDE,
    // The locator (its bytes occur nowhere else in the program), a zero byte.
    0x8E, 0x2B, 0xF1, 0x5C, 0xA7, 0x39, 0xD4, 0x6F, 0};

void rt_copy_signature(kvPlayerSignature* out) {
    for (int i = 0; i < KV_SIGNATURE_SIZE; ++i)
        out->bytes[i] = g_player_signature[i];
}
