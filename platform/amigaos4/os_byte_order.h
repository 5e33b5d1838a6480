// Loads and stores of 16-, 32- and 64-bit numbers in a fixed byte order.
//
// The player was written for a big-endian machine: bytecode chunks of either
// order, applet sections, dos and memblock numbers, table streams, IFF files,
// sample words and native pixel values are all laid out most significant byte
// first in memory, while RIFF WAVE and BMP are little-endian. Every unit that
// reads or writes such a number goes through these helpers, never through a
// plain host-order load of a 16-, 32- or 64-bit value, so the code gives the
// same bytes on any host.
#pragma once

#include <cstdint>

inline uint16_t os_load_be16(const uint8_t* p) {
    return uint16_t((uint16_t(p[0]) << 8) | p[1]);
}
inline uint32_t os_load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t os_load_be64(const uint8_t* p) {
    return (uint64_t(os_load_be32(p)) << 32) | os_load_be32(p + 4);
}
inline void os_store_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void os_store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void os_store_be64(uint8_t* p, uint64_t v) {
    os_store_be32(p, uint32_t(v >> 32));
    os_store_be32(p + 4, uint32_t(v));
}

inline uint16_t os_load_le16(const uint8_t* p) {
    return uint16_t(p[0] | (uint16_t(p[1]) << 8));
}
inline uint32_t os_load_le32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t os_load_le64(const uint8_t* p) {
    return os_load_le32(p) | (uint64_t(os_load_le32(p + 4)) << 32);
}
inline void os_store_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void os_store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void os_store_le64(uint8_t* p, uint64_t v) {
    os_store_le32(p, uint32_t(v));
    os_store_le32(p + 4, uint32_t(v >> 32));
}

// 24-bit values (3-byte pixels), most significant byte first.
inline uint32_t os_load_be24(const uint8_t* p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
inline void os_store_be24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
