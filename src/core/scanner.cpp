// SPDX-License-Identifier: MIT
#include "core/scanner.h"

#include "core/text.h"

#include <algorithm>
#include <thread>

namespace vidivedo {

int Scanner::defaultJobs() {
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, MaxDefaultJobs);
}

Scanner::~Scanner() = default;

void Scanner::scan(const std::vector<std::string>& paths) {
    const BusyScope busy(state_);
    visited_.clear();
    if (countFolders_)
        for (const std::string& path : paths)
            survey(path);
    visited_.clear();
    for (const std::string& path : paths)
        detect(path);
}

void Scanner::scan(const std::vector<std::string>& paths, std::vector<platform::Folder> opened) {
    const BusyScope busy(state_);
    visited_.clear();
    for (std::size_t i = 0; i < paths.size(); ++i)
        detect(paths[i], i < opened.size() ? std::move(opened[i]) : platform::Folder());
}

void Scanner::surveyPass(const std::string& path) {
    visited_.clear();
    survey(path);
}

void Scanner::detectionPass(const std::string& path) {
    visited_.clear();
    detect(path);
}

void Scanner::survey(const std::string& path) {
    SurveyPass::Options o;
    o.scope = options_.scope;
    o.jobs = jobs_;
    o.elastic = elastic_;
    o.readAheadAfter = readAheadAfter_;
    o.countHandles = countHandles_;
    struct Scope { // the pass is left on every way out, a handler's error included
        std::unique_ptr<SurveyPass>& pass;
        ~Scope() { pass.reset(); }
    } scope{surveying_};
    surveying_ = std::make_unique<SurveyPass>(state_, pump_, std::move(o));
    surveying_->count(path, visited_);
}

bool Scanner::waitForReadAhead(std::size_t listings, int timeoutMs) {
    if (surveying_) return surveying_->waitForReads(listings, timeoutMs);
    return walker_ && walker_->waitForReadAhead(listings, timeoutMs);
}

// Once Busy is cleared no further folder is entered in this pass: the threads have nothing left to do.
void Scanner::pump(OperationHost::Point where) {
    pump_(where);
    if (walker_ && !state_.Busy) walker_->endReadAhead();
}

void Scanner::detect(const std::string& path, platform::Folder opened) {
    pump(OperationHost::Point::ScanFolder);
    if (!state_.Busy) return;
    Walker::Options o;
    o.pass = WalkRule::Pass::Detection;
    o.scope = options_.scope;
    o.everyFile = options_.everyFile || byFolders();
    o.jobs = jobs_;
    o.elastic = elastic_;
    o.readAheadAfter = readAheadAfter_;
    struct Scope {
        std::unique_ptr<Walker>& walker;
        ~Scope() { walker.reset(); }
    } scope{walker_};
    walker_ = std::make_unique<Walker>(state_, std::move(o));
    bool metAlready = false;
    if (!walker_->start(path, visited_, metAlready, std::move(opened))) return;
    walker_->walk(*this);
}

void Scanner::tick() {
    pump(OperationHost::Point::ReadEntry);
}

// Comparing folders, every folder walked has a record, the empty ones too.
bool Scanner::listed(std::size_t depth, const platform::Listing&) {
    if (byFolders()) walker_->folderRecord(depth);
    return true;
}

void Scanner::passedOver(std::size_t depth, const platform::Listing&, std::size_t) {
    notWhole(depth);
}

void Scanner::before(std::size_t depth, const platform::Listing& listing, std::size_t i) {
    if (i == 0) {
        if (serials_.size() <= depth) serials_.resize(depth + 1);
        serials_[depth] = ++listingSerial_;
        // Most folders hold fewer files than the look-ahead: their first files' slots are loaded now.
        for (std::size_t k = 0; k < std::min(PrefetchDistance, listing.entries.size()); ++k)
            prefetchFile(depth, listing, k);
    }
    pump(OperationHost::Point::ScanEntry);
    if (i + PrefetchDistance < listing.entries.size()) prefetchFile(depth, listing, i + PrefetchDistance);
}

bool Scanner::folder(std::size_t, WalkRule::Verdict) {
    pump(OperationHost::Point::ScanFolder);
    return state_.Busy;
}

void Scanner::file(std::size_t depth, const platform::Listing& listing, std::size_t i) {
    const platform::Listing::Entry& e = listing.entries[i];
    const std::string_view name = listing.name(e);
    if (options_.leftover && platform::isTemporaryName(name)) {
        options_.leftover(walker_->folderRecord(depth), name);
        notWhole(depth);
        return;
    }
    ++state_.FileCount;
    // The listing tested every file against the filter in force then: a file is tested anew only when
    // the filter was saved since.
    const bool current = walker_->filterAtRead(depth) == state_.ExtFilter.version();
    if (!options_.everyFile && !byFolders() &&
        !(current ? e.wanted : extensionPasses(ExtKey(name), state_.ExtFilter.utf8())))
        return;
    // The name folded when its table slots were loaded, unless a sub-folder's walk has taken that place since.
    const Prefetched& p = prefetched_[i % prefetched_.size()];
    examineFile(depth, name, e, p.listing == serials_[depth] && p.index == i ? &p.folded : nullptr);
}

