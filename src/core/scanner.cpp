// SPDX-License-Identifier: MIT
#include "core/scanner.h"

#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace vidivedo {

// Feeds a folder read: asks for stat data only where the pass will use it, and keeps events
// flowing while a large folder is read.
class Scanner::Reader final : public platform::ReadObserver {
public:
    Reader(Scanner& scanner, bool detection, std::size_t depth = 0)
        : scanner_(scanner), detection_(detection), depth_(depth) {}
    bool wantInfo(std::string_view name, platform::Kind kind) override {
        return statWhileListing(name, kind, detection_, scanner_.state_.ExtFilter.utf8(), scanner_.options_.everyFile);
    }
    bool defersFiles() override { return detection_ && scanner_.defersFiles(depth_); }
    bool defersFolders() override { return detection_ && scanner_.defersFolders(depth_); }
    bool tick() override {
        scanner_.pump(OperationHost::Point::ReadEntry);
        return true;
    }

private:
    Scanner& scanner_;
    bool detection_;
    std::size_t depth_;
};

int Scanner::defaultJobs() {
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, MaxDefaultJobs);
}

Scanner::~Scanner() = default;

// Workers read ahead for the length of one pass; none outlives it, also when a handler throws.
struct Scanner::AheadScope {
    Scanner& scanner;
    AheadScope(Scanner& s, bool detection) : scanner(s) {
        if (s.jobs_ <= 1 || s.levels_.empty()) return;
        ReadAhead::Options o;
        o.workers = s.jobs_;
        o.detection = detection;
        o.filterUtf8 = s.state_.ExtFilter.utf8();
        o.everyFile = s.options_.everyFile;
        o.rule = s.rule_;
        o.start = {s.levels_[0].dev, s.levels_[0].ino};
        o.firstLaneAfter = s.readAheadAfter_;
        s.aheadFilter_ = s.state_.ExtFilter.version();
        s.ahead_ = std::make_unique<ReadAhead>(ThreadPool::program(), std::move(o));
        s.levels_[0].ahead = s.ahead_->root();
    }
    ~AheadScope() { scanner.ahead_.reset(); }
};

// Tells the workers when the walk is done with a folder, on every way out of it.
struct Scanner::LeaveScope {
    Scanner& scanner;
    std::size_t depth;
    ~LeaveScope() {
        if (scanner.ahead_ && depth < scanner.levels_.size()) scanner.ahead_->leave(scanner.levels_[depth].ahead);
    }
};

// Once Busy is cleared no further folder is entered in this pass: the workers have nothing left to do.
void Scanner::pump(OperationHost::Point where) {
    pump_(where);
    if (ahead_ && !state_.Busy) ahead_.reset();
}

// The folder's listing, read ahead when it was, else read now. A listing a worker could not give is
// read here, so that an unreadable folder is met, and told, in one place.
platform::Result Scanner::readListing(std::size_t depth, platform::Listing& listing, Reader& reader,
                                      std::uint64_t& filterVersion) {
    const ReadAhead::Ticket ticket = levels_[depth].ahead;
    Level& level = levels_[depth];
    level.defers = false; // the workers stat every file they take in
    std::shared_ptr<const platform::Folder> parent;
    if (ahead_ && ahead_->take(ticket, listing, parent) == ReadAhead::Got::Listing) {
        filterVersion = aheadFilter_;
        return {};
    }
    // Opened from the parent's handle the workers hold, when they still do: the walk's own levels
    // above may hold none.
    if (parent && !level.handle.isOpen()) {
        const std::string_view name =
            std::string_view(level.path).substr(level.nameOff, level.path.size() - level.nameOff - 1);
        if (const auto opened = platform::openSubfolder(*parent, name, level.dev, level.ino, level.handle); !opened)
            return opened;
    }
    filterVersion = state_.ExtFilter.version();
    if (const auto opened = ensureOpen(depth); !opened) return opened;
    if (const auto read = platform::readFolder(level.handle, listing, reader); !read) return read;
    // Its sub-folders are for the workers (a nested handler may have ended them meanwhile).
    if (ahead_ && ticket) ahead_->submit(ticket, listing, level.handle);
    return {};
}

