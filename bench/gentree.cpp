// SPDX-License-Identifier: MIT
// vidivedo-gentree: writes a deterministic folder tree for the benchmarks: empty, sparse files by
// default, or files with real contents (--contents), where a chosen share of the planted namesakes
// differ from their original in one byte. For content comparison, a share of the repeats can be
// renamed copies, and a share of the originals can take the size of an earlier one (equal sizes,
// other contents).
//
// The same seed and options give the same names, sizes, times and contents, so that runs on different
// days and machines compare. Only the POSIX API is used; without --contents nothing is ever written
// into a file, the sizes come from ftruncate alone.
//
// Its parts: gentree_names.cpp gives the files their names, sizes and times, gentree_packages.cpp
// writes the package tree (--packages), and gentree.h holds the random generator they all draw from.

#include "gentree.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using namespace gentree;

namespace gentree {

// The reason printed is whatever errno holds on entry, so call this straight after the failed
// system call. It exits with status 1 and leaves what was already written where it is.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "vidivedo-gentree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Makes one level only, so the parent must exist. Anything already at the path counts as success,
// which lets --force write over an earlier tree; a plain file in the way shows up later, when the
// folder is opened with O_DIRECTORY.
void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create " + path);
}

} // namespace gentree

namespace {

// In the three fields that start at -1 that value means "not given". The user cannot pass it,
// because parseInt refuses negative numbers, so 0 stays a real value: no files, or a size limit of
// zero.
struct Options {
    std::uint64_t seed = 1;
    std::int64_t files = -1;
    std::int64_t filesPerFolder = -1;
    int fanout = 8;
    int depth = 4;
    double dupShare = 0.1;
    bool mixedCase = true;
    double extShare = 0.5;
    bool contents = false;
    double differShare = 0.0;
    double renamedShare = 0.0;
    double sizeShare = 0.0;
    std::int64_t maxSize = -1;
    bool force = false;
    bool packages = false;
    std::string out;
};

// Words are picked by index modulo the length of this list, so adding, removing or reordering
// entries changes the tree a given seed produces.
const char* const kFolderWords[] = {"Documents", "Music", "Pictures", "projects", "archive", "old",
                                    "Downloads", "work",  "misc",     "Backup",   "src",     "Проекты"};

// Code 0 is asked-for help and goes to stdout; any other code is a mistake on the command line and
// goes to stderr. It does not return, and the parser relies on that after every bad value.
[[noreturn]] void usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: vidivedo-gentree [options] OUTPUT-FOLDER\n"
                 "  --seed S              random seed (default 1)\n"
                 "  --files N             number of files (default 10000)\n"
                 "  --files-per-folder K  instead of --files: K files in every folder\n"
                 "  --fanout F            sub-folders per folder (default 8)\n"
                 "  --depth D             levels of sub-folders below the output folder (default 4)\n"
                 "  --dup-share X         share of files that repeat the name and size of an earlier file\n"
                 "                        in another folder (default 0.1)\n"
                 "  --mixed-case / --no-mixed-case\n"
                 "                        change the letter case of repeated names at random (default on)\n"
                 "  --ext-share X         share of files with a DOC;TXT;MP3;WAV;JPG;BMP extension (default 0.5)\n"
                 "  --contents            write real contents (pseudo-random bytes) instead of sparse files\n"
                 "  --differ-share X      with --contents: share of the repeated files whose contents differ\n"
                 "                        from the original's in one byte (default 0)\n"
                 "  --renamed-share X     share of the repeated files that get a name of their own, copies\n"
                 "                        renamed (default 0)\n"
                 "  --size-share X        share of the original files that take the size of an earlier one,\n"
                 "                        with contents of their own (default 0)\n"
                 "  --max-size BYTES      no file larger than this (default: no limit)\n"
                 "  --force               write even if the output folder is not empty (existing entries\n"
                 "                        of the same names are overwritten, others are left alone)\n"
                 "  --packages            a package tree as npm leaves it (node_modules inside packages,\n"
                 "                        folders of 3 to 20 files with long names, .js .json .md .ts .map);\n"
                 "                        --files sets the size, the other options do not apply\n");
    std::exit(code);
}

