// SPDX-License-Identifier: MIT
#include "core/deletion.h"

#include "core/text.h"
#include "platform/fs.h"

namespace vidivedo {

bool stillTheScannedFile(const FileRec& rec, const std::string& path) {
    platform::FileInfo now;
    if (!platform::statPath(path, now)) return false;
    return now.kind == platform::Kind::File && now.size == rec.size && now.mtimeSec == rec.mtimeSec &&
           now.mtimeNsec == rec.mtimeNsec && now.dev == rec.dev && now.ino == rec.ino;
}

DeleteCounts Deleter::run() {
    DeleteCounts counts;
    const std::size_t n = state_.results.size();
    for (std::size_t i = 0; i < n; ++i) {
        pump_(OperationHost::Point::DeleteRow);
        if (!state_.Busy) break;
        if (i >= state_.results.size()) break; // nothing removes rows meanwhile, but never read past the end
        if (!state_.results.checked(i)) continue;
        const std::uint32_t file = state_.results.at(i).file;
        const std::string path = state_.files.fullPath(file);
        host_.setDirLabel(displayName(path));
        const int percent = roundHalfEven(double(i) / double(n) * 100.0);
        if (percent != host_.gauge()) host_.setGauge(percent);
        if (!platform::fileExists(path) || !stillTheScannedFile(state_.files.at(file), path)) {
            ++counts.skipped;
            continue;
        }
        platform::clearAttributesForDelete(path);
        if (platform::deleteFile(path)) {
            ++counts.deleted;
            counts.bytes += state_.files.at(file).size;
        } else {
            ++counts.skipped;
        }
    }
    return counts;
}

} // namespace vidivedo
