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
#include <cstring>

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

// The low `bytes` bytes (1 to 8) of a number, most significant byte first:
// the dos and memblock commands that store a byte, a word or a long.
inline uint64_t os_load_be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}
inline void os_store_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// A double as its 64 bits, most significant byte first (the dos library's
// floats and the numbers of table streams).
inline double os_load_be_double(const uint8_t* p) {
    const uint64_t bits = os_load_be64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline void os_store_be_double(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    os_store_be64(p, bits);
}