// A folder swapped or removed since it was listed is passed over without a word, as if it had never
// been there; one that is there and cannot be read is told.
void Scanner::reportUnreadable(const std::string& path, const platform::Result& why) {
    if (why.error() == platform::Result::NotTheListedOne || why.error() == ENOENT ||
        why.error() == platform::Result::Stopped)
        return;
    host_.folderUnreadable(path, why);
}

bool Scanner::waitForReadAhead(std::size_t listings, int timeoutMs) {
    if (count_) return count_->waitForReads(listings, timeoutMs);
    return ahead_ && ahead_->waitForReads(listings, timeoutMs);
}

namespace {
// Gives back what a huge folder's listing took once the walk leaves that level.
struct ListingGuard {
    platform::Listing& listing;
    ~ListingGuard() {
        if (listing.names.capacity() > (1u << 20)) listing = {};
    }
};
} // namespace

// The folder at depth's path below its start folder, "" or ending with the separator.
std::string_view Scanner::pathBelow(std::size_t depth) const {
    return std::string_view(levels_[depth].path).substr(startLength_);
}

// Whether the sub-folder name of the folder at depth is entered: the rule the workers ask too.
WalkRule::Verdict Scanner::verdict(std::size_t depth, std::string_view name, const platform::FileInfo& info) {
    return rule_.verdict({name, pathBelow(depth), depth + 1, info}, visited_);
}

// The folder the user named may be a link and is followed; nothing below it ever is.
bool Scanner::enterStart(const std::string& path, bool& metAlready) {
    levels_.clear();
    levels_.emplace_back();
    Level& start = levels_[0];
    start.path = path;
    start.nameOff = 0;
    platform::FileInfo self;
    bool counts = false;
    if (!platform::openStartFolder(path, start.handle, self, counts)) return false;
    start.dev = self.dev;
    start.ino = self.ino;
    metAlready = !visited_.insert({self.dev, self.ino}); // given twice, or inside another one given
    if (metAlready) return false;
    startDev_ = self.dev;
    countsSubfolders_ = counts;
    startLength_ = path.size();
    return true;
}

// Opens the sub-folder name of the folder at depth - 1 as levels_[depth], only if it is still the
// folder that was listed there.
platform::Result Scanner::enter(std::size_t depth, std::size_t index, std::string_view name,
                                const platform::FileInfo& listed) {
    Level& level = newLevel(depth, index, name, listed);
    // A folder handed to the workers is opened by the one that reads it; the walk opens it only
    // when it needs it after all (readListing, ensureOpen).
    if (level.ahead) return {};
    if (const auto opened = ensureOpen(depth - 1); !opened) return opened;
    if (const auto opened =
            platform::openSubfolder(levels_[depth - 1].handle, name, listed.dev, listed.ino, level.handle);
        !opened)
        return opened;
    holdNearestLevels(depth);
    return {};
}

// As enter, for a sub-folder its parent's listing shows by its name and inode alone, which the rule has
// admitted by those: it is met once it is opened, and the rule asks again when it is one mounted there.
// False in entered when it is passed over.
platform::Result Scanner::enterListed(std::size_t depth, std::size_t index, std::string_view name,
                                      const platform::FileInfo& listed, bool& entered) {
    entered = false;
    Level& level = newLevel(depth, index, name, listed);
    if (const auto opened = ensureOpen(depth - 1); !opened) return opened;
    platform::FileInfo self;
    if (const auto opened =
            platform::openListedSubfolder(levels_[depth - 1].handle, name, listed.dev, listed.ino, level.handle, self);
        !opened)
        return opened;
    level.dev = self.dev;
    level.ino = self.ino;
    if ((self.dev != listed.dev && !rule_.admits({name, pathBelow(depth - 1), depth, self})) ||
        !visited_.insert({self.dev, self.ino})) {
        level.handle.reset();
        return {};
    }
    entered = true;
    holdNearestLevels(depth);
    return {};
}

