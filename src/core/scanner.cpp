#include "core/scanner.h"

#include "core/text.h"

#include <algorithm>
#include <deque>

namespace vidivedo {

// Feeds a folder read: asks for stat data only where the pass will use it, and keeps events
// flowing while a large folder is read.
class Scanner::Reader final : public platform::ReadObserver {
public:
    Reader(Scanner& scanner, bool detection) : scanner_(scanner), detection_(detection) {}
    bool wantInfo(std::string_view name, platform::Kind kind) override {
        if (kind == platform::Kind::Folder) return true; // device and inode, to meet each folder once
        if (!detection_ || kind != platform::Kind::File) return false;
        return extensionPasses(ExtKey(name), scanner_.state_.ExtFilter.utf8());
    }
    void tick() override { scanner_.pump_(OperationHost::Point::ReadEntry); }

private:
    Scanner& scanner_;
    bool detection_;
};

namespace {
// One listing per depth, reused by the folders met at that depth. A deque, so that growing it for
// a deeper level never moves the listings of the levels above.
thread_local std::deque<platform::Listing> listings;
thread_local std::size_t depth = 0;

struct DepthGuard {
    platform::Listing& listing;
    DepthGuard() : listing(acquire()) {}
    ~DepthGuard() {
        --depth;
        if (listing.names.capacity() > (1u << 20)) listing = {}; // give back what a huge folder took
    }
    static platform::Listing& acquire() {
        if (listings.size() <= depth) listings.emplace_back();
        return listings[depth++];
    }
};
} // namespace

bool Scanner::firstVisit(const platform::FileInfo& folder) { return visited_.insert({folder.dev, folder.ino}).second; }

bool Scanner::excluded(std::string_view folderName) const {
    if (options_.excludedFolders.empty()) return false;
    const QString name = displayName(folderName);
    for (const QRegularExpression& pattern : options_.excludedFolders)
        if (pattern.match(name).hasMatch()) return true;
    return false;
}

void Scanner::surveyPass(const std::string& path) {
    visited_.clear();
    countsSubfolders_ = false;
    survey(path, true, false);
}

void Scanner::detectionPass(const std::string& path) {
    visited_.clear();
    detect(path, true);
}

void Scanner::survey(const std::string& path, bool root, bool leaf) {
    pump_(OperationHost::Point::SurveyFolder);
    if (!state_.Busy) return;
    ++state_.DirTotal;
    // A folder known to hold no sub-folder adds nothing more: it need not be read.
    if (leaf) return;
    DepthGuard level;
    Reader reader(*this, false);
    // The folder the user named may be a link; links met inside the tree are never followed.
    if (!platform::readFolder(path, root, level.listing, reader)) return;
    if (root) {
        if (!firstVisit(level.listing.self)) { // a start folder met already in this scan
            --state_.DirTotal;
            return;
        }
        startDev_ = level.listing.self.dev;
        countsSubfolders_ = level.listing.countsSubfolders;
    }
    for (std::size_t i = 0; i < level.listing.entries.size(); ++i) {
        const auto& e = level.listing.entries[i];
        if (e.info.kind != platform::Kind::Folder || excluded(level.listing.name(e)) || !firstVisit(e.info)) continue;
        std::string sub = path;
        sub.append(level.listing.name(e));
        sub.push_back(platform::Separator);
        survey(sub, false, countsSubfolders_ && e.info.dev == startDev_ && e.info.links == 2);
    }
}

void Scanner::detect(const std::string& path, bool root) {
    pump_(OperationHost::Point::ScanFolder);
    if (!state_.Busy) return;
    DepthGuard level;
    Reader reader(*this, true);
    const std::uint64_t filterAtRead = state_.ExtFilter.version();
    if (!platform::readFolder(path, root, level.listing, reader)) return;
    if (root && !firstVisit(level.listing.self)) return; // a start folder met already in this scan
    std::uint32_t folderIndex = 0;
    std::uint64_t folderGeneration = ~std::uint64_t(0); // no folder record made yet
    for (std::size_t i = 0; i < level.listing.entries.size(); ++i) {
        pump_(OperationHost::Point::ScanEntry);
        const auto& e = level.listing.entries[i];
        const std::string_view name = level.listing.name(e);
        switch (e.info.kind) {
        case platform::Kind::Folder:
            if (!excluded(name) && firstVisit(e.info)) {
                std::string sub = path;
                sub.append(name);
                sub.push_back(platform::Separator);
                detect(sub, false);
            }
            break;
        case platform::Kind::File:
            ++state_.FileCount;
            // A file the reader took in under the filter still in force has passed already.
            if ((e.wanted && filterAtRead == state_.ExtFilter.version()) ||
                extensionPasses(ExtKey(name), state_.ExtFilter.utf8()))
                examineFile(path, name, e, folderIndex, folderGeneration);
            break;
        default: break; // links and special files are passed over
        }
    }
    endOfFolder(path);
}

// Called for a file that passes the filter as it stands now: the save button may change the filter
// during the pass, and every file is tested against the filter in force when it is examined.
void Scanner::examineFile(const std::string& path, std::string_view name, const platform::Listing::Entry& e,
                          std::uint32_t& folderIndex, std::uint64_t& folderGeneration) {
    platform::FileInfo info = e.info;
    if (!e.hasInfo) {
        // Read before the filter took this file in (it changed meanwhile): stat it now.
        std::string full = path;
        full.append(name);
        if (!platform::statPath(full, info) || info.kind != platform::Kind::File) return;
    }
    if (info.size < options_.minSize) return;
    SeenTable& table = state_.table;
    if (!table.exists()) return; // released by Close while this pass was suspended
    FileStore& files = state_.files;
    if (table.fileMet(files, info.dev, info.ino)) return; // a hard link or a second path to a file met already

    folded_.clear();
    foldName(name, folded_);
    const int row = table.lookup(files, folded_, info.size);
    if (folderGeneration != files.generation()) {
        folderIndex = files.addFolder(path);
        folderGeneration = files.generation();
    }
    const std::uint32_t file = files.add(folderIndex, name, info);
    table.markMet(files, file);
    if (row == SeenTable::NotFound) {
        table.append(files, file, folded_);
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

void Scanner::endOfFolder(const std::string& path) {
    host_.setInfoLabel(QString::number(state_.FileCount) + QLatin1Char('/') + QString::number(state_.DblCount));
    const QString shown = displayName(path);
    if (host_.dirLabel() != shown) {
        host_.setDirLabel(shown);
        ++state_.DirsDone;
    }
    const int percent = roundHalfEven(double(state_.DirsDone) * 100.0 / double(state_.DirTotal));
    if (percent != host_.gauge()) host_.setGauge(std::clamp(percent, 0, 100));
}

} // namespace vidivedo
