// The frames of the REXX messages between programs: the first byte chooses
// the kind of frame (greeting, welcome, message, reply), the rest arrives
// as a peer would send it. Measuring must be stable as bytes arrive (what
// the server's incremental reads rely on), the socket reader must take
// exactly the measured frame, and a decoded frame must encode to a frame
// that decodes to the same fields.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/host/rexx_frames.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends all bytes into a socket pair and closes the sending side; the
// receiving descriptor, or -1 when they did not fit its buffer at once.
int socket_holding(const char* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) kv_fuzz_fail("rexx_frames", "socketpair");
    size_t done = 0;
    while (done < size) {
        const ssize_t sent = send(fds[0], data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) break;
        done += size_t(sent);
    }
    close(fds[0]);
    if (done < size) {
        close(fds[1]);
        return -1;
    }
    return fds[1];
}

// Decodes the frame of its kind and checks that the fields survive an
// encoding; false when it does not decode.
bool decode_and_encode(uint8_t kind, const std::vector<char>& frame) {
    std::vector<char> again;
    switch (kind) {
    case HOST_REXX_FRAME_GREETING: {
        std::string name, name2;
        if (!host_rexx_decode_greeting(frame.data(), frame.size(), &name)) return false;
        host_rexx_encode_greeting(name, &again);
        if (!host_rexx_decode_greeting(again.data(), again.size(), &name2) || name2 != name)
            kv_fuzz_fail("rexx_frames", "a greeting does not survive its encoding");
        return true;
    }
    case HOST_REXX_FRAME_WELCOME: {
        uint8_t status = 0, status2 = 0;
        if (!host_rexx_decode_welcome(frame.data(), frame.size(), &status)) return false;
        host_rexx_encode_welcome(status, &again);
        if (!host_rexx_decode_welcome(again.data(), again.size(), &status2) || status2 != status)
            kv_fuzz_fail("rexx_frames", "a welcome does not survive its encoding");
        return true;
    }
    case HOST_REXX_FRAME_MESSAGE: {
        hostRexxFrame m, m2;
        if (!host_rexx_decode_message(frame.data(), frame.size(), &m)) return false;
        if (!host_rexx_encode_message(m, &again) ||
            !host_rexx_decode_message(again.data(), again.size(), &m2) || m2.action != m.action ||
            m2.argument != m.argument || m2.host != m.host || m2.directory != m.directory)
            kv_fuzz_fail("rexx_frames", "a message does not survive its encoding");
        return true;
    }
    default: {
        hostRexxReply r, r2;
        if (!host_rexx_decode_reply(frame.data(), frame.size(), &r)) return false;
        if (!host_rexx_encode_reply(r, &again) ||
            !host_rexx_decode_reply(again.data(), again.size(), &r2) || r2.result1 != r.result1 ||
            r2.result2 != r.result2 || r2.has_string != r.has_string || r2.string != r.string)
            kv_fuzz_fail("rexx_frames", "a reply does not survive its encoding");
        return true;
    }
    }
}

} // namespace

int32_t kv_fuzz_rexx_frames(const uint8_t* data, size_t size) {
    if (size == 0) return 1;
    const uint8_t kind = uint8_t(HOST_REXX_FRAME_GREETING + data[0] % 4);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    // As the bytes arrive: unknown (0) until the size shows, then that size
    // for good; a refusal (-1) stays a refusal.
    int64_t known = 0;
    for (size_t have = 0; have <= n; ++have) {
        const int64_t measured = host_rexx_frame_size(bytes, have, kind);
        if (known != 0 && measured != known)
            kv_fuzz_fail("rexx_frames", "the measured size changed as more bytes arrived");
        known = measured;
    }
    const int64_t total = host_rexx_frame_size(bytes, n, kind);

    const int fd = socket_holding(bytes, n);
    if (fd < 0) return 1;
    std::vector<char> frame;
    const bool read = host_rexx_read_frame(fd, kind, &frame, 1000);
    close(fd);
    const bool complete = total > 0 && size_t(total) <= n;
    if (read != complete || (read && frame.size() != size_t(total)))
        kv_fuzz_fail("rexx_frames", "the socket reader did not take exactly the measured frame");
    return read && decode_and_encode(kind, frame) ? 0 : 1;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_rexx_frames_seeds(kvFuzzSeeds* out) {
    auto add = [out](const char* name, uint8_t kind, const std::vector<char>& frame) {
        std::string bytes(1, char(kind - HOST_REXX_FRAME_GREETING));
        bytes.append(frame.begin(), frame.end());
        out->emplace_back(name, bytes);
    };
    std::vector<char> frame;
    host_rexx_encode_greeting("KOVALANTH.1", &frame);
    add("greeting", HOST_REXX_FRAME_GREETING, frame);
    host_rexx_encode_welcome(1, &frame);
    add("welcome", HOST_REXX_FRAME_WELCOME, frame);
    hostRexxFrame m;
    m.action = HOST_REXX_COMMAND | HOST_REXX_RESULT | HOST_REXX_STRING;
    m.argument = "say 'hello'";
    m.host = "KOVALANTH.1";
    m.directory = "/home/user/work";
    host_rexx_encode_message(m, &frame);
    add("message", HOST_REXX_FRAME_MESSAGE, frame);
    hostRexxReply r;
    r.has_string = true;
    r.string = "result text";
    host_rexx_encode_reply(r, &frame);
    add("reply-string", HOST_REXX_FRAME_REPLY, frame);
    r = {};
    r.result1 = 10;
    r.result2 = -1;
    host_rexx_encode_reply(r, &frame);
    add("reply-error", HOST_REXX_FRAME_REPLY, frame);
}
