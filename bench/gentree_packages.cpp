// SPDX-License-Identifier: MIT
// vidivedo-gentree's package tree, as npm leaves it: node_modules inside packages, folders of 3 to 20
// files with long names, licence texts of a few sizes over and over.

#include "gentree.h"

#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace gentree {

namespace {

// Also used for scopes, source folders and file names. As entries are picked by index, changing
// the list changes the tree of a given seed.
const char* const kPkgWords[] = {
    "react",   "dom",     "core",   "utils",     "plugin",  "eslint",   "babel",   "preset",   "types",     "loader",
    "webpack", "config",  "parser", "transform", "runtime", "helper",   "jest",    "resolve",  "module",    "compat",
    "string",  "array",   "object", "async",     "stream",  "buffer",   "path",    "glob",     "minimatch", "semver",
    "color",   "convert", "source", "map",       "support", "register", "postcss", "selector", "value",     "scope"};
const char* const kPkgFiles[] = {"index",
                                 "main",
                                 "utils",
                                 "helpers",
                                 "constants",
                                 "errors",
                                 "types",
                                 "parse",
                                 "format",
                                 "compile",
                                 "resolve",
                                 "normalize",
                                 "validate",
                                 "options",
                                 "createAsyncThunk",
                                 "useSyncExternalStore",
                                 "defaultTheme",
                                 "legacyFallback"};

// Two to four words joined by dashes. Nothing here keeps two names from being equal; at the top
// level modules adds a number for that.
std::string pkgName(Rng& rng) {
    std::string name = kPkgWords[rng.below(std::size(kPkgWords))];
    for (std::uint64_t n = 1 + rng.below(3); n > 0; --n) {
        name += '-';
        name += kPkgWords[rng.below(std::size(kPkgWords))];
    }
    return name;
}

// Sizes as packages have them: a few licence texts over and over, small sources, larger bundles.
std::int64_t pkgSize(const std::string& file, Rng& rng) {
    if (file == "LICENSE") {
        static const std::int64_t licences[] = {1069, 1075, 1076, 1086, 1099, 11357};
        return licences[rng.below(std::size(licences))];
    }
    // From 400 to 2999 bytes.
    if (file == "package.json") return 400 + std::int64_t(rng.below(2600));
    // Squaring the draw pushes sizes toward the small end of 60 to 400,000 bytes: a draw of 0.5
    // becomes 0.25 and gives about 542 bytes, so half of these files are smaller than that.
    const double t = std::pow(rng.unit(), 2.0);
    return std::int64_t(std::exp(std::log(60.0) + t * (std::log(400000.0) - std::log(60.0))));
}

// The counters and the generator are shared by the whole recursion: modules makes packages,
// package makes source folders and may call modules again. The target is checked between packages
// and not inside one, so a package once begun is finished and the total can pass want.
struct PackageTree {
    Rng& rng;
    std::int64_t want;
    std::int64_t files = 0;
    std::int64_t folders = 0;

    // The file is created relative to dirFd; dir serves only the error messages. The size is drawn
    // before the time, and swapping them would change the tree.
    void file(int dirFd, const std::string& dir, const std::string& name) {
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) fail("cannot create " + dir + "/" + name);
        const std::int64_t size = pkgSize(name, rng);
        if (::ftruncate(fd, off_t(size)) != 0) fail("cannot size " + dir + "/" + name);
        const struct timespec mtime = fileTime(rng);
        const struct timespec times[2] = {mtime, mtime};
        ::futimens(fd, times);
        ::close(fd);
        ++files;
    }
    // The caller owns the returned descriptor and must close it.
    int folder(const std::string& path) {
        makeFolder(path);
        ++folders;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("cannot open " + path);
        return fd;
    }
    // A folder of sources: 3 to 20 files, now and then a folder of its own.
    void sources(const std::string& path, int depth) {
        const int fd = folder(path);
        const std::uint64_t n = 3 + rng.below(18);
        // ".js" stands here three times so that it gets a third of the draws.
        static const char* const exts[] = {".js", ".js", ".js", ".d.ts", ".js.map", ".mjs", ".cjs", ".ts", ".json"};
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string name = kPkgFiles[rng.below(std::size(kPkgFiles))];
            if (rng.chance(0.6)) name.append(1, '-').append(kPkgWords[rng.below(std::size(kPkgWords))]);
            // The running number keeps names in one folder apart, as in "utils-dom4.js"; without
            // it a second draw of the same name would truncate the first file and still be
            // counted.
            name += std::to_string(i);
            name += exts[rng.below(std::size(exts))];
            file(fd, path, name);
        }
        ::close(fd);
        // The descriptor is closed before going deeper, so open ones do not pile up. Depth starts
        // at 0, so at most three levels follow the first.
        if (depth < 3 && rng.chance(0.35)) {
            std::string sub = path;
            sub.append(1, '/').append(kPkgWords[rng.below(std::size(kPkgWords))]);
            sources(sub, depth + 1);
        }
    }
    void package(const std::string& path, int nesting) {
        const int fd = folder(path);
        for (const char* f : {"package.json", "README.md", "LICENSE"})
            file(fd, path, f);
        if (rng.chance(0.5)) file(fd, path, "index.js");
        if (rng.chance(0.3)) file(fd, path, "CHANGELOG.md");
        if (rng.chance(0.3)) file(fd, path, "index.d.ts");
        ::close(fd);
        static const char* const dirs[] = {"lib", "dist", "src", "build", "esm", "cjs", "types"};
        for (std::uint64_t n = 1 + rng.below(3); n > 0; --n) {
            std::string sub = path;
            // n counts down and ends the name, so drawing "lib" twice gives "lib2" and "lib1", not
            // one folder used twice.
            sub.append(1, '/').append(dirs[rng.below(std::size(dirs))]).append(std::to_string(n));
            sources(sub, 0);
        }
        // Dependencies that could not be hoisted get a node_modules of their own.
        if (nesting < 4 && files < want && rng.chance(0.25 / (nesting + 1)))
            modules(path + "/node_modules", nesting + 1);
    }
    void modules(const std::string& path, int nesting) {
        ::close(folder(path));
        // At the top the largest 64-bit value means no limit, so only want ends the loop; a nested
        // folder gets 1 to 4 packages, fewer if want is reached.
        const std::uint64_t n = nesting == 0 ? std::uint64_t(-1) : 1 + rng.below(4);
        for (std::uint64_t i = 0; i < n && files < want; ++i) {
            std::string name = pkgName(rng);
            if (nesting == 0) name.append(1, '-').append(base36(i)); // every top-level package once
            if (rng.chance(0.15)) {
                // The number in the scope's name gives each scoped package a scope of its own.
                std::string scope = path;
                scope.append("/@").append(kPkgWords[rng.below(std::size(kPkgWords))]).append(base36(i));
                ::close(folder(scope));
                package(scope + "/" + name, nesting);
            } else {
                package(path + "/" + name, nesting);
            }
        }
    }
};

} // namespace

PackageCounts writePackageTree(const std::string& path, std::int64_t want, Rng& rng) {
    PackageTree t{rng, want};
    // Returns the counts actually made: a package has at least 6 files, so a want of 5 gives 6 or
    // more, and a want of 0 leaves one empty folder.
    t.modules(path, 0);
    return {t.files, t.folders};
}

} // namespace gentree
