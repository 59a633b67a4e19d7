// SPDX-License-Identifier: MIT
#pragma once
// The deletion loop over the result rows: every ticked row's file is deleted, provided it is still
// the very file the scan listed. Each file is reached from the folder the scan started in, one
// folder at a time by name, each checked to be the folder the scan listed, never through a path.

#include "core/folderchain.h"
#include "core/operation.h"
#include "core/scanstate.h"
#include "platform/fs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vidivedo {

struct DeleteCounts {
    std::int32_t deleted = 0;
    std::int32_t skipped = 0;
    std::int64_t bytes = 0; // sizes of the deleted files
};

enum class RowOutcome {
    Deleted,
    Changed,    // no longer the scanned file: left alone
    FolderGone, // a folder on its way is not the one the scan listed any more (gone, moved, mounted over)
    Failed,     // the file system refused
    KeeperGone, // a file its set keeps is gone or changed: the set's copies are left alone from here on
    NoKeeper,   // its set keeps no file at all: removing its copies would leave none
};

// The file each row's set keeps: its first unticked row in list order (set[i] being row i's set), as the
// ticks stand now; Deleter::NoFile where the set has none.
std::vector<std::uint32_t> keptFiles(const ResultList& results, const std::vector<std::uint32_t>& set);

class Deleter {
public:
    Deleter(ScanState& state, OperationHost& host) : state_(state), host_(host), pump_(host) {}
    void setPumpInterval(int ms) { pump_.setInterval(ms); }

    // What is done to the file of row that passed the check, in its open folder. Unless set, the file
    // is deleted.
    using Action =
        std::function<platform::Result(std::size_t row, const platform::Folder& folder, const std::string& name)>;
    void setAction(Action action) { action_ = std::move(action); }
    // Told of each ticked row's outcome, in row order; failure says why for Failed.
    using Report = std::function<void(std::size_t row, RowOutcome outcome, const platform::Result& failure)>;
    void setReport(Report report) { report_ = std::move(report); }

    // Guards every set of copies: set[i] is the number of row i's set (the same on every row of a
    // set). A ticked row is then removed only while every unticked row of its set is still the very
    // file the scan saw, checked immediately before the removal; once one of them is not, the set's
    // remaining copies are skipped. A set without an unticked row loses none of its files.
    void guardSets(std::vector<std::uint32_t> set);
    // The file the set of row keeps: its first unticked row in list order, as the ticks stood when the
    // run began; NoFile without a guard or without an unticked row. Known once the guard has checked
    // the set, before the action runs.
    static constexpr std::uint32_t NoFile = 0xFFFFFFFFu;
    std::uint32_t keptFile(std::size_t row) const {
        if (row >= set_.size() || set_[row] >= keepers_.size() || keepers_[set_[row]].empty()) return NoFile;
        return keepers_[set_[row]].front();
    }

    // The file of the row being acted on as the last check before the action read it (its link count
    // among the rest); valid while the action runs.
    const platform::FileInfo& checkedFile() const { return checked_; }

    // Goes over the row positions present now, letting events run before each, until the last
    // or until Busy is found cleared. Rows are not removed here.
    DeleteCounts run();

private:
    RowOutcome removeRow(std::size_t row, platform::Result& failure);
    // Whether the files row's set keeps are all still in place.
    RowOutcome checkKeepers(std::size_t row);
    bool inPlace(std::uint32_t file, FolderChain& chain) const;

    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
    FolderChain chain_;
    platform::FileInfo checked_;
    Action action_;
    Report report_;

    // The set guard: each row's set, each set's unticked rows, and the sets found broken.
    std::vector<std::uint32_t> set_;
    std::vector<std::vector<std::uint32_t>> keepers_; // by set number: the files kept
    std::vector<bool> broken_;
    FolderChain keeperChain_; // held across rows, so that checking a kept file costs one fstatat
};

} // namespace vidivedo