Scanner::Level& Scanner::newLevel(std::size_t depth, std::size_t index, std::string_view name,
                                  const platform::FileInfo& listed) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    Level& level = levels_[depth];
    level.ahead = ahead_ ? ahead_->child(levels_[depth - 1].ahead, index) : nullptr;
    level.path.assign(levels_[depth - 1].path);
    level.nameOff = level.path.size();
    level.path.append(name);
    level.path.push_back(platform::Separator);
    level.dev = listed.dev;
    level.ino = listed.ino;
    level.folderGeneration = ~0ull;
    level.hasShown = false;
    level.handle.reset();
    return level;
}

// Hold only the nearest levels and one in every HeldLevels; the rest are re-opened when needed.
void Scanner::holdNearestLevels(std::size_t depth) {
    if (depth > HeldLevels && (depth - HeldLevels) % HeldLevels != 0) levels_[depth - HeldLevels].handle.reset();
}

// Makes sure the folder at depth has an open handle, walking down from the nearest level that still
// holds one and checking at every step that each folder is the one that was listed.
platform::Result Scanner::ensureOpen(std::size_t depth) {
    if (levels_[depth].handle.isOpen()) return {};
    std::size_t held = depth;
    while (held > 0 && !levels_[held].handle.isOpen())
        --held;
    if (!levels_[held].handle.isOpen()) return platform::Result::failure("openat", platform::Result::NotTheListedOne);
    for (std::size_t d = held + 1; d <= depth; ++d) {
        Level& level = levels_[d];
        const std::string_view name =
            std::string_view(level.path).substr(level.nameOff, level.path.size() - level.nameOff - 1);
        if (const auto opened =
                platform::openSubfolder(levels_[d - 1].handle, name, level.dev, level.ino, level.handle);
            !opened)
            return opened;
    }
    return {};
}

// The folder record of the folder at depth, made (with those of the folders above it) when the
// first file is recorded there.
std::uint32_t Scanner::folderRecord(std::size_t depth) {
    FileStore& files = state_.files;
    Level& level = levels_[depth];
    if (level.folderGeneration == files.generation()) return level.folderIndex;
    const std::uint32_t parent = depth == 0 ? FolderRec::None : folderRecord(depth - 1);
    level.folderIndex = files.addFolder(level.path, parent, level.dev, level.ino);
    level.folderGeneration = files.generation();
    return level.folderIndex;
}

void Scanner::surveyPass(const std::string& path) {
    visited_.clear();
    countsSubfolders_ = false;
    surveyFrom(path);
}

void Scanner::detectionPass(const std::string& path) {
    visited_.clear();
    detectFrom(path);
}

void Scanner::surveyFrom(const std::string& path) {
    pump(OperationHost::Point::SurveyFolder);
    if (!state_.Busy) return;
    ++state_.DirTotal;
    bool metAlready = false;
    if (!enterStart(path, metAlready)) {
        if (metAlready) --state_.DirTotal; // counted with the folder it lies in
        return;
    }
    rule_ = WalkRule(options_.scope, WalkRule::Pass::Survey, startDev_, countsSubfolders_);
    if (jobs_ > 1 && rule_.sameInAnyOrder()) {
        // Should the workers' count give up, the walk counts the tree again, from where it started.
        const std::int32_t total = state_.DirTotal;
        MetFolders met = visited_;
        if (surveyTree(true) == Counted::GaveUp) {
            state_.DirTotal = total;
            visited_ = std::move(met);
            surveyTree(false);
        }
    } else {
        surveyTree(false);
    }
    levels_.clear();
}