// The whole text must be one non-negative decimal number: "", "12x" and "-1" are refused. errno is
// cleared first because strtoll sets it on overflow but does not reset it on success. On failure
// out keeps its old value.
bool parseInt(const char* text, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
    out = v;
    return true;
}

// The range test is written as a negated "inside 0 to 1" so that NaN, which strtod accepts as
// text, fails it too; "v < 0 || v > 1" would let it through.
bool parseShare(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    out = v;
    return true;
}

// Options are read left to right and a later one overrides an earlier one. The output folder is
// accepted only as the last argument, so every option has to stand before it.
Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Moves the loop's own i forward, so the value is not read again as an option. The name in
        // a stays that of the option, which is why bad can still report it after i has moved.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vidivedo-gentree: %s needs a value\n", argv[i]);
                usage(2);
            }
            return argv[++i];
        };
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "vidivedo-gentree: bad value for %s: %s\n", std::string(a).c_str(), v);
            usage(2);
        };
        // Takes the number in 64 bits for options whose field has another type; --fanout and
        // --depth are checked against their upper limit before they are narrowed to int.
        std::int64_t n = 0;
        if (a == "--help" || a == "-h") {
            usage(0);
        } else if (a == "--seed") {
            const char* v = value();
            if (!parseInt(v, n)) bad(v);
            o.seed = std::uint64_t(n);
        } else if (a == "--files") {
            const char* v = value();
            if (!parseInt(v, o.files)) bad(v);
        } else if (a == "--files-per-folder") {
            const char* v = value();
            if (!parseInt(v, o.filesPerFolder)) bad(v);
        } else if (a == "--fanout") {
            const char* v = value();
            if (!parseInt(v, n) || n > 1000) bad(v);
            o.fanout = int(n);
        } else if (a == "--depth") {
            const char* v = value();
            if (!parseInt(v, n) || n > 30) bad(v);
            o.depth = int(n);
        } else if (a == "--dup-share") {
            const char* v = value();
            if (!parseShare(v, o.dupShare)) bad(v);
        } else if (a == "--ext-share") {
            const char* v = value();
            if (!parseShare(v, o.extShare)) bad(v);
        } else if (a == "--contents") {
            o.contents = true;
        } else if (a == "--differ-share") {
            const char* v = value();
            if (!parseShare(v, o.differShare)) bad(v);
        } else if (a == "--renamed-share") {
            const char* v = value();
            if (!parseShare(v, o.renamedShare)) bad(v);
        } else if (a == "--size-share") {
            const char* v = value();
            if (!parseShare(v, o.sizeShare)) bad(v);
        } else if (a == "--max-size") {
            const char* v = value();
            if (!parseInt(v, o.maxSize)) bad(v);
        } else if (a == "--mixed-case") {
            o.mixedCase = true;
        } else if (a == "--no-mixed-case") {
            o.mixedCase = false;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--packages") {
            o.packages = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "vidivedo-gentree: unknown option %s\n", argv[i]);
            usage(2);
        } else if (i == argc - 1) {
            o.out = argv[i];
        } else {
            std::fprintf(stderr, "vidivedo-gentree: the output folder must come last\n");
            usage(2);
        }
    }
    // Reached with no folder when the last argument was an option or its value, or when the folder
    // was given as an empty string.
    if (o.out.empty()) usage(2);
    return o;
}

// --- the tree ----------------------------------------------------------------------------------

struct Folder {
    std::string path; // relative to the output folder, "" for the output folder itself
    int depth = 0;
    // Drawn while planning but set at the very end of main, once nothing more is created inside
    // the folder.
    struct timespec mtime {};
};

// The two lists run in parallel: perFolder[i] belongs to folders[i], and index 0 is the output
// folder itself.
struct Plan {
    std::vector<Folder> folders;
    std::vector<std::int64_t> perFolder; // files in each folder
};

