// Frames of the REXX messages that travel between programs.
//
// Every connection carries one message: the client greets the server with
// the full port name it wants (socket names of long names are hashed, so the
// name is verified here), the server answers the greeting, the client sends
// one message frame and the server answers it with one reply frame on the
// same connection. Numbers are little-endian; every length is bounded before
// anything is allocated.
//
//   greeting  "KVRX" 1 1  u16 name length, name
//   welcome   "KVRX" 1 2  u8 status (0 served here, 1 another name)
//   message   "KVRX" 1 3  u32 action, u32 argument length, u16 host length,
//                         u16 directory length, argument, host, directory
//   reply     "KVRX" 1 4  i32 result1, i64 result2, u8 has string,
//                         u32 string length, string
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Action word of a message, as the target's REXX messages have it.
enum : uint32_t {
    HOST_REXX_COMMAND = 0x01000000,
    HOST_REXX_RESULT = 0x00020000,    // the sender wants a result string
    HOST_REXX_STRING = 0x00040000,    // argument 0 is program text, not a file name
    HOST_REXX_NO_RETURN = 0x00100000, // the sender does not wait for a reply
};

// Longest port name; longest argument or result text; longest directory.
constexpr size_t HOST_REXX_MAX_NAME = 127;
constexpr size_t HOST_REXX_MAX_TEXT = size_t(1) << 20;
constexpr size_t HOST_REXX_MAX_DIR = 4096;

enum : uint8_t {
    HOST_REXX_FRAME_GREETING = 1,
    HOST_REXX_FRAME_WELCOME = 2,
    HOST_REXX_FRAME_MESSAGE = 3,
    HOST_REXX_FRAME_REPLY = 4,
};

// A message: the action word, argument 0 (a command, a program or a file
// name), the host address (the port the sender meant) and the sender's
// current directory, against which file names are resolved.
struct hostRexxFrame {
    uint32_t action = HOST_REXX_COMMAND;
    std::string argument;
    std::string host;
    std::string directory;
};

// The answer: result1 0 with an optional result string, or result1 the
// severity of an error and result2 its number.
struct hostRexxReply {
    int32_t result1 = 0;
    int64_t result2 = 0;
    bool has_string = false;
    std::string string;
};

void host_rexx_encode_greeting(const std::string& name, std::vector<char>* out);
void host_rexx_encode_welcome(uint8_t status, std::vector<char>* out);
// False when a field is longer than its bound.
bool host_rexx_encode_message(const hostRexxFrame& frame, std::vector<char>* out);
bool host_rexx_encode_reply(const hostRexxReply& reply, std::vector<char>* out);

// Size of the complete frame of the given kind at the start of data: 0 when
// more bytes are needed to tell, -1 when the bytes are no such frame or a
// length is beyond its bound.
int64_t host_rexx_frame_size(const char* data, size_t size, uint8_t kind);
// Decoders of one complete frame (as host_rexx_frame_size measured it).
bool host_rexx_decode_greeting(const char* data, size_t size, std::string* name);
bool host_rexx_decode_welcome(const char* data, size_t size, uint8_t* status);
bool host_rexx_decode_message(const char* data, size_t size, hostRexxFrame* frame);
bool host_rexx_decode_reply(const char* data, size_t size, hostRexxReply* reply);

// Blocking socket helpers with a time limit in milliseconds (-1: none).
// Reading ends early when the peer closes or the descriptor is shut down.
bool host_rexx_write_all(int fd, const std::vector<char>& bytes, int timeout_ms);
bool host_rexx_read_frame(int fd, uint8_t kind, std::vector<char>* frame, int timeout_ms);
// True when the peer of a connected Unix socket runs as our own user.
bool host_rexx_peer_is_us(int fd);
