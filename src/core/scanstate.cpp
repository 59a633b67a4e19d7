#include "core/scanstate.h"

#include "core/text.h"

#include <QDateTime>

#include <cstdint>
#include <functional>

namespace vidivedo {

namespace {
std::uint64_t mix(std::uint64_t x) {
    // splitmix64 finaliser: spreads both halves, since the low bits pick the slot and the high bits
    // make the tag.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}
} // namespace

// --- FlatIndex

void FlatIndex::insert(std::uint64_t hash, std::uint32_t value) {
    if ((size_ + 1) * 10 > slots_.size() * 7) grow();
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = start(tag);; i = (i + 1) & mask_) {
        if (slots_[i].value == None) {
            slots_[i] = {tag, value};
            ++size_;
            return;
        }
    }
}

void FlatIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 1024 : old.size() * 2;
    slots_.assign(capacity, Slot{0, None});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
        if (s.value == None) continue;
        for (std::size_t i = start(s.tag);; i = (i + 1) & mask_) {
            if (slots_[i].value == None) {
                slots_[i] = s;
                break;
            }
        }
    }
}

void FlatIndex::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    size_ = 0;
}

// --- FileStore

void FileStore::clear() {
    folders_.clear();
    folders_.shrink_to_fit();
    folderRecs_.clear();
    folderRecs_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
    files_.clear();
    files_.shrink_to_fit();
    ++generation_;
}

std::uint32_t FileStore::addFolder(std::string path, std::uint32_t parent, std::uint64_t dev, std::uint64_t ino) {
    folders_.push_back(std::move(path));
    folderRecs_.push_back({parent, dev, ino});
    return std::uint32_t(folders_.size() - 1);
}

std::string_view FileStore::folderName(std::uint32_t f) const {
    const std::string_view path = folders_[f];
    const std::uint32_t parent = folderRecs_[f].parent;
    if (parent == FolderRec::None) return path;
    const std::size_t skip = folders_[parent].size();
    return path.substr(skip, path.size() - skip - 1);
}

std::int64_t nanoseconds(std::int64_t sec, std::uint32_t nsec) {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(sec, std::int64_t(1000000000), &ns) ||
        __builtin_add_overflow(ns, std::int64_t(nsec), &ns))
        return sec < 0 ? INT64_MIN : INT64_MAX;
    return ns;
}

std::uint32_t FileStore::add(std::uint32_t folder, std::string_view name, const platform::FileInfo& info) {
    FileRec r;
    r.folder = folder;
    r.nameOff = std::uint32_t(names_.size());
    r.nameLen = std::uint16_t(name.size());
    r.attr = std::uint8_t(info.attr);
    r.mtimeNsec = info.mtimeNsec;
    r.size = info.size;
    r.mtimeSec = info.mtimeSec;
    r.dev = info.dev;
    r.ino = info.ino;
    r.ctimeNs = nanoseconds(info.ctimeSec, info.ctimeNsec);
    names_.append(name);
    files_.push_back(r);
    return std::uint32_t(files_.size() - 1);
}

std::string FileStore::fullPath(std::uint32_t i) const {
    std::string p(path(i));
    p.append(name(i));
    return p;
}

QString FileStore::dateText(std::uint32_t i) const {
    return vidivedo::dateText(files_[i].mtimeSec, utcOffset_);
}
QString FileStore::timeText(std::uint32_t i) const {
    return vidivedo::timeText(files_[i].mtimeSec, utcOffset_);
}
QString FileStore::attrLetter(std::uint32_t i) const {
    return vidivedo::attrLetter(files_[i].attr);
}

char attrLetterChar(std::uint32_t word) {
    switch (word) {
    case platform::AttrArchive:
        return 'A';
    case platform::AttrArchive | platform::AttrReadOnly:
        return 'R';
    case platform::AttrHidden:
        return 'H';
    case platform::AttrSystem:
        return 'S';
    default:
        return '-';
    }
}

// --- SeenTable

void SeenTable::create() {
    clear();
    exists_ = true;
}

void SeenTable::release() {
    clear();
    exists_ = false;
}

void SeenTable::clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    byName_.clear();
    byInode_.clear();
}

std::uint64_t SeenTable::keyHash(std::string_view foldedName, std::int64_t size) {
    return mix(std::hash<std::string_view>{}(foldedName) ^ mix(std::uint64_t(size)));
}

int SeenTable::lookup(const FileStore& files, std::string_view foldedName, std::int64_t size) const {
    static thread_local std::string folded;
    const std::uint32_t row = byName_.find(keyHash(foldedName, size), [&](std::uint32_t r) {
        const std::uint32_t f = rows_[r].file;
        if (files.at(f).size != size) return false;
        folded.clear();
        foldName(files.name(f), folded);
        return folded == foldedName;
    });
    return row == FlatIndex::None ? NotFound : int(row);
}

int SeenTable::append(const FileStore& files, std::uint32_t file, std::string_view foldedName) {
    const auto row = std::uint32_t(rows_.size());
    rows_.push_back({file, false});
    byName_.insert(keyHash(foldedName, files.at(file).size), row);
    return int(row);
}

bool SeenTable::fileMet(const FileStore& files, std::uint64_t dev, std::uint64_t ino) const {
    return byInode_.find(mix(dev ^ mix(ino)), [&](std::uint32_t f) {
        return files.at(f).dev == dev && files.at(f).ino == ino;
    }) != FlatIndex::None;
}

void SeenTable::markMet(const FileStore& files, std::uint32_t file) {
    byInode_.insert(mix(files.at(file).dev ^ mix(files.at(file).ino)), file);
}

// --- ResultList

QString ResultList::caption(std::size_t i) const {
    return rows_[i].group == 0 ? QStringLiteral("*") : QString::number(rows_[i].group);
}

void ResultList::removeChecked() {
    std::erase_if(rows_, [](const ResultRow& r) { return r.checked; });
}

// --- ScanState

void resetScanData(ScanState& state) {
    if (state.table.exists()) state.table.clear();
    state.files.clear();
    state.files.setUtcOffset(QDateTime::currentDateTime().offsetFromUtc()); // the offset in force now
    state.results.clear();
    state.FileCount = 0;
    state.DblCount = 0;
    state.DirTotal = 1;
    state.DirsDone = 0;
}

std::int64_t checkedBytes(const ScanState& state) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < state.results.size(); ++i)
        if (state.results.checked(i)) total += state.files.at(state.results.at(i).file).size;
    return total;
}

std::size_t checkedCount(const ResultList& results) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < results.size(); ++i)
        n += results.checked(i) ? 1 : 0;
    return n;
}

} // namespace vidivedo