// Counts the folders below the start folder, once it has been entered. In parallel: the walk reads
// the first folders itself and then leaves the count of the rest to the workers (handOver), letting
// events run meanwhile and reading waiting folders itself as well.
Scanner::Counted Scanner::surveyTree(bool inParallel) {
    surveyReads_ = 0;
    if (!inParallel) {
        const AheadScope ahead(*this, false);
        survey(0);
        return Counted::Whole;
    }
    struct CountScope {
        Scanner& scanner;
        ~CountScope() {
            scanner.count_.reset();
            scanner.countInParallel_ = false;
        }
    } scope{*this};
    countInParallel_ = true;
    survey(0);
    if (!count_) return Counted::Whole; // read by the walk alone
    Reader reader(*this, false);
    const std::int32_t before = state_.DirTotal;
    const int waitMs = std::max(1, pump_.interval());
    for (;;) {
        pump(OperationHost::Point::SurveyFolder);
        if (!state_.Busy) return Counted::Stopped;
        state_.DirTotal = before + std::int32_t(count_->counted());
        switch (count_->step(reader, waitMs)) {
        case FolderCount::Step::Done:
            visited_ = count_->finish();
            state_.DirTotal = before + std::int32_t(count_->counted());
            return Counted::Whole;
        case FolderCount::Step::GaveUp: return Counted::GaveUp;
        case FolderCount::Step::Read:
        case FolderCount::Step::Waited: break;
        }
    }
}

// The rest of the survey's count is the workers': the sub-folders, from entry from on, of the folder
// at depth, whose listing the walk has read.
void Scanner::handOver(std::size_t depth, const platform::Listing& listing, std::size_t from) {
    if (!count_) {
        FolderCount::Options o;
        o.workers = jobs_;
        o.rule = rule_;
        o.maxHandles = countHandles_;
        count_ = std::make_unique<FolderCount>(ThreadPool::program(), std::move(o), std::exchange(visited_, {}));
    }
    platform::Folder own;
    if (ensureOpen(depth)) own = levels_[depth].handle.duplicate();
    count_->adopt(std::move(own), listing, from, depth);
}

void Scanner::detectFrom(const std::string& path) {
    pump(OperationHost::Point::ScanFolder);
    if (!state_.Busy) return;
    bool metAlready = false;
    if (!enterStart(path, metAlready)) return;
    {
        rule_ = WalkRule(options_.scope, WalkRule::Pass::Detection, startDev_, countsSubfolders_);
        // Until threads read ahead (on a small tree, never), the walk reads every folder itself. From
        // then on it reads few itself and the workers stat every file, so that names met once spare
        // nothing: the table is then keyed by name and size (detect).
        mayDefer_ = options_.match == ScanOptions::Match::Name && options_.scope.takesByName() &&
                    state_.table.exists() && state_.table.namesFirst();
        if (!mayDefer_) keyBySize(0);
        inodeDevices_.clear();
        firstChainStarted_ = false;
        deferred_ = readLater_ = reopened_ = 0;
        trialJudged_ = false;
        for (HeldFolder& held : heldFolders_)
            held.index = FolderRec::None;
        const AheadScope ahead(*this, true);
        detect(0);
    }
    mayDefer_ = false;
    firstChain_.clear();
    for (HeldFolder& held : heldFolders_)
        held.folder.reset();
    levels_.clear();
}

