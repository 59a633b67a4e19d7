// SPDX-License-Identifier: MIT
#include "core/folderchain.h"

#include <cerrno>

namespace vidivedo {

bool stillTheScannedFile(const FileRec& rec, std::uint64_t dev, const platform::FileInfo& now) {
    return now.kind == platform::Kind::File && now.size == rec.size && now.mtimeSec == rec.mtimeSec &&
           now.mtimeNsec == rec.mtimeNsec && nanoseconds(now.ctimeSec, now.ctimeNsec) == rec.ctimeNs &&
           now.dev == dev && now.ino == rec.ino;
}

platform::Result openRecorded(const FileStore& files, std::uint32_t file, const platform::Folder& folder,
                              platform::File& out, platform::FileInfo& info, platform::Ownership* owner) {
    static const char* const Changed = "not the scanned file any more";
    out.reset();
    const FileRec& rec = files.at(file);
    platform::PathHandle place;
    if (const auto r = platform::openPath(folder, files.name(file), place, info); !r)
        return r.error() == ENOENT ? r.because(Changed) : r;
    if (!stillTheScannedFile(rec, files.dev(file), info)) return platform::Result::refused(Changed);
    if (const auto r = platform::openForReading(place, out, info, owner); !r)
        return r.error() == platform::Result::NotTheListedOne ? platform::Result::refused(Changed) : r;
    if (!stillTheScannedFile(rec, files.dev(file), info)) {
        out.reset();
        return platform::Result::refused(Changed);
    }
    return {};
}

void FolderChain::holdStart(const FileStore& files, std::uint32_t start, platform::Folder handle) {
    held_.clear();
    generation_ = files.generation();
    held_.emplace_back(start, std::move(handle));
}

const platform::Folder* FolderChain::open(const FileStore& files, std::uint32_t f) {
    if (generation_ != files.generation()) { // a new scan's records: nothing held belongs to them
        held_.clear();
        generation_ = files.generation();
    }
    wanted_.clear();
    for (std::uint32_t at = f; at != FolderRec::None; at = files.folder(at).parent)
        wanted_.push_back(at);
    // wanted_ runs from f up to its start folder; held_ from a start folder down.
    std::size_t same = 0;
    while (same < held_.size() && same < wanted_.size() && held_[same].first == wanted_[wanted_.size() - 1 - same])
        ++same;
    while (same > 0 && !held_[same - 1].second.isOpen())
        --same; // resume below the deepest handle still held
    held_.resize(same);
    while (held_.size() < wanted_.size()) {
        const std::uint32_t next = wanted_[wanted_.size() - 1 - held_.size()];
        const FolderRec& rec = files.folder(next);
        platform::Folder folder;
        if (held_.empty()) {
            platform::FileInfo self;
            bool counts = false;
            failure_ = platform::openStartFolder(std::string(files.folderPath(next)), folder, self, counts);
            if (failure_ && (self.dev != rec.dev || self.ino != rec.ino))
                failure_ = platform::Result::failure("open", platform::Result::NotTheListedOne);
        } else {
            failure_ = platform::openSubfolder(held_.back().second, files.folderName(next), rec.dev, rec.ino, folder);
        }
        if (!failure_) {
            // Gone, or something else in its place, is a folder that changed; anything else (no room
            // for one more open file, no permission) is one that is there but could not be opened.
            const int error = failure_.error();
            if (error == ENOENT || error == ENOTDIR || error == ELOOP)
                failure_ = platform::Result::failure("open", platform::Result::NotTheListedOne);
            return nullptr;
        }
        held_.emplace_back(next, std::move(folder));
        // A deep chain holds only its nearest levels and one in every HeldLevels, as the walk does.
        const std::size_t depth = held_.size() - 1;
        if (depth > HeldLevels && (depth - HeldLevels) % HeldLevels != 0) held_[depth - HeldLevels].second.reset();
    }
    return &held_.back().second;
}

} // namespace vidivedo
