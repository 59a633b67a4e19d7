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
    const FileRec& keptRec = files_.at(kept);
    const platform::Folder* keptFolder = chain_.open(files_, keptRec.folder);
    if (!keptFolder) return refused(why, KeptGone, "openat");
    // A file that is the kept one in all but its last change: a link to it changes that alone.
    const auto isKept = [&](const platform::FileInfo& f) {
        return f.kind == platform::Kind::File && f.dev == files_.dev(kept) && f.ino == keptRec.ino &&
               f.size == keptRec.size && f.mtimeSec == keptRec.mtimeSec && f.mtimeNsec == keptRec.mtimeNsec;
    };
    const char* const otherLinkOwner =
        "its owner or permissions differ from the copy kept's, which a hard link would give it";
    const char* const otherFileSystem = kind_ == Kind::Link
                                            ? "on another file system than the copy kept: a hard link cannot reach it"
                                            : "on another file system than the copy kept: a clone cannot reach it";
    if (kind_ == Kind::Link && !dryRun) {
        // The link is made first and checked after, through the new entry itself: it is the kept file
        // (the name linked may have been swapped since it was checked), with the copy's owner and bits.
        platform::FileInfo copyNow, linked;
        platform::Ownership copyOwner, linkedOwner;
        if (!platform::statAt(folder, name, copyNow, copyOwner) ||
            !stillTheScannedFile(files_.at(copy), files_.dev(copy), copyNow))
            return refused(why, CopyChanged, "fstatat");
        std::string made;
        if (const Result r = platform::linkAt(*keptFolder, files_.name(kept), folder, made); !r) {
            if (r.error() == EXDEV) return refused(why, otherFileSystem, "linkat", EXDEV);
            return failed(why, r);
        }
        const bool same = platform::statAt(folder, made, linked, linkedOwner) && isKept(linked);
        if (!same || linkedOwner.mode != copyOwner.mode || linkedOwner.uid != copyOwner.uid ||
            linkedOwner.gid != copyOwner.gid) {
            (void)platform::deleteAt(folder, made);
            refreshKept(kept, *keptFolder);
            return same ? refused(why, otherLinkOwner, "linkat", EPERM) : refused(why, KeptGone, "linkat");
        }
        const Result swapped = swapIn(folder, made, name, copy, why);
        refreshKept(kept, *keptFolder);
        return swapped;
    }
    platform::FileInfo keptNow;
    platform::Ownership keptOwner;
    if (!platform::statAt(*keptFolder, files_.name(kept), keptNow, keptOwner) ||
        !stillTheScannedFile(keptRec, files_.dev(kept), keptNow))
        return refused(why, KeptGone, "fstatat");
    platform::FileInfo copyNow;
    platform::Ownership copyOwner;
    if (!platform::statAt(folder, name, copyNow, copyOwner) ||
        !stillTheScannedFile(files_.at(copy), files_.dev(copy), copyNow))
        return refused(why, CopyChanged, "fstatat");
    if (copyNow.dev != keptNow.dev)
        return refused(why, otherFileSystem, kind_ == Kind::Link ? "linkat" : "ioctl FICLONE", EXDEV);
    if (kind_ == Kind::Link &&
        (copyOwner.mode != keptOwner.mode || copyOwner.uid != keptOwner.uid || copyOwner.gid != keptOwner.gid))
        return refused(why, otherLinkOwner, "linkat", EPERM);
    if (dryRun) return {};

    std::string made;
    // A clone reads the kept file through its own descriptor, checked to be the scanned file.
    platform::PathHandle place;
    platform::File source;
    platform::FileInfo opened;
    if (!platform::openPath(*keptFolder, files_.name(kept), place, opened) ||
        !stillTheScannedFile(keptRec, files_.dev(kept), opened))
        return refused(why, KeptGone, "openat");
    if (const Result r = platform::openForReading(place, source, opened); !r) {
        if (r.error() == Result::NotTheListedOne) return refused(why, KeptGone, "open");
        return failed(why, r);
    }
    if (!stillTheScannedFile(keptRec, files_.dev(kept), opened)) return refused(why, KeptGone, "open");
    if (const Result r = platform::cloneInto(source, folder, copyNow, copyOwner, made); !r) {
        if (r.error() == EOPNOTSUPP || r.error() == EINVAL || r.error() == ENOTTY || r.error() == EXDEV)
            why = "the file system cannot clone it (" + std::string(r.call()) + ": " + r.message() + ")";
        else
            why = std::string(r.call()) + ": " + r.message();
        return r;
    }
    const Result swapped = swapIn(folder, made, name, copy, why);
    refreshKept(kept, *keptFolder);
    return swapped;
}

// A link to the kept file, and the renames of that link, change its last change time and nothing
// else (cloning may too, on some file systems): the next check of its set takes that time for its own.
// Anything else done to it meanwhile (a write) changes more, and that check finds it.
void Replacer::refreshKept(std::uint32_t kept, const platform::Folder& keptFolder) {
    const FileRec& rec = files_.at(kept);
    platform::FileInfo after;
    if (platform::statAt(keptFolder, files_.name(kept), after) && after.kind == platform::Kind::File &&
        after.dev == files_.dev(kept) && after.ino == rec.ino && after.size == rec.size &&
        after.mtimeSec == rec.mtimeSec && after.mtimeNsec == rec.mtimeNsec)
        files_.setChangeTime(kept, nanoseconds(after.ctimeSec, after.ctimeNsec));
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
