// SPDX-License-Identifier: MIT
#include "core/survey.h"

#include "core/threadpool.h"

#include <algorithm>
#include <utility>

namespace vidivedo {

namespace {
// While the walk's thread waits for the threads' count, it reads folders too, letting events run.
class CountReader final : public platform::ReadObserver {
public:
    explicit CountReader(std::function<void()> tick) : tick_(std::move(tick)) {}
    // Files add nothing to the count, so stat data is asked for folders alone.
    bool wantInfo(std::string_view, platform::Kind kind) override { return kind == platform::Kind::Folder; }
    // Gives true after a stop too: countTree notices the stop itself, by testing Busy at the top
    // of its next round.
    bool tick() override {
        tick_();
        return true;
    }

private:
    std::function<void()> tick_;
};
} // namespace

SurveyPass::SurveyPass(ScanState& state, EventPump& pump, Options options)
    : state_(state), pump_(pump), options_(std::move(options)) {}

SurveyPass::~SurveyPass() = default;

void SurveyPass::pump() {
    pump_(OperationHost::Point::SurveyFolder);
    // count pumps once before it makes the walker, hence the null test.
    if (walker_ && !state_.Busy) walker_->endReadAhead(); // no further folder is entered
}

void SurveyPass::count(const std::string& path, MetFolders& visited) {
    pump();
    if (!state_.Busy) return;
    // Counted before it is opened: a start folder that cannot be opened stays in the total, while
    // one met already is taken out again below.
    ++state_.DirTotal;
    Walker::Options o;
    o.pass = WalkRule::Pass::Survey;
    o.scope = options_.scope;
    o.jobs = options_.jobs;
    o.elastic = options_.elastic;
    o.readAheadAfter = options_.readAheadAfter;
    walker_ = std::make_unique<Walker>(state_, std::move(o));
    visited_ = &visited;
    bool metAlready = false;
    if (!walker_->start(path, visited, metAlready)) {
        if (metAlready) --state_.DirTotal; // counted with the folder it lies in
        walker_.reset();
        return;
    }
    if (options_.jobs > 1 && walker_->rule().sameInAnyOrder()) {
        // Should the threads' count give up, the walk counts the tree again, from where it started.
        const std::int32_t total = state_.DirTotal;
        // Copied after start, so it holds the start folder, which a second walk does not insert
        // again. handOver empties visited; without the copy a recount would lack the folders met
        // before this tree.
        MetFolders met = visited;
        if (countTree(true) == Counted::GaveUp) {
            state_.DirTotal = total;
            visited = std::move(met);
            countTree(false);
        }
    } else {
        countTree(false);
    }
    walker_.reset();
}

SurveyPass::Counted SurveyPass::countTree(bool inParallel) {
    ownReads_ = 0;
    inParallel_ = inParallel;
    struct CountScope {
        SurveyPass& pass;
        ~CountScope() {
            pass.count_.reset();
            pass.inParallel_ = false;
        }
    } scope{*this};
    walker_->walk(*this, !inParallel);
    // Whole also stands for a walk stopped before any hand-over; count looks for GaveUp alone.
    if (!count_) return Counted::Whole; // read by the walk alone
    CountReader reader([this] { tick(); });
    // The walk has unwound by now, so this is its own final share. counted() is a running total,
    // added to that share afresh each round: 40 and 7 give 47, then 40 and 12 give 52.
    const std::int32_t before = state_.DirTotal;
    const int waitMs = std::max(1, pump_.interval());
    for (;;) {
        pump();
        // A stop here leaves the caller's visited set empty: handOver moved it out, and finish,
        // which gives it back, is not reached.
        if (!state_.Busy) return Counted::Stopped;
        state_.DirTotal = before + std::int32_t(count_->counted());
        switch (count_->step(reader, waitMs)) {
        case FolderReading::Step::Done:
            *visited_ = count_->finish();
            state_.DirTotal = before + std::int32_t(count_->counted());
            return Counted::Whole;
        case FolderReading::Step::GaveUp: return Counted::GaveUp;
        case FolderReading::Step::Read:
        case FolderReading::Step::Waited: break;
        }
    }
}

// The rest of the count is the threads': the sub-folders, from entry from on, of the folder at depth,
// whose listing the walk has read.
void SurveyPass::handOver(std::size_t depth, const platform::Listing& listing, std::size_t from) {
    if (!count_) {
        FolderReading::Options o;
        o.way = FolderReading::Way::Count;
        o.workers = options_.jobs;
        o.elastic = options_.elastic;
        o.rule = walker_->rule();
        o.maxHandles = options_.countHandles;
        // From here on the met folders are in the threads' set and the walk's own is empty, so the
        // walk must enter nothing more: listed and afterFolder return false to unwind it.
        count_ = std::make_unique<FolderReading>(ThreadPool::program(), std::move(o), std::exchange(*visited_, {}));
    }
    count_->adopt(walker_->duplicate(depth), listing, from, depth);
}

void SurveyPass::tick() {
    pump_(OperationHost::Point::ReadEntry);
    if (!state_.Busy) walker_->endReadAhead();
}

bool SurveyPass::listed(std::size_t depth, const platform::Listing& listing) {
    // With readAheadAfter at 3, the walk goes through the first two listings itself and hands over
    // the sub-folders of the third.
    if (inParallel_ && state_.Busy && (count_ || ++ownReads_ >= options_.readAheadAfter)) {
        handOver(depth, listing, 0);
        return false;
    }
    return true;
}

// A folder is counted whatever its verdict, though the walk enters it only on Read. After a stop
// it is neither counted nor entered.
bool SurveyPass::folder(std::size_t, WalkRule::Verdict) {
    pump();
    counted_ = state_.Busy;
    if (counted_) ++state_.DirTotal;
    return counted_;
}

bool SurveyPass::afterFolder(std::size_t depth, const platform::Listing& listing, std::size_t i) {
    // When listed hands over at depth 2, from entry 0, the unwinding walk comes here for depth 1
    // and then 0, each giving its entries after i; entry i itself is already counted.
    if (!counted_ || !count_) return true;
    handOver(depth, listing, i + 1); // the threads count the rest
    return false;
}

bool SurveyPass::waitForReads(std::size_t listings, int timeoutMs) {
    if (count_) return count_->waitForReads(listings, timeoutMs);
    return walker_ && walker_->waitForReadAhead(listings, timeoutMs);
}

} // namespace vidivedo
