// Semaphores that nest for the same task.
#include "platform/host/host_sem.h"

#include <mutex>

// Wraps a recursive mutex: the holding thread may obtain again, and others get in only after as
// many releases as obtains.
struct hostSem {
    std::recursive_mutex mutex;
};

hostSem* host_sem_new() {
    return new (std::nothrow) hostSem;
}
void host_sem_free(hostSem* sem) {
    delete sem;
}
void host_sem_obtain(hostSem* sem) {
    sem->mutex.lock();
}
bool host_sem_attempt(hostSem* sem) {
    return sem->mutex.try_lock();
}
void host_sem_release(hostSem* sem) {
    sem->mutex.unlock();
}
