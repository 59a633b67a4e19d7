// SPDX-License-Identifier: MIT
#include "core/keep.h"

#include "platform/fs.h"

#include <algorithm>
#include <string>

namespace vidivedo::keep {

// Splits at commas and matches each word exactly, with no trimming or case folding.
// "newest,oldest" has its comma at 6, so "newest" is looked up, 7 bytes are dropped and "oldest"
// is the last word. Empty text, or a comma at the end, yields an empty word, which matches no name
// and gives nullopt, so a list that is returned holds at least one rule. Repeated rules are
// accepted.
std::optional<std::vector<Rule>> parseRules(std::string_view text) {
    static constexpr std::pair<std::string_view, Rule> names[] = {
        {"found", Rule::Found},   {"first-folder", Rule::FirstFolder},   {"newest", Rule::Newest},
        {"oldest", Rule::Oldest}, {"shortest-path", Rule::ShortestPath}, {"longest-path", Rule::LongestPath},
    };
    std::vector<Rule> rules;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        const auto* it =
            std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return n.first == word; });
        if (it == std::end(names)) return std::nullopt;
        rules.push_back(it->second);
        if (comma == std::string_view::npos) return rules;
        text.remove_prefix(comma + 1);
    }
}

namespace {

// A folder given twice gets its earlier position. NoRank is the largest 32-bit value, so std::min
// lets any real rank win over it.
std::uint32_t rankOf(const std::vector<FolderId>& starts, const FolderId& id) {
    const auto it = std::find(starts.begin(), starts.end(), id);
    return it == starts.end() ? FolderMarks::NoRank : std::uint32_t(it - starts.begin());
}

} // namespace

// Each record is marked once, from its own identity combined with its parent's finished marks, so
// the inherited marks reach any depth without walking a whole chain again.
FolderMarks markFolders(const FileStore& files, const std::vector<FolderId>& starts, const ProtectedFolders& protect,
                        const ProtectedFolders* reference) {
    FolderMarks marks;
    const std::size_t n = files.folderCount();
    marks.rank.assign(n, FolderMarks::NoRank);
    marks.guarded.assign(n, false);
    marks.referencing = reference != nullptr;
    marks.reference.assign(n, false);
    const auto referenced = [&](const FolderId& id) { return reference && reference->contains(id); };
    std::vector<bool> done(n, false);
    std::vector<std::uint32_t> pending;
    for (std::uint32_t f = 0; f < n; ++f) {
        // The chain up to a folder marked already (or to its start folder), then marked top down.
        pending.clear();
        // With parents 5 -> 3 -> 0 and only 0 done, this collects 5, 3; the reversed loop below
        // then marks 3 before 5, so that a parent's marks are final when its child reads them.
        for (std::uint32_t at = f; at != FolderRec::None && !done[at]; at = files.folder(at).parent)
            pending.push_back(at);
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            const std::uint32_t at = *it;
            const FolderRec& rec = files.folder(at);
            const FolderId id{rec.dev, rec.ino};
            std::uint32_t rank = rankOf(starts, id);
            bool guarded = protect.contains(id);
            bool ofReference = referenced(id);
            if (rec.parent != FolderRec::None) {
                // The lowest rank wins: a folder that is start 2 itself but lies under start 0
                // gets rank 0.
                rank = std::min(rank, marks.rank[rec.parent]);
                guarded = guarded || marks.guarded[rec.parent];
                ofReference = ofReference || marks.reference[rec.parent];
            } else {
                // A start folder may lie inside a folder given or protected: the system tells its parents.
                platform::Folder start;
                platform::FileInfo self;
                bool counts = false;
                std::vector<platform::FileInfo> above;
                // The folder is opened by its path, which may lead elsewhere by now, so its device
                // and inode must match the record before its parents count. When any of these
                // steps fails, the folder keeps the marks its own identity gave.
                if (platform::openStartFolder(std::string(files.folderPath(at)), start, self, counts) &&
                    self.dev == rec.dev && self.ino == rec.ino && platform::foldersAbove(start, above)) {
                    for (const platform::FileInfo& up : above) {
                        const FolderId upId{up.dev, up.ino};
                        rank = std::min(rank, rankOf(starts, upId));
                        guarded = guarded || protect.contains(upId);
                        ofReference = ofReference || referenced(upId);
                    }
                }
            }
            marks.rank[at] = rank;
            marks.guarded[at] = guarded;
            marks.reference[at] = ofReference;
            done[at] = true;
        }
    }
    return marks;
}

