#pragma once
// A host that can act at any pump point, and a scan of one folder driven through it.

#include "core/rowtexts.h"
#include "core/scanner.h"
#include "core/text.h"

#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testutil {

using vidivedo::OperationHost;
using Point = OperationHost::Point;

struct FakeHost final : OperationHost {
    explicit FakeHost(vidivedo::ScanState& s) : state(s) {}
    vidivedo::ScanState& state;
    QString label = QStringLiteral("before");
    QString info;
    int gaugeValue = 0;
    std::vector<int> gaugeSets;
    std::map<Point, int> counts;
    std::function<void(Point, int)> hook; // the point and how often it has been reached

    void processEvents(Point where) override {
        const int n = ++counts[where];
        if (hook) hook(where, n);
    }
    QString dirLabel() const override { return label; }
    void setDirLabel(const QString& text) override { label = text; }
    void setInfoLabel(const QString& text) override { info = text; }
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

    explicit Scan(std::string rootPath) : root(std::move(rootPath)) {}

    void run(const QString& filter = vidivedo::DefaultExtensions) {
        vidivedo::prepareScan(state, filter);
        vidivedo::Scanner scanner(state, host);
        scanner.setPumpInterval(0);
        scanner.scan(root);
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
