// SPDX-License-Identifier: MIT
#include "core/deletion.h"

#include "core/text.h"

#include <algorithm>

namespace vidivedo {

std::vector<std::uint32_t> keptFiles(const ResultList& results, const std::vector<std::uint32_t>& set) {
    const std::size_t n = std::min(results.size(), set.size());
    std::vector<std::uint32_t> first; // by set number
    for (std::size_t i = 0; i < n; ++i) {
        if (set[i] >= first.size()) first.resize(std::size_t(set[i]) + 1, Deleter::NoFile);
        if (!results.checked(i) && first[set[i]] == Deleter::NoFile) first[set[i]] = results.at(i).file;
    }
    std::vector<std::uint32_t> kept(results.size(), Deleter::NoFile);
    for (std::size_t i = 0; i < n; ++i)
        kept[i] = first[set[i]];
    return kept;
}

// Walks the result rows and removes the ticked files, checking each one right before its removal.
// run lets events in before each row and passes ticked rows to removeRow, which compares the file
// with its scan record and then asks checkKeepers about the row's set. A guard has to be set
// before run: setting it drops the keeper lists and broken marks of an earlier one, which
// checkKeepers builds once and then reuses.
void Deleter::guardSets(std::vector<std::uint32_t> set) {
    set_ = std::move(set);
    keepers_.clear();
    broken_.clear();
}

bool Deleter::inPlace(std::uint32_t file, FolderChain& chain) const {
    const FileStore& files = state_.files;
    const platform::Folder* folder = chain.open(files, files.at(file).folder);
    platform::FileInfo now;
    return folder && platform::statAt(*folder, files.name(file), now) &&
           stillTheScannedFile(files.at(file), files.dev(file), now);
}

// Deleted as an answer here means only that the guard has no objection; nothing has been removed
// yet.
RowOutcome Deleter::checkKeepers(std::size_t row) {
    if (set_.empty()) return RowOutcome::Deleted; // no guard asked for
    if (row >= set_.size()) return RowOutcome::NoKeeper;
    if (keepers_.empty()) {
        // The sets as the ticks stand when the deletion starts: nothing unticks a row meanwhile.
        const ResultList& results = state_.results;
        for (std::size_t i = 0; i < results.size() && i < set_.size(); ++i) {
            // Set numbers are used directly as indices, so a first row of set 3 makes the list 4
            // long. The resize comes before the tick test, so a fully ticked set still gets an
            // entry, an empty one.
            if (set_[i] >= keepers_.size()) keepers_.resize(std::size_t(set_[i]) + 1);
            if (!results.checked(i)) keepers_[set_[i]].push_back(results.at(i).file);
        }
        broken_.assign(keepers_.size(), false);
    }
    const std::uint32_t s = set_[row];
    if (keepers_[s].empty()) return RowOutcome::NoKeeper;
    if (broken_[s]) return RowOutcome::KeeperGone;
    for (const std::uint32_t kept : keepers_[s]) {
        // One keeper out of place breaks the whole set, even if others remain.
        if (!inPlace(kept, keeperChain_)) {
            broken_[s] = true;
            return RowOutcome::KeeperGone;
        }
    }
    return RowOutcome::Deleted;
}

RowOutcome Deleter::removeRow(std::size_t row, platform::Result& failure) {
    const FileStore& files = state_.files;
    const std::uint32_t file = state_.results.at(row).file;
    const FileRec& rec = files.at(file);
    const platform::Folder* folder = chain_.open(files, rec.folder);
    if (!folder) {
        // Gone or replaced since the scan, or still there and refused (its rights, the open-files
        // limit): the system's reason is told for the second.
        if (chain_.failure().error() == platform::Result::NotTheListedOne) return RowOutcome::FolderGone;
        failure = chain_.failure();
        return RowOutcome::Failed;
    }
    const std::string name(files.name(file));
    platform::FileInfo now;
    if (!platform::statAt(*folder, name, now) || !stillTheScannedFile(rec, files.dev(file), now))
        return RowOutcome::Changed;
    // The last check before the removal: the set still has the files it keeps.
    if (const RowOutcome kept = checkKeepers(row); kept != RowOutcome::Deleted) return kept;
    checked_ = now;
    platform::clearAttributesForDelete(*folder, name);
    platform::FileInfo gone;
    failure = action_ ? action_(row, *folder, name) : platform::deleteChecked(*folder, name, {now.dev, now.ino}, gone);
    if (failure) return RowOutcome::Deleted;
    // Another file took the name after the check, and was left as it is.
    if (failure.error() == platform::Result::NotTheListedOne && !failure.reason()) return RowOutcome::Changed;
    return RowOutcome::Failed;
}

DeleteCounts Deleter::run() {
    DeleteCounts counts;
    const std::size_t n = state_.results.size();
    for (std::size_t i = 0; i < n; ++i) {
        pump_(OperationHost::Point::DeleteRow);
        // Tested after the pump because an event handled there may clear Busy; rows already done
        // stay in the counts.
        if (!state_.Busy) break;
        if (i >= state_.results.size()) break; // nothing removes rows meanwhile, but never read past the end
        if (!state_.results.checked(i)) continue;
        const std::uint32_t file = state_.results.at(i).file;
        host_.setDirLabel(displayName(state_.files.fullPath(file)));
        // Based on the rows before this one: four rows give 0, 25, 50 and 75.
        const int percent = roundHalfEven(double(i) / double(n) * 100.0);
        if (percent != host_.gauge()) host_.setGauge(percent);
        platform::Result failure;
        const RowOutcome outcome = removeRow(i, failure);
        if (outcome == RowOutcome::Deleted) {
            ++counts.deleted;
            counts.bytes += state_.files.at(file).size;
        } else {
            ++counts.skipped;
        }
        if (report_) report_(i, outcome, failure);
    }
    return counts;
}

} // namespace vidivedo
