// The lock of sys.h as a slim reader/writer lock, taken exclusively: it needs
// no clean-up, cannot fail, and takes no system call while free.
#include <string.h>

#include "win.h"

static_assert(sizeof(SRWLOCK) <= sizeof(sys_lock::storage), "an SRWLOCK fits a sys_lock");

static SRWLOCK* srw_of(sys_lock* lock) { return reinterpret_cast<SRWLOCK*>(lock->storage); }

// All zeros is SRWLOCK_INIT, so no call is needed to make one.
void sys_lock_init(sys_lock* lock) { memset(lock->storage, 0, sizeof(lock->storage)); }

void sys_lock_destroy(sys_lock* lock) { (void)lock; }

void sys_lock_take(sys_lock* lock) { AcquireSRWLockExclusive(srw_of(lock)); }

void sys_lock_give(sys_lock* lock) { ReleaseSRWLockExclusive(srw_of(lock)); }
