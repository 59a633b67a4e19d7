// SPDX-License-Identifier: MIT
#include "compare/foldermatch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>

namespace vidivedo {

namespace {

// Each file's contents as a number, from the sets the comparison found.
std::vector<std::uint64_t> contentsOf(const FileStore& files, const ResultList& results,
                                      const std::vector<std::uint32_t>& groups, std::uint64_t sets) {
    std::vector<std::uint64_t> contents(files.count());
    for (std::uint32_t f = 0; f < files.count(); ++f)
        contents[f] = files.at(f).size == 0 ? 0 : sets + 1 + f;
    // A second path to a file (a hard link) was left out of the comparison: it has its first path's
    // contents.
    struct Known {
        std::uint64_t dev, ino, contents;
    };
    std::vector<Known> known;
    known.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::uint32_t f = results.at(i).file;
        if (groups[i] == 0) continue;
        contents[f] = groups[i];
        known.push_back({files.dev(f), files.at(f).ino, groups[i]});
    }
    const auto key = [](const Known& k) { return std::tie(k.dev, k.ino); };
    std::sort(known.begin(), known.end(), [&](const Known& a, const Known& b) { return key(a) < key(b); });
    for (std::uint32_t f = 0; f < files.count() && !known.empty(); ++f) {
        if (contents[f] <= sets) continue;
        const Known probe{files.dev(f), files.at(f).ino, 0};
        const auto it = std::lower_bound(known.begin(), known.end(), probe,
                                         [&](const Known& a, const Known& b) { return key(a) < key(b); });
        if (it != known.end() && key(*it) == key(probe)) contents[f] = it->contents;
    }
    return contents;
}

void appendNumber(std::string& out, std::uint64_t n) {
    char bytes[sizeof n];
    std::memcpy(bytes, &n, sizeof n);
    out.append(bytes, sizeof n);
}

// Every folder's counts and identity, those below it first: a folder's record comes after its parent's.
FolderTree treeOf(const FileStore& files, std::vector<std::uint64_t> contents) {
    const std::uint32_t folders = std::uint32_t(files.folderCount());
    FolderTree t;
    t.files.assign(folders, 0);
    t.bytes.assign(folders, 0);
    t.identity.assign(folders, FolderTree::NoCopy);
    t.newestNs.assign(folders, 0);
    t.end.resize(folders);
    std::iota(t.end.begin(), t.end.end(), 1u);
    for (std::uint32_t f = folders; f-- > 0;)
        if (const std::uint32_t p = files.folder(f).parent; p != FolderRec::None)
            t.end[p] = std::max(t.end[p], t.end[f]);

    // Entries by folder: the files, then the sub-folders.
    std::vector<std::uint32_t> fileAt(folders + 1, 0), folderAt(folders + 1, 0);
    for (std::uint32_t i = 0; i < files.count(); ++i)
        ++fileAt[files.at(i).folder + 1];
    for (std::uint32_t f = 0; f < folders; ++f)
        if (const std::uint32_t p = files.folder(f).parent; p != FolderRec::None) ++folderAt[p + 1];
    std::partial_sum(fileAt.begin(), fileAt.end(), fileAt.begin());
    std::partial_sum(folderAt.begin(), folderAt.end(), folderAt.begin());
    std::vector<std::uint32_t> byFolder(files.count()), subfolders(folderAt.back());
    {
        std::vector<std::uint32_t> nextFile(fileAt.begin(), fileAt.end() - 1);
        for (std::uint32_t i = 0; i < files.count(); ++i)
            byFolder[nextFile[files.at(i).folder]++] = i;
        std::vector<std::uint32_t> nextFolder(folderAt.begin(), folderAt.end() - 1);
        for (std::uint32_t f = 0; f < folders; ++f)
            if (const std::uint32_t p = files.folder(f).parent; p != FolderRec::None) subfolders[nextFolder[p]++] = f;
    }

    struct Entry {
        std::string_view name;
        char kind;
        std::uint64_t id;
    };
    std::vector<Entry> entries;
    std::string signature;
    std::unordered_map<std::string, std::uint32_t> identities;
    for (std::uint32_t f = folders; f-- > 0;) {
        bool whole = !files.folder(f).partial;
        entries.clear();
        for (std::uint32_t k = fileAt[f]; k < fileAt[f + 1]; ++k) {
            const std::uint32_t i = byFolder[k];
            const FileRec& r = files.at(i);
            ++t.files[f];
            t.bytes[f] += r.size;
            t.newestNs[f] = std::max<std::uint64_t>(t.newestNs[f], std::uint64_t(nanoseconds(r.mtimeSec, r.mtimeNsec)));
            entries.push_back({files.name(i), 'f', contents[i]});
        }
        for (std::uint32_t k = folderAt[f]; k < folderAt[f + 1]; ++k) {
            const std::uint32_t s = subfolders[k];
            t.files[f] += t.files[s];
            t.bytes[f] += t.bytes[s];
            t.newestNs[f] = std::max(t.newestNs[f], t.newestNs[s]);
            whole = whole && t.identity[s] != FolderTree::NoCopy;
            entries.push_back({files.folderName(s), 'd', t.identity[s]});
        }
        if (!whole) continue;
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        signature.clear();
        for (const Entry& e : entries) {
            signature.append(e.name); // a name holds no NUL
            signature.push_back('\0');
            signature.push_back(e.kind);
            appendNumber(signature, e.id);
        }
        t.identity[f] = identities.try_emplace(std::move(signature), std::uint32_t(identities.size())).first->second;
    }
    t.contents = std::move(contents);
    t.byFolder = std::move(byFolder);
    t.firstFile = std::move(fileAt);
    return t;
}

} // namespace