// Whether the files of the folder at depth, which the walk is about to read through its open handle,
// wait for their stat data until a namesake needs their size: most names occur once, and their files
// are then never stat'ed. The listing must tell files apart by their inodes, as a stat would.
bool Scanner::defersFiles(std::size_t depth) {
    Level& level = levels_[depth];
    level.defers = false;
    if (!mayDefer_) return false;
    // It pays while few of the files left unstat'ed are needed after all, and fewer still cost their
    // folder opened again (an open, a check and a close). Where most names come again (a package tree),
    // it does not, and the pass stats every file from then on. Namesakes come late, so a share seen
    // early understates the share to come: the folders opened again tell it at the trial, the files
    // read later from twice as many files on.
    const bool atTrial = deferred_ >= deferTrial_ && !trialJudged_;
    trialJudged_ = trialJudged_ || atTrial;
    if ((atTrial && reopened_ * 100 >= deferred_ * ReopenedPercent) ||
        (deferred_ >= 2 * deferTrial_ && readLater_ * 100 >= deferred_ * NeededPercent)) {
        mayDefer_ = false;
        keyBySize(depth);
    }
    if (!mayDefer_) return false;
    level.defers = listingGivesInodes(depth);
    return level.defers;
}

// Whether the sub-folders of the folder at depth, which the walk is about to read through its open
// handle, are known by their listing alone until the walk opens them (enterListed): their stat data
// would tell nothing that opening them does not. Not where --one-file-system is to keep the walk from
// opening a folder mounted there at all.
bool Scanner::defersFolders(std::size_t depth) {
    return jobs_ <= 1 && !options_.scope.oneFileSystem() && listingGivesInodes(depth);
}

bool Scanner::listingGivesInodes(std::size_t depth) {
    const Level& level = levels_[depth];
    auto known =
        std::find_if(inodeDevices_.begin(), inodeDevices_.end(), [&](const auto& d) { return d.first == level.dev; });
    if (known == inodeDevices_.end())
        known = inodeDevices_.insert(known, {level.dev, platform::listingGivesInodes(level.handle)});
    return known->second;
}

// Ends leaving files unstat'ed for the rest of the pass: the first files still known by their listing
// alone are read now, folder by folder, and from then on every file is looked up by name and size.
void Scanner::keyBySize(std::size_t depth) {
    SeenTable& table = state_.table;
    if (!table.exists() || !table.namesFirst()) return;
    std::vector<std::uint32_t> listed = table.firstsListed(state_.files);
    std::stable_sort(listed.begin(), listed.end(), [&](std::uint32_t a, std::uint32_t b) {
        return state_.files.at(a).folder < state_.files.at(b).folder;
    });
    const std::uint64_t generation = state_.files.generation();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0 && i % ReadsBetweenEvents == 0) {
            pump(OperationHost::Point::ScanEntry);
            // Released by Close meanwhile, or a new scan's after a Stop: these files are not its own.
            if (!table.exists() || state_.files.generation() != generation) return;
        }
        readListedFile(depth, listed[i]);
    }
    table.keyBySize(state_.files);
}

// The open folder of record f, for a file recorded there by its listing alone: the walk's own when it
// is the folder being read, else opened in one step below the start folder (no link followed and the
// folder checked), else folder by folder, each checked, by the chain a deletion takes.
const platform::Folder* Scanner::listedFolder(std::size_t depth, std::uint32_t f) {
    const FileStore& files = state_.files;
    const Level& level = levels_[depth];
    if (level.folderGeneration == files.generation() && level.folderIndex == f && ensureOpen(depth))
        return &level.handle;
    // The folders whose files were the first of their names hold most of the first files met again.
    for (HeldFolder& held : heldFolders_) {
        if (held.index == f && held.generation == files.generation() && held.folder.isOpen()) {
            held.used = ++heldUses_;
            return &held.folder;
        }
    }
    std::uint32_t start = f;
    while (files.folder(start).parent != FolderRec::None)
        start = files.folder(start).parent;
    if (belowWorks_ && start != f && levels_[0].folderGeneration == files.generation() &&
        levels_[0].folderIndex == start) {
        const std::string_view path = files.folderPath(f);
        const std::size_t skip = files.folderPath(start).size();
        const std::string_view below = path.substr(skip, path.size() - skip - 1);
        const FolderRec& rec = files.folder(f);
        HeldFolder& held = *std::min_element(heldFolders_.begin(), heldFolders_.end(),
                                             [](const HeldFolder& a, const HeldFolder& b) { return a.used < b.used; });
        held.index = FolderRec::None;
        ++reopened_;
        const platform::Result opened =
            platform::openFolderBelow(levels_[0].handle, below, rec.dev, rec.ino, held.folder);
        if (opened) {
            held.index = f;
            held.generation = files.generation();
            held.used = ++heldUses_;
            return &held.folder;
        }
        if (opened.error() == platform::Result::NotTheListedOne || opened.error() == ENOENT ||
            opened.error() == ENOTDIR || opened.error() == ELOOP)
            return nullptr;
        if (opened.error() == ENOSYS || opened.error() == EPERM) belowWorks_ = false;
    }
    ++reopened_;
    if (!firstChainStarted_) {
        firstChain_.holdStart(files, folderRecord(0), levels_[0].handle.duplicate());
        firstChainStarted_ = true;
    }
    return firstChain_.open(files, f);
}

