// SPDX-License-Identifier: MIT
#pragma once
// Fixture helpers: trees are made by the tests in temporary folders; names are bytes.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/fs.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testutil {

// The helpers that make a fixture return whether they did, and say why not: a test checks each
// with QVERIFY, so that it ends at the step that failed instead of going on with half a tree.

// Says why a step failed, for a helper that then returns false.
inline bool failed(const char* call, const std::string& path, int error = errno) {
    qWarning("%s %s: %s", call, path.c_str(), std::strerror(error));
    return false;
}

// Makes a folder and the folders above it that are missing, by the bytes of its path (a folder made
// by the test itself may have a name that is not UTF-8, which QDir cannot spell).
[[nodiscard]] inline bool makeDir(const std::string& path) {
    struct stat st;
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return failed("mkdir", folder);
        if (end == std::string::npos || end + 1 == path.size()) break;
    }
    if (::stat(path.c_str(), &st) != 0) return failed("stat", path);
    return S_ISDIR(st.st_mode) || failed("mkdir", path, EEXIST);
}

// Makes a file of this size without writing its bytes (sparse), creating missing folders.
[[nodiscard]] inline bool makeFile(const std::string& path, long long size = 0) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && ::access(path.substr(0, slash).c_str(), F_OK) != 0 &&
        !makeDir(path.substr(0, slash)))
        return false;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed("open", path);
    const bool sized = ::ftruncate(fd, size) == 0 || failed("ftruncate", path);
    ::close(fd);
    return sized;
}

// Makes a file with these contents, creating missing folders.
[[nodiscard]] inline bool writeFile(const std::string& path, const std::string& contents) {
    if (!makeFile(path, 0)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failed("open", path);
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    const bool written = n == ssize_t(contents.size()) || failed("write", path, n < 0 ? errno : EIO);
    ::close(fd);
    return written;
}

[[nodiscard]] inline bool setMtime(const std::string& path, long long seconds, long nsec = 0) {
    struct timespec t[2] = {{seconds, nsec}, {seconds, nsec}};
    return ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW) == 0 || failed("utimensat", path);
}

[[nodiscard]] inline bool setAtime(const std::string& path, long long seconds) {
    struct timespec t[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    return ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW) == 0 || failed("utimensat", path);
}

inline long long atime(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_atim.tv_sec) : -1;
}

// The names of a folder in the order the file system yields them.
inline std::vector<std::string> readdirOrder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// Threads of this process: the tests check that no reader outlives its pass. Own: only those that bear
// the program's name, as the program's own do; Qt names those it starts for itself, and its thread pool
// keeps some a while.
enum class Threads { All, Own };
inline int threadCount(Threads which = Threads::All) {
    const auto nameOf = [](const std::string& task) {
        char name[32] = {};
        if (FILE* f = std::fopen((task + "/comm").c_str(), "re")) {
            if (!std::fgets(name, sizeof name, f)) name[0] = 0;
            std::fclose(f);
        }
        return std::string(name);
    };
    const std::string own = which == Threads::Own ? nameOf("/proc/self") : std::string();
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                n += which == Threads::All || nameOf(std::string("/proc/self/task/") + e->d_name) == own;
        ::closedir(d);
    }
    return n;
}

// The threads once those that have been joined are gone: the kernel lists a thread for a moment
// after pthread_join has returned, so the count is read until it comes down to expected (a second
// at most, which only a thread really left running uses up).
inline int threadCountSettling(int expected, Threads which = Threads::All) {
    int n = threadCount(which);
    for (int i = 0; i < 1000 && n > expected; ++i) {
        ::usleep(1000);
        n = threadCount(which);
    }
    return n;
}

