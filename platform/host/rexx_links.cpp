// Served REXX ports and messages on their way: the serving thread of a
// public port, the record of a message that came from another program and
// its reply, the threads of messages sent, and the proxies' outboxes.
#include "platform/host/host_port.h"
#include "platform/host/rexx_ports.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Connections a served port keeps at once; more wait in the listen queue.
constexpr size_t kMaxLinks = 64;
// A connection must deliver its greeting and message within this time.
constexpr int kMessageMs = 10000;
// Time a reply has to be written, and what shutdown grants the last ones.
constexpr int kReplyMs = 5000;
constexpr int kShutdownFlushMs = 1000;

struct ServeCore;

} // namespace

// One connection of a served port.
struct hostRemoteLink {
    enum State { GREETING, MESSAGE, WAITING, WRITING };
    int fd = -1;
    State state = GREETING;
    std::vector<char> in;
    std::vector<char> out;
    size_t out_done = 0;
    Clock::time_point deadline;
    bool no_return = false;
};

namespace {

// What a served port's messages share with its thread; it outlives the
// thread while messages still point at it.
struct ServeCore {
    std::mutex lock;
    bool alive = true;
    int wake_pipe[2] = {-1, -1};
    std::vector<std::shared_ptr<hostRemoteLink>> links;
};

// A message that came from another program; freed when it is replied.
struct RemoteMessage {
    hostMessage header;
    hostRexxFrame frame;
    hostRexxReply reply;
    std::shared_ptr<hostRemoteLink> link;
    std::shared_ptr<ServeCore> core;
};

void wake(ServeCore* core) {
    const char byte = 'w';
    (void)!write(core->wake_pipe[1], &byte, 1);
}

void close_link(hostRemoteLink* link) {
    if (link->fd >= 0) close(link->fd);
    link->fd = -1;
}

std::vector<char> empty_reply() {
    std::vector<char> bytes;
    host_rexx_encode_reply(hostRexxReply(), &bytes);
    return bytes;
}

// The answer to a result string longer than a reply carries: an error
// (severity 10, REXX error 5, resources exhausted), so that the sender
// never takes it for an empty result.
std::vector<char> too_long_reply() {
    hostRexxReply reply;
    reply.result1 = 10;
    reply.result2 = 5;
    std::vector<char> bytes;
    host_rexx_encode_reply(reply, &bytes);
    return bytes;
}

} // namespace

struct hostRexxServe {
    hostPort* port = nullptr;
    std::string name;
    int listen_fd = -1;
    uint64_t inode = 0;
    bool stopping = false; // under core->lock
    std::shared_ptr<ServeCore> core;
    std::thread thread;
};

namespace {

// Reads what a connection has sent; hands a complete message to the port.
// False when the connection is to be closed.
bool read_link(hostRexxServe* serve, const std::shared_ptr<hostRemoteLink>& link) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(link->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // The client has gone (a sender of a message without reply may): the
        // connection closes, a message it delivered stays with the port.
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // After its message a client sends nothing more.
        if (link->state == hostRemoteLink::WAITING || link->state == hostRemoteLink::WRITING)
            return false;
        link->in.insert(link->in.end(), buffer, buffer + got);
        for (;;) {
            const uint8_t kind = link->state == hostRemoteLink::GREETING ? HOST_REXX_FRAME_GREETING
                                                                         : HOST_REXX_FRAME_MESSAGE;
            const int64_t size = host_rexx_frame_size(link->in.data(), link->in.size(), kind);
            if (size < 0) return false;
            if (size == 0 || link->in.size() < size_t(size)) break;
            if (link->state == hostRemoteLink::GREETING) {
                std::string asked;
                if (!host_rexx_decode_greeting(link->in.data(), size_t(size), &asked)) return false;
                link->in.erase(link->in.begin(), link->in.begin() + size);
                std::vector<char> answer;
                host_rexx_encode_welcome(asked == serve->name ? 0 : 1, &answer);
                // The welcome is tiny: it fits the empty socket buffer.
                if (!host_rexx_write_all(link->fd, answer, kReplyMs) || asked != serve->name)
                    return false;
                link->state = hostRemoteLink::MESSAGE;
                continue;
            }
            auto* message = new RemoteMessage;
            if (!host_rexx_decode_message(link->in.data(), size_t(size), &message->frame) ||
                link->in.size() != size_t(size)) {
                delete message;
                return false;
            }
            link->in.clear();
            link->in.shrink_to_fit();
            link->state = hostRemoteLink::WAITING;
            link->no_return = (message->frame.action & HOST_REXX_NO_RETURN) != 0;
            message->header = {};
            message->header.length = sizeof(RemoteMessage);
            message->header.wire_data = message->frame.argument.c_str();
            message->header.wire_len = uint32_t(message->frame.argument.size());
            message->header.origin = link.get();
            message->link = link;
            message->core = serve->core;
            host_put_msg(serve->port, &message->header);
            return true;
        }
    }
}

