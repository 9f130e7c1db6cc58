// The lock of sys.h as a slim reader/writer lock, taken exclusively, and its
// condition as a condition variable: neither needs clean-up or can fail, and
// a free lock is taken without a system call.
#include <string.h>

#include "win.h"

static_assert(sizeof(SRWLOCK) <= sizeof(sys_lock::storage), "an SRWLOCK fits a sys_lock");

static SRWLOCK* srw_of(sys_lock* lock) { return reinterpret_cast<SRWLOCK*>(lock->storage); }

// All zeros is SRWLOCK_INIT, so no call is needed to make one.
void sys_lock_init(sys_lock* lock) { memset(lock->storage, 0, sizeof(lock->storage)); }

void sys_lock_destroy(sys_lock* lock) { (void)lock; }

void sys_lock_take(sys_lock* lock) { AcquireSRWLockExclusive(srw_of(lock)); }

void sys_lock_give(sys_lock* lock) { ReleaseSRWLockExclusive(srw_of(lock)); }

static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(sys_cond::storage), "a condition fits a sys_cond");

static CONDITION_VARIABLE* variable_of(sys_cond* cond) {
  return reinterpret_cast<CONDITION_VARIABLE*>(cond->storage);
}

// All zeros is CONDITION_VARIABLE_INIT.
void sys_cond_init(sys_cond* cond) { memset(cond->storage, 0, sizeof(cond->storage)); }

void sys_cond_destroy(sys_cond* cond) { (void)cond; }

// Without a timeout the wait ends only when woken, so it reports nothing.
void sys_cond_wait(sys_cond* cond, sys_lock* lock) {
  SleepConditionVariableSRW(variable_of(cond), srw_of(lock), INFINITE, 0);
}

void sys_cond_wake_all(sys_cond* cond) { WakeAllConditionVariable(variable_of(cond)); }
