// SPDX-License-Identifier: MIT
#include "core/moveaside.h"

#include <cerrno>
#include <vector>

namespace vidivedo {

namespace {

// The file's path below its start folder: its folders' names from the start folder down, each ended
// by the separator.
std::string pathBelowStart(const FileStore& files, std::uint32_t file) {
    std::vector<std::uint32_t> way;
    for (std::uint32_t f = files.at(file).folder; files.folder(f).parent != FolderRec::None; f = files.folder(f).parent)
        way.push_back(f);
    std::string below;
    for (auto it = way.rbegin(); it != way.rend(); ++it)
        below.append(files.folderName(*it)).push_back(platform::Separator);
    return below;
}

// "photo.jpg", 2: "photo (2).jpg"; a name whose only dot leads it keeps it whole.
std::string numbered(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const bool ext = dot != std::string::npos && dot > 0;
    std::string out = ext ? name.substr(0, dot) : name;
    out += " (" + std::to_string(n) + ")";
    if (ext) out += name.substr(dot);
    return out;
}

} // namespace

platform::Result MoveAside::open(const std::string& path) {
    path_ = path;
    if (path_.empty() || path_.back() != platform::Separator) path_.push_back(platform::Separator);
    if (const auto r = platform::openFolder(path, true, root_); !r) return r;
    return platform::statOf(root_, rootInfo_);
}

// The target's folder at below ("" or names each ended by the separator), made where missing, each from
// its parent's handle, never through a link: anything else than a folder on the way refuses.
platform::Result MoveAside::folderFor(const std::string& below, const platform::Folder*& out) {
    if (below.empty()) {
        out = &root_;
        return {};
    }
    if (held_.isOpen() && heldBelow_ == below) {
        out = &held_;
        return {};
    }
    heldBelow_.clear();
    platform::Folder at, next;
    const platform::Folder* parent = &root_;
    for (std::size_t from = 0; from < below.size();) {
        const std::size_t slash = below.find(platform::Separator, from);
        platform::FileInfo self;
        if (const auto r =
                platform::openOrMakeSubfolder(*parent, std::string_view(below).substr(from, slash - from), next, self);
            !r)
            return r.error() == platform::Result::NotTheListedOne
                       ? r.because("something else than a folder stands on its way in the folder it goes to")
                       : r;
        at = std::move(next);
        parent = &at;
        from = slash + 1;
    }
    held_ = std::move(at);
    heldBelow_ = below;
    out = &held_;
    return {};
}

platform::Result MoveAside::move(const FileStore& files, std::uint32_t file, const platform::Folder& folder,
                                 const std::string& name, bool dryRun, std::string& to) {
    const std::string below = pathBelowStart(files, file);
    to = path_ + below + name;
    if (files.dev(file) != rootInfo_.dev)
        return platform::Result::refused("on another file system than the folder it goes to: it is never copied");
    if (dryRun) return {};
    const platform::Folder* target = nullptr;
    if (const auto r = folderFor(below, target); !r) return r;
    for (int n = 0; n < 1000; ++n) {
        const std::string as = n == 0 ? name : numbered(name, n);
        const platform::Result moved =
            platform::moveChecked(folder, name, *target, as, {files.dev(file), files.at(file).ino});
        if (moved) {
            to = path_ + below + as;
            return {};
        }
        if (moved.error() == EXDEV)
            return moved.because("on another file system than the folder it goes to: it is never copied");
        if (moved.error() != EEXIST) return moved;
    }
    return platform::Result::failure("renameat2", EEXIST);
}

} // namespace vidivedo