// Plans without touching the disk. The defaults, fanout 8 and depth 4, give 1 + 8 + 64 + 512 +
// 4096 = 4681 folders; the number grows as a power of the fanout, so small changes to either
// option matter. fileCount is set here for the caller.
Plan planFolders(const Options& o, Rng& rng, std::int64_t& fileCount) {
    Plan p;
    p.folders.push_back({"", 0, fileTime(rng)});
    // Breadth first, so that the folder list is ordered by depth.
    for (std::size_t i = 0; i < p.folders.size(); ++i) {
        // The list grows while the loop walks it, hence an index and not an iterator. Folders at
        // the last level get no children, and that is what ends the loop.
        if (p.folders[i].depth >= o.depth) continue;
        for (int k = 0; k < o.fanout; ++k) {
            // The number after the word keeps siblings apart when the same word is drawn twice:
            // "Music 1" and "Music 2".
            std::string name = kFolderWords[rng.below(std::size(kFolderWords))];
            name += ' ';
            name += std::to_string(k + 1);
            const std::string path = p.folders[i].path.empty() ? name : p.folders[i].path + "/" + name;
            const int depth = p.folders[i].depth + 1;
            p.folders.push_back({path, depth, fileTime(rng)});
        }
    }
    const auto nf = std::int64_t(p.folders.size());
    // --files wins when both counts are given. A count of 0 is taken as it stands and leaves a
    // tree of empty folders.
    if (o.files >= 0) {
        fileCount = o.files;
    } else if (o.filesPerFolder >= 0) {
        fileCount = o.filesPerFolder * nf;
    } else {
        fileCount = 10000;
    }
    p.perFolder.assign(p.folders.size(), fileCount / nf);
    // The remainder goes to the first folders, one file each: 10000 files over 4681 folders are 2
    // per folder, and the first 638 folders get a third.
    for (std::int64_t i = 0; i < fileCount % nf; ++i)
        ++p.perFolder[std::size_t(i)];
    return p;
}

// A missing folder counts as empty, with exists set to false so that main creates it. Any other
// failure to open, such as missing permission, is reported as existing and not empty, so main
// stops unless --force is given.
bool folderIsEmpty(const std::string& path, bool& exists) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        exists = errno != ENOENT;
        return errno == ENOENT;
    }
    exists = true;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// The contents of an original, from its own seed, so that a repeat writes the same bytes; flipAt
// (or -1) is the one byte a differing namesake changes.
bool writeContents(int fd, std::int64_t size, std::uint64_t seed, std::int64_t flipAt) {
    // One buffer of 1 MiB is kept between calls, so large files need little memory; being shared,
    // it allows only one call at a time.
    static std::vector<char> buf(1 << 20);
    // A generator of its own, so that writing contents draws nothing from the one that shapes the
    // tree, and a repeat given the original's seed gets the same stream.
    Rng r(seed * 0x9E3779B97F4A7C15ull + 12345);
    for (std::int64_t off = 0; off < size;) {
        // The last piece may be shorter: 2,500,000 bytes are written as 1,048,576 twice and then
        // 402,848. A size of 0 never enters the loop.
        const std::size_t n = std::size_t(std::min<std::int64_t>(size - off, std::int64_t(buf.size())));
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t v = r.next();
            // The final word is cut to what is left: a piece of 20 bytes takes 8, 8 and 4.
            std::memcpy(buf.data() + i, &v, std::min<std::size_t>(8, n - i));
        }
        // Positions are counted from the start of the file: a flipAt of 1,048,580 falls in the
        // second piece, at index 4. The XOR value is not zero, so the byte really changes, and -1
        // matches no piece because off is never negative.
        if (flipAt >= off && flipAt < off + std::int64_t(n)) buf[std::size_t(flipAt - off)] ^= 0x5A;
        for (std::size_t done = 0; done < n;) {
            // write may take fewer bytes than offered, so the rest is offered again from where it
            // stopped. On failure errno is left for the caller's message.
            const ssize_t w = ::write(fd, buf.data() + done, n - done);
            if (w < 0) return false;
            done += std::size_t(w);
        }
        off += std::int64_t(n);
    }
    return true;
}

} // namespace

