// SPDX-License-Identifier: MIT
#pragma once
// --apply: acting on a plan, the JSON Lines of an earlier run (as written, or edited by hand or by a
// tool), rather than on a scan's own rows.

#include "cli/options.h"
#include "core/scanstate.h"
#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo::cli {

// A plan's rows, read into state as a scan would have listed them: each row's file under its folder
// chain from its start folder, with the identity the plan gives it, ticked as the plan ticks it.
// sets gets each row's set (its "set", else its "group", numbered from 1 in order of first sight).
// Refused, naming the line, when a line is not a row of a plan, or when the rows together
// could not have come from one run (one file twice, a set of files of different sizes); nothing has
// been done then but opening the plan's folders. warnings gets what could not be opened. A plan of
// folder rows (--match folders) is read alike, each row a record named "" in its folder; folderRows
// tells which kind the plan is (one never mixes the two).
platform::Result readPlan(std::string_view text, const Options& options, ScanState& state,
                          std::vector<std::uint32_t>& sets, std::vector<std::string>& warnings, bool& folderRows);

// The whole --apply run; the exit status.
int applyPlan(const Options& options);

} // namespace vidivedo::cli
