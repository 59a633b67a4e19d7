// SPDX-License-Identifier: MIT
#include "cli/host.h"

#include "cli/options.h"
#include "core/text.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vidivedo::cli {

// Turns Ctrl+C into an orderly stop and keeps a single progress line on standard error. The signal
// handler does little more than set a flag; processEvents, called from within a running operation,
// sees it and clears Busy in the shared scan state. The same call redraws the progress line, on a
// terminal only and at most every 100 milliseconds. A message of another kind has to be preceded
// by clearProgress, or it would land on that line.
volatile std::sig_atomic_t interrupted = 0;

namespace {
void onInterrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl+C ends the program at once
}
} // namespace

void catchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
}

CliHost::CliHost(ScanState& state) : state_(state), tty_(::isatty(STDERR_FILENO) == 1) {
    clock_.start();
}

void CliHost::processEvents(Point where) {
    // The flag stays set after the first Ctrl+C; Busy is what keeps the stop from being repeated
    // on later calls.
    if (interrupted && state_.Busy) {
        state_.Busy = false; // what Stop does
        dirLabel_ = QStringLiteral("Process stopped.");
    }
    if (tty_ && clock_.elapsed() >= 100) {
        clock_.restart();
        showProgress(where);
    }
}

void CliHost::folderUnreadable(const std::string& path, const platform::Result& why) {
    clearProgress();
    std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(path).c_str(), why.message().c_str());
    ++unreadableFolders_;
}

void CliHost::clearProgress() {
    if (tty_ && shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

void CliHost::showProgress(Point where) {
    struct winsize ws {};
    // A failed query or a reported width of 0 falls back to 80 columns.
    const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    // The path is escaped as in the rows, so that no name reaches the terminal as its control
    // codes (a title change, a cursor move, worse).
    const QString path = QString::fromStdString(escaped(encodeName(dirLabel_)));
    QString line;
    if (where == Point::SurveyFolder) {
        line = QStringLiteral("Counting folders: %1").arg(state_.DirTotal - 1);
    } else if (where == Point::Verify && verifier_) {
        line = QStringLiteral("Verifying: %1 of %2 bytes read")
                   .arg(verifier_->bytesVerified())
                   .arg(verifier_->bytesToVerify());
    } else if (where == Point::DeleteRow) {
        line = path;
    } else {
        line = QStringLiteral("Folders %1/%2, files %3, groups %4: %5")
                   .arg(state_.DirsDone)
                   .arg(state_.DirTotal)
                   .arg(state_.FileCount)
                   .arg(state_.DblCount)
                   .arg(path);
    }
    // At width 80, a text over 79 characters is cut to 78 plus the ellipsis, which leaves the last
    // column free so that the line does not wrap.
    if (line.size() > width - 1) line = line.left(width - 2) + QChar(0x2026);
    std::fprintf(stderr, "\r\033[K%s", line.toUtf8().constData());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace vidivedo::cli
