// SPDX-License-Identifier: MIT
#pragma once
// The state the commands of the main window share: the files a scan recorded or listed, the
// seen-files table, the result rows, the counters, Busy and the extension filter.
//
// Everything is addressed by index, never by pointer or reference kept across event processing,
// so that a handler running nested inside a pass (a Stop, a Close, even a new scan after a Stop)
// can change or reset the state without leaving the pass with anything dangling.

#include "core/filestore.h"
#include "core/resultlist.h"
#include "core/seentable.h"

#include <QString>

#include <cstdint>
#include <string>

namespace vidivedo {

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

// What every scan starts with: a seen-files table, the scan data reset, the filter it runs with.
void prepareScan(ScanState& state, const QString& filter);

// Sum of the sizes of the ticked rows, in 64 bits.
std::int64_t checkedBytes(const ScanState& state);
std::size_t checkedCount(const ResultList& results);

} // namespace vidivedo
