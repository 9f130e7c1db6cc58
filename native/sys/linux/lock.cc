// The lock and condition of sys.h as a POSIX mutex and condition variable; a
// free mutex is taken without a system call.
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

static_assert(sizeof(pthread_cond_t) <= sizeof(sys_cond::storage), "a condition fits a sys_cond");

static pthread_cond_t* cond_of(sys_cond* cond) {
  return reinterpret_cast<pthread_cond_t*>(cond->storage);
}

void sys_cond_init(sys_cond* cond) { pthread_cond_init(new (cond->storage) pthread_cond_t, NULL); }

void sys_cond_destroy(sys_cond* cond) { pthread_cond_destroy(cond_of(cond)); }

void sys_cond_wait(sys_cond* cond, sys_lock* lock) { pthread_cond_wait(cond_of(cond), mutex_of(lock)); }

void sys_cond_wake_all(sys_cond* cond) { pthread_cond_broadcast(cond_of(cond)); }
