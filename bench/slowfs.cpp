// SPDX-License-Identifier: MIT
// vidivedo-slowfs: a folder seen through FUSE with a delay on every call that a network share or a slow
// disk makes wait (looking up a name, reading attributes, opening and reading a folder, opening a
// file), for bench/slowfs.sh to time the scanner where each call costs a round trip.
//
//   vidivedo-slowfs BACKING MOUNTPOINT DELAY_US [FUSE OPTIONS...]
//
// The kernel is told to cache nothing (no attribute or entry timeouts), so that every call reaches
// this program and waits; requests are served on several threads, as a network file system's are.

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::string backing;
long delayUs = 1000;

void wait() {
    struct timespec t = {delayUs / 1000000, (delayUs % 1000000) * 1000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

std::string real(const char* path) {
    return backing + path;
}

void* init(struct fuse_conn_info*, struct fuse_config* cfg) {
    cfg->use_ino = 1; // the backing inode numbers, as a real file system has its own
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    return nullptr;
}

int getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    wait();
    return ::lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int opendir(const char*, struct fuse_file_info*) {
    wait();
    return 0;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*, enum fuse_readdir_flags) {
    wait();
    DIR* d = ::opendir(real(path).c_str());
    if (!d) return -errno;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = DTTOIF(e->d_type);
        fill(buf, e->d_name, &st, 0, fuse_fill_dir_flags(0));
    }
    ::closedir(d);
    return 0;
}

int open(const char* path, struct fuse_file_info* fi) {
    wait();
    const int fd = ::open(real(path).c_str(), fi->flags & ~(O_CREAT | O_TRUNC));
    if (fd < 0) return -errno;
    fi->fh = std::uint64_t(fd);
    return 0;
}

int read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    const ssize_t n = ::pread(int(fi->fh), buf, size, offset);
    return n < 0 ? -errno : int(n);
}

int release(const char*, struct fuse_file_info* fi) {
    ::close(int(fi->fh));
    return 0;
}

int readlink(const char* path, char* buf, size_t size) {
    wait();
    const ssize_t n = ::readlink(real(path).c_str(), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = 0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vidivedo-slowfs BACKING MOUNTPOINT DELAY_US [FUSE OPTIONS...]\n");
        return 2;
    }
    char resolved[PATH_MAX];
    if (!::realpath(argv[1], resolved)) {
        std::perror(argv[1]);
        return 2;
    }
    backing = resolved;
    delayUs = std::strtol(argv[3], nullptr, 10);
    static struct fuse_operations ops = {};
    ops.init = init;
    ops.getattr = getattr;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.open = open;
    ops.read = read;
    ops.release = release;
    ops.readlink = readlink;
    std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-o"),
                               const_cast<char*>("ro,default_permissions,max_threads=64")};
    for (int i = 4; i < argc; ++i)
        args.push_back(argv[i]);
    return fuse_main(int(args.size()), args.data(), &ops, nullptr);
}
