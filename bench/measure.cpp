// SPDX-License-Identifier: MIT
// vidivedo-measure: runs one command and reports its wall time and peak resident memory, so that
// the benchmark script needs nothing beyond what the build gives it.
//
//   vidivedo-measure [-n] [-N] [-o FILE] [--] COMMAND [ARGS...]
//     -n       send the command's standard output to /dev/null
//     -N       send the command's standard error to /dev/null
//     -o FILE  append the figures to FILE instead of printing them on standard error
//
// The figures come as one line: "wall_s=1.234567 maxrss_kb=12345 status=0". The exit status is the
// command's own (128 + signal number when a signal ended it, 127 when it could not be started).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: vidivedo-measure [-n] [-N] [-o FILE] [--] COMMAND [ARGS...]\n");
    std::exit(2);
}

double now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void toNull(int fd) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, fd) < 0) _exit(127);
    ::close(null);
}

} // namespace

int main(int argc, char** argv) {
    bool nullOut = false, nullErr = false;
    const char* outFile = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-n") {
            nullOut = true;
        } else if (a == "-N") {
            nullErr = true;
        } else if (a == "-o") {
            if (++i >= argc) usage();
            outFile = argv[i];
        } else if (a == "-h" || a == "--help") {
            usage();
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "vidivedo-measure: unknown option %s\n", argv[i]);
            usage();
        } else {
            break;
        }
    }
    if (i >= argc) usage();

    // Opened before the clock starts, and before the command could change the folder it names.
    FILE* report = stderr;
    if (outFile) {
        report = std::fopen(outFile, "a");
        if (!report) {
            std::fprintf(stderr, "vidivedo-measure: cannot open %s: %s\n", outFile, std::strerror(errno));
            return 2;
        }
    }

    const double start = now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "vidivedo-measure: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        if (nullOut) toNull(STDOUT_FILENO);
        if (nullErr) toNull(STDERR_FILENO);
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "vidivedo-measure: cannot run %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    struct rusage usage {};
    pid_t got;
    do {
        got = ::wait4(pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    const double wall = now() - start;
    if (got < 0) {
        std::fprintf(stderr, "vidivedo-measure: wait4: %s\n", std::strerror(errno));
        return 2;
    }

    int code = 0;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        code = 128 + WTERMSIG(status);
    }
    // On Linux ru_maxrss is in kilobytes.
    std::fprintf(report, "wall_s=%.6f maxrss_kb=%ld status=%d\n", wall, usage.ru_maxrss, code);
    if (report != stderr) std::fclose(report);
    return code;
}
