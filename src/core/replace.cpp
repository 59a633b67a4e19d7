// SPDX-License-Identifier: MIT
#include "core/replace.h"

#include "core/samebytes.h"

#include <cerrno>
#include <cstdint>

namespace vidivedo {

namespace {

using platform::Result;

const char* const NoKept = "its set keeps no copy";
const char* const KeptGone = "the copy kept of its set is gone or changed";
const char* const CopyChanged = "not the scanned file any more";
const char* const ChangedMeanwhile = "it or the copy kept of its set changed while it was replaced: left as it was";
const char* const OtherOwner = "its owner or permissions differ from the copy kept's, which a hard link would give it";
const char* const OtherAttributes =
    "its extended attributes (ACLs and capabilities among them) differ from the copy kept's, which a hard link "
    "would give it";
const char* const OtherFlags = "its inode flags differ from the copy kept's, which a hard link would give it";
const char* const LinkElsewhere = "on another file system than the copy kept: a hard link cannot reach it";

// A last change no file has (the clamp of a time before 1677).
constexpr std::int64_t Untrusted = INT64_MIN;

std::int64_t changeOf(const platform::FileInfo& info) {
    return nanoseconds(info.ctimeSec, info.ctimeNsec);
}

// Removes the entry made, only while it is still the file of this device and inode: the name is ours,
// but what stands there is checked all the same.
void removeOurs(const platform::Folder& folder, const std::string& made, std::uint64_t dev, std::uint64_t ino) {
    platform::FileInfo there;
    if (platform::statAt(folder, made, there) && there.kind == platform::Kind::File && there.dev == dev &&
        there.ino == ino)
        (void)platform::deleteAt(folder, made);
}

} // namespace

// The kept file in all but its last change, which our own acts change.
bool Replacer::keptAsActedOn(std::uint32_t kept, const platform::FileInfo& now) const {
    const FileRec& rec = files_.at(kept);
    return now.kind == platform::Kind::File && now.dev == files_.dev(kept) && now.ino == rec.ino &&
           now.size == rec.size && now.mtimeSec == rec.mtimeSec && now.mtimeNsec == rec.mtimeNsec;
}

// Our own acts alone changed the kept file, read at once after them: its set's other copies may go on.
void Replacer::acceptOwnChange(std::uint32_t kept) {
    platform::FileInfo now;
    if (platform::statOf(held_, now) && keptAsActedOn(kept, now)) files_.setChangeTime(kept, changeOf(now));
}

Result Replacer::holdKept(std::uint32_t kept, const platform::Folder& keptFolder) {
    if (heldIndex_ == kept && heldGeneration_ == files_.generation() && held_.isOpen()) return {};
    held_.reset();
    heldIndex_ = Deleter::NoFile;
    platform::FileInfo info;
    if (const Result r = openRecorded(files_, kept, keptFolder, held_, info); !r) return r.because(KeptGone);
    heldIndex_ = kept;
    heldGeneration_ = files_.generation();
    return {};
}

Result Replacer::replace(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                         const std::string& name, bool dryRun) {
    if (kept == Deleter::NoFile || kept >= files_.count()) return Result::refused(NoKept);
    const platform::Folder* keptFolder = chain_.open(files_, files_.at(kept).folder);
    if (!keptFolder) return Result::refused(KeptGone);
    if (const Result r = holdKept(kept, *keptFolder); !r) return r;
    platform::FileInfo keptNow;
    platform::Ownership keptOwner;
    if (!platform::statOf(held_, keptNow, keptOwner) ||
        !stillTheScannedFile(files_.at(kept), files_.dev(kept), keptNow))
        return Result::refused(KeptGone);
    // The copy is held open too: once swapped out, its bytes are compared with those at its name.
    platform::File copyFile;
    platform::FileInfo copyNow;
    platform::Ownership copyOwner;
    if (const Result r = openRecorded(files_, copy, folder, copyFile, copyNow, &copyOwner); !r) return r;
    if (copyNow.dev != keptNow.dev) return Result::refused(LinkElsewhere);
    if (copyOwner.mode != keptOwner.mode || copyOwner.uid != keptOwner.uid || copyOwner.gid != keptOwner.gid)
        return Result::refused(OtherOwner);
    platform::Extras ofCopy, ofKept;
    if (const Result r = platform::extrasOf(copyFile, ofCopy); !r) return r;
    if (const Result r = platform::extrasOf(held_, ofKept); !r) return r;
    if (ofCopy.attributes != ofKept.attributes) return Result::refused(OtherAttributes);
    if (ofCopy.flags != ofKept.flags) return Result::refused(OtherFlags);
    if (dryRun) return {};
    std::string made;
    platform::FileInfo keptAfter;
    if (const Result r = makeLink(kept, *keptFolder, folder, made, keptAfter); !r) return r;
    return swapIn(copy, kept, folder, made, name, copyFile, keptAfter);
}

// The link beside the copy, checked to be the file held. keptAfter: the kept file as read at once
// after the link was made.
Result Replacer::makeLink(std::uint32_t kept, const platform::Folder& keptFolder, const platform::Folder& folder,
                          std::string& made, platform::FileInfo& keptAfter) {
    if (const Result r = platform::linkAt(keptFolder, files_.name(kept), folder, made); !r)
        return r.error() == EXDEV ? r.because(LinkElsewhere) : r;
    platform::FileInfo linked;
    // The entry linked must be the file held (its name may have been swapped since it was checked),
    // and nothing but the link may have changed it: the entry's last change is the one just read.
    const bool steady = platform::statOf(held_, keptAfter) && keptAsActedOn(kept, keptAfter);
    const bool there = platform::statAt(folder, made, linked) && linked.kind == platform::Kind::File;
    if (!steady || !there || linked.dev != keptAfter.dev || linked.ino != keptAfter.ino ||
        changeOf(linked) != changeOf(keptAfter)) {
        // The name made is a second name of whatever was linked: it goes, and that file keeps its own.
        if (there && linked.links >= 2) removeOurs(folder, made, linked.dev, linked.ino);
        return Result::refused(KeptGone);
    }
    return {};
}

// The link made takes the copy's name in one step, and the copy swapped out is removed only when it
// is the copy and holds the very bytes the kept file holds, the kept file unchanged meanwhile but by
// our own acts: a write to it at any moment before that shows in one or the other. Anything else is
// swapped back. keptAfter: the kept file as read after the link was made.
Result Replacer::swapIn(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder, const std::string& made,
                        const std::string& name, const platform::File& copyFile, platform::FileInfo keptAfter) {
    const FileRec& rec = files_.at(copy);
    const platform::File& entry = held_;
    const platform::FileInfo ours = keptAfter; // the link is the kept file
    // After a comparison: the kept file as our own acts left it, and both files compared of the size
    // compared (a file grown meanwhile holds more than was compared).
    const auto steady = [&](platform::FileInfo& now) {
        platform::FileInfo copyNow;
        return platform::statOf(held_, now) && keptAsActedOn(kept, now) && changeOf(now) == changeOf(keptAfter) &&
               platform::statOf(copyFile, copyNow) && copyNow.size == rec.size;
    };
    const Result exchanged = platform::exchangeAt(folder, made, name);
    if (!exchanged) {
        if (exchanged.error() != EINVAL) {
            removeOurs(folder, made, ours.dev, ours.ino);
            acceptOwnChange(kept);
            return exchanged;
        }
        // No swap on this file system. Compared first; then the copy is set aside under a name of ours,
        // checked there to be the copy, and the link takes its name, never over a file that took it
        // meanwhile: the name is missing only between those two renames.
        bool same = false;
        platform::FileInfo now, copyThere;
        const Result compared = sameBytes(entry, copyFile, rec.size, same);
        if (!compared || !same || !steady(now) || !platform::statAt(folder, name, copyThere) ||
            !stillTheScannedFile(rec, files_.dev(copy), copyThere)) {
            removeOurs(folder, made, ours.dev, ours.ino);
            if (compared) files_.setChangeTime(kept, Untrusted);
            return !compared ? compared : Result::refused(ChangedMeanwhile);
        }
        std::string aside;
        if (const Result r = platform::setAside(folder, name, {files_.dev(copy), rec.ino}, aside); !r) {
            removeOurs(folder, made, ours.dev, ours.ino);
            acceptOwnChange(kept);
            return r.reason() ? r : Result::refused(CopyChanged);
        }
        if (const Result r = platform::moveInto(folder, made, folder, name); !r) {
            removeOurs(folder, made, ours.dev, ours.ino);
            acceptOwnChange(kept);
            return Result::refused("another file took its name meanwhile: the copy is left beside it as " + aside);
        }
        acceptOwnChange(kept);
        platform::FileInfo gone;
        return platform::deleteChecked(folder, aside, {files_.dev(copy), rec.ino}, gone);
    }
    // Swaps the copy back; what was made is removed once it is back at its own name.
    const auto undo = [&] {
        if (platform::exchangeAt(folder, made, name)) removeOurs(folder, made, ours.dev, ours.ino);
    };
    platform::FileInfo out;
    if (!platform::statAt(folder, made, out) || out.kind != platform::Kind::File || out.dev != files_.dev(copy) ||
        out.ino != rec.ino) {
        undo();
        acceptOwnChange(kept);
        return Result::refused(CopyChanged);
    }
    // A rename changes the last change of what it moves: the kept file's.
    if (!platform::statOf(held_, keptAfter) || !keptAsActedOn(kept, keptAfter)) {
        undo();
        return Result::refused(KeptGone);
    }
    bool same = false;
    platform::FileInfo now;
    const Result compared = sameBytes(entry, copyFile, rec.size, same);
    if (!compared || !same || !steady(now)) {
        undo();
        // Whichever changed, the kept file is not trusted any more: the next check of its set fails.
        if (compared) files_.setChangeTime(kept, Untrusted);
        return !compared ? compared : Result::refused(ChangedMeanwhile);
    }
    files_.setChangeTime(kept, changeOf(now));
    if (!platform::statAt(folder, made, out) || out.dev != files_.dev(copy) || out.ino != rec.ino)
        return {}; // the copy's own name holds the kept bytes; what came to ours since is not ours
    platform::FileInfo gone;
    return platform::deleteChecked(folder, made, {files_.dev(copy), rec.ino}, gone);
}

} // namespace vidivedo
