// SPDX-License-Identifier: MIT
#include "platform/limits.h"

#include <climits>
#include <sys/resource.h>

namespace platform {

// Raises the soft limit on open descriptors to the hard one and reports it, with LONG_MAX for a
// limit that is infinite, too large for a long or unreadable.
void allowManyOpenFiles() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit); // kept as it was when refused
}

long openFilesAllowed() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(LONG_MAX))
        return LONG_MAX;
    return long(limit.rlim_cur);
}

} // namespace platform
