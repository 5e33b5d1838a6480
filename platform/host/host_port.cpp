// Message ports: lists under a mutex in this program, Unix-domain sockets
// between programs of the same user.
//
// Wire format, both directions: u64 serial, u32 length, then length bytes
// (host byte order; both ends run on this machine). A request's reply
// carries the serial of its request.
#include "platform/host/host_port.h"

#include "platform/host/host_task.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Messages between programs larger than this end the connection.
constexpr uint32_t kMaxWireMessage = 1u << 20;

struct ServeState;

} // namespace

// One connection to another program.
struct hostRemoteLink {
    int fd = -1;
    std::mutex write_lock;
    // Client side: messages sent and not yet replied, by serial.
    std::mutex pending_lock;
    std::map<uint64_t, hostMessage*> pending;
    uint64_t next_serial = 1;
    std::thread reader;
    ~hostRemoteLink() {
        if (fd >= 0) close(fd);
    }
};

struct hostPort {
    hostTask* owner = nullptr;
    int32_t bit = -1;
    std::mutex lock;
    hostMessage* head = nullptr;
    hostMessage* tail = nullptr;
    std::string public_name;
    // Proxy of a port of another program.
    std::shared_ptr<hostRemoteLink> link;
    ServeState* serve = nullptr;
};

namespace {

std::atomic<int> g_port_count{0};
std::mutex g_public_lock;
std::vector<hostPort*> g_public_ports;

// A message that came from another program; freed when it is replied.
struct RemoteMessage {
    hostMessage header;
    std::vector<char> data;
    std::vector<char> reply;
    std::shared_ptr<hostRemoteLink> link;
};

struct ServeState {
    int listen_fd = -1;
    int wake_pipe[2] = {-1, -1};
    std::string socket_path;
    std::thread thread;
    std::vector<std::shared_ptr<hostRemoteLink>> links;
};

bool write_all(int fd, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

bool read_all(int fd, void* data, size_t length) {
    char* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

bool write_frame(hostRemoteLink* link, uint64_t serial, const void* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(link->write_lock);
    char head[12];
    std::memcpy(head, &serial, 8);
    std::memcpy(head + 8, &length, 4);
    return write_all(link->fd, head, sizeof head) &&
           (length == 0 || write_all(link->fd, data, length));
}

bool read_frame(int fd, uint64_t* serial, std::vector<char>* data) {
    char head[12];
    if (!read_all(fd, head, sizeof head)) return false;
    uint32_t length = 0;
    std::memcpy(serial, head, 8);
    std::memcpy(&length, head + 8, 4);
    if (length > kMaxWireMessage) return false;
    data->resize(length);
    return length == 0 || read_all(fd, data->data(), length);
}

bool peer_is_same_user(int fd) {
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == getuid();
}

bool socket_is_served(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool served = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return served;
}

void put_typed(hostPort* port, hostMessage* message, uint8_t type) {
    message->next = nullptr;
    message->type = type;
    hostTask* owner;
    uint32_t mask;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        if (port->tail)
            port->tail->next = message;
        else
            port->head = message;
        port->tail = message;
        owner = port->owner;
        mask = port->bit >= 0 ? 1u << port->bit : 0;
    }
    host_signal(owner, mask);
}

bool socket_path_for(const char* name, std::string* path) {
    const char* dir = host_ipc_dir();
    if (!dir || !name || !*name || std::strchr(name, '/')) return false;
    *path = std::string(dir) + "/" + name;
    return path->size() < sizeof(sockaddr_un{}.sun_path);
}

// Client side: replies from the other program complete our messages.
void link_reader(std::shared_ptr<hostRemoteLink> link) {
    uint64_t serial = 0;
    std::vector<char> data;
    while (read_frame(link->fd, &serial, &data)) {
        hostMessage* message = nullptr;
        {
            std::lock_guard<std::mutex> guard(link->pending_lock);
            auto found = link->pending.find(serial);
            if (found == link->pending.end()) continue;
            message = found->second;
            link->pending.erase(found);
        }
        host_reply_msg(message);
    }
    // The other side went away: answer what is still open, so no sender
    // waits for a reply that cannot come.
    std::map<uint64_t, hostMessage*> orphans;
    {
        std::lock_guard<std::mutex> guard(link->pending_lock);
        orphans.swap(link->pending);
    }
    for (auto& entry : orphans)
        host_reply_msg(entry.second);
}

void send_remote(hostPort* proxy, hostMessage* message) {
    hostRemoteLink* link = proxy->link.get();
    uint64_t serial;
    {
        std::lock_guard<std::mutex> guard(link->pending_lock);
        serial = link->next_serial++;
        link->pending[serial] = message;
    }
    if (!write_frame(link, serial, message->wire_data, message->wire_len)) {
        bool still_pending;
        {
            std::lock_guard<std::mutex> guard(link->pending_lock);
            still_pending = link->pending.erase(serial) > 0;
        }
        if (still_pending) host_reply_msg(message);
    }
}

// Server side: one thread per served port polls the listening socket and
// its connections.
void serve_main(hostPort* port, ServeState* state) {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({state->wake_pipe[0], POLLIN, 0});
        fds.push_back({state->listen_fd, POLLIN, 0});
        for (auto& link : state->links)
            fds.push_back({link->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (peer_is_same_user(fd)) {
                    auto link = std::make_shared<hostRemoteLink>();
                    link->fd = fd;
                    state->links.push_back(link);
                } else {
                    close(fd); // a peer of another user is refused
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            std::shared_ptr<hostRemoteLink> link = state->links[i - 2];
            auto* message = new RemoteMessage;
            uint64_t serial = 0;
            if (!(fds[i].revents & POLLIN) || !read_frame(link->fd, &serial, &message->data)) {
                delete message;
                shutdown(link->fd, SHUT_RDWR);
                for (auto it = state->links.begin(); it != state->links.end(); ++it)
                    if (it->get() == link.get()) {
                        state->links.erase(it);
                        break;
                    }
                continue;
            }
            message->data.push_back('\0'); // texts arrive ready to use
            message->header = {};
            message->header.length = sizeof(RemoteMessage);
            message->header.wire_data = message->data.data();
            message->header.wire_len = uint32_t(message->data.size() - 1);
            message->header.origin = link.get();
            message->header.origin_serial = serial;
            message->link = link;
            put_typed(port, &message->header, HOST_NT_MESSAGE);
        }
    }
}

void stop_serving(hostPort* port) {
    ServeState* state = port->serve;
    if (!state) return;
    const char quit = 'q';
    (void)!write(state->wake_pipe[1], &quit, 1);
    state->thread.join();
    for (auto& link : state->links)
        shutdown(link->fd, SHUT_RDWR);
    state->links.clear();
    close(state->listen_fd);
    close(state->wake_pipe[0]);
    close(state->wake_pipe[1]);
    unlink(state->socket_path.c_str());
    delete state;
    port->serve = nullptr;
}

} // namespace

hostPort* host_port_create() {
    const int32_t bit = host_signal_alloc(-1);
    if (bit < 0) return nullptr;
    auto* port = new (std::nothrow) hostPort;
    if (!port) {
        host_signal_free(bit);
        return nullptr;
    }
    port->owner = host_task_current();
    port->bit = bit;
    g_port_count.fetch_add(1);
    return port;
}

void host_port_delete(hostPort* port) {
    if (!port) return;
    host_port_remove_public(port);
    stop_serving(port);
    if (port->link) {
        shutdown(port->link->fd, SHUT_RDWR);
        if (port->link->reader.joinable()) port->link->reader.join();
    }
    // Messages from other programs still queued here are answered empty.
    for (hostMessage* message = host_get_msg(port); message; message = host_get_msg(port))
        if (message->origin) host_reply_msg(message);
    if (port->bit >= 0) host_signal_free(port->bit);
    delete port;
    g_port_count.fetch_sub(1);
}

uint32_t host_port_signal_mask(const hostPort* port) {
    return port && port->bit >= 0 ? 1u << port->bit : 0;
}
int32_t host_port_signal_bit(const hostPort* port) {
    return port ? port->bit : -1;
}
int host_port_count() {
    return g_port_count.load();
}

void host_put_msg(hostPort* port, hostMessage* message) {
    if (port->link)
        send_remote(port, message);
    else
        put_typed(port, message, HOST_NT_MESSAGE);
}

hostMessage* host_get_msg(hostPort* port) {
    std::lock_guard<std::mutex> guard(port->lock);
    hostMessage* message = port->head;
    if (message) {
        port->head = message->next;
        if (!port->head) port->tail = nullptr;
        message->next = nullptr;
    }
    return message;
}

void host_reply_msg(hostMessage* message) {
    if (message->origin) {
        auto* remote = reinterpret_cast<RemoteMessage*>(message);
        write_frame(remote->link.get(), message->origin_serial, remote->reply.data(),
                    uint32_t(remote->reply.size()));
        delete remote;
        return;
    }
    if (message->reply_port)
        put_typed(message->reply_port, message, HOST_NT_REPLYMSG);
    else
        message->type = HOST_NT_FREEMSG;
}

void host_msg_set_reply_data(hostMessage* message, const void* data, uint32_t length) {
    if (!message->origin) return;
    auto* remote = reinterpret_cast<RemoteMessage*>(message);
    const char* bytes = static_cast<const char*>(data);
    remote->reply.assign(bytes, bytes + length);
}

hostMessage* host_wait_port(hostPort* port) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(port->lock);
            if (port->head) return port->head;
        }
        host_wait(host_port_signal_mask(port));
    }
}

