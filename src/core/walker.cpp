// SPDX-License-Identifier: MIT
#include "core/walker.h"

#include "core/text.h"
#include "core/threadpool.h"

#include <cerrno>
#include <chrono>

namespace vidivedo {

// Feeds a folder the walk reads itself: stat data for every sub-folder and the files the pass takes,
// and the client's turn of events while a large folder is read.
class Walker::Reader final : public platform::ReadObserver {
public:
    Reader(Walker& walker, Client& client) : walker_(walker), client_(client) {}
    bool wantInfo(std::string_view name, platform::Kind kind) override {
        return statWhileListing(name, kind, walker_.options_.pass == WalkRule::Pass::Detection,
                                walker_.state_.ExtFilter.utf8(), walker_.options_.everyFile);
    }
    bool tick() override {
        client_.tick();
        return true;
    }
    bool countWaits() override { return walker_.ahead_ && walker_.ahead_->sampleWaits(); }

private:
    Walker& walker_;
    Client& client_;
};

// Tells the threads reading ahead when the walk is done with a folder, on every way out of it.
struct Walker::LeaveScope {
    Walker& walker;
    std::size_t depth;
    ~LeaveScope() {
        if (walker.ahead_ && depth < walker.levels_.size()) walker.ahead_->leave(walker.levels_[depth].ahead);
    }
};

namespace {
// Gives back what a huge folder's listing took once the walk leaves that level.
struct ListingGuard {
    platform::Listing& listing;
    ~ListingGuard() {
        if (listing.names.capacity() > (1u << 20)) listing = {};
    }
};
} // namespace

bool Walker::start(const std::string& path, MetFolders& visited, bool& metAlready, platform::Folder opened) {
    metAlready = false;
    visited_ = &visited;
    levels_.clear();
    levels_.emplace_back();
    Level& start = levels_[0];
    start.path = path;
    start.nameOff = 0;
    platform::FileInfo self;
    bool counts = false;
    if (!(opened.isOpen() ? platform::adoptStartFolder(std::move(opened), start.handle, self, counts)
                          : platform::openStartFolder(path, start.handle, self, counts)))
        return false;
    start.dev = self.dev;
    start.ino = self.ino;
    metAlready = !visited.insert({self.dev, self.ino});
    if (metAlready) return false;
    startDev_ = self.dev;
    countsSubfolders_ = counts;
    startLength_ = path.size();
    std::string absolute;
    if (!platform::pathOf(start.handle, absolute)) absolute = path; // as named, where the system cannot tell
    if (absolute.empty() || absolute.back() != platform::Separator) absolute.push_back(platform::Separator);
    rule_ = WalkRule(options_.scope, options_.pass, startDev_, countsSubfolders_, std::move(absolute));
    return true;
}

void Walker::walk(Client& client, bool readAhead) {
    if (levels_.empty()) return;
    // Threads read ahead for the length of one walk; none outlives it, also when a client throws.
    struct AheadScope {
        Walker& walker;
        ~AheadScope() { walker.ahead_.reset(); }
    } scope{*this};
    if (readAhead && options_.jobs > 1) {
        FolderReading::Options o;
        o.way = FolderReading::Way::Ahead;
        o.workers = options_.jobs;
        o.elastic = options_.elastic;
        o.detection = options_.pass == WalkRule::Pass::Detection;
        o.filterUtf8 = state_.ExtFilter.utf8();
        o.everyFile = options_.everyFile;
        o.rule = rule_;
        o.start = {levels_[0].dev, levels_[0].ino};
        o.firstLaneAfter = options_.readAheadAfter;
        aheadFilter_ = state_.ExtFilter.version();
        ahead_ = std::make_unique<FolderReading>(ThreadPool::program(), std::move(o));
        levels_[0].ahead = ahead_->root();
    }
    visit(0, client);
}

std::string_view Walker::pathBelow(std::size_t depth) const {
    return std::string_view(levels_[depth].path).substr(startLength_);
}

std::string_view Walker::nameOf(std::size_t depth) const {
    const Level& level = levels_[depth];
    return std::string_view(level.path).substr(level.nameOff, level.path.size() - level.nameOff - 1);
}

// The folder's listing, read ahead when it was, else read now. A listing no thread could give is read
// here, so that an unreadable folder is met, and told, in one place.
platform::Result Walker::read(std::size_t depth, platform::Listing& listing, Client& client) {
    Level& level = levels_[depth];
    std::shared_ptr<const platform::Folder> parent;
    if (ahead_ && ahead_->take(level.ahead, listing, parent) == FolderReading::Got::Listing) {
        level.filterAtRead = aheadFilter_;
        return {};
    }
    // Opened from the parent's handle the threads hold, when they still do: the walk's own levels
    // above may hold none.
    if (parent && !level.handle.isOpen())
        if (const auto opened = platform::openSubfolder(*parent, nameOf(depth), level.dev, level.ino, level.handle);
            !opened)
            return opened;
    level.filterAtRead = state_.ExtFilter.version();
    if (const auto opened = ensureOpen(depth); !opened) return opened;
    Reader reader(*this, client);
    const auto began = std::chrono::steady_clock::now();
    if (const auto r = platform::readFolder(level.handle, listing, reader); !r) return r;
    // Its sub-folders are for the threads (a nested handler may have ended them meanwhile).
    if (ahead_ && level.ahead)
        ahead_->submit(level.ahead, listing, level.handle, std::chrono::steady_clock::now() - began);
    return {};
}

void Walker::visit(std::size_t depth, Client& client) {
    if (listings_.size() <= depth) listings_.emplace_back();
    ListingGuard guard{listings_[depth]};
    platform::Listing& listing = guard.listing;
    const LeaveScope leave{*this, depth};
    if (const auto r = read(depth, listing, client); !r) return client.unreadable(depth, r);
    if (!client.listed(depth, listing)) return;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        client.before(depth, listing, i);
        const platform::Listing::Entry& e = listing.entries[i];
        switch (e.info.kind) {
        case platform::Kind::Folder: {
            const WalkRule::Verdict v =
                rule_.verdict({listing.name(e), pathBelow(depth), depth + 1, e.info}, *visited_);
            if (v == WalkRule::Verdict::Skip) {
                client.passedOver(depth, listing, i);
                break;
            }
            if (client.folder(depth, v) && v == WalkRule::Verdict::Read) {
                if (const auto opened = enter(depth + 1, i, listing.name(e), e.info); !opened)
                    client.unreadable(depth + 1, opened);
                else
                    visit(depth + 1, client);
            }
            if (!client.afterFolder(depth, listing, i)) return;
            break;
        }
        case platform::Kind::File: client.file(depth, listing, i); break;
        default: client.passedOver(depth, listing, i); break; // links and special files are never followed
        }
    }
    client.done(depth);
}

