// SPDX-License-Identifier: MIT
#include "core/walkrule.h"

#include <algorithm>

namespace vidivedo {

// Keeps a set of folder identities in an open-addressed table, where a search probes from the
// hashed slot to the first free one. Erasing therefore closes the gap it makes, and growing places
// every entry anew. Identities whose device number equals the free-slot mark go to a separate
// list, searched linearly but counted in the same size.
void MetFolders::erase(FolderId id) {
    if (id.dev == NoDevice) {
        size_ -= std::erase(ofNoDevice_, id.ino);
        return;
    }
    if (slots_.empty()) return;
    std::size_t i = slotOf(id);
    while (!(slots_[i] == id)) {
        if (slots_[i].dev == NoDevice) return; // not in the set
        i = (i + 1) & mask_;
    }
    // Linear probing: the entries after the gap that would not be found past it move into it.
    for (std::size_t j = (i + 1) & mask_; slots_[j].dev != NoDevice; j = (j + 1) & mask_) {
        const std::size_t home = slotOf(slots_[j]);
        // Distances wrap round the table: with the gap at 5 and an entry at 6, home 5 moves back
        // and home 6 stays.
        if (((j - home) & mask_) >= ((j - i) & mask_)) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = {NoDevice, 0};
    --size_;
}

void MetFolders::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    size_ = 0;
    ofNoDevice_ = {};
}

bool MetFolders::insertOfNoDevice(std::uint64_t ino) {
    if (std::find(ofNoDevice_.begin(), ofNoDevice_.end(), ino) != ofNoDevice_.end()) return false;
    ofNoDevice_.push_back(ino);
    ++size_;
    return true;
}

void MetFolders::grow() {
    std::vector<FolderId> old = std::move(slots_);
    // Stays a power of two, so that capacity - 1 serves as the mask.
    const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, FolderId{NoDevice, 0});
    mask_ = capacity - 1;
    for (const FolderId& id : old) {
        if (id.dev == NoDevice) continue;
        std::size_t i = slotOf(id);
        while (slots_[i].dev != NoDevice)
            i = (i + 1) & mask_;
        slots_[i] = id;
    }
}

} // namespace vidivedo
