// Encoding and decoding of the REXX frames, and the blocking socket helpers
// the clients and the REXX server use.
#include "platform/host/rexx_frames.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Four bare characters without a closing zero, so they are compared and copied by length.
constexpr char kMagic[4] = {'K', 'V', 'R', 'X'};
// Must match exactly in head_ok: a frame of any other version is refused, not adapted.
constexpr uint8_t kVersion = 1;
// Four bytes of magic, one of version and one of kind.
constexpr size_t kHeadSize = 6;
// Fixed parts after the head, by frame kind.
constexpr size_t kGreetingFixed = 2;
// The status byte; nothing of variable length follows.
constexpr size_t kWelcomeFixed = 1;
// Action 4, argument length 4, host length 2, directory length 2.
constexpr size_t kMessageFixed = 12;
// First result 4, second result 8, string flag 1, string length 4. The flag is thus at offset 12
// and the length at 13.
constexpr size_t kReplyFixed = 17;

// Replaces whatever the vector held, so it must come before every other put and a buffer can be
// used again without clearing.
void put_head(std::vector<char>* out, uint8_t kind) {
    out->assign(kMagic, kMagic + 4);
    out->push_back(char(kVersion));
    out->push_back(char(kind));
}

// Low byte first, whatever the machine: 0x0102 is written as 02 01. get_le reads the same order
// back.
void put_u16(std::vector<char>* out, uint16_t v) {
    out->push_back(char(v & 0xff));
    out->push_back(char(v >> 8));
}

void put_u32(std::vector<char>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(char((v >> (8 * i)) & 0xff));
}

void put_u64(std::vector<char>* out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out->push_back(char((v >> (8 * i)) & 0xff));
}

void put_text(std::vector<char>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
}

// Starts at the last byte, the highest, and shifts it up as the others follow. The cast to uint8_t
// matters where char is signed: without it a byte of 0x80 or more would set all the bits above it.
uint64_t get_le(const char* data, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(data[i]);
    return v;
}

size_t fixed_size(uint8_t kind) {
    switch (kind) {
    case HOST_REXX_FRAME_GREETING: return kGreetingFixed;
    case HOST_REXX_FRAME_WELCOME: return kWelcomeFixed;
    case HOST_REXX_FRAME_MESSAGE: return kMessageFixed;
    default: return kReplyFixed;
    }
}

// Reads six bytes, so the caller must have checked for a whole head first.
bool head_ok(const char* data, uint8_t kind) {
    return std::memcmp(data, kMagic, 4) == 0 && uint8_t(data[4]) == kVersion &&
           uint8_t(data[5]) == kind;
}

// A negative timeout passes through as -1, which poll takes as no limit. Less than a millisecond
// left rounds down to 0, so poll then only looks and does not wait.
int remaining_ms(std::chrono::steady_clock::time_point deadline, int timeout_ms) {
    if (timeout_ms < 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits until fd is ready for the events or the time is up.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline,
                int timeout_ms) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // Worked out anew on each turn, so waits broken off by signals do not stretch the total
        // time.
        const int ms = remaining_ms(deadline, timeout_ms);
        const int ready = poll(&entry, 1, ms);
        // Also true when poll reports an error or a hangup; the send or recv that follows then
        // finds out which.
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

} // namespace

void host_rexx_encode_greeting(const std::string& name, std::vector<char>* out) {
    put_head(out, HOST_REXX_FRAME_GREETING);
    // A name that is too long is cut, not refused, which is why this encoder has no result to
    // return.
    const std::string bounded = name.substr(0, HOST_REXX_MAX_NAME);
    put_u16(out, uint16_t(bounded.size()));
    put_text(out, bounded);
}

void host_rexx_encode_welcome(uint8_t status, std::vector<char>* out) {
    put_head(out, HOST_REXX_FRAME_WELCOME);
    out->push_back(char(status));
}

