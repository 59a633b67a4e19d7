// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the content comparison share: a host that runs a hook at every pump point, files
// whose contents a short code gives, and a scan of one folder through that host.

#include "core/scanner.h"
#include "core/text.h"

#include <QString>

#include <functional>
#include <string>
#include <utility>

namespace testutil {

using vidivedo::OperationHost;
using Point = OperationHost::Point;

struct HookHost final : OperationHost {
    std::function<void(Point)> hook;
    QString label;
    int gaugeValue = 0;
    void processEvents(Point where) override {
        if (hook) hook(where);
    }
    QString dirLabel() const override { return label; }
    void setDirLabel(const QString& text) override { label = text; }
    void setInfoLabel(const QString&) override {}
    int gauge() const override { return gaugeValue; }
    void setGauge(int percent) override { gaugeValue = percent; }
};

// Contents by a short code: "text" as it is; "big:N:K" N bytes of a pattern with the byte at K changed
// (K = -1 for none).
inline std::string contents(const std::string& code) {
    if (!code.starts_with("big:")) return code;
    const auto colon = code.find(':', 4);
    const std::size_t n = std::stoul(code.substr(4, colon - 4));
    const long k = std::stol(code.substr(colon + 1));
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char('a' + (i * 7 + i / 13) % 26);
    if (k >= 0) s[std::size_t(k)] ^= 0x55;
    return s;
}

inline void scan(vidivedo::ScanState& state, HookHost& host, const std::string& root,
                 int jobs = vidivedo::Scanner::defaultJobs(), vidivedo::ScanOptions options = {}) {
    vidivedo::prepareScan(state, vidivedo::DefaultExtensions);
    vidivedo::Scanner scanner(state, host);
    scanner.setPumpInterval(0);
    scanner.setJobs(jobs);
    scanner.setOptions(std::move(options));
    scanner.scan(root);
}

} // namespace testutil
