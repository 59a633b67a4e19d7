// SPDX-License-Identifier: MIT
#pragma once
// One walk down a folder tree, depth-first, for a pass of a scan: the folders on the way down (their
// handles, identities, paths and records), where a sub-folder is entered, the rule that says which
// ones are, and where each folder's listing comes from: the walk's own reading, or the program's
// threads reading ahead of it (folderreading.h). A pass is a client that sees each folder's entries and
// says what becomes of them; the walk hands control to the host only where the client does.
//
// Every folder below the start folder is opened from its parent's handle by its name alone, never
// following a link, and only while it is the folder (device and inode) that the parent's listing
// showed. Only the nearest levels keep a handle open, and one in every HeldLevels; the others are
// opened again, by the same checks, when they are needed.

#include "core/folderchain.h"
#include "core/folderreading.h"
#include "core/operation.h"
#include "core/scanstate.h"
#include "core/walkrule.h"
#include "platform/fs.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

class Walker {
public:
    // What a pass does with what the walk meets, all on the walk's own thread.
    class Client {
    public:
        // While a large folder is read, every entry: lets events run.
        virtual void tick() = 0;
        // The folder at depth has been listed: false ends the walk of it here.
        virtual bool listed(std::size_t depth, const platform::Listing& listing) {
            (void)depth, (void)listing;
            return true;
        }
        // Before each entry of the folder at depth.
        virtual void before(std::size_t depth, const platform::Listing& listing, std::size_t i) {
            (void)depth, (void)listing, (void)i;
        }
        // Entry i is a sub-folder that the rule lets in; Read: it is entered next unless this says false.
        virtual bool folder(std::size_t depth, WalkRule::Verdict verdict) = 0;
        // After sub-folder i, entered or not: false ends the walk of the folder at depth here.
        virtual bool afterFolder(std::size_t depth, const platform::Listing& listing, std::size_t i) {
            (void)depth, (void)listing, (void)i;
            return true;
        }
        // Entry i is neither entered nor a regular file: a sub-folder the rule passes over, a link, a
        // special file.
        virtual void passedOver(std::size_t depth, const platform::Listing& listing, std::size_t i) {
            (void)depth, (void)listing, (void)i;
        }
        // Entry i is a regular file.
        virtual void file(std::size_t depth, const platform::Listing& listing, std::size_t i) {
            (void)depth, (void)listing, (void)i;
        }
        // The folder at depth could not be opened or read, and is passed over.
        virtual void unreadable(std::size_t depth, const platform::Result& why) { (void)depth, (void)why; }
        // The walk is done with the folder at depth.
        virtual void done(std::size_t depth) { (void)depth; }

    protected:
        ~Client() = default;
    };

    struct Options {
        WalkRule::Pass pass = WalkRule::Pass::Detection;
        Scope scope;
        bool everyFile = false; // the files that get their stat data while listed: all, else those of the filter
        int jobs = 1;           // 1: the walk reads every folder itself
        bool elastic = false;   // more threads than jobs while listings are slow (FolderReading::Options)
        std::size_t readAheadAfter = FolderReading::FirstLaneAfter;
    };

    // How many folder handles a walk holds at most besides one per this many levels.
    static constexpr std::size_t HeldLevels = FolderChain::HeldLevels;

    Walker(ScanState& state, Options options) : state_(state), options_(std::move(options)) {}

    // Opens the folder a walk starts in, by its path (the user named it: a link is followed). False
    // when it cannot be opened, or (metAlready) when it was met already in visited: given twice, or
    // inside another start folder.
    // opened: the folder at path, held open already by the caller, is used instead of opening path.
    bool start(const std::string& path, MetFolders& visited, bool& metAlready, platform::Folder opened = {});
    // Walks the tree below the start folder, the client seeing every folder entered; with readAhead
    // (and more than one job), the program's threads read folders ahead of the walk.
    void walk(Client& client, bool readAhead = true);
    // Ends the threads that read ahead: from here on the walk reads every folder itself.
    void endReadAhead() { ahead_.reset(); }

    // What a client may ask of the folder at depth (0: the start folder) while the walk is in it.
    const std::string& path(std::size_t depth) const { return levels_[depth].path; }
    // Its path below the start folder: "" or ending with the separator.
    std::string_view pathBelow(std::size_t depth) const;
    std::uint64_t dev(std::size_t depth) const { return levels_[depth].dev; }
    std::uint64_t startDev() const { return startDev_; }
    bool countsSubfolders() const { return countsSubfolders_; }
    // Its record in the file store, made (with those above it) when first asked for.
    std::uint32_t folderRecord(std::size_t depth);
    // Its open handle, opened again from the nearest one held when the walk holds none for it now.
    platform::Result ensureOpen(std::size_t depth);
    const platform::Folder& handle(std::size_t depth) const { return levels_[depth].handle; }
    // Its path as the status line shows it.
    const QString& shownPath(std::size_t depth);
    // The version of the filter its listing's stat data were asked for by (ExtensionFilter::version).
    std::uint64_t filterAtRead(std::size_t depth) const { return levels_[depth].filterAtRead; }
    const WalkRule& rule() const { return rule_; }
    MetFolders& visited() { return *visited_; }
    // A handle of the walk's own to the folder at depth for another to keep, or none.
    platform::Folder duplicate(std::size_t depth);

    // For the tests: waits until the threads reading ahead have read this many listings.
    bool waitForReadAhead(std::size_t listings, int timeoutMs) {
        return ahead_ && ahead_->waitForReads(listings, timeoutMs);
    }

private:
    struct Level {
        std::string path;    // ends with the separator
        std::size_t nameOff; // where the folder's own name starts in path
        std::uint64_t dev = 0, ino = 0;
        platform::Folder handle;
        std::uint32_t folderIndex = 0;          // its folder record, once one is made
        std::uint64_t folderGeneration = ~0ull; // the store's generation that record belongs to
        FolderReading::Ticket ahead;            // its listing, when it is being read ahead
        QString shown;                          // path as the status line shows it, once asked for
        bool hasShown = false;
        std::uint64_t filterAtRead = 0;
    };
    class Reader;
    struct LeaveScope;

    void visit(std::size_t depth, Client& client);
    platform::Result read(std::size_t depth, platform::Listing& listing, Client& client);
    platform::Result enter(std::size_t depth, std::size_t index, std::string_view name,
                           const platform::FileInfo& listed);
    std::string_view nameOf(std::size_t depth) const;

    ScanState& state_;
    const Options options_;
    WalkRule rule_;
    MetFolders* visited_ = nullptr;
    std::vector<Level> levels_;              // index: depth below the start folder
    std::deque<platform::Listing> listings_; // one per depth, reused; a deque never moves the ones above
    std::size_t startLength_ = 0;
    std::uint64_t startDev_ = 0;
    bool countsSubfolders_ = false;
    std::unique_ptr<FolderReading> ahead_; // only while a walk runs, and only until it is ended
    std::uint64_t aheadFilter_ = 0;        // the filter version the threads test files against
};

} // namespace vidivedo