// Writes what a reply has left; false when the connection is done with.
bool write_link(hostRemoteLink* link) {
    while (link->out_done < link->out.size()) {
        const ssize_t sent = send(link->fd, link->out.data() + link->out_done,
                                  link->out.size() - link->out_done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            link->out_done += size_t(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;
    }
    return false; // written in full: the connection has served its message
}

void remove_link(ServeCore* core, hostRemoteLink* link) {
    close_link(link);
    auto& links = core->links;
    links.erase(std::remove_if(
                    links.begin(), links.end(),
                    [link](const std::shared_ptr<hostRemoteLink>& l) { return l.get() == link; }),
                links.end());
}

// At the end every connection gets an answer: a partly read message and a
// message nobody replied to get the empty reply, replies already queued are
// written out, all within a short time.
void finish_links(ServeCore* core) {
    std::vector<std::shared_ptr<hostRemoteLink>> links;
    {
        std::lock_guard<std::mutex> guard(core->lock);
        links = core->links;
        for (auto& link : links) {
            if (link->state == hostRemoteLink::MESSAGE ||
                (link->state == hostRemoteLink::WAITING && !link->no_return)) {
                link->out = empty_reply();
                link->out_done = 0;
                link->state = hostRemoteLink::WRITING;
            }
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kShutdownFlushMs);
    for (auto& link : links) {
        std::lock_guard<std::mutex> guard(core->lock);
        if (link->state == hostRemoteLink::WRITING && link->fd >= 0) {
            const int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count());
            std::vector<char> rest(link->out.begin() + long(link->out_done), link->out.end());
            host_rexx_write_all(link->fd, rest, left > 0 ? left : 0);
            // A client still sending its message reads the reply once it
            // stops; shutting our side down keeps the bytes readable.
            shutdown(link->fd, SHUT_WR);
        }
        close_link(link.get());
    }
    std::lock_guard<std::mutex> guard(core->lock);
    core->links.clear();
    core->alive = false;
}

void serve_main(hostRexxServe* serve) {
    ServeCore* core = serve->core.get();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<hostRemoteLink>> polled;
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(core->lock);
            if (serve->stopping) break;
            fds.push_back({core->wake_pipe[0], POLLIN, 0});
            fds.push_back(
                {serve->listen_fd, short(core->links.size() < kMaxLinks ? POLLIN : 0), 0});
            const auto now = Clock::now();
            for (auto& link : core->links) {
                const short events = link->state == hostRemoteLink::WRITING ? POLLOUT : POLLIN;
                fds.push_back({link->fd, events, 0});
                polled.push_back(link);
                if (link->state != hostRemoteLink::WAITING) {
                    const auto ms =
                        std::chrono::duration_cast<std::chrono::milliseconds>(link->deadline - now)
                            .count();
                    const int bounded = ms < 0 ? 0 : int(ms) + 1;
                    if (timeout < 0 || bounded < timeout) timeout = bounded;
                }
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char drain[64];
            while (read(core->wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard<std::mutex> guard(core->lock);
        if (serve->stopping) break;
        if (fds[1].revents & POLLIN) {
            for (int i = 0; i < 8 && core->links.size() < kMaxLinks; ++i) {
                const int fd = host_rexx_accept(serve->listen_fd);
                if (fd < 0) break;
                auto link = std::make_shared<hostRemoteLink>();
                link->fd = fd;
                link->deadline = Clock::now() + std::chrono::milliseconds(kMessageMs);
                core->links.push_back(link);
            }
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < polled.size(); ++i) {
            const std::shared_ptr<hostRemoteLink>& link = polled[i];
            if (link->fd < 0) continue;
            const short got = fds[i + 2].revents;
            bool keep = true;
            if (link->state == hostRemoteLink::WRITING) {
                if (got & (POLLOUT | POLLERR | POLLHUP)) keep = write_link(link.get());
            } else if (got & (POLLIN | POLLERR | POLLHUP)) {
                keep = read_link(serve, link);
            }
            if (keep && link->state != hostRemoteLink::WAITING && now >= link->deadline)
                keep = false;
            // A waiting message stays with the script even when its sender
            // has gone; only its connection is closed.
            if (!keep) remove_link(core, link.get());
        }
    }
}

} // namespace

hostRexxServe* host_rexx_serve_start(hostPort* port, const std::string& name, int* status) {
    uint64_t inode = 0;
    const int listen_fd = host_rexx_listen(name, status, &inode);
    if (listen_fd < 0) return nullptr;
    auto* serve = new hostRexxServe;
    serve->port = port;
    serve->name = name;
    serve->listen_fd = listen_fd;
    serve->inode = inode;
    serve->core = std::make_shared<ServeCore>();
    if (pipe2(serve->core->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        host_rexx_unlisten(name, listen_fd, inode);
        delete serve;
        *status = HOST_REXX_FAILED;
        return nullptr;
    }
    serve->thread = std::thread(serve_main, serve);
    *status = HOST_REXX_OK;
    return serve;
}

void host_rexx_serve_stop(hostRexxServe* serve) {
    if (!serve) return;
    {
        std::lock_guard<std::mutex> guard(serve->core->lock);
        serve->stopping = true;
    }
    wake(serve->core.get());
    serve->thread.join();
    // No new connection is taken from here on; the socket goes before the
    // last answers, so nobody new arrives while they are written.
    host_rexx_unlisten(serve->name, serve->listen_fd, serve->inode);
    finish_links(serve->core.get());
    close(serve->core->wake_pipe[0]);
    close(serve->core->wake_pipe[1]);
    serve->core->wake_pipe[0] = serve->core->wake_pipe[1] = -1;
    delete serve;
}

int host_rexx_publish(hostPort* port, const std::string& name) {
    if (name.empty() || name.size() > HOST_REXX_MAX_NAME) return HOST_REXX_FAILED;
    hostRexxNameLock lock;
    if (!lock.locked()) return HOST_REXX_FAILED;
    if (host_rexx_port_exists(name)) return HOST_REXX_IN_USE;
    if (!host_port_add_public(port, name.c_str())) return HOST_REXX_IN_USE;
    // host_port_serve takes the lock again: it nests for this thread.
    if (!host_port_serve(port)) {
        host_port_remove_public(port);
        return HOST_REXX_FAILED;
    }
    return HOST_REXX_OK;
}

const hostRexxFrame* host_rexx_message_frame(const hostMessage* message) {
    if (!message || !message->origin) return nullptr;
    return &reinterpret_cast<const RemoteMessage*>(message)->frame;
}

void host_rexx_set_reply(hostMessage* message, const hostRexxReply& reply) {
    if (!message || !message->origin) return;
    reinterpret_cast<RemoteMessage*>(message)->reply = reply;
}

void host_rexx_reply_remote(hostMessage* message) {
    std::unique_ptr<RemoteMessage> remote(reinterpret_cast<RemoteMessage*>(message));
    std::vector<char> bytes;
    if (!host_rexx_encode_reply(remote->reply, &bytes)) bytes = too_long_reply();
    ServeCore* core = remote->core.get();
    std::lock_guard<std::mutex> guard(core->lock);
    hostRemoteLink* link = remote->link.get();
    if (link->fd < 0 || link->no_return || link->state != hostRemoteLink::WAITING) return;
    if (!core->alive) return;
    link->out = std::move(bytes);
    link->out_done = 0;
    link->state = hostRemoteLink::WRITING;
    link->deadline = Clock::now() + std::chrono::milliseconds(kReplyMs);
    wake(core);
}

// ---- Messages on their way ----------------------------------------------------

struct hostRexxCall {
    int fd = -1;
    std::vector<char> request;
    bool no_return = false;
    hostRexxDone done = nullptr;
    void* user = nullptr;
    std::atomic<bool> finished{false};
    int status = HOST_REXX_BROKEN;
    hostRexxReply reply;
    std::thread thread;
};

namespace {

void run_call(hostRexxCall* call) {
    std::vector<char> answer;
    if (host_rexx_write_all(call->fd, call->request, -1)) {
        if (call->no_return)
            call->status = HOST_REXX_OK;
        else if (host_rexx_read_frame(call->fd, HOST_REXX_FRAME_REPLY, &answer, -1) &&
                 host_rexx_decode_reply(answer.data(), answer.size(), &call->reply))
            call->status = HOST_REXX_OK;
    }
    call->finished = true;
    if (call->done) call->done(call->user);
}

} // namespace

hostRexxCall* host_rexx_call_start(const std::string& name, const hostRexxFrame& frame,
                                   hostRexxDone done, void* user, int* status) {
    auto call = std::make_unique<hostRexxCall>();
    if (!host_rexx_encode_message(frame, &call->request)) {
        *status = HOST_REXX_TOO_LONG;
        return nullptr;
    }
    call->fd = host_rexx_connect(name, HOST_REXX_GREETING_MS, status);
    if (call->fd < 0) return nullptr;
    call->no_return = (frame.action & HOST_REXX_NO_RETURN) != 0;
    call->done = done;
    call->user = user;
    call->thread = std::thread(run_call, call.get());
    *status = HOST_REXX_OK;
    return call.release();
}

bool host_rexx_call_done(const hostRexxCall* call) {
    return call && call->finished.load();
}

int host_rexx_call_finish(hostRexxCall* call, hostRexxReply* reply) {
    if (!call) return HOST_REXX_BROKEN;
    call->thread.join();
    const int status = call->status;
    if (status == HOST_REXX_OK && reply) *reply = call->reply;
    close(call->fd);
    delete call;
    return status;
}

void host_rexx_call_cancel(hostRexxCall* call) {
    if (!call) return;
    shutdown(call->fd, SHUT_RDWR);
    host_rexx_call_finish(call, nullptr);
}

// ---- Outboxes of proxies --------------------------------------------------------

struct hostRexxOutbox {
    std::string name;
    std::mutex lock;
    std::vector<hostRexxCall*> calls;
};

hostRexxOutbox* host_rexx_outbox_new(const std::string& name) {
    auto* outbox = new hostRexxOutbox;
    outbox->name = name;
    return outbox;
}

void host_rexx_outbox_put(hostRexxOutbox* outbox, hostMessage* message) {
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND;
    if (message->wire_data)
        frame.argument.assign(static_cast<const char*>(message->wire_data), message->wire_len);
    frame.host = outbox->name;
    frame.directory = host_rexx_current_dir();
    int status = 0;
    hostRexxCall* call = host_rexx_call_start(
        outbox->name, frame, [](void* m) { host_reply_msg(static_cast<hostMessage*>(m)); }, message,
        &status);
    if (!call) {
        host_reply_msg(message); // nobody to send it to: answered at once
        return;
    }
    std::lock_guard<std::mutex> guard(outbox->lock);
    // Calls that have ended are done with; only open ones are kept.
    auto& calls = outbox->calls;
    for (auto it = calls.begin(); it != calls.end();) {
        if (host_rexx_call_done(*it)) {
            host_rexx_call_finish(*it, nullptr);
            it = calls.erase(it);
        } else {
            ++it;
        }
    }
    calls.push_back(call);
}

void host_rexx_outbox_free(hostRexxOutbox* outbox) {
    if (!outbox) return;
    std::vector<hostRexxCall*> calls;
    {
        std::lock_guard<std::mutex> guard(outbox->lock);
        calls.swap(outbox->calls);
    }
    for (hostRexxCall* call : calls) {
        if (host_rexx_call_done(call))
            host_rexx_call_finish(call, nullptr);
        else
            host_rexx_call_cancel(call);
    }
    delete outbox;
}