// Reads the stat data of a file recorded by its listing alone, now that a namesake needs its size, and
// only while it is still the file that was listed. One that is not is left out for good.
bool Scanner::readListedFile(std::size_t depth, std::uint32_t file) {
    FileStore& files = state_.files;
    const FileRec& rec = files.at(file);
    const platform::Folder* folder = listedFolder(depth, rec.folder);
    ++readLater_;
    platform::FileInfo info;
    if (folder && platform::statAt(*folder, files.name(file), info) && info.kind == platform::Kind::File &&
        info.dev == files.dev(file) && info.ino == rec.ino) {
        files.fill(file, info);
        return true;
    }
    files.setGone(file);
    return false;
}

// The folder at depth has been entered (counted and opened) already.
void Scanner::survey(std::size_t depth) {
    if (listings_.size() <= depth) listings_.emplace_back();
    ListingGuard guard{listings_[depth]};
    platform::Listing& listing = guard.listing;
    Reader reader(*this, false);
    const LeaveScope leave{*this, depth};
    std::uint64_t filterAtRead = 0;
    if (!readListing(depth, listing, reader, filterAtRead)) return; // told by the detection pass
    if (countInParallel_ && state_.Busy && (count_ || ++surveyReads_ >= readAheadAfter_))
        return handOver(depth, listing, 0);
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const auto& e = listing.entries[i];
        if (e.info.kind != platform::Kind::Folder) continue;
        const WalkRule::Verdict v = verdict(depth, listing.name(e), e.info);
        if (v == WalkRule::Verdict::Skip) continue;
        pump(OperationHost::Point::SurveyFolder);
        if (!state_.Busy) continue;
        ++state_.DirTotal;
        if (v == WalkRule::Verdict::Read && enter(depth + 1, i, listing.name(e), e.info)) survey(depth + 1);
        if (count_) return handOver(depth, listing, i + 1); // the workers count the rest
    }
}