// Found in front is enough, since no rule after it is ever consulted. Referencing alone prevents
// true even if no folder is marked, because apply then leaves sets without a reference file
// unticked.
bool changesNothing(const std::vector<Rule>& rules, const FolderMarks& marks) {
    return (rules.empty() || rules.front() == Rule::Found) && !marks.referencing &&
           std::find(marks.guarded.begin(), marks.guarded.end(), true) == marks.guarded.end();
}

namespace {

// Negative when a should be kept rather than b, positive when b rather than a, 0 for a tie.
int compare(Rule rule, const FileStore& files, const FolderMarks& marks, std::uint32_t a, std::uint32_t b) {
    const auto three = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    const auto rank = [&](std::uint32_t f) {
        const std::uint32_t folder = files.at(f).folder;
        // A folder index beyond the marks ranks last instead of reading past the end.
        return folder < marks.rank.size() ? marks.rank[folder] : FolderMarks::NoRank;
    };
    const auto mtime = [&](std::uint32_t f) { return std::pair(files.at(f).mtimeSec, files.at(f).mtimeNsec); };
    const auto length = [&](std::uint32_t f) { return files.folderPathOf(f).size() + files.name(f).size(); };
    switch (rule) {
    case Rule::Found: return 0;
    case Rule::FirstFolder: return three(rank(a), rank(b));
    // The swapped arguments make the larger value win: times 200 for a and 100 for b give
    // three(100, 200) = -1, so a is kept.
    case Rule::Newest: return three(mtime(b), mtime(a));
    case Rule::Oldest: return three(mtime(a), mtime(b));
    case Rule::ShortestPath: return three(length(a), length(b));
    case Rule::LongestPath: return three(length(b), length(a));
    }
    return 0;
}

} // namespace

void apply(ResultList& results, const FileStore& files, const std::vector<std::uint32_t>& sets,
           const std::vector<Rule>& rules, const FolderMarks& marks) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < results.size() && i < sets.size(); ++i)
        if (sets[i] != 0) order.push_back(i);
    // Stability keeps the rows of one set in list order, which the tie-breaking and the order of
    // the rows written back rely on.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sets[a] < sets[b]; });
    // Found decides once reached: the earlier row wins, and no rule after it can matter.
    const auto keepsRather = [&](std::uint32_t a, std::uint32_t b) {
        for (const Rule rule : rules) {
            if (rule == Rule::Found) return false;
            if (const int c = compare(rule, files, marks, a, b); c != 0) return c < 0;
        }
        return false;
    };
    // Copies of the set's rows, taken before setRow overwrites their places.
    std::vector<ResultRow> rows;
    for (std::size_t a = 0; a < order.size();) {
        std::size_t b = a + 1;
        while (b < order.size() && sets[order[b]] == sets[order[a]])
            ++b;
        rows.clear();
        std::uint32_t number = 0;
        bool anyProtected = false, anyReference = false;
        for (std::size_t k = a; k < b; ++k) {
            rows.push_back(results.at(order[k]));
            // The set's number may sit on any of its rows; those captioned "*" carry 0, so the
            // maximum finds it.
            number = std::max(number, rows.back().group);
            anyProtected = anyProtected || marks.protects(files, rows.back().file);
            anyReference = anyReference || marks.references(files, rows.back().file);
        }
        // Where the set has files under a reference folder, one of them stays, else one of its
        // protected files where it has some; the rules choose which.
        const auto candidate = [&](std::uint32_t file) {
            // At least one row always passes, since each restriction applies only when some row
            // meets it; best is therefore a valid index below.
            return anyReference ? marks.references(files, file) : !anyProtected || marks.protects(files, file);
        };
        std::size_t best = rows.size();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (!candidate(rows[k].file)) continue;
            // The first candidate is taken unopposed, and a later one replaces it only when
            // strictly preferred.
            if (best == rows.size() || keepsRather(rows[k].file, rows[best].file)) best = k;
        }
        const bool ticks = anyReference || !marks.referencing;
        // With places 2, 5, 7 holding A, B, C and B chosen, row 2 gets B and the number, row 5
        // gets A and row 7 gets C.
        results.setRow(order[a], {rows[best].file, number, false});
        std::size_t place = a + 1;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (k == best) continue;
            results.setRow(order[place++], {rows[k].file, 0, ticks && !marks.protects(files, rows[k].file)});
        }
        a = b;
    }
}

} // namespace vidivedo::keep