bool host_rexx_encode_message(const hostRexxFrame& frame, std::vector<char>* out) {
    // Tested before anything is written, so a refused frame leaves out untouched, and the lengths
    // fit the fields they are cast to below.
    if (frame.argument.size() > HOST_REXX_MAX_TEXT || frame.host.size() > HOST_REXX_MAX_NAME ||
        frame.directory.size() > HOST_REXX_MAX_DIR)
        return false;
    put_head(out, HOST_REXX_FRAME_MESSAGE);
    put_u32(out, frame.action);
    put_u32(out, uint32_t(frame.argument.size()));
    put_u16(out, uint16_t(frame.host.size()));
    put_u16(out, uint16_t(frame.directory.size()));
    put_text(out, frame.argument);
    put_text(out, frame.host);
    put_text(out, frame.directory);
    return true;
}

bool host_rexx_encode_reply(const hostRexxReply& reply, std::vector<char>* out) {
    if (reply.has_string && reply.string.size() > HOST_REXX_MAX_TEXT) return false;
    put_head(out, HOST_REXX_FRAME_REPLY);
    put_u32(out, uint32_t(reply.result1));
    put_u64(out, uint64_t(reply.result2));
    // The flag tells an empty string from none, as both have length 0.
    out->push_back(reply.has_string ? 1 : 0);
    put_u32(out, reply.has_string ? uint32_t(reply.string.size()) : 0);
    if (reply.has_string) put_text(out, reply.string);
    return true;
}

// Gives the full length of the frame that data begins: 0 while too little has come to tell, -1 if
// it can never be a valid frame of this kind. The length is known as soon as the fixed part is
// there, so it may exceed size.
int64_t host_rexx_frame_size(const char* data, size_t size, uint8_t kind) {
    if (size == 0) return 0;
    if (size < kHeadSize) {
        // A wrong start is refused as soon as it shows.
        const size_t known = size < 4 ? size : 4;
        return std::memcmp(data, kMagic, known) == 0 ? 0 : -1;
    }
    if (!head_ok(data, kind)) return -1;
    const char* body = data + kHeadSize;
    const size_t have = size - kHeadSize;
    switch (kind) {
    case HOST_REXX_FRAME_GREETING: {
        if (have < kGreetingFixed) return 0;
        const uint64_t length = get_le(body, 2);
        if (length > HOST_REXX_MAX_NAME) return -1;
        return int64_t(kHeadSize + kGreetingFixed + length);
    }
    case HOST_REXX_FRAME_WELCOME: return int64_t(kHeadSize + kWelcomeFixed);
    case HOST_REXX_FRAME_MESSAGE: {
        if (have < kMessageFixed) return 0;
        // Limits are checked before the sum is returned, so the reader does not grow its buffer to
        // a size the peer made up. Lengths of 5, 3 and 4 give 6 + 12 + 12 = 30.
        const uint64_t argument = get_le(body + 4, 4);
        const uint64_t host = get_le(body + 8, 2);
        const uint64_t directory = get_le(body + 10, 2);
        if (argument > HOST_REXX_MAX_TEXT || host > HOST_REXX_MAX_NAME ||
            directory > HOST_REXX_MAX_DIR)
            return -1;
        return int64_t(kHeadSize + kMessageFixed + argument + host + directory);
    }
    case HOST_REXX_FRAME_REPLY: {
        if (have < kReplyFixed) return 0;
        const uint64_t length = get_le(body + 13, 4);
        // A reply that claims no string yet gives it a length contradicts itself and is refused; a
        // flag with length 0 is a valid empty string.
        if (length > HOST_REXX_MAX_TEXT || (body[12] == 0 && length != 0)) return -1;
        return int64_t(kHeadSize + kReplyFixed + length);
    }
    default: return -1;
    }
}

bool host_rexx_decode_greeting(const char* data, size_t size, std::string* name) {
    if (host_rexx_frame_size(data, size, HOST_REXX_FRAME_GREETING) != int64_t(size)) return false;
    name->assign(data + kHeadSize + kGreetingFixed, size - kHeadSize - kGreetingFixed);
    return true;
}