FileStore folderRowStore(const FileStore& files) {
    FileStore rows;
    for (std::uint32_t f = 0; f < files.folderCount(); ++f)
        rows.addFolder(std::string(files.folderPath(f)), files.folder(f).parent, files.folder(f).dev,
                       files.folder(f).ino);
    rows.setUtcOffset(files.utcOffset());
    return rows;
}

// A record named "" in the folder it stands for, its size the folder's bytes and its last write the
// newest of its files', so that the keep rules choose among folders as they choose among files.
std::uint32_t addFolderRow(FileStore& rows, const FileStore& files, const FolderTree& tree, std::uint32_t f) {
    platform::FileInfo info;
    info.kind = platform::Kind::File;
    info.attr = platform::AttrDirectory;
    info.size = tree.bytes[f];
    info.mtimeSec = std::int64_t(tree.newestNs[f] / 1000000000u);
    info.mtimeNsec = std::uint32_t(tree.newestNs[f] % 1000000000u);
    info.dev = files.folder(f).dev;
    info.ino = files.folder(f).ino;
    return rows.add(f, "", info);
}

FolderCopies matchFolders(ScanState& state, Verifier& verifier) {
    FolderCopies out;
    std::vector<std::uint32_t> groups;
    out.counts = matchContents(state, verifier, groups);
    if (groups.size() != state.results.size()) { // a scan a handler began meanwhile: none of it compared
        groups.clear();
        state.results.clear();
    }
    const FileStore& files = state.files;
    out.tree = treeOf(files, contentsOf(files, state.results, groups, std::uint64_t(out.counts.sets)));
    state.results.clear();
    const FolderTree& t = out.tree;
    const std::uint32_t folders = std::uint32_t(files.folderCount());

    // The folders that have a copy; and of them those inside another one, whose copies are told by it.
    std::uint32_t identities = 0;
    for (const std::uint32_t id : t.identity)
        if (id != FolderTree::NoCopy) identities = std::max(identities, id + 1);
    std::vector<std::uint32_t> members(identities, 0);
    for (std::uint32_t f = 0; f < folders; ++f)
        if (t.identity[f] != FolderTree::NoCopy && t.files[f] > 0) ++members[t.identity[f]];
    std::vector<bool> copy(folders, false), covered(folders, false);
    for (std::uint32_t f = 0; f < folders; ++f) {
        copy[f] = t.identity[f] != FolderTree::NoCopy && t.files[f] > 0 && members[t.identity[f]] > 1;
        const std::uint32_t p = files.folder(f).parent;
        covered[f] = p != FolderRec::None && (copy[p] || covered[p]);
    }

    // A copy inside another copy P lies at its path below P. Two folders of a set that lie at one place
    // below copies of one folder (whichever copy above them) are images of each other, told by those
    // copies; a set is listed where its folders lie at two places or more (a package twice inside a
    // tree that is copied whole, a folder outside the copies), one row for each, the folder met first.
    std::vector<std::vector<std::uint32_t>> membersOf(identities);
    for (std::uint32_t f = 0; f < folders; ++f)
        if (copy[f]) membersOf[t.identity[f]].push_back(f);
    std::vector<std::vector<std::uint32_t>> rowsOf;
    std::map<std::pair<std::uint32_t, std::string_view>, std::uint32_t> places; // to the member first there
    std::vector<std::uint32_t> images;                                          // union-find over members
    std::vector<bool> besideOutside(folders, false);
    const auto image = [&](std::uint32_t m) {
        while (images[m] != m)
            m = images[m] = images[images[m]];
        return m;
    };
    for (const std::vector<std::uint32_t>& members : membersOf) {
        if (members.size() < 2) continue;
        places.clear();
        images.resize(members.size());
        std::iota(images.begin(), images.end(), 0u);
        bool outside = false;
        for (std::uint32_t m = 0; m < members.size(); ++m) {
            const std::uint32_t f = members[m];
            outside = outside || !covered[f];
            for (std::uint32_t p = files.folder(f).parent; p != FolderRec::None && copy[p];
                 p = files.folder(p).parent) {
                const auto key = std::pair(t.identity[p], files.folderPath(f).substr(files.folderPath(p).size()));
                if (const auto [it, added] = places.emplace(key, m); !added) {
                    const std::uint32_t a = image(m), b = image(it->second);
                    images[std::max(a, b)] = std::min(a, b);
                }
            }
        }
        std::vector<std::uint32_t> rows;
        for (std::uint32_t m = 0; m < members.size(); ++m)
            if (image(m) == m) rows.push_back(members[m]); // a class's root is its member met first
        if (rows.size() < 2) continue;
        // Beside folders outside the copies, one inside them stands for what they hold: its set keeps it.
        if (outside)
            for (const std::uint32_t f : rows)
                besideOutside[f] = covered[f];
        rowsOf.push_back(std::move(rows));
    }
    std::sort(rowsOf.begin(), rowsOf.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });

    out.rows = folderRowStore(files);
    for (std::uint32_t s = 0; s < rowsOf.size(); ++s) {
        for (const std::uint32_t f : rowsOf[s]) {
            out.results.append(addFolderRow(out.rows, files, t, f), f == rowsOf[s].front() ? s + 1 : 0);
            out.sets.push_back(s + 1);
        }
    }
    out.counts.sets = std::int64_t(rowsOf.size());
    state.DblCount = std::int32_t(rowsOf.size());
    out.contained = containedFolders(files, t, copy);
    out.insideCopy = std::move(besideOutside);
    return out;
}

} // namespace vidivedo