// A folder swapped or removed since it was listed is passed over without a word, as if it had never
// been there; one that is there and cannot be read is told.
void Scanner::unreadable(std::size_t depth, const platform::Result& why) {
    notWhole(depth);
    if (why.error() == platform::Result::NotTheListedOne || why.error() == ENOENT ||
        why.error() == platform::Result::Stopped)
        return;
    host_.folderUnreadable(walker_->path(depth), why);
}

void Scanner::done(std::size_t depth) {
    host_.setInfoCounts(state_.FileCount, state_.DblCount);
    const QString& shown = walker_->shownPath(depth);
    if (host_.dirLabel() != shown) {
        host_.setDirLabel(shown);
        ++state_.DirsDone;
    }
    if (!countFolders_) return; // no total to show a share of
    const int percent = roundHalfEven(double(state_.DirsDone) * 100.0 / double(state_.DirTotal));
    if (percent != host_.gauge()) host_.setGauge(std::clamp(percent, 0, 100));
}

// A file the listing stat'ed under the filter in force now is soon examined: the table's slots for it
// are loaded meanwhile. Only a hint; nothing here changes what is found.
void Scanner::prefetchFile(std::size_t depth, const platform::Listing& listing, std::size_t i) {
    const platform::Listing::Entry& e = listing.entries[i];
    if (!e.wanted || !e.hasInfo || e.info.kind != platform::Kind::File ||
        walker_->filterAtRead(depth) != state_.ExtFilter.version() || !state_.table.exists() ||
        options_.match != ScanOptions::Match::Name)
        return;
    Prefetched& p = prefetched_[i % prefetched_.size()];
    p.listing = serials_[depth];
    p.index = i;
    p.folded.clear();
    foldName(listing.name(e), p.folded);
    state_.table.prefetch(p.folded, e.info.size, e.info.dev, e.info.ino);
}

// Called for a file that passes the filter as it stands now: the save button may change the filter
// during the pass, and every file is tested against the filter in force when it is examined.
void Scanner::examineFile(std::size_t depth, std::string_view name, const platform::Listing::Entry& e,
                          const std::string* foldedAlready) {
    platform::FileInfo info = e.info;
    // Listed before the filter took this file in (it changed meanwhile): stat it now, in its folder.
    if (!e.hasInfo && (!walker_->ensureOpen(depth) || !platform::statAt(walker_->handle(depth), name, info) ||
                       info.kind != platform::Kind::File))
        return notWhole(depth);
    if (!options_.scope.takes({name, walker_->pathBelow(depth), depth, info}, walker_->rule().start()))
        return notWhole(depth);
    if (byFolders()) {
        state_.files.add(walker_->folderRecord(depth), name, info);
        return;
    }
    if (options_.match == ScanOptions::Match::Content) {
        // Recorded, and grouped by contents once the walk is over. A second path to a file met already
        // is told there, among the files of its size.
        if (info.size > 0) state_.files.add(walker_->folderRecord(depth), name, info);
        return;
    }
    SeenTable& table = state_.table;
    if (!table.exists()) return; // released by Close while this pass was suspended
    FileStore& files = state_.files;
    if (table.fileMet(files, info.dev, info.ino)) return; // a hard link or a second path to a file met already
    if (!foldedAlready) {
        folded_.clear();
        foldName(name, folded_);
    }
    const std::string& folded = foldedAlready ? *foldedAlready : folded_;
    recordFile(depth, name, info, folded, table.lookup(files, name, folded, info.size));
}

// Records a file whose size is known, and gives it its row: the first of its name and size, or a copy
// of the file of the table's row.
void Scanner::recordFile(std::size_t depth, std::string_view name, const platform::FileInfo& info,
                         const std::string& folded, int row) {
    SeenTable& table = state_.table;
    FileStore& files = state_.files;
    const std::uint32_t file = files.add(walker_->folderRecord(depth), name, info);
    table.markMet(files, file);
    if (row == SeenTable::NotFound) {
        table.append(files, file, folded);
        return;
    }
    ResultList& results = state_.results;
    if (!table.shown(row)) {
        results.append(file, std::uint32_t(state_.DblCount) + 1);
        results.append(table.file(row), 0);
        ++state_.DblCount;
        table.setShown(row);
    } else {
        results.append(file, 0);
    }
}

} // namespace vidivedo
