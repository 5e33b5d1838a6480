// The applet container reader: finds the applet (a named file, or the end
// of the player's own file), unpacks a packed one and reads its sections
// into the applet record.
#pragma once

#include <cstdint>

struct kvState;
struct kvOptions;
struct kvApplet;
struct hostLock;

// The applet's highest accepted version.
constexpr int KV_APPLET_MAJOR = 4;
constexpr int KV_APPLET_MINOR = 0;
constexpr uint8_t KV_APPLET_MAGIC[4] = {'K', 'V', 'A', 0};

// The current directory before the reader made the applet's directory
// current (g_current_dir_saved tells whether it did).
extern hostLock* g_saved_current_dir;
extern bool g_current_dir_saved;

// 0 or an error code; reads from the script path and applet offset of
// options and may replace both (an unpacked temporary copy).
int32_t rt_open_applet(kvState* L, kvOptions* options, kvApplet* applet);
// Frees everything the reader attached to the applet record (not the record).
void rt_free_applet_records(kvApplet* applet);
