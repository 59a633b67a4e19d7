// SPDX-License-Identifier: MIT
#pragma once
// The survey pass: the folders of a tree counted into DirTotal, so that the detection pass can show
// its progress. The walk counts the first folders itself, in its own order; on a tree large enough for
// threads it hands the count of the rest over to the program's threads, which count them in whatever
// order they come while the walk's thread lets events run and counts folders too (foldercount.cpp).

#include "core/folderreading.h"
#include "core/operation.h"
#include "core/scanstate.h"
#include "core/walker.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vidivedo {

class SurveyPass final : private Walker::Client {
public:
    struct Options {
        Scope scope;
        int jobs = 1;
        bool elastic = false;
        std::size_t readAheadAfter = FolderReading::FirstLaneAfter;
        std::size_t countHandles = FolderReading::MaxHandles;
    };
    SurveyPass(ScanState& state, EventPump& pump, Options options);
    ~SurveyPass();

    // Adds the folders of the tree at path to DirTotal (the start folder too, unless it is met already
    // in visited), each folder once.
    void count(const std::string& path, MetFolders& visited);
    // For the tests: waits until the threads have read this many listings.
    bool waitForReads(std::size_t listings, int timeoutMs);

private:
    enum class Counted { Whole, Stopped, GaveUp };
    Counted countTree(bool inParallel);
    void handOver(std::size_t depth, const platform::Listing& listing, std::size_t from);
    void pump();

    void tick() override;
    bool listed(std::size_t depth, const platform::Listing& listing) override;
    bool folder(std::size_t depth, WalkRule::Verdict verdict) override;
    bool afterFolder(std::size_t depth, const platform::Listing& listing, std::size_t i) override;

    ScanState& state_;
    EventPump& pump_;
    const Options options_;
    std::unique_ptr<Walker> walker_;
    MetFolders* visited_ = nullptr;
    // In parallel: the walk reads the first readAheadAfter folders itself and then hands the rest of the
    // count to the threads, when its rule counts the same in any order.
    bool inParallel_ = false;
    bool counted_ = false; // the last sub-folder the walk met was counted
    std::size_t ownReads_ = 0;
    std::unique_ptr<FolderReading> count_;
};

} // namespace vidivedo
