// The lock of sys.h as a POSIX mutex, which takes no system call while free.
#include <pthread.h>

#include <new>

#include "../sys.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(sys_lock::storage), "a mutex fits a sys_lock");
static_assert(alignof(pthread_mutex_t) <= 8, "a sys_lock is aligned for a mutex");

static pthread_mutex_t* mutex_of(sys_lock* lock) {
  return reinterpret_cast<pthread_mutex_t*>(lock->storage);
}

// A default mutex cannot fail to initialize, lock or unlock when used as a
// plain lock by its owner, so there is nothing to report.
void sys_lock_init(sys_lock* lock) { pthread_mutex_init(new (lock->storage) pthread_mutex_t, NULL); }

void sys_lock_destroy(sys_lock* lock) { pthread_mutex_destroy(mutex_of(lock)); }

void sys_lock_take(sys_lock* lock) { pthread_mutex_lock(mutex_of(lock)); }

void sys_lock_give(sys_lock* lock) { pthread_mutex_unlock(mutex_of(lock)); }
