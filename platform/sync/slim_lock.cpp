/*
 * Maps the exclusive lock calls straight onto the lock's pthread mutex.
 */
#include "platform/sync/sync.h"

void AcquireSRWLockExclusive(SRWLOCK* lock) { pthread_mutex_lock(&lock->mutex); }

void ReleaseSRWLockExclusive(SRWLOCK* lock) { pthread_mutex_unlock(&lock->mutex); }
