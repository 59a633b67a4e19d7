// SPDX-License-Identifier: MIT
#pragma once
// A host that can act at any pump point, and a scan of one folder driven through it.

#include "core/rowtexts.h"
#include "core/scanner.h"
#include "core/text.h"
#include "testutil.h"

#include <QStringList>

#include <dirent.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testutil {

using vidivedo::OperationHost;
using Point = OperationHost::Point;

// Folders made in a temporary root, handed back in the order a walk meets them; none when one of
// them could not be made.
inline std::vector<std::string> siblingFolders(const std::string& root, int n) {
    for (int i = 0; i < n; ++i)
        if (!makeDir(root + "F" + std::to_string(i))) return {};
    return readdirOrder(root);
}

struct FakeHost final : OperationHost {
    explicit FakeHost(vidivedo::ScanState& s) : state(s) {}
    vidivedo::ScanState& state;
    QString label = QStringLiteral("before");
    QString info;
    int gaugeValue = 0;
    std::vector<int> gaugeSets;
    QStringList shown; // every label text set, in order
    std::map<Point, int> counts;
    std::function<void(Point, int)> hook; // the point and how often it has been reached

    void processEvents(Point where) override {
        const int n = ++counts[where];
        if (hook) hook(where, n);
    }
    QString dirLabel() const override { return label; }
    void setDirLabel(const QString& text) override {
        label = text;
        shown << QStringLiteral("dir ") + text;
    }
    void setInfoLabel(const QString& text) override {
        info = text;
        shown << QStringLiteral("info ") + text;
    }
    std::vector<std::string> unreadable; // folders the detection pass reported
    void folderUnreadable(const std::string& path, const platform::Result&) override { unreadable.push_back(path); }
    int gauge() const override { return gaugeValue; }
    void setGauge(int percent) override {
        gaugeValue = percent;
        gaugeSets.push_back(percent);
    }
    // What Stop does once confirmed.
    void stop() {
        state.Busy = false;
        label = QStringLiteral("Process stopped.");
    }
};

struct Scan {
    vidivedo::ScanState state;
    FakeHost host{state};
    std::string root;
    int jobs = vidivedo::Scanner::defaultJobs(); // threads reading ahead; 1 reads on the walk's own
    vidivedo::ScanOptions options;
    // The trees of the tests are small: their workers start at once, unless a test says otherwise.
    std::size_t readAheadAfter = 1;
    vidivedo::Scanner* scanner = nullptr; // while run() runs, for a hook to wait on its read-ahead
    std::vector<std::string> moreRoots;   // start folders scanned after root, in one scan with it
    bool countFolders = true;
    std::size_t handles = vidivedo::FolderReading::MaxHandles; // the survey's count may keep open

    explicit Scan(std::string rootPath, int jobCount = vidivedo::Scanner::defaultJobs())
        : root(std::move(rootPath)), jobs(jobCount) {}

    void run(const QString& filter = vidivedo::DefaultExtensions) {
        vidivedo::prepareScan(state, filter);
        vidivedo::Scanner s(state, host);
        s.setPumpInterval(0);
        s.setJobs(jobs);
        s.setOptions(options);
        s.setReadAheadAfter(readAheadAfter);
        s.setCountFolders(countFolders);
        s.setCountHandles(handles);
        scanner = &s;
        std::vector<std::string> roots{root};
        roots.insert(roots.end(), moreRoots.begin(), moreRoots.end());
        s.scan(roots);
        scanner = nullptr;
    }

    // Everything a scan shows: rows, counters, every label text and every gauge figure set.
    QStringList outcome() const {
        QStringList out = rows();
        out << QStringLiteral("FileCount %1 DblCount %2 DirTotal %3 DirsDone %4")
                   .arg(state.FileCount)
                   .arg(state.DblCount)
                   .arg(state.DirTotal)
                   .arg(state.DirsDone);
        // Labels show the folder's whole path; the root differs from one temporary tree to the next.
        QStringList labels = host.shown;
        labels << QStringLiteral("label ") + host.label;
        labels.replaceInStrings(vidivedo::displayName(root), QStringLiteral("<root>/"));
        out << labels;
        QString gauge = QStringLiteral("gauge");
        for (int g : host.gaugeSets)
            gauge += QLatin1Char(' ') + QString::number(g);
        out << gauge;
        return out;
    }

    // "caption folder/name" per row, the folder relative to the root.
    QStringList rows() const {
        QStringList out;
        for (std::size_t i = 0; i < state.results.size(); ++i) {
            const std::uint32_t f = state.results.at(i).file;
            const std::string full = state.files.fullPath(f);
            out << vidivedo::rowtexts::caption(state.results.at(i)) + QLatin1Char(' ') +
                       vidivedo::displayName(full.substr(root.size()));
        }
        return out;
    }
};

} // namespace testutil