bool host_port_remove(hostPort* port, hostMessage* message) {
    bool found = false;
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        hostMessage* previous = nullptr;
        for (hostMessage* at = port->head; at; previous = at, at = at->next) {
            if (at != message) continue;
            if (previous)
                previous->next = at->next;
            else
                port->head = at->next;
            if (port->tail == at) port->tail = previous;
            at->next = nullptr;
            found = true;
            break;
        }
        more = port->head != nullptr;
    }
    // A waiter may have taken the port's signal for the message removed
    // here; the owner must still see the ones that are left.
    if (more) host_signal(port->owner, host_port_signal_mask(port));
    return found;
}

bool host_port_add_public(hostPort* port, const char* name) {
    if (!name || !*name) return false;
    std::lock_guard<std::mutex> guard(g_public_lock);
    for (hostPort* other : g_public_ports)
        if (other->public_name == name) return false;
    port->public_name = name;
    g_public_ports.push_back(port);
    return true;
}

void host_port_remove_public(hostPort* port) {
    std::lock_guard<std::mutex> guard(g_public_lock);
    for (auto it = g_public_ports.begin(); it != g_public_ports.end(); ++it)
        if (*it == port) {
            g_public_ports.erase(it);
            break;
        }
}

hostPort* host_port_find(const char* name) {
    if (!name) return nullptr;
    {
        std::lock_guard<std::mutex> guard(g_public_lock);
        for (hostPort* port : g_public_ports)
            if (port->public_name == name) return port;
    }
    std::string path;
    if (!socket_path_for(name, &path)) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !peer_is_same_user(fd)) {
        close(fd);
        return nullptr;
    }
    auto* proxy = new (std::nothrow) hostPort;
    if (!proxy) {
        close(fd);
        return nullptr;
    }
    proxy->owner = host_task_current();
    proxy->link = std::make_shared<hostRemoteLink>();
    proxy->link->fd = fd;
    proxy->link->reader = std::thread(link_reader, proxy->link);
    g_port_count.fetch_add(1);
    return proxy;
}

