// SPDX-License-Identifier: MIT
#include "cli/cacheopen.h"

#include "compare/verify.h"

#include <cstdio>
#include <string>

namespace vidivedo::cli {

// Turns the cache option into an open cache or nullptr: set but empty means no cache, unset means
// the default place, and anything else is itself the path.
std::unique_ptr<HashCache> openHashCache(const Options& opt) {
    if (opt.cache && opt.cache->empty()) return nullptr;
    const bool defaultPlace = !opt.cache;
    const std::string path = defaultPlace ? HashCache::defaultPath() : *opt.cache;
    std::string notice;
    std::unique_ptr<HashCache> cache;
    // An empty default path opens nothing and leaves the notice empty too.
    if (!path.empty()) cache = HashCache::open(path, defaultPlace, Verifier::HashLayout, notice);
    if (!notice.empty()) std::fprintf(stderr, "vidivedo-scan: %s\n", escaped(notice).c_str());
    return cache;
}

} // namespace vidivedo::cli