// The order matters: the target is checked before anything is created, all folders exist before
// the first file, and folder times are set after the last one.
int main(int argc, char** argv) {
    const Options o = parseArgs(argc, argv);
    std::string root = o.out;
    // Trailing slashes would double up when paths are joined; the size test keeps "/" itself from
    // becoming empty.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();

    struct stat st;
    if (::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vidivedo-gentree: %s is not a folder\n", root.c_str());
        return 1;
    }
    bool exists = false;
    // folderIsEmpty must stay the first operand: it also sets exists, which is needed below even
    // when --force makes its answer irrelevant.
    if (!folderIsEmpty(root, exists) && !o.force) {
        std::fprintf(stderr, "vidivedo-gentree: %s is not empty (use --force to write into it anyway)\n", root.c_str());
        return 1;
    }
    // For "/tmp/a/b" the loop makes "/tmp" and "/tmp/a", and the last call makes the folder
    // itself. The search starts at 1 so that a leading slash does not yield an empty path.
    if (!exists) {
        // Make the parents too, as mkdir -p would.
        for (std::size_t pos = 1; (pos = root.find('/', pos)) != std::string::npos; ++pos)
            makeFolder(root.substr(0, pos));
        makeFolder(root);
    }

    // Every later choice draws from this one generator, so the order and number of draws are part
    // of the result: one draw more or less shifts all that follow it.
    Rng rng(o.seed);
    if (o.packages) {
        const PackageCounts t = writePackageTree(root + "/node_modules", o.files < 0 ? 10000 : o.files, rng);
        std::printf("vidivedo-gentree: %" PRId64 " files in %" PRId64 " folders, a package tree\n", t.files, t.folders);
        return 0;
    }
    std::int64_t fileCount = 0;
    Plan plan = planFolders(o, rng, fileCount);

    // Starts at 1 because the output folder exists by now. The breadth-first order puts each
    // parent before its children, which makeFolder needs.
    for (std::size_t i = 1; i < plan.folders.size(); ++i)
        makeFolder(root + "/" + plan.folders[i].path);

    // Files that may be repeated: an original, the folder it lives in.
    struct Original {
        std::string name;
        std::int64_t size;
        std::uint32_t folder;
        std::uint32_t copies;
        std::uint64_t seed; // of its contents
    };
    std::vector<Original> originals;
    originals.reserve(std::size_t(fileCount));
    std::int64_t duplicates = 0, dupPassing = 0, totalBytes = 0, nonAscii = 0, differing = 0, renamed = 0,
                 sizeTaken = 0;
    // Counts every file of the tree, repeats included, so it never gives two new names the same
    // suffix. It also serves as the contents seed of an original.
    std::uint64_t index = 0;
    std::vector<std::size_t> usedHere; // originals already repeated in the current folder

    for (std::size_t f = 0; f < plan.folders.size(); ++f) {
        const std::string dirPath = root + (plan.folders[f].path.empty() ? "" : "/" + plan.folders[f].path);
        // Files are created relative to this descriptor, so the folder's path is resolved once and
        // not for each file.
        const int dirFd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) fail("cannot open " + dirPath);
        // Originals met before this folder began: the only ones a file here may repeat.
        const std::size_t eligible = originals.size();
        usedHere.clear();
        for (std::int64_t k = 0; k < plan.perFolder[f]; ++k, ++index) {
            std::string name;
            std::int64_t size = 0;
            bool dup = false;
            std::uint64_t seed = index;
            std::int64_t flipAt = -1;
            // In the output folder, the first one visited, eligible is 0, so all its files are
            // originals and no chance is drawn for them.
            if (eligible > 0 && rng.chance(o.dupShare)) {
                // Never two repeats of one original in the same folder: they would also be
                // duplicates of each other, and the planted count would no longer be exact.
                for (int attempt = 0; attempt < 4 && !dup; ++attempt) {
                    const std::size_t pick = std::size_t(rng.below(eligible));
                    bool taken = false;
                    for (const std::size_t u : usedHere)
                        taken = taken || u == pick;
                    // A pick already used here costs one of the four tries. When all four fail,
                    // the file becomes an original, so the planted share can end up below
                    // --dup-share.
                    if (taken) continue;
                    usedHere.push_back(pick);
                    Original& orig = originals[pick];
                    name = o.mixedCase ? changeCase(orig.name, rng) : orig.name;
                    size = orig.size;
                    seed = orig.seed;
                    ++orig.copies;
                    dup = true;
                    // An empty file has no byte to change. Without --contents the test stops early
                    // and draws nothing.
                    if (o.contents && size > 0 && rng.chance(o.differShare)) {
                        flipAt = std::int64_t(rng.below(std::uint64_t(size)));
                        ++differing;
                    }
                    // Asked only when wanted, so that trees made without these options stay as they were.
                    if (o.renamedShare > 0 && rng.chance(o.renamedShare)) {
                        // Only the name is replaced; size, seed and flipAt stay, so this is still
                        // a copy by contents. It still counts as a copy of its original.
                        name = originalName(index, rng, o.extShare);
                        ++renamed;
                    }
                }
            }
            if (!dup) {
                name = originalName(index, rng, o.extShare);
                size = fileSize(rng);
                if (o.maxSize >= 0) size = std::min(size, o.maxSize);
                // Unlike a repeat, this may take the size of a file in the same folder, since the
                // names differ anyway. The size taken already respects --max-size, as it was
                // capped when its owner was made.
                if (o.sizeShare > 0 && !originals.empty() && rng.chance(o.sizeShare)) {
                    size = originals[std::size_t(rng.below(originals.size()))].size;
                    ++sizeTaken;
                }
                originals.push_back({name, size, std::uint32_t(f), 0, seed});
            } else {
                ++duplicates;
                // Judged by the repeat's own name, because a renamed copy may have another
                // extension than its original.
                if (passesDefaultFilter(name)) ++dupPassing;
            }
            // Counts names, not characters: in UTF-8 every byte of a non-ASCII character is 0x80
            // or above, so the first such byte settles it.
            for (const char c : name) {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    ++nonAscii;
                    break;
                }
            }
            const struct timespec mtime = fileTime(rng);
            // O_TRUNC drops what an earlier run left under this name; a size of 0 then needs no
            // further call, and a file extended by ftruncate reads as zeros throughout.
            const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) fail("cannot create " + dirPath + "/" + name);
            if (o.contents) {
                if (::ftruncate(fd, 0) != 0 || !writeContents(fd, size, seed, flipAt))
                    fail("cannot write " + dirPath + "/" + name);
            } else if (size > 0 && ::ftruncate(fd, off_t(size)) != 0) {
                fail("cannot size " + dirPath + "/" + name);
            }
            // Set after the contents and the size, because both of those would move the
            // modification time to now.
            const struct timespec times[2] = {mtime, mtime};
            if (::futimens(fd, times) != 0) fail("cannot set the time of " + dirPath + "/" + name);
            ::close(fd);
            totalBytes += size;
        }
        ::close(dirFd);
    }

    // Folder times last, deepest first: creating entries changes the time of the folder holding them.
    for (std::size_t i = plan.folders.size(); i-- > 0;) {
        // The list is ordered by depth, so reading it backwards gives the deepest first. Testing i
        // before decreasing it lets the unsigned index reach 0 and stop there.
        const std::string dirPath = root + (plan.folders[i].path.empty() ? "" : "/" + plan.folders[i].path);
        const struct timespec times[2] = {plan.folders[i].mtime, plan.folders[i].mtime};
        if (::utimensat(AT_FDCWD, dirPath.c_str(), times, 0) != 0) fail("cannot set the time of " + dirPath);
    }

    // A group is an original with at least one repeat. Whether it passes goes by the original's
    // name, while dupPassing went by the name of each repeat.
    std::int64_t groups = 0, groupsPassing = 0;
    for (const Original& orig : originals) {
        if (orig.copies == 0) continue;
        ++groups;
        if (passesDefaultFilter(orig.name)) ++groupsPassing;
    }
    std::printf("vidivedo-gentree: %" PRId64 " files in %zu folders, %" PRId64 " duplicates planted in %" PRId64
                " groups (%" PRId64 " in %" PRId64 " groups pass %s), %" PRId64 " non-ASCII names, %.1f GB apparent%s",
                fileCount, plan.folders.size(), duplicates, groups, dupPassing, groupsPassing,
                std::string(kDefaultFilter).c_str(), nonAscii, double(totalBytes) / (1024.0 * 1024.0 * 1024.0),
                o.contents ? ", real contents" : "\n");
    // Finishes the line begun above, which ends in a newline only when there are no contents to
    // report on.
    if (o.contents)
        std::printf(", %" PRId64 " repeats differ in one byte, %" PRId64 " renamed, %" PRId64
                    " originals of an earlier one's size\n",
                    differing, renamed, sizeTaken);
    return 0;
}