// The sub-folder name of the folder at depth - 1 as levels_[depth], opened now unless a thread reading
// ahead is to open it (read then opens it, or ensureOpen, when the walk needs it after all).
platform::Result Walker::enter(std::size_t depth, std::size_t index, std::string_view name,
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
    if (level.ahead) return {};
    if (const auto opened = ensureOpen(depth - 1); !opened) return opened;
    if (const auto opened =
            platform::openSubfolder(levels_[depth - 1].handle, name, listed.dev, listed.ino, level.handle);
        !opened)
        return opened;
    // Only the nearest levels, and one in every HeldLevels, keep their handles.
    if (depth > HeldLevels && (depth - HeldLevels) % HeldLevels != 0) levels_[depth - HeldLevels].handle.reset();
    return {};
}

platform::Result Walker::ensureOpen(std::size_t depth) {
    if (levels_[depth].handle.isOpen()) return {};
    std::size_t held = depth;
    while (held > 0 && !levels_[held].handle.isOpen())
        --held;
    if (!levels_[held].handle.isOpen()) return platform::Result::failure("openat", platform::Result::NotTheListedOne);
    for (std::size_t d = held + 1; d <= depth; ++d) {
        Level& level = levels_[d];
        if (const auto opened =
                platform::openSubfolder(levels_[d - 1].handle, nameOf(d), level.dev, level.ino, level.handle);
            !opened)
            return opened;
    }
    return {};
}

std::uint32_t Walker::folderRecord(std::size_t depth) {
    FileStore& files = state_.files;
    Level& level = levels_[depth];
    if (level.folderGeneration == files.generation()) return level.folderIndex;
    const std::uint32_t parent = depth == 0 ? FolderRec::None : folderRecord(depth - 1);
    level.folderIndex = files.addFolder(level.path, parent, level.dev, level.ino);
    level.folderGeneration = files.generation();
    return level.folderIndex;
}

// A folder's path as shown, made from its parent's and its own name: a path is its folders' names
// joined by separators, and each name is shown on its own.
const QString& Walker::shownPath(std::size_t depth) {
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

platform::Folder Walker::duplicate(std::size_t depth) {
    if (!ensureOpen(depth)) return {};
    return levels_[depth].handle.duplicate();
}

} // namespace vidivedo
