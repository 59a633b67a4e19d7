#pragma once
// The state the commands of the main window share: the files a scan recorded or listed, the
// seen-files table, the result rows, the counters, Busy and the extension filter.
//
// Everything is addressed by index, never by pointer or reference kept across event processing,
// so that a handler running nested inside a pass (a Stop, a Close, even a new scan after a Stop)
// can change or reset the state without leaving the pass with anything dangling.

#include "platform/fs.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

// A small open-addressing hash table of 32-bit values, keyed by a 64-bit hash and an equality test
// the caller supplies. Flat, so that a million entries cost 8 bytes a slot.
class FlatIndex {
public:
    static constexpr std::uint32_t None = 0xFFFFFFFFu;

    template <class Eq> std::uint32_t find(std::uint64_t hash, Eq&& equals) const {
        if (slots_.empty()) return None;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = start(tag);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.value == None) return None;
            if (s.tag == tag && equals(s.value)) return s.value;
        }
    }
    void insert(std::uint64_t hash, std::uint32_t value);
    void clear();
    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::uint32_t tag;
        std::uint32_t value;
    };
    // Only the high half of the hash is kept; it also picks the first slot, so a table can be
    // rebuilt from its slots alone.
    static std::uint32_t tagOf(std::uint64_t hash) { return std::uint32_t(hash >> 32); }
    std::size_t start(std::uint32_t tag) const { return std::size_t((std::uint64_t(tag) * slots_.size()) >> 32); }
    void grow();
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// One file that a scan recorded in the seen-files table or listed in the result list.
struct FileRec {
    std::uint32_t folder = 0; // index into FileStore folders
    std::uint32_t nameOff = 0;
    std::uint16_t nameLen = 0;
    std::uint8_t attr = 0;
    std::uint8_t reserved = 0;
    std::uint32_t mtimeNsec = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t ctimeNs = 0; // last change, nanoseconds since 1970 (clamped), so that a rewrite shows
};

// Nanoseconds since 1970, held to the 64-bit range (1677 to 2262) instead of overflowing.
std::int64_t nanoseconds(std::int64_t sec, std::uint32_t nsec);

// A folder that holds recorded files, or leads to one: its parent (None for a folder a scan starts
// in) and the device and inode it had when it was listed. Deletion walks down this chain from the
// start folder, checking each step, and never follows a path.
struct FolderRec {
    static constexpr std::uint32_t None = 0xFFFFFFFFu;
    std::uint32_t parent = None;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

class FileStore {
public:
    void clear();
    // Changes whenever the store is emptied, so that a pass can tell its cached folder index is stale.
    std::uint64_t generation() const { return generation_; }

    // path ends with the separator; a sub-folder's path is its parent's path, its name and the separator.
    std::uint32_t addFolder(std::string path, std::uint32_t parent = FolderRec::None, std::uint64_t dev = 0,
                            std::uint64_t ino = 0);
    std::uint32_t add(std::uint32_t folder, std::string_view name, const platform::FileInfo& info);

    std::size_t count() const { return files_.size(); }
    const FileRec& at(std::uint32_t i) const { return files_[i]; }
    std::string_view name(std::uint32_t i) const { return {names_.data() + files_[i].nameOff, files_[i].nameLen}; }
    std::string_view path(std::uint32_t i) const { return folders_[files_[i].folder]; }
    std::string fullPath(std::uint32_t i) const;

    std::size_t folderCount() const { return folders_.size(); }
    const FolderRec& folder(std::uint32_t f) const { return folderRecs_[f]; }
    std::string_view folderPath(std::uint32_t f) const { return folders_[f]; }
    // The folder's own name within its parent; for a start folder, its whole path.
    std::string_view folderName(std::uint32_t f) const;

    // The five file texts.
    QString sizeText(std::uint32_t i) const { return QString::number(files_[i].size); }
    QString dateText(std::uint32_t i) const;
    QString timeText(std::uint32_t i) const;
    QString attrLetter(std::uint32_t i) const;

