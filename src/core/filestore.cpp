// SPDX-License-Identifier: MIT
#include "core/filestore.h"

namespace vidivedo {

// Fills and empties the store's parallel arrays. A folder goes in before its files, since each
// record holds its folder's index, and a file's name is appended to one shared string in the same
// step as its record, because name() finds where a name ends from the next record's offset.
// Emptying raises the generation, by which FolderChain drops the handles it holds for old indexes.
void FileStore::clear() {
    folders_.clear();
    folders_.shrink_to_fit();
    folderRecs_.clear();
    folderRecs_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
    files_.clear();
    files_.shrink_to_fit();
    devices_.clear();
    ++generation_;
}

std::uint32_t FileStore::addFolder(std::string path, std::uint32_t parent, std::uint64_t dev, std::uint64_t ino) {
    folders_.push_back(std::move(path));
    folderRecs_.push_back({parent, false, dev, ino});
    return std::uint32_t(folders_.size() - 1);
}

std::string_view FileStore::folderName(std::uint32_t f) const {
    const std::string_view path = folders_[f];
    const std::uint32_t parent = folderRecs_[f].parent;
    if (parent == FolderRec::None) return path;
    const std::size_t skip = folders_[parent].size();
    // With parent "/a/" and path "/a/b/", skip is 3 and the length 5 - 3 - 1 = 1, giving "b"
    // without its separator.
    return path.substr(skip, path.size() - skip - 1);
}

std::int64_t nanoseconds(std::int64_t sec, std::uint32_t nsec) {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(sec, std::int64_t(1000000000), &ns) ||
        __builtin_add_overflow(ns, std::int64_t(nsec), &ns))
        return sec < 0 ? INT64_MIN : INT64_MAX;
    // Out of range, the sign of sec picks the end: 9223372037 seconds gives INT64_MAX.
    return ns;
}

std::uint32_t FileStore::add(std::uint32_t folder, std::string_view name, const platform::FileInfo& info) {
    FileRec r;
    r.folder = folder;
    r.nameOff = std::uint32_t(names_.size());
    r.device = deviceIndex(info.dev);
    r.ino = info.ino;
    r.attr = std::uint8_t(info.attr);
    r.mtimeNsec = info.mtimeNsec;
    r.size = info.size;
    r.mtimeSec = info.mtimeSec;
    r.ctimeNs = nanoseconds(info.ctimeSec, info.ctimeNsec);
    names_.append(name);
    files_.push_back(r);
    return std::uint32_t(files_.size() - 1);
}

std::uint32_t FileStore::copyFrom(const FileStore& other, std::uint32_t file, std::vector<std::uint32_t>& folders) {
    // The folders from the nearest one made already down to the file's.
    std::vector<std::uint32_t> way;
    for (std::uint32_t f = other.at(file).folder; f != FolderRec::None && folders[f] == FolderRec::None;
         f = other.folder(f).parent)
        way.push_back(f);
    // Outermost first, so that folders[rec.parent] is already filled when a sub-folder needs it.
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        const FolderRec& rec = other.folder(*it);
        folders[*it] =
            addFolder(std::string(other.folderPath(*it)),
                      rec.parent == FolderRec::None ? FolderRec::None : folders[rec.parent], rec.dev, rec.ino);
    }
    FileRec r = other.at(file);
    r.folder = folders[r.folder];
    r.nameOff = std::uint32_t(names_.size());
    // Device indexes belong to one store, so the number itself is looked up again here.
    r.device = deviceIndex(other.dev(file));
    names_.append(other.name(file));
    files_.push_back(r);
    return std::uint32_t(files_.size() - 1);
}

// A scan meets a handful of devices, and mostly the one it met last.
std::uint16_t FileStore::deviceIndex(std::uint64_t dev) {
    constexpr std::size_t Most = 0xFFFF; // the index that stands for a device beyond them
    // The emptiness test must come first: clear() leaves lastDevice_ as it was.
    if (!devices_.empty() && devices_[lastDevice_] == dev) return std::uint16_t(lastDevice_);
    for (std::size_t d = 0; d < devices_.size(); ++d)
        if (devices_[d] == dev) return std::uint16_t(lastDevice_ = d);
    // Real indexes end at 65534, so this one is never below devices_.size() and dev() answers
    // NoDevice.
    if (devices_.size() >= Most) return std::uint16_t(Most);
    devices_.push_back(dev);
    return std::uint16_t(lastDevice_ = devices_.size() - 1);
}

std::string FileStore::fullPath(std::uint32_t i) const {
    std::string p(folderPathOf(i));
    p.append(name(i));
    return p;
}

} // namespace vidivedo
