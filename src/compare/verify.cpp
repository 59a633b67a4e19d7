// SPDX-License-Identifier: MIT
#include "compare/verify.h"

#include "compare/hashcache.h"
#include "compare/verifyitem.h"
#include "core/folderchain.h"
#include "core/lanes.h"
#include "core/release.h"
#include "core/text.h"

#include <algorithm>
#include <cstring>

namespace vidivedo {

std::vector<std::uint32_t> rowGroups(const ScanState& state) {
    const ResultList& results = state.results;
    const FileStore& files = state.files;
    std::vector<std::uint32_t> groups(results.size(), 0);
    // A group's rows: its numbered row, at once followed by the row of the file met first, and any
    // "*" rows appended later, which the seen-files table leads back to that first file.
    std::vector<std::uint32_t> groupOfFirst;
    std::string folded;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ResultRow& r = results.at(i);
        if (r.group != 0) {
            groups[i] = r.group;
            continue;
        }
        if (i > 0 && results.at(i - 1).group != 0) {
            groups[i] = results.at(i - 1).group;
            if (groupOfFirst.size() <= r.file) groupOfFirst.resize(files.count(), 0);
            groupOfFirst[r.file] = groups[i];
            continue;
        }
        if (!state.table.exists()) continue;
        folded.clear();
        foldName(files.name(r.file), folded);
        const int seen = state.table.lookup(files, folded, files.at(r.file).size);
        if (seen == SeenTable::NotFound) continue;
        const std::uint32_t first = state.table.file(seen);
        if (first < groupOfFirst.size()) groups[i] = groupOfFirst[first];
    }
    return groups;
}

namespace {

bool operator<(const XXH128_hash_t& a, const XXH128_hash_t& b) {
    return a.high64 != b.high64 ? a.high64 < b.high64 : a.low64 < b.low64;
}

} // namespace

bool Verifier::giveBackStore(std::uint64_t emptied) {
    const FileStore& now = state_.files;
    const bool untouched = now.generation() == emptied && now.count() == 0 && now.folderCount() == 0;
    if (untouched) state_.files = std::move(files_);
    files_ = FileStore();
    return untouched;
}

VerifyCounts Verifier::run(std::vector<std::uint32_t>& groups) {
    return run(rowGroups(state_), groups);
}

