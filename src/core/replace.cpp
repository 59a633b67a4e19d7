// SPDX-License-Identifier: MIT
#include "core/replace.h"

#include <cerrno>

namespace vidivedo {

namespace {

using platform::Result;

const char* const KeptGone = "the copy kept of its set is gone or changed";
const char* const CopyChanged = "not the scanned file any more";

Result refused(std::string& why, const char* reason, const char* call, int error = Result::NotTheListedOne) {
    why = reason;
    return Result::failure(call, error);
}

Result failed(std::string& why, const Result& r) {
    why = std::string(r.call()) + ": " + r.message();
    return r;
}

} // namespace

Result Replacer::replace(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                         const std::string& name, bool dryRun, std::string& why) {
    why.clear();
    if (kept == Deleter::NoFile || kept >= files_.count()) return refused(why, "its set keeps no copy", "linkat");
    // The kept file's place, held and checked: whatever its name leads to later, this is the file.
    const platform::Folder* keptFolder = chain_.open(files_, files_.at(kept).folder);
    platform::PathHandle place;
    platform::FileInfo keptNow;
    platform::Ownership keptOwner;
    if (!keptFolder || !platform::openPath(*keptFolder, files_.name(kept), place, keptNow) ||
        !platform::statOf(place, keptNow, keptOwner) ||
        !stillTheScannedFile(files_.at(kept), files_.dev(kept), keptNow))
        return refused(why, KeptGone, "openat");
    platform::FileInfo copyNow;
    platform::Ownership copyOwner;
    if (!platform::statAt(folder, name, copyNow, copyOwner) ||
        !stillTheScannedFile(files_.at(copy), files_.dev(copy), copyNow))
        return refused(why, CopyChanged, "fstatat");
    if (copyNow.dev != keptNow.dev)
        return refused(why,
                       kind_ == Kind::Link ? "on another file system than the copy kept: a hard link cannot reach it"
                                           : "on another file system than the copy kept: a clone cannot reach it",
                       kind_ == Kind::Link ? "linkat" : "ioctl FICLONE", EXDEV);
    if (kind_ == Kind::Link &&
        (copyOwner.mode != keptOwner.mode || copyOwner.uid != keptOwner.uid || copyOwner.gid != keptOwner.gid))
        return refused(why, "its owner or permissions differ from the copy kept's, which a hard link would give it",
                       "linkat", EPERM);
    if (dryRun) return {};

    std::string made;
    if (kind_ == Kind::Link) {
        if (const Result r = platform::linkInto(place, folder, made); !r) return failed(why, r);
    } else {
        platform::File source;
        platform::FileInfo opened;
        if (const Result r = platform::openForReading(place, source, opened); !r) {
            if (r.error() == Result::NotTheListedOne) return refused(why, KeptGone, "open");
            return failed(why, r);
        }
        if (!stillTheScannedFile(files_.at(kept), files_.dev(kept), opened)) return refused(why, KeptGone, "open");
        if (const Result r = platform::cloneInto(source, folder, copyNow, copyOwner, made); !r) {
            if (r.error() == EOPNOTSUPP || r.error() == EINVAL || r.error() == ENOTTY || r.error() == EXDEV)
                why = "the file system cannot clone it (" + std::string(r.call()) + ": " + r.message() + ")";
            else
                why = std::string(r.call()) + ": " + r.message();
            return r;
        }
    }
    const Result swapped = swapIn(folder, made, name, copy, why);
    // A link changes the kept file's last change time; anything else done to it since the check (a write)
    // changes more than that, and the next check of the set finds it.
    platform::FileInfo after;
    const FileRec& rec = files_.at(kept);
    if (platform::statOf(place, after) && after.kind == platform::Kind::File && after.size == rec.size &&
        after.mtimeSec == rec.mtimeSec && after.mtimeNsec == rec.mtimeNsec && after.dev == files_.dev(kept) &&
        after.ino == rec.ino)
        files_.setChangeTime(kept, nanoseconds(after.ctimeSec, after.ctimeNsec));
    return swapped;
}

// The new entry made takes the copy's name in one step. Where the file system can swap two names, the
// entry swapped out is checked to be the copy (the same file, though its last change moved with the
// rename) and then removed; anything else found there is swapped back.
Result Replacer::swapIn(const platform::Folder& folder, const std::string& made, const std::string& name,
                        std::uint32_t copy, std::string& why) {
    const Result exchanged = platform::exchangeAt(folder, made, name);
    if (!exchanged) {
        if (exchanged.error() != EINVAL) {
            (void)platform::deleteAt(folder, made);
            return failed(why, exchanged);
        }
        if (const Result r = platform::renameAt(folder, made, name); !r) {
            (void)platform::deleteAt(folder, made);
            return failed(why, r);
        }
        return {};
    }
    platform::FileInfo out;
    const FileRec& rec = files_.at(copy);
    if (!platform::statAt(folder, made, out) || out.kind != platform::Kind::File || out.dev != files_.dev(copy) ||
        out.ino != rec.ino || out.size != rec.size) {
        if (platform::exchangeAt(folder, made, name)) (void)platform::deleteAt(folder, made);
        return refused(why, CopyChanged, "renameat2");
    }
    if (const Result r = platform::deleteAt(folder, made); !r) return failed(why, r);
    return {};
}

} // namespace vidivedo