bool host_rexx_decode_welcome(const char* data, size_t size, uint8_t* status) {
    if (host_rexx_frame_size(data, size, HOST_REXX_FRAME_WELCOME) != int64_t(size)) return false;
    *status = uint8_t(data[kHeadSize]);
    return true;
}

bool host_rexx_decode_message(const char* data, size_t size, hostRexxFrame* frame) {
    if (host_rexx_frame_size(data, size, HOST_REXX_FRAME_MESSAGE) != int64_t(size)) return false;
    const char* body = data + kHeadSize;
    frame->action = uint32_t(get_le(body, 4));
    const size_t argument = size_t(get_le(body + 4, 4));
    const size_t host = size_t(get_le(body + 8, 2));
    const size_t directory = size_t(get_le(body + 10, 2));
    // The texts follow one another without separators, so each begins where the one before ends:
    // with argument 5 and host 3 the directory starts at text + 8.
    const char* text = body + kMessageFixed;
    frame->argument.assign(text, argument);
    frame->host.assign(text + argument, host);
    frame->directory.assign(text + argument + host, directory);
    return true;
}

bool host_rexx_decode_reply(const char* data, size_t size, hostRexxReply* reply) {
    if (host_rexx_frame_size(data, size, HOST_REXX_FRAME_REPLY) != int64_t(size)) return false;
    const char* body = data + kHeadSize;
    // The bits travel unsigned and are turned back here, so 0xffffffff becomes -1 again.
    reply->result1 = int32_t(uint32_t(get_le(body, 4)));
    reply->result2 = int64_t(get_le(body + 4, 8));
    reply->has_string = body[12] != 0;
    reply->string.assign(body + kReplyFixed, size_t(get_le(body + 13, 4)));
    return true;
}

// Sends everything within one time limit for the whole vector, not for each piece. After false,
// part of the bytes may already have gone out, so the stream cannot be taken up again with a new
// frame.
bool host_rexx_write_all(int fd, const std::vector<char>& bytes, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent =
            send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT, deadline, timeout_ms)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Reads one frame in steps: first the head and fixed part, then the rest once host_rexx_frame_size
// knows the total. For the 30-byte message above that means asking for 18 bytes, then for the
// remaining 12. On false, frame may hold the part that did arrive.
bool host_rexx_read_frame(int fd, uint8_t kind, std::vector<char>* frame, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    frame->clear();
    size_t wanted = 0;
    for (;;) {
        const int64_t total = host_rexx_frame_size(frame->data(), frame->size(), kind);
        if (total < 0) return false;
        if (total > 0) {
            if (frame->size() == size_t(total)) return true;
            wanted = size_t(total);
        } else {
            wanted = kHeadSize + fixed_size(kind);
            // Keeps the request at least one byte beyond what is held, since a recv of zero bytes
            // would look like a closed connection.
            if (wanted <= frame->size()) wanted = frame->size() + 1;
        }
        // Read no further than this frame: a connection carries nothing else
        // after it, but the bytes are never taken on trust.
        const size_t at = frame->size();
        // Room for the bytes to come. Each way out of this step cuts the vector back to what
        // really arrived, or the zeros would be parsed as received data.
        frame->resize(wanted);
        if (!wait_ready(fd, POLLIN, deadline, timeout_ms)) {
            frame->resize(at);
            return false;
        }
        const ssize_t got = recv(fd, frame->data() + at, wanted - at, MSG_DONTWAIT);
        if (got > 0) {
            frame->resize(at + size_t(got));
            continue;
        }
        frame->resize(at);
        // Nothing was lost, so the loop waits again under the same deadline. A result of 0 is the
        // peer closing before the frame was complete, and fails.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return false;
    }
}

// Asks the kernel who is at the other end of a Unix socket, so the answer does not rest on
// anything the peer sent. If the question fails the answer is no.
bool host_rexx_peer_is_us(int fd) {
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == getuid();
}