void Scanner::detect(std::size_t depth) {
    if (listings_.size() <= depth) listings_.emplace_back();
    ListingGuard guard{listings_[depth]};
    platform::Listing& listing = guard.listing;
    Reader reader(*this, true, depth);
    const LeaveScope leave{*this, depth};
    if (mayDefer_ && ahead_ && ahead_->threadsAsked()) {
        mayDefer_ = false;
        keyBySize(depth);
    }
    std::uint64_t filterAtRead = 0;
    if (const auto read = readListing(depth, listing, reader, filterAtRead); !read) {
        reportUnreadable(levels_[depth].path, read);
        return;
    }
    const std::uint64_t serial = ++listingSerial_;
    for (std::size_t i = 0; i < std::min(PrefetchDistance, listing.entries.size()); ++i)
        prefetchFile(depth, listing, i, filterAtRead, serial); // most folders hold fewer files than that
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        pump(OperationHost::Point::ScanEntry);
        if (i + PrefetchDistance < listing.entries.size())
            prefetchFile(depth, listing, i + PrefetchDistance, filterAtRead, serial);
        const auto& e = listing.entries[i];
        const std::string_view name = listing.name(e);
        switch (e.info.kind) {
        case platform::Kind::Folder: {
            // One known by its listing alone is on this folder's device, by the inode the listing gives,
            // and is met once it is opened (enterListed).
            platform::FileInfo listed = e.info;
            if (!e.hasInfo) listed.dev = levels_[depth].dev;
            if (e.hasInfo ? verdict(depth, name, listed) == WalkRule::Verdict::Skip
                          : !rule_.admits({name, pathBelow(depth), depth + 1, listed}))
                break;
            pump(OperationHost::Point::ScanFolder);
            if (!state_.Busy) break;
            bool entered = true;
            const auto opened =
                e.hasInfo ? enter(depth + 1, i, name, listed) : enterListed(depth + 1, i, name, listed, entered);
            if (!opened)
                reportUnreadable(levels_[depth + 1].path, opened);
            else if (entered)
                detect(depth + 1);
            break;
        }
        case platform::Kind::File:
            if (options_.leftover && platform::isTemporaryName(name)) {
                options_.leftover(folderRecord(depth), name);
                break;
            }
            ++state_.FileCount;
            // The reader tested every file against the filter in force then: a file is tested anew
            // only when the filter was saved since.
            if (options_.everyFile ||
                (filterAtRead == state_.ExtFilter.version() ? e.wanted
                                                            : extensionPasses(ExtKey(name), state_.ExtFilter.utf8()))) {
                // The name folded when its table slots were loaded, unless a sub-folder's walk has
                // taken that place since.
                const Prefetched& p = prefetched_[i % prefetched_.size()];
                examineFile(depth, name, e, p.listing == serial && p.index == i ? &p.folded : nullptr);
            }
            break;
        default: break; // links and special files are passed over
        }
    }
    endOfFolder(depth);
}

// A file the workers took in under the filter in force now is soon examined: the table's slots for it
// are loaded meanwhile. Only a hint; nothing here changes what is found.
void Scanner::prefetchFile(std::size_t depth, const platform::Listing& listing, std::size_t i,
                           std::uint64_t filterAtRead, std::uint64_t serial) {
    const auto& e = listing.entries[i];
    const bool listed = !e.hasInfo && levels_[depth].defers; // known by its listing's inode alone
    if (!e.wanted || !(e.hasInfo || listed) || e.info.kind != platform::Kind::File ||
        filterAtRead != state_.ExtFilter.version() || !state_.table.exists() ||
        options_.match == ScanOptions::Match::Content)
        return;
    Prefetched& p = prefetched_[i % prefetched_.size()];
    p.listing = serial;
    p.index = i;
    p.folded.clear();
    foldName(listing.name(e), p.folded);
    state_.table.prefetch(p.folded, listed ? -1 : e.info.size, listed ? levels_[depth].dev : e.info.dev, e.info.ino);
}