// A temporary folder removed with everything in it, also names that are not UTF-8 and trees deeper
// than a path may be long, which QTemporaryDir leaves behind.
class TempDir {
public:
    TempDir() { dir_.setAutoRemove(false); }
    ~TempDir() {
        const std::string cmd = "rm -rf -- '" + dir_.path().toStdString() + "'";
        [[maybe_unused]] const int rc = std::system(cmd.c_str());
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// A cache folder of its own for each run of the scanner a test makes, so that no run finds the hashes
// of an earlier one and every report is the same whatever the clock did in between; the cache's own
// tests keep one folder.
inline QString freshCacheHome(const QString& base) {
    static std::atomic<int> runs{0};
    return base + QStringLiteral("/cache-") + QString::number(++runs);
}

inline std::string tempPath(const TempDir& dir) {
    return dir.path().toStdString() + "/";
}

// Whether anything is at path; a link counts as itself, not as what it names.
inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What lstat tells of path, a link as itself; a zeroed stat when it cannot tell.
inline struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// A file's contents, or "<missing>" when it cannot be read.
inline QByteArray contentsOf(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A fixture tree that the rows of a test table only read (scan it, list it): made when the first row
// asks for it and kept for the rows after, until the test program ends; tidy, if given, runs before
// the tree is removed.
class SharedTree {
public:
    using Step = std::function<bool(const std::string& root)>;
    explicit SharedTree(Step make, Step tidy = {}) : make_(std::move(make)), tidy_(std::move(tidy)) {}
    ~SharedTree() {
        if (dir_ && tidy_) tidy_(tempPath(*dir_));
    }
    SharedTree(const SharedTree&) = delete;
    SharedTree& operator=(const SharedTree&) = delete;
    // The tree's root, ending in '/'; empty, for every row that asks, when it could not be made.
    const std::string& root() {
        if (!dir_) {
            dir_ = std::make_unique<TempDir>();
            if (make_(tempPath(*dir_))) root_ = tempPath(*dir_);
        }
        return root_;
    }

private:
    Step make_, tidy_;
    std::unique_ptr<TempDir> dir_;
    std::string root_;
};

// Points the per-user settings at folder: the variable the program reads its store's place from,
// and Qt's own paths for any store a test opens itself.
inline void setSettingsFolder(const QString& folder) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

// Settings go to a temporary folder for the whole test program, never to the user's.
inline void isolateSettings(const QTemporaryDir& dir) {
    setSettingsFolder(dir.path());
}

// Makes a folder immutable for its lifetime: nothing in it can be added, removed or renamed, even by
// root. Not every file system has the flag: a test skips when locked() is false.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        const int immutable = flags_ | FS_IMMUTABLE_FL;
        locked_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
    }
    ~ImmutableFolder() {
        if (locked_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0) ::close(fd_);
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    int flags_ = 0;
    bool locked_ = false;
};

// A FIFO that nobody may open: whoever opens it to read waits for a writer for good. Should the
// program under test do so, the watchdog becomes that writer after a while, so that the test
// fails (opened() is true) instead of hanging. It holds the FIFO itself, not its name, so that
// the FIFO may be moved or exchanged with another file while it watches.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const std::string& path) {
        ok_ = ::mkfifo(path.c_str(), 0600) == 0;
        held_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        ok_ = ok_ && held_ >= 0;
        thread_ = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!done_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string fifo = "/proc/self/fd/" + std::to_string(held_);
            while (!done_) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) { // only succeeds while someone has it open to read
                    opened_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~FifoWatchdog() {
        done_ = true;
        thread_.join();
        if (held_ >= 0) ::close(held_);
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;
    bool made() const { return ok_; }
    bool opened() const { return opened_; }

private:
    bool ok_ = false;
    int held_ = -1;
    std::atomic<bool> done_{false}, opened_{false};
    std::thread thread_;
};

// CI runs the tests as root, for whom no permission bit forbids anything: a case that needs a file or
// folder it cannot read (or write) runs its body in a child process that has given up root for the
// user nobody. As any other user the child keeps that user. The body's result is the child's exit
// status; -1 when the child could not be made, 255 when it could not drop its rights or threw.
// The body runs in a forked copy of the test: what it checks, it returns; QVERIFY there counts for nothing.
struct Unprivileged {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    Unprivileged() {
        if (::geteuid() != 0) return;
        const passwd* pw = ::getpwnam("nobody");
        uid = pw ? pw->pw_uid : 65534;
        gid = pw ? pw->pw_gid : 65534;
    }
    // Gives path and everything below it to that user, so that it can make and remove files there.
    bool handOver(const std::string& path) const {
        if (::geteuid() != 0) return true;
        const std::string cmd = "chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " -- '" + path + "'";
        return std::system(cmd.c_str()) == 0;
    }
    int run(const std::function<int()>& body) const {
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(255);
            int rc = 255;
            try {
                rc = body();
            } catch (...) {
            }
            ::_exit(rc);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

inline QString settingsFile(const QTemporaryDir& dir) {
    return dir.path() + QStringLiteral("/Roredidiz/Vidivedo.conf");
}

} // namespace testutil
