// SPDX-License-Identifier: MIT
#pragma once
// The contract of a long operation (a scan pass, a deletion) with whoever runs it: the window, the
// headless scanner or a test. The operation runs on the caller's thread and hands control to the
// host at fixed points, where the host lets pending events run: a handler run there may clear Busy
// (Stop, Close), change the filter (the save button) or reset the state, and the operation must
// find everything by index afterwards.

#include "core/scanstate.h"
#include "platform/fs.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>

namespace vidivedo {

// What a long operation needs from whoever runs it: the window, the headless scanner or a test.
class OperationHost {
public:
    enum class Point {
        SurveyFolder, // survey pass, entering a folder
        ScanFolder,   // detection pass, entering a folder
        ScanEntry,    // detection pass, before a directory entry
        ReadEntry,    // while a large folder is read
        DeleteRow,    // deletion, before a row
        Verify,       // content comparison, between files and chunks read
    };
    virtual ~OperationHost() = default;
    // Let pending events run. Nested handlers may change the state in any way.
    virtual void processEvents(Point where) = 0;
    virtual QString dirLabel() const = 0;
    virtual void setDirLabel(const QString& text) = 0;
    virtual void setInfoLabel(const QString& text) = 0;
    // The info label at the end of each folder a scan reads: files examined and copies found so far.
    // A host may keep the numbers and write the text only when it shows it.
    virtual void setInfoCounts(std::int32_t files, std::int32_t copies) { setInfoLabel(infoCountsText(files, copies)); }
    static QString infoCountsText(std::int32_t files, std::int32_t copies) {
        return QString::number(files) + QLatin1Char('/') + QString::number(copies);
    }
    virtual int gauge() const = 0;
    virtual void setGauge(int percent) = 0; // shown by the next turn of events at the latest
    // New rows have been appended to the result list (possibly several since the last call).
    virtual void rowsAppended() {}
    // The detection pass could not open or read this folder of the tree (path ends with the separator)
    // and passes it over. A folder that is gone, or is not the one listed any more, is not reported.
    virtual void folderUnreadable(const std::string& path, const platform::Result& why) {
        (void)path;
        (void)why;
    }
};

// Calls the host's event processing at the points asked for, but not more often than every
// interval; an interval of 0 gives every point (what the tests use).
class EventPump {
public:
    explicit EventPump(OperationHost& host, int intervalMs = 15) : host_(host), intervalMs_(intervalMs) {
        clock_.start();
    }
    void setInterval(int ms) { intervalMs_ = ms; }
    int interval() const { return intervalMs_; }
    void operator()(OperationHost::Point where) {
        // The clock is read every few points only: there are millions of them in a big scan.
        if (intervalMs_ > 0 && ((++points_ & 15) != 0 || clock_.elapsed() < intervalMs_)) return;
        host_.rowsAppended();
        host_.processEvents(where);
        clock_.restart();
    }

private:
    OperationHost& host_;
    int intervalMs_;
    unsigned points_ = 0;
    QElapsedTimer clock_;
};

// Sets Busy for the length of an operation and clears it on every way out, an error included.
// Busy is never restored to what it was: a Stop during the operation has cleared it for good.
class BusyScope {
public:
    explicit BusyScope(ScanState& state) : state_(state) { state_.Busy = true; }
    ~BusyScope() { state_.Busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    ScanState& state_;
};

} // namespace vidivedo