// Called for a file that passes the filter as it stands now: the save button may change the filter
// during the pass, and every file is tested against the filter in force when it is examined.
void Scanner::examineFile(std::size_t depth, std::string_view name, const platform::Listing::Entry& e,
                          const std::string* foldedAlready) {
    platform::FileInfo info = e.info;
    // Known by its listing alone (its kind and inode), the folder's device being its own: it is
    // stat'ed once a namesake needs its size.
    const bool listedOnly = !e.hasInfo && levels_[depth].defers && state_.table.namesFirst();
    if (listedOnly) {
        info.dev = levels_[depth].dev;
    } else if (!e.hasInfo) {
        // Read before the filter took this file in (it changed meanwhile): stat it now, in its folder.
        if (!ensureOpen(depth) || !platform::statAt(levels_[depth].handle, name, info) ||
            info.kind != platform::Kind::File)
            return;
    }
    if (!options_.scope.takes({name, pathBelow(depth), depth, info}, startDev_)) return;
    if (options_.match == ScanOptions::Match::Content) {
        // Recorded, and grouped by contents once the walk is over. A second path to a file met already
        // is told there, among the files of its size.
        if (info.size > 0) state_.files.add(folderRecord(depth), name, info);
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
    if (!table.namesFirst()) {
        recordFile(depth, name, info, folded, table.lookup(files, name, folded, info.size));
        return;
    }
    int firstRow = SeenTable::NotFound;
    const std::uint32_t first = table.firstNamed(files, name, folded, firstRow);
    if (first == SeenTable::NoFile) {
        const std::uint32_t file = listedOnly ? files.addListed(folderRecord(depth), name, info.dev, info.ino)
                                              : files.add(folderRecord(depth), name, info);
        deferred_ += listedOnly;
        table.markMet(files, file);
        table.addFirst(file, folded);
        return;
    }
    // A namesake: from here on sizes are compared, this file's and the first one's.
    if (listedOnly) {
        const std::uint64_t listedIno = info.ino;
        if (!ensureOpen(depth) || !platform::statAt(levels_[depth].handle, name, info) ||
            info.kind != platform::Kind::File)
            return;
        // Replaced since it was listed: the file there now may be one met already.
        if ((info.dev != levels_[depth].dev || info.ino != listedIno) && table.fileMet(files, info.dev, info.ino))
            return;
    }
    int row = SeenTable::NotFound;
    if (firstRow == SeenTable::NotFound) {
        // The name's second file: the first one's row is made, and no other size has one yet.
        FileRec::Known known = files.at(first).known;
        if (known == FileRec::Listed) known = readListedFile(depth, first) ? FileRec::Read : FileRec::Gone;
        if (known == FileRec::Read) {
            const int made = table.makeRows(files, first, folded);
            if (files.at(first).size == info.size) row = made;
        } else if (known == FileRec::Gone) {
            row = table.lookup(files, name, folded, info.size);
        }
    } else {
        row = files.at(first).size == info.size ? firstRow : table.lookup(files, name, folded, info.size);
    }
    recordFile(depth, name, info, folded, row);
}

// Records a file whose size is known, and gives it its row: the first of its name and size, or a copy
// of the file of the table's row.
void Scanner::recordFile(std::size_t depth, std::string_view name, const platform::FileInfo& info,
                         const std::string& folded, int row) {
    SeenTable& table = state_.table;
    FileStore& files = state_.files;
    const std::uint32_t file = files.add(folderRecord(depth), name, info);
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

// A folder's path as shown, made from its parent's and its own name: a path is its folders' names
// joined by separators, and each name is shown on its own.
const QString& Scanner::shownPath(std::size_t depth) {
    Level& level = levels_[depth];
    if (!level.hasShown) {
        if (depth == 0) {
            level.shown = displayName(level.path);
        } else {
            const QString& parent = shownPath(depth - 1);
            const std::string_view own = std::string_view(level.path).substr(level.nameOff);
            QString shown;
            shown.reserve(parent.size() + qsizetype(own.size()));
            shown += parent;
            appendDisplayName(shown, own);
            level.shown = std::move(shown);
        }
        level.hasShown = true;
    }
    return level.shown;
}

void Scanner::endOfFolder(std::size_t depth) {
    host_.setInfoCounts(state_.FileCount, state_.DblCount);
    const QString& shown = shownPath(depth);
    if (host_.dirLabel() != shown) {
        host_.setDirLabel(shown);
        ++state_.DirsDone;
    }
    if (!countFolders_) return; // no total to show a share of
    const int percent = roundHalfEven(double(state_.DirsDone) * 100.0 / double(state_.DirTotal));
    if (percent != host_.gauge()) host_.setGauge(std::clamp(percent, 0, 100));
}

} // namespace vidivedo
