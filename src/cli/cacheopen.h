// SPDX-License-Identifier: MIT
#pragma once
// The hash cache a run of the scanner uses: --cache's file, none with --no-cache, else the default one.

#include "cli/options.h"
#include "compare/hashcache.h"

#include <memory>

namespace vidivedo::cli {

// A cache that cannot be used is told on standard error, and the run goes on without one (nullptr).
std::unique_ptr<HashCache> openHashCache(const Options& options);

} // namespace vidivedo::cli
