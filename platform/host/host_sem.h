// Semaphores of the host layer. A task may obtain a semaphore it already
// holds (the event lock is taken twice on some paths); each obtain needs a
// release.
#pragma once

struct hostSem;

hostSem* host_sem_new();
void host_sem_free(hostSem* sem);
void host_sem_obtain(hostSem* sem);
// Returns true when the semaphore was free (or held by the caller) and is now held.
bool host_sem_attempt(hostSem* sem);
void host_sem_release(hostSem* sem);