    // UTC offset in force when the scan began; every time text of the scan uses it.
    int utcOffset() const { return utcOffset_; }
    void setUtcOffset(int seconds) { utcOffset_ = seconds; }

private:
    std::vector<std::string> folders_;
    std::vector<FolderRec> folderRecs_;
    std::string names_;
    std::vector<FileRec> files_;
    int utcOffset_ = 0;
    std::uint64_t generation_ = 0;
};

// "A", "R", "H", "S" for exactly 32, 33, 2 and 4; "-" for every other attribute word.
char attrLetterChar(std::uint32_t attrWord);
inline QString attrLetter(std::uint32_t attrWord) {
    return QString(QLatin1Char(attrLetterChar(attrWord)));
}

// The seen-files table: one row per distinct name and size, the first file met with them, and
// whether that file has a row of its own in the result list. Beside it, the set of files (device
// and inode) already met, so that one file reached twice is never taken for two copies.
class SeenTable {
public:
    static constexpr int NotFound = -1;

    void create();
    void release();
    bool exists() const { return exists_; }
    void clear();

    // The row holding a file of this name (folded by foldName) and size, or NotFound.
    int lookup(const FileStore& files, std::string_view foldedName, std::int64_t size) const;
    int append(const FileStore& files, std::uint32_t file, std::string_view foldedName);
    std::size_t rowCount() const { return rows_.size(); }
    std::uint32_t file(int row) const { return rows_[std::size_t(row)].file; }
    bool shown(int row) const { return rows_[std::size_t(row)].shown; }
    void setShown(int row) { rows_[std::size_t(row)].shown = true; }

    bool fileMet(const FileStore& files, std::uint64_t dev, std::uint64_t ino) const;
    void markMet(const FileStore& files, std::uint32_t file);

private:
    struct Row {
        std::uint32_t file;
        bool shown;
    };
    static std::uint64_t keyHash(std::string_view foldedName, std::int64_t size);
    std::vector<Row> rows_;
    FlatIndex byName_;
    FlatIndex byInode_;
    bool exists_ = false;
};

// One row of the result list: the file it shows, its caption (a group number, or 0 for "*") and
// its tick. The texts are made from the file when they are shown.
struct ResultRow {
    std::uint32_t file;
    std::uint32_t group;
    bool checked;
};

class ResultList {
public:
    void clear() { rows_.clear(); }
    void append(std::uint32_t file, std::uint32_t group) { rows_.push_back({file, group, false}); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const ResultRow& at(std::size_t i) const { return rows_[i]; }
    bool checked(std::size_t i) const { return rows_[i].checked; }
    void setChecked(std::size_t i, bool on) { rows_[i].checked = on; }
    QString caption(std::size_t i) const;

    // Removes every ticked row, keeping the order of the rest.
    void removeChecked();
    // Removes rows first..last (inclusive).
    void removeRange(std::size_t first, std::size_t last) {
        rows_.erase(rows_.begin() + std::ptrdiff_t(first), rows_.begin() + std::ptrdiff_t(last) + 1);
    }

private:
    std::vector<ResultRow> rows_;
};

inline const QString DefaultExtensions = QStringLiteral("DOC;TXT;MP3;WAV;JPG;BMP");

class ExtensionFilter {
public:
    const QString& text() const { return text_; }
    const std::string& utf8() const { return utf8_; }
    void set(const QString& text) {
        text_ = text;
        utf8_ = text.toStdString();
        ++version_;
    }
    // Changes with every set, so that a decision taken on an earlier filter can be told apart.
    std::uint64_t version() const { return version_; }

private:
    QString text_;
    std::string utf8_;
    std::uint64_t version_ = 0;
};

struct ScanState {
    FileStore files;
    SeenTable table;
    ResultList results;
    std::int32_t FileCount = 0;
    std::int32_t DblCount = 0;
    std::int32_t DirTotal = 1;
    std::int32_t DirsDone = 0;
    bool Busy = false;
    ExtensionFilter ExtFilter;
};

// The state part of StartScanData: empties the table and the result rows, resets the counters.
// Busy and the filter stay. The window adds the list and gauge steps around it.
void resetScanData(ScanState& state);

// Sum of the sizes of the ticked rows, in 64 bits.
std::int64_t checkedBytes(const ScanState& state);
std::size_t checkedCount(const ResultList& results);

} // namespace vidivedo
