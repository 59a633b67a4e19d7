// SPDX-License-Identifier: MIT
#pragma once
// Work over a list of independent items, shared out to the program's threads while the caller's
// thread lets events run: the content comparison, the checks of a plan's copies, the parsing of a
// plan's lines.
//
// Each item is done once, by one thread: a lane takes a batch of items at a time, in order. What an
// item needs it gets from the item alone, or from what the work holds for the lanes' reading only
// (threadpool.h); what it finds it writes to the item's own slot. The caller's thread does whatever no
// lane got to (none could be started, or one failed), so that the work is done in full unless the
// caller stops it.

#include <cstddef>
#include <functional>

namespace vidivedo {

struct LaneWork {
    std::size_t items = 0;
    std::size_t batch = 16; // items a lane takes at a time: neighbours share what they open
    int threads = 1;        // at most; 1: every item on the caller's thread
    // Handles a lane may hold open at once (its folder chains', its files'): no more lanes start than
    // the process may hold the handles of. 0: a few.
    int handlesEach = 0;
    // Does item i; on any thread. lane: 0 for the caller's thread, 1 and up for the pool's, so that each
    // lane can keep state of its own (a folder chain) in a slot of its own.
    std::function<void(std::size_t i, int lane)> item;
    // On the caller's thread, between items there, and once the lanes are started and then every
    // waitMs while they work: lets events run. False: stop; items not begun stay undone.
    std::function<bool()> between;
    int waitMs = 50;
};

// Runs the work; returns false when between stopped it before every item was done.
bool runLanes(const LaneWork& work);

} // namespace vidivedo
