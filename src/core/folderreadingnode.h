// SPDX-License-Identifier: MIT
#pragma once
// A folder of a reading (folderreading.h): what its sources share, never included elsewhere.

#include "core/folderreading.h"

namespace vidivedo {

struct FolderReading::Node {
    // Queued: nobody has started on it. Reading: a thread has. Read: its listing (or the failure to get
    // one) waits for the walk. Gone: taken by the walk, let go, or (Count) counted.
    enum class State : std::uint8_t { Queued, Reading, Read, Gone };
    std::atomic<State> state{State::Queued};
    // Ahead: written by the thread before it publishes Read, then the walk's.
    bool ok = false; // the listing was had
    platform::Listing listing;
    std::size_t bytes = 0;
    std::vector<Ticket> children; // in index order; the walk's alone once published
    std::size_t nextChild = 0;    // the walk's: children before it have been asked for or let go
    // Fixed once made.
    std::string name;
    std::string below; // path below the start folder, "" or ending with the separator, where the rule needs it
    std::uint64_t dev = 0, ino = 0;
    std::size_t index = 0;            // entry index in the parent's listing
    std::size_t depth = 0;            // levels below the start folder
    bool read = true;                 // the rule reads it; Count: else it is counted only
    std::vector<std::uint32_t> order; // Ahead: entry indexes from the start folder down, the walk's order
    // Under the lock.
    bool queued = false;
    std::shared_ptr<const platform::Folder> from; // its parent's handle, while it waits or is read

    // Heap order: the folder the walk meets first on top.
    struct Later {
        bool operator()(const Ticket& a, const Ticket& b) const { return a->order > b->order; }
    };
};

} // namespace vidivedo