VerifyCounts Verifier::run(std::vector<std::uint32_t> rowGroup, std::vector<std::uint32_t>& groups) {
    static_assert(sizeof(Item) == 48, "one for nearly every file a comparison by contents scans");
    VerifyCounts counts;
    runStartNs_ = realTimeNs();
    stop_ = false;
    verified_ = 0;
    toVerify_ = 0;
    // A secret key, drawn anew for each run, or with a cache the one kept in it: contents crafted to
    // collide under the public hash function would have to be made against a key their maker never sees.
    unsigned char seed[HashCache::SeedSize];
    if (cache_) {
        std::memcpy(seed, cache_->seed(), sizeof seed); // the cache's hashes are made with its own key
    } else if (const platform::Result r = platform::randomBytes(seed, sizeof seed); !r) {
        counts.complete = false;
        counts.failure = r.because("no random numbers to key the comparison with");
        state_.results = ResultList(); // none compared, none listed
        groups.clear();
        return counts;
    }
    XXH3_generateSecret(secret_, sizeof secret_, seed, sizeof seed);

    const std::size_t rows = state_.results.size();
    std::vector<Item> items(rows);
    std::vector<std::uint32_t> todo;
    std::int64_t firstBytes = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        items[i].file = state_.results.at(i).file;
        items[i].group = rowGroup[i];
    }
    // The items say all the rows did: what a large comparison holds from here on is its items.
    release(rowGroup);
    state_.results = ResultList();
    // The threads read the scan's store, taken out of the state until they are done: a handler that
    // the events run meanwhile sees no files (and no rows), and a scan it begins fills a store of its own.
    files_ = std::move(state_.files);
    state_.files.clear();
    const std::uint64_t emptied = state_.files.generation();
    struct GiveBack { // on every way out, an exception's too
        Verifier& verifier;
        std::uint64_t emptied;
        bool done = false;
        bool operator()() {
            done = true;
            return verifier.giveBackStore(emptied);
        }
        ~GiveBack() {
            if (!done) verifier.giveBackStore(emptied);
        }
    } giveBack{*this, emptied};
    fileSystems_.clear();
    if (cache_) findInCache(items);
    todo.clear();
    for (std::size_t i = 0; i < rows; ++i) {
        if (items[i].status != Item::Pending) continue;
        todo.push_back(std::uint32_t(i));
    }
    markWholeFirst(items);
    if (cache_) waitForFirstStep(todo);
    for (const std::uint32_t i : todo)
        firstBytes += items[i].firstBytes(files_.at(items[i].file).size);
    toVerify_ = firstBytes;
    const auto byFolder = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t fa = files_.at(items[a].file).folder, fb = files_.at(items[b].file).folder;
        return fa != fb ? fa < fb : a < b;
    };
    // And in a folder, files of one size together: a lane finds a copy among the files it read last.
    std::sort(todo.begin(), todo.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t fa = files_.at(items[a].file).folder, fb = files_.at(items[b].file).folder;
        if (fa != fb) return fa < fb;
        return items[a].group != items[b].group ? items[a].group < items[b].group : a < b;
    });
    readAll(items, todo, false);

    // Files whose first block another file of their group shares are read to the end.
    const auto byContents = [&](std::uint32_t a, std::uint32_t b) {
        const Item &x = items[a], &y = items[b];
        if (x.group != y.group) return x.group < y.group;
        if (!XXH128_isEqual(x.first, y.first)) return x.first < y.first;
        return x.rest < y.rest;
    };
    // A file known whole, read so or found in the cache, counts among them by its first block, but is
    // not read again.
    const auto knownWhole = [&](const Item& it) { return it.status == Item::Done && it.whole; };
    const auto sameFirst = [&](const Item& x, const Item& y) {
        return x.group == y.group && XXH128_isEqual(x.first, y.first);
    };
    // Only in groups that have such a file: most groups of small files are read whole already.
    std::vector<bool> unsure(rows + 1, false);
    for (const Item& it : items)
        if (it.status == Item::FirstRead && it.group < unsure.size()) unsure[it.group] = true;
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.group < unsure.size() && unsure[it.group] && (it.status == Item::FirstRead || knownWhole(it)))
            order.push_back(std::uint32_t(i));
    }
    release(unsure);
    std::sort(order.begin(), order.end(), byContents);
    todo.clear();
    std::int64_t restBytes = 0;
    for (std::size_t a = 0; a < order.size();) {
        std::size_t b = a + 1;
        while (b < order.size() && sameFirst(items[order[b]], items[order[a]]))
            ++b;
        for (std::size_t k = a; k < b; ++k) {
            Item& it = items[order[k]];
            if (it.status != Item::FirstRead) continue;
            if (b - a == 1) {
                it.status = Item::Done; // alone already: no need to read on
            } else {
                todo.push_back(order[k]);
                restBytes += files_.at(it.file).size - it.firstBytes(files_.at(it.file).size);
            }
        }
        a = b;
    }
    std::sort(todo.begin(), todo.end(), byFolder);
    toVerify_ = firstBytes + restBytes;
    readAll(items, todo, true);
    release(todo);
    if (cache_) keepInCache(items, counts);
    // A handler run meanwhile that began a scan of its own: these rows are not its files.
    if (!giveBack()) {
        counts.complete = false;
        groups.clear();
        return counts;
    }

    // A group with a file not read to its end (stopped) is left out as a whole.
    std::vector<bool> unfinished(rows + 1, false);
    for (const Item& it : items) {
        if (it.status == Item::Pending || it.status == Item::FirstRead) {
            if (it.group < unfinished.size()) unfinished[it.group] = true;
            counts.complete = false;
        }
    }
    const auto left = [&](const Item& it) { return it.group >= unfinished.size() || unfinished[it.group]; };

    order.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].status == Item::Done && !left(items[i])) order.push_back(std::uint32_t(i));
        if (items[i].status == Item::Failed) {
            ++counts.unreadable;
            if (problem_) problem_(items[i].file, items[i].reason());
        }
    }
    std::sort(order.begin(), order.end(), byContents);
    constexpr std::uint32_t NoSet = ~0u;
    std::vector<std::uint32_t> setOf(items.size(), NoSet); // the set's first item in sorted order
    for (std::size_t a = 0; a < order.size();) {
        std::size_t b = a + 1;
        while (b < order.size() && items[order[b]].sameContents(items[order[a]]))
            ++b;
        if (b - a == 1) {
            ++counts.differ;
        } else {
            ++counts.sets;
            counts.copies += std::int64_t(b - a);
            for (std::size_t k = a; k < b; ++k)
                setOf[order[k]] = std::uint32_t(a);
        }
        a = b;
    }
    const std::size_t listed = order.size();
    release(order);

    // Each set numbered by its first file in the order met. The items go before the rows are made,
    // which a large comparison would otherwise hold both of.
    std::vector<std::uint32_t> number(listed + 1, 0), keptFiles;
    keptFiles.reserve(std::size_t(counts.copies));
    groups.clear();
    groups.reserve(std::size_t(counts.copies));
    std::uint32_t sets = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (setOf[i] == NoSet) continue;
        std::uint32_t& n = number[setOf[i]];
        if (n == 0) n = ++sets;
        keptFiles.push_back(items[i].file);
        groups.push_back(n);
    }
    release(number);
    release(setOf);
    release(items);
    ResultList kept;
    kept.reserve(keptFiles.size());
    std::uint32_t numbered = 0;
    for (std::size_t k = 0; k < keptFiles.size(); ++k) {
        const bool firstOfSet = groups[k] > numbered;
        if (firstOfSet) numbered = groups[k];
        kept.append(keptFiles[k], firstOfSet ? groups[k] : 0);
    }
    state_.results = std::move(kept);
    return counts;
}

} // namespace vidivedo
