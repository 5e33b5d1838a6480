// Message ports: lists under a mutex in this program; ports between the
// programs of one user go through the REXX sockets of rexx_ports.h (one
// connection per message, its reply on the same connection).
#include "platform/host/host_port.h"

#include "platform/host/host_task.h"
#include "platform/host/rexx_ports.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A port is either local or a proxy. A local port has a signal bit and queues messages from head
// to tail under lock. A proxy has an outbox instead, and its bit stays -1, so its mask is 0. The
// task in owner is the one signalled when a message is queued.
struct hostPort {
    hostTask* owner = nullptr;
    int32_t bit = -1;
    std::mutex lock;
    hostMessage* head = nullptr;
    hostMessage* tail = nullptr;
    std::string public_name;
    // Proxy of a port of another program: the sends on their way.
    hostRexxOutbox* outbox = nullptr;
    hostRexxServe* serve = nullptr;
};

namespace {

std::atomic<int> g_port_count{0};
std::mutex g_public_lock;
std::vector<hostPort*> g_public_ports;

// Appends under the lock and sets the type there too, so a taker sees the message complete. Bit 5,
// for example, gives the mask 32, and a port without a bit gives 0.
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
    // The signal comes after the message is linked, so an owner woken by it finds the message in
    // the queue.
    host_signal(owner, mask);
}

// Messages from other programs still queued here are answered empty.
void answer_queued(hostPort* port) {
    for (hostMessage* message = host_get_msg(port); message; message = host_get_msg(port))
        if (message->origin) host_reply_msg(message);
}

} // namespace

// The bit is taken before the port is allocated, so it has to be given back when the allocation
// fails.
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

// Frees local ports and proxies alike. The public name goes first, so that host_port_find stops
// handing out the port while the rest is taken down.
void host_port_delete(hostPort* port) {
    if (!port) return;
    host_port_remove_public(port);
    // Queued messages are answered before serving stops, and once more
    // after it for any that arrived meanwhile.
    answer_queued(port);
    host_rexx_serve_stop(port->serve);
    port->serve = nullptr;
    answer_queued(port);
    host_rexx_outbox_free(port->outbox);
    port->outbox = nullptr;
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
    if (port->outbox)
        host_rexx_outbox_put(port->outbox, message);
    else
        put_typed(port, message, HOST_NT_MESSAGE);
}

hostMessage* host_get_msg(hostPort* port) {
    std::lock_guard<std::mutex> guard(port->lock);
    hostMessage* message = port->head;
    if (message) {
        port->head = message->next;
        // Without this the tail would still point at the message just taken, and the next put
        // would link behind it instead of setting head.
        if (!port->head) port->tail = nullptr;
        message->next = nullptr;
    }
    return message;
}

// The origin is tested first, since a message from another program is answered through its link
// even if reply_port is set. A local reply goes through put_typed directly, because host_put_msg
// would mark it as a new message.
void host_reply_msg(hostMessage* message) {
    if (message->origin) {
        host_rexx_reply_remote(message);
        return;
    }
    if (message->reply_port)
        put_typed(message->reply_port, message, HOST_NT_REPLYMSG);
    else
        message->type = HOST_NT_FREEMSG;
}

void host_msg_set_reply_data(hostMessage* message, const void* data, uint32_t length) {
    if (!message->origin) return;
    hostRexxReply reply;
    reply.has_string = true;
    reply.string.assign(static_cast<const char*>(data), length);
    host_rexx_set_reply(message, reply);
}

// The queue is looked at before each wait and again after it. A signal left over from a message
// already taken therefore only costs another round. The message stays queued, so the caller still
// has to call host_get_msg.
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
            // Removing the last of A, B, C makes B the tail. Removing the only message leaves both
            // head and tail null.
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
    // The lock is held from the search to the insertion, so two tasks cannot both add the same
    // name.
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

// Ports of this program win over those of others. The caller must delete a proxy but not a local
// port that belongs to someone else; host_port_is_proxy tells them apart. Each call that finds a
// remote port makes a new proxy.
hostPort* host_port_find(const char* name) {
    if (!name) return nullptr;
    {
        std::lock_guard<std::mutex> guard(g_public_lock);
        for (hostPort* port : g_public_ports)
            if (port->public_name == name) return port;
    }
    if (!host_rexx_port_exists(name)) return nullptr;
    auto* proxy = new (std::nothrow) hostPort;
    if (!proxy) return nullptr;
    proxy->owner = host_task_current();
    proxy->outbox = host_rexx_outbox_new(name);
    g_port_count.fetch_add(1);
    return proxy;
}

bool host_port_is_proxy(const hostPort* port) {
    return port && port->outbox != nullptr;
}

bool host_port_serve(hostPort* port) {
    if (port->serve || port->public_name.empty()) return false;
    // A socket another program still serves, or anything else under that
    // name, is left alone and the port is not served.
    hostRexxNameLock lock;
    if (!lock.locked()) return false;
    int status = 0;
    port->serve = host_rexx_serve_start(port, port->public_name, &status);
    return port->serve != nullptr;
}

// The first success is kept for the rest of the run, so the returned pointer stays valid and later
// changes of the environment have no effect. A failure is not kept, and the next call tries again.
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
    // An existing directory passes mkdir through EEXIST, so its owner and mode are checked here.
    // lstat does not follow a symbolic link, which therefore fails the directory test. Mode 0700
    // passes; 0750 leaves 050 after the mask and is refused.
    if (lstat(wanted.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return nullptr;
    dir = wanted;
    return dir.c_str();
}
