// SPDX-License-Identifier: MIT
#include "core/share.h"

#include <cerrno>

namespace vidivedo {

namespace {
using platform::Result;
const char* const KeptGone = "the copy kept of its set is gone or changed";
const char* const Elsewhere = "on another file system than the copy kept: its blocks cannot be shared";
const char* const CannotShare = "the file system cannot share its blocks";
const char* const Differs = "its bytes differ from the copy kept's, as the file system compared them: left as it is";
} // namespace

Result ExtentSharer::share(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                           const std::string& name, bool dryRun, std::int64_t& shared) {
    (void)name;
    shared = 0;
    if (kept == Deleter::NoFile || kept >= files_.count()) return Result::refused("its set keeps no copy");
    const FileRec& keptRec = files_.at(kept);
    if (heldIndex_ != kept || heldGeneration_ != files_.generation() || !held_.isOpen()) {
        held_.reset();
        heldIndex_ = Deleter::NoFile;
        const platform::Folder* keptFolder = chain_.open(files_, keptRec.folder);
        if (!keptFolder) return Result::refused(KeptGone);
        platform::FileInfo info;
        if (const Result r = openRecorded(files_, kept, *keptFolder, held_, info); !r) return r.because(KeptGone);
        heldIndex_ = kept;
        heldGeneration_ = files_.generation();
    }
    platform::FileInfo keptNow;
    if (!platform::statOf(held_, keptNow) || !stillTheScannedFile(keptRec, files_.dev(kept), keptNow))
        return Result::refused(KeptGone);
    // The copy is opened through its checked place, as the comparison reads it: reading is all sharing
    // asks of one who may write the file.
    platform::File copyFile;
    platform::FileInfo copyNow;
    if (const Result r = openRecorded(files_, copy, folder, copyFile, copyNow); !r) return r;
    if (copyNow.dev != keptNow.dev) return Result::refused(Elsewhere);
    if (dryRun) return {};
    bool differs = false;
    const Result r = platform::shareExtents(held_, copyFile, copyNow.size, shared, differs);
    // Sharing changes neither file's entry: a change of the kept file's seen after this is someone else's.
    if (!r) {
        const int e = r.error();
        if (e == EOPNOTSUPP || e == EINVAL || e == ENOTTY || e == EXDEV) return r.because(CannotShare);
        if (e == EPERM || e == EACCES || e == EBADF)
            return r.because("it may not be written by this user, which sharing its blocks asks");
        return r;
    }
    if (differs) return Result::refused(Differs);
    return {};
}

} // namespace vidivedo
