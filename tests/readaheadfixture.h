// SPDX-License-Identifier: MIT
#pragma once
// What the read-ahead tests share: a tree of mixed folders made the same every time, and everything a
// scan of a folder shows.

#include "scanfixture.h"
#include "testutil.h"

#include <QStringList>

#include <functional>
#include <string>

namespace testutil {

// Sizes from a fixed sequence, so that the same tree is made every time.
struct Sizes {
    unsigned x = 12345;
    int next(int range) {
        x = x * 1103515245u + 12345u;
        return int((x >> 16) % unsigned(range));
    }
};

// Four levels of four folders, each with files whose names and sizes repeat across the tree.
inline bool mixed(const std::string& root) {
    Sizes sizes;
    std::function<bool(const std::string&, int)> fill = [&](const std::string& d, int depth) {
        for (int i = 0; i < 6; ++i)
            if (!makeFile(d + "n" + std::to_string(sizes.next(40)) + (i % 2 ? ".txt" : ".JPG"), sizes.next(3)))
                return false;
        if (!makeFile(d + "skip" + std::to_string(sizes.next(5)) + ".zip", 1)) return false;
        if (depth == 4) return true;
        for (int i = 0; i < 4; ++i)
            if (!fill(d + "m" + std::to_string(i) + "/", depth + 1)) return false;
        return true;
    };
    return fill(root, 0);
}

// Everything a scan of root shows.
inline QStringList scanOf(const std::string& root, int jobs, const std::function<void(Scan&, Point, int)>& hook = {}) {
    Scan scan(root, jobs);
    if (hook) scan.host.hook = [&](Point p, int n) { hook(scan, p, n); };
    scan.run();
    return scan.outcome();
}

} // namespace testutil
