// SPDX-License-Identifier: MIT
#include "core/leftovers.h"

#include "core/samebytes.h"

#include <cerrno>

namespace vidivedo {

namespace {

class FilesOnly final : public platform::ReadObserver {
public:
    bool wantInfo(std::string_view, platform::Kind kind) override { return kind == platform::Kind::File; }
    bool tick() override { return true; }
};

// Removes name while it is still the file of this device and inode.
platform::Result removeIfStill(const platform::Folder& folder, std::string_view name, const platform::FileInfo& was,
                               bool dryRun) {
    platform::FileInfo now;
    if (!platform::statAt(folder, name, now) || now.dev != was.dev || now.ino != was.ino)
        return platform::Result::refused("not the one found any more");
    return dryRun ? platform::Result() : platform::deleteAt(folder, name);
}

} // namespace

// Names and kinds alone: a listing tells both.
class NamesOnly final : public platform::ReadObserver {
public:
    bool wantInfo(std::string_view, platform::Kind) override { return false; }
    bool tick() override { return true; }
};

platform::Result leftoversIn(const platform::Folder& folder, std::vector<std::string>& names) {
    names.clear();
    platform::Listing listing;
    NamesOnly observer;
    if (const auto r = platform::readFolder(folder, listing, observer); !r) return r;
    for (const platform::Listing::Entry& e : listing.entries)
        if (e.info.kind == platform::Kind::File && platform::isTemporaryName(listing.name(e)))
            names.emplace_back(listing.name(e));
    return {};
}

platform::Result tidyLeftover(const platform::Folder& folder, std::string_view name, bool dryRun, SecondName* second) {
    platform::PathHandle place;
    platform::FileInfo info;
    if (const auto r = platform::openPath(folder, name, place, info); !r) return r;
    if (info.kind != platform::Kind::File) return platform::Result::refused("not a regular file");
    // An empty file (a clone begun and never made, by a version that cloned) holds nothing to lose.
    if (info.size == 0 && info.links == 1) return removeIfStill(folder, name, info, dryRun);
    // A second name of a file: the file keeps its other one.
    if (info.links >= 2) {
        const platform::Result removed = removeIfStill(folder, name, info, dryRun);
        if (removed && !dryRun && second) {
            second->before = info;
            second->removed = bool(platform::statOf(place, second->after));
        }
        return removed;
    }
    platform::File leftover;
    if (const auto r = platform::openForReading(place, leftover, info); !r) return r;
    platform::Listing listing;
    FilesOnly observer;
    if (const auto r = platform::readFolder(folder, listing, observer); !r) return r;
    for (const platform::Listing::Entry& e : listing.entries) {
        const std::string_view other = listing.name(e);
        // Only a file of the user's own vouches for its bytes: two leftovers may hold the same.
        if (e.info.kind != platform::Kind::File || !e.hasInfo || e.info.size != info.size ||
            (e.info.dev == info.dev && e.info.ino == info.ino) || platform::isTemporaryName(other))
            continue;
        platform::PathHandle otherPlace;
        platform::FileInfo otherInfo;
        platform::File otherFile;
        if (!platform::openPath(folder, other, otherPlace, otherInfo) || otherInfo.ino != e.info.ino ||
            !platform::openForReading(otherPlace, otherFile, otherInfo))
            continue;
        bool same = false;
        if (const auto r = sameBytes(leftover, otherFile, info.size, same); !r) return r;
        if (same) return removeIfStill(folder, name, info, dryRun);
    }
    return platform::Result::refused("no file beside it holds its bytes");
}

} // namespace vidivedo
