// SPDX-License-Identifier: MIT
// vidivedo-output-bench: the time the headless scanner takes to write a million result rows as
// tab-separated lines and as JSON Lines, to /dev/null, the median of several runs each.
//
//   vidivedo-output-bench [ROWS] [RUNS]

#include "cli/output.h"
#include "core/text.h"
#include "compare/verify.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vidivedo;

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    // Rows as a scan makes them: pairs of namesakes in different folders of a four-level tree, every
    // thirtieth name in Cyrillic, and one in a thousand not valid UTF-8.
    ScanState state;
    state.table.create();
    resetScanData(state);
    std::vector<std::uint32_t> folders;
    for (int i = 0; i < 4681; ++i) {
        std::string path = "/home/user/Documents/archive " + std::to_string(i % 8) + "/projects " +
                           std::to_string(i % 64) + "/Music " + std::to_string(i) + "/";
        folders.push_back(state.files.addFolder(path));
    }
    std::string folded;
    for (long i = 0; i < rows / 2; ++i) {
        std::string name = (i % 30 == 0 ? std::string("\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82") : "Summer Song") +
                           "_" + std::to_string(i) + (i % 1000 == 0 ? "\xff" : "") + ".mp3";
        platform::FileInfo info;
        info.kind = platform::Kind::File;
        info.attr = platform::AttrArchive;
        info.size = 1000 + i;
        info.mtimeSec = 1600000000 + i;
        info.ino = std::uint64_t(2 * i);
        const std::uint32_t a = state.files.add(folders[std::size_t(i) % folders.size()], name, info);
        info.ino = std::uint64_t(2 * i + 1);
        const std::uint32_t b = state.files.add(folders[std::size_t(i * 7 + 3) % folders.size()], name, info);
        folded.clear();
        foldName(name, folded);
        state.table.append(state.files, a, folded);
        state.results.append(b, std::uint32_t(i + 1));
        state.results.append(a, 0);
    }
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<double> tsv, json;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        if (!output::writeRows(out, state, {}, output::Format::Tsv)) return 1;
        tsv.push_back(double(t.nsecsElapsed()) / 1e9);
        t.restart();
        const std::vector<std::uint32_t> groups = rowGroups(state); // part of the JSON's cost
        if (!output::writeRows(out, state, groups, output::Format::Json)) return 1;
        json.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    std::sort(tsv.begin(), tsv.end());
    std::sort(json.begin(), json.end());
    const double a = tsv[tsv.size() / 2], b = json[json.size() / 2];
    std::printf("rows=%ld tsv_s=%.3f json_s=%.3f ratio=%.2f\n", rows, a, b, b / a);
    return 0;
}
