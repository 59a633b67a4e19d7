// SPDX-License-Identifier: MIT
// POSIX implementation of the spinning lock: the C library's adaptive mutex where it has one.
#include "platform/lock.h"

#include <pthread.h>
#include <system_error>

namespace platform {

// Keeps one pthread mutex behind the class's pointer, so users of the header never pull in
// pthread.h.
struct SpinningLock::Impl {
    pthread_mutex_t mutex;
};

SpinningLock::SpinningLock() : impl_(std::make_unique<Impl>()) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    // The macro is tested because glibc's type constant is an enumerator, which the preprocessor
    // cannot see.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    const int e = pthread_mutex_init(&impl_->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // Thrown only after attr is destroyed; the destructor then never runs, so an uninitialised
    // mutex is not destroyed.
    if (e != 0) throw std::system_error(e, std::generic_category(), "pthread_mutex_init");
}

SpinningLock::~SpinningLock() {
    pthread_mutex_destroy(&impl_->mutex);
}

void SpinningLock::lock() {
    if (const int e = pthread_mutex_lock(&impl_->mutex); e != 0)
        throw std::system_error(e, std::generic_category(), "pthread_mutex_lock");
}

void SpinningLock::unlock() {
    pthread_mutex_unlock(&impl_->mutex);
}

} // namespace platform
