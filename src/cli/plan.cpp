// SPDX-License-Identifier: MIT
#include "cli/plan.h"

#include "cli/actions.h"
#include "cli/folderplan.h"
#include "cli/host.h"
#include "cli/planrow.h"
#include "core/deletion.h"
#include "core/keep.h"
#include "core/lanes.h"
#include "core/leftovers.h"
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vidivedo::cli {

namespace {

// The identity a plan gives a folder, and the line that gave it first.
struct PlanId {
    Whole dev, ino;
    std::size_t line = 0;
};

// The folder records of the plan's rows, each made once: a start folder opened by its path as a scan
// opens it, every folder below reached by name from its parent, never through a link. A folder the
// plan gives an identity to (a start folder, a file's own folder) keeps it: one found there now that is
// another (mounted over, swapped, moved in) is never reached, and nothing in it is touched. A folder
// between the two gets the identity it has now; its files' folder is checked below it.
class Folders {
public:
    Folders(FileStore& files, std::vector<std::string>& warnings) : files_(files), warnings_(warnings) {}

    std::uint32_t of(const std::string& start, const std::string& folder, const PlanId* id) {
        const std::string k = start + '\0' + folder;
        if (const auto it = index_.find(k); it != index_.end()) return it->second;
        platform::Folder handle;
        platform::FileInfo self;
        std::uint32_t parent = FolderRec::None;
        bool opened = false;
        if (folder.size() == start.size()) {
            bool counts = false;
            const auto r = platform::openStartFolder(start, handle, self, counts);
            opened = bool(r);
            if (!r) warnings_.push_back("cannot read folder '" + escaped(start) + "': " + r.message());
        } else {
            const std::size_t cut = folder.rfind('/', folder.size() - 2) + 1;
            parent = of(start, folder.substr(0, cut), nullptr);
            const std::string name = folder.substr(cut, folder.size() - cut - 1);
            const platform::Folder* above = chain_.open(files_, parent);
            opened = above && platform::openSubfolder(*above, name, handle, self); // gone, or a link now
        }
        std::uint64_t dev = opened ? self.dev : FileStore::NoDevice, ino = opened ? self.ino : 0;
        if (id && (!opened || !near(self.dev, id->dev, false) || !near(self.ino, id->ino, false))) {
            dev = id->dev.bits;
            ino = id->ino.bits;
            if (dev == FileStore::NoDevice) ino = 0; // never a folder that is there
        }
        const std::uint32_t made = files_.addFolder(folder, parent, dev, ino);
        index_.emplace(k, made);
        return made;
    }

    // Where the plan's figures may have been rounded on their way, the file's own, when it rounds to them.
    void refine(std::uint32_t folder, const PlanRow& row, platform::FileInfo& info) {
        const platform::Folder* at = chain_.open(files_, folder);
        platform::FileInfo now;
        if (!at || !platform::statAt(*at, row.name, now) || now.kind != platform::Kind::File) return;
        if (now.size == info.size && near(now.dev, row.dev, false) && near(now.ino, row.ino, false) &&
            near(std::uint64_t(nanoseconds(now.mtimeSec, now.mtimeNsec)), row.mtime, true) &&
            near(std::uint64_t(nanoseconds(now.ctimeSec, now.ctimeNsec)), row.ctime, true))
            info = now;
    }

private:
    FileStore& files_;
    std::vector<std::string>& warnings_;
    FolderChain chain_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

std::string lineError(std::size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Whether two identities a plan gives one folder are the same.
bool sameId(const PlanId& a, const PlanRow& row, bool start) {
    const Whole& dev = start ? row.startDev : row.folderDev;
    const Whole& ino = start ? row.startIno : row.folderIno;
    return a.dev.bits == dev.bits && a.ino.bits == ino.bits;
}

} // namespace

platform::Result readPlan(std::string_view text, const Options& opt, ScanState& state, std::vector<std::uint32_t>& sets,
                          std::vector<std::string>& warnings, bool& folderRows) {
    // The lines first, then the rows parsed on several threads (a plan of a hundred thousand rows
    // would spend most of its time in the JSON parser), then checked in order.
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    for (std::size_t line = 1; !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (piece.find_first_not_of(" \t\r") != std::string_view::npos) lines.emplace_back(line, piece); // not blank
    }
    std::vector<PlanRow> rows(lines.size());
    std::vector<std::string> why(lines.size());
    std::vector<char> parsed(lines.size(), 0);
    LaneWork work;
    work.items = lines.size();
    work.batch = 512;
    work.threads = opt.threads();
    work.item = [&](std::size_t i, int) {
        rows[i].line = lines[i].first;
        const std::string_view piece = lines[i].second;
        const platform::Result r = parseRow(QByteArray::fromRawData(piece.data(), qsizetype(piece.size())), rows[i]);
        parsed[i] = bool(r);
        if (!r) why[i] = r.message();
    };
    runLanes(work);
    std::optional<bool> withSets;
    std::size_t firstLine = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t line = rows[i].line == 0 ? lines[i].first : rows[i].line;
        if (!parsed[i]) {
            return platform::Result::refused(lineError(line, why[i].empty() ? std::string("not read") : why[i]));
        }
        const bool hasSet = rows[i].hasSet;
        if (i == 0) folderRows = rows[i].isFolder;
        if (rows[i].isFolder != folderRows)
            return platform::Result::refused(lineError(
                line,
                std::string(folderRows ? "a file's row, in a plan of folders" : "a folder's row, in a plan of files")));
        if (!withSets) {
            withSets = hasSet;
            firstLine = line;
        } else if (*withSets != hasSet) {
            return platform::Result::refused(
                lineError(line, std::string(hasSet ? "a \"set\", which line " : "no \"set\", which line ") +
                                    std::to_string(firstLine) + (hasSet ? " has not" : " has")));
        }
    }
    if (withSets == false && opt.verify != false) {
        return platform::Result::refused(
            "its rows have no \"set\": the plan was made without --verify, so the contents of its files "
            "were never compared; give --no-verify to act on it all the same");
    }
    if (opt.verify != false)
        for (const PlanRow& row : rows)
            if (!row.hasFolderIds) {
                return platform::Result::refused(
                    lineError(row.line, "no \"start_dev\", \"start_ino\", \"folder_dev\" and \"folder_ino\": the "
                                        "plan was made by an earlier version, and a folder mounted over or "
                                        "swapped since would not be told; give --no-verify to act on it all the "
                                        "same"));
            }

    // One file twice would be a set keeping the very file it removes; a set of files of different
    // sizes was not made by a comparison; one folder with two identities was not listed by one run.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
    std::unordered_map<std::int64_t, std::size_t> firstOfSet;
    std::map<std::string, PlanId> startIds, folderIds;
    for (const PlanRow& row : rows) {
        if (const auto [it, added] = seen.emplace(std::pair(row.dev.bits, row.ino.bits), row.line); !added) {
            return platform::Result::refused(
                lineError(row.line, "the same file as line " + std::to_string(it->second)));
        }
        if (const auto [it, added] = firstOfSet.emplace(row.key, &row - rows.data());
            !added && rows[it->second].size != row.size) {
            return platform::Result::refused(lineError(
                row.line, std::string("not the size of the other files of its ") + (*withSets ? "set" : "group") +
                              " (line " + std::to_string(rows[it->second].line) + ")"));
        }
        if (!row.hasFolderIds) continue;
        const auto [s, newStart] = startIds.emplace(row.start, PlanId{row.startDev, row.startIno, row.line});
        const auto [f, newFolder] =
            folderIds.emplace(row.start + '\0' + row.folder, PlanId{row.folderDev, row.folderIno, row.line});
        if ((!newStart && !sameId(s->second, row, true)) || (!newFolder && !sameId(f->second, row, false))) {
            const std::size_t other = !newStart && !sameId(s->second, row, true) ? s->second.line : f->second.line;
            return platform::Result::refused(
                lineError(row.line, "another device or inode for a folder of line " + std::to_string(other)));
        }
    }

    // The folders opened in the order of their paths, so that the chain held from one to the next is
    // mostly reused: the rows of a set alternate between folders far apart.
    FileStore& files = state.files;
    Folders folders(files, warnings);
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> uniqueOf;
    std::vector<std::size_t> folderAt(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        folderAt[i] = uniqueOf.emplace(std::pair<std::string_view, std::string_view>(rows[i].start, rows[i].folder), i)
                          .first->second;
    std::unordered_map<std::size_t, std::uint32_t> record; // by the first row of each folder
    for (const auto& [paths, first] : uniqueOf) {
        const std::string start(paths.first), folder(paths.second);
        const auto f = folderIds.find(start + '\0' + folder);
        if (const auto s = startIds.find(start); s != startIds.end()) (void)folders.of(start, start, &s->second);
        record[first] = folders.of(start, folder, f == folderIds.end() ? nullptr : &f->second);
    }
    std::vector<std::uint32_t> folderOf(rows.size());
    std::vector<platform::FileInfo> info(rows.size());
    std::vector<std::size_t> toRefine;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        folderOf[i] = record[folderAt[i]];
        info[i] = infoOf(row);
        if (row.dev.rounded || row.ino.rounded || row.mtime.rounded || row.ctime.rounded) toRefine.push_back(i);
    }
    std::stable_sort(toRefine.begin(), toRefine.end(),
                     [&](std::size_t a, std::size_t b) { return folderOf[a] < folderOf[b]; });
    for (const std::size_t i : toRefine)
        folders.refine(folderOf[i], rows[i], info[i]);
    std::unordered_map<std::int64_t, std::uint32_t> number;
    sets.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        const std::uint32_t file = files.add(folderOf[i], row.name, info[i]);
        state.results.append(file, 0);
        state.results.setChecked(state.results.size() - 1, row.check);
        const auto [it, added] = number.emplace(row.key, std::uint32_t(number.size() + 1));
        sets.push_back(it->second);
    }
    return {};
}

int applyPlan(const Options& opt) {
    const std::string& path = *opt.apply;
    std::string shown = "standard input";
    if (path != "-") shown.assign(1, '\'').append(escaped(path)).append(1, '\'');
    std::string text;
    {
        const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0;
        if (struct stat st; ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text.reserve(std::size_t(st.st_size));
        char buffer[1 << 16];
        while (ok) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            text.append(buffer, std::size_t(n));
        }
        const int err = errno;
        if (fd > STDIN_FILENO) ::close(fd);
        if (!ok) {
            std::fprintf(stderr, "vidivedo-scan: cannot read the plan %s: %s\n", shown.c_str(), std::strerror(err));
            return BadUsage;
        }
    }

    ProtectedFolders protectedTree, referenceTree;
    if (!protectedFolders(opt.protect, protectedTree) || !protectedFolders(opt.reference, referenceTree))
        return BadUsage;

    ScanState state;
    state.files.setUtcOffset(0);
    std::vector<std::uint32_t> sets;
    std::vector<std::string> warnings;
    bool folderRows = false;
    const platform::Result read = readPlan(text, opt, state, sets, warnings, folderRows);
    for (const std::string& w : warnings)
        std::fprintf(stderr, "vidivedo-scan: %s\n", w.c_str());
    if (!read) {
        std::fprintf(stderr, "vidivedo-scan: the plan %s, %s\n", shown.c_str(), read.message().c_str());
        return BadUsage;
    }
    const keep::FolderMarks marks =
        protectedTree.empty()
            ? keep::FolderMarks()
            : keep::markFolders(state.files, {}, protectedTree, opt.reference.empty() ? nullptr : &referenceTree);
    // What an interrupted run left in the plan's folders goes first, as after a scan.
    std::vector<Leftover> leftovers;
    {
        std::vector<bool> listed(state.files.folderCount(), false);
        FolderChain chain;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < state.results.size(); ++i) {
            const std::uint32_t f = state.files.at(state.results.at(i).file).folder;
            if (listed[f]) continue;
            listed[f] = true;
            const platform::Folder* folder = chain.open(state.files, f);
            if (!folder || !leftoversIn(*folder, names)) continue;
            for (std::string& n : names)
                leftovers.push_back({f, std::move(n)});
        }
    }
    tidyLeftovers(state.files, leftovers, opt);
    MoveAside mover;
    if (opt.moveTo)
        if (const platform::Result r = mover.open(*opt.moveTo); !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot use folder '%s' for --move-to: %s\n",
                         escaped(*opt.moveTo).c_str(), r.message().c_str());
            return BadUsage;
        }
    if (folderRows)
        return applyFolderPlan(
            state, sets, opt,
            {protectedTree, opt.reference.empty() ? nullptr : &referenceTree, opt.moveTo ? &mover : nullptr});
    CliHost host(state);
    const Acted acted = act(state, host, opt, {sets, marks, true, opt.moveTo ? &mover : nullptr, sets, sets});
    if (interrupted) return Interrupted;
    if (const int status = recordStatus(acted.recorded)) return status;
    return acted.skipped > 0 ? NotWhole : Done;
}

} // namespace vidivedo::cli
