// Plain records that cross the platform layer: object identifiers, time
// values and dates. Everyone above the platform uses these definitions.
#pragma once

#include <cstdint>

struct kvState;

// Identifier of a script object: a number the script gave (null handle), or
// number 0 and the record's own address (an automatic identifier).
struct kvObjectId {
    int32_t number;
    void* handle;
};
// Both fields must match: a number never names an automatic identifier.
inline bool os_same_object_id(const kvObjectId& a, const kvObjectId& b) {
    return a.number == b.number && a.handle == b.handle;
}

// A time value: seconds and microseconds (0 to 999999). Every time stamp of
// the player uses it.
struct kvTimeVal {
    uint32_t seconds;
    uint32_t micros;
};

// A date stamp: days since 1 January 1978, minutes since midnight and ticks
// of 1/50 second within the minute.
struct kvDateStamp {
    int32_t days;
    int32_t minutes;
    int32_t ticks;
};

// A date split into its fields.
struct kvDateFields {
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    int32_t day;   // 1 to 31
    int32_t month; // 0 to 11
    int32_t year;  // full year
};

// The break signal (Ctrl-C) of every task's signal word.
constexpr uint32_t KV_SIGBREAK_CTRL_C = 0x1000;
