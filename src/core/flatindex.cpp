// SPDX-License-Identifier: MIT
#include "core/flatindex.h"

namespace vidivedo {

// Fills and rebuilds the slots that find and replace probe: insert doubles a table that would pass
// 70 percent, so a probe meets an empty slot and ends, and clear goes back to having no slots.
void FlatIndex::insert(std::uint64_t hash, std::uint32_t value) {
    // With 1024 slots the 717th entry gives 7170 > 7168, so the table doubles first.
    if ((size_ + 1) * 10 > slots_.size() * 7) grow();
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = start(tag);; i = (i + 1) & mask_) {
        if (slots_[i].value == None) {
            slots_[i] = {tag, value};
            ++size_;
            return;
        }
    }
}

void FlatIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 1024 : old.size() * 2;
    slots_.assign(capacity, Slot{0, None});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
        if (s.value == None) continue;
        for (std::size_t i = start(s.tag);; i = (i + 1) & mask_) {
            if (slots_[i].value == None) {
                slots_[i] = s;
                break;
            }
        }
    }
}

void FlatIndex::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    size_ = 0;
}

} // namespace vidivedo