bool host_port_is_proxy(const hostPort* port) {
    return port && port->link != nullptr;
}

bool host_port_serve(hostPort* port) {
    if (port->serve || port->public_name.empty()) return false;
    std::string path;
    if (!socket_path_for(port->public_name.c_str(), &path)) return false;
    auto* state = new ServeState;
    state->socket_path = path;
    state->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = state->listen_fd >= 0 && pipe2(state->wake_pipe, O_CLOEXEC) == 0;
    if (ok) {
        // A leftover socket of ours from an earlier run is replaced. A socket
        // that another program still serves, or anything else under that
        // name, is left alone and the port is not served.
        struct stat info;
        if (lstat(path.c_str(), &info) == 0) {
            if (S_ISSOCK(info.st_mode) && info.st_uid == getuid() && !socket_is_served(path))
                unlink(path.c_str());
            else
                ok = false;
        }
    }
    if (ok) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ok = bind(state->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             chmod(path.c_str(), 0600) == 0 && listen(state->listen_fd, 8) == 0;
    }
    if (!ok) {
        if (state->listen_fd >= 0) close(state->listen_fd);
        if (state->wake_pipe[0] >= 0) close(state->wake_pipe[0]);
        if (state->wake_pipe[1] >= 0) close(state->wake_pipe[1]);
        delete state;
        return false;
    }
    port->serve = state;
    state->thread = std::thread(serve_main, port, state);
    return true;
}

const char* host_ipc_dir() {
    static std::mutex lock;
    static std::string dir;
    std::lock_guard<std::mutex> guard(lock);
    if (!dir.empty()) return dir.c_str();
    std::string wanted;
    if (const char* env = std::getenv("KV_IPC_DIR"); env && *env)
        wanted = env;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        wanted = std::string(runtime) + "/kovalanth";
    else
        wanted = "/tmp/kovalanth-" + std::to_string(getuid());
    if (mkdir(wanted.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
    struct stat info;
    if (lstat(wanted.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return nullptr;
    dir = wanted;
    return dir.c_str();
}
