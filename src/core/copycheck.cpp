// SPDX-License-Identifier: MIT
#include "core/copycheck.h"

#include "core/folderchain.h"
#include "core/lanes.h"
#include "core/samebytes.h"

#include <algorithm>

namespace vidivedo {

const char* CopyCheck::reason(Verdict verdict) {
    switch (verdict) {
    case Verdict::Same: return "";
    case Verdict::Differs: return "its bytes are not those of the copy kept of its set";
    case Verdict::CopyChanged: return "not the scanned file any more";
    case Verdict::KeptChanged: return "the copy kept of its set is gone or changed";
    case Verdict::Unreadable: return "its bytes or those of the copy kept of its set could not be read";
    case Verdict::Unread: break;
    }
    return "not compared with the copy kept of its set";
}

bool CopyCheck::run(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, int jobs,
                    const std::function<bool()>& between) {
    verdicts_.assign(pairs.size(), Verdict::Unread);
    // What each lane keeps: its checked ways to the copies' and the kept files' folders, and the kept
    // files' bytes read once for their sets' copies.
    struct Lane {
        FolderChain copies, kept;
        KeptBytes bytes;
    };
    std::vector<Lane> lanes(std::size_t(std::max(1, jobs)) + 1);
    const auto compare = [&](std::size_t i, int laneIndex) {
        Lane& lane = lanes[std::size_t(laneIndex)];
        const auto [copy, kept] = pairs[i];
        Verdict& out = verdicts_[i];
        const platform::Folder* copyFolder = lane.copies.open(files_, files_.at(copy).folder);
        const platform::Folder* keptFolder = lane.kept.open(files_, files_.at(kept).folder);
        if (!copyFolder || !keptFolder) return; // the action finds which is not there any more
        platform::File keptFile, copyFile;
        platform::FileInfo info;
        if (!openRecorded(files_, kept, *keptFolder, keptFile, info)) {
            out = Verdict::KeptChanged;
            return;
        }
        if (!openRecorded(files_, copy, *copyFolder, copyFile, info)) {
            out = Verdict::CopyChanged;
            return;
        }
        const std::int64_t size = files_.at(copy).size;
        bool same = false;
        if (size != files_.at(kept).size) {
            out = Verdict::Differs;
            return;
        }
        const bool several = i + 1 < pairs.size() && pairs[i + 1].second == kept; // more copies of its set
        const platform::Result read =
            several || lane.bytes.holds(kept)
                ? lane.bytes.same(kept, files_.at(kept).ctimeNs, keptFile, copyFile, size, same)
                : sameBytes(keptFile, copyFile, size, same);
        // Whether either changed while it was read is told by the action's check of both, immediately
        // before it acts: their last change is still the one checked here before the read, or it acts not.
        out = !read ? Verdict::Unreadable : same ? Verdict::Same : Verdict::Differs;
    };
    // Taken in the order of the copies' folders, and then of the kept files' folders, so that a lane's
    // chains are mostly reused from one pair to the next.
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto key = [&](std::size_t i) {
            return std::pair(files_.at(pairs[i].first).folder, files_.at(pairs[i].second).folder);
        };
        return key(a) < key(b);
    });
    LaneWork work;
    work.items = pairs.size();
    work.threads = std::max(1, jobs);
    work.handlesEach = int(2 * FolderChain::HeldLevels + 16); // two chains: the copies' and the kept files'
    work.item = [&](std::size_t k, int lane) { compare(order[k], lane); };
    work.between = between;
    return runLanes(work);
}

} // namespace vidivedo
