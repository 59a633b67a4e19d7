// SPDX-License-Identifier: MIT
#include "cli/host.h"

#include "cli/options.h"
#include "core/text.h"

#include <algorithm>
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
    if (interrupted && state_.Busy) {
        state_.Busy = false; // what Stop does
        dirLabel_ = QStringLiteral("Process stopped.");
    }
    if (tty_ && clock_.elapsed() >= 250) { // a few times a second: a line that a person reads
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

namespace {

// Bytes in binary units, as a person reads them: "512 B", "3.4 MiB".
QString bytesText(std::int64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024.0 && u < 5) {
        v /= 1024.0;
        ++u;
    }
    return u == 0 ? QStringLiteral("%1 B").arg(bytes)
                  : QStringLiteral("%1 %2").arg(v, 0, 'f', v < 10 ? 1 : 0).arg(QLatin1String(units[u]));
}

QString durationText(std::int64_t seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString comparingLine(const char* step, std::int64_t done, std::int64_t total, std::int64_t elapsedMs) {
    const int percent = total > 0 ? int(std::min<std::int64_t>(100, done * 100 / total)) : 100;
    QString line = QStringLiteral("%1: %2% (%3 of %4)")
                       .arg(QLatin1String(step))
                       .arg(percent)
                       .arg(bytesText(done), bytesText(total));
    // The rate and the time left once there is a second's worth to judge them by.
    if (elapsedMs >= 1000 && done > 0) {
        const double rate = double(done) * 1000.0 / double(elapsedMs);
        line += QStringLiteral(", %1/s").arg(bytesText(std::int64_t(rate)));
        if (total > done)
            line += QStringLiteral(", %1 left").arg(durationText(std::int64_t(double(total - done) / rate)));
    }
    return line;
}

void CliHost::showProgress(Point where) {
    struct winsize ws {};
    const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    // The path is escaped as in the rows, so that no name reaches the terminal as its control
    // codes (a title change, a cursor move, worse).
    const QString path = QString::fromStdString(escaped(encodeName(dirLabel_)));
    QString line;
    if (where == Point::SurveyFolder) {
        line = QStringLiteral("Counting folders: %1").arg(state_.DirTotal - 1);
    } else if (where == Point::Verify && verifier_) {
        line = comparingLine(step_, verifier_->bytesVerified(), verifier_->bytesToVerify(), stepClock_.elapsed());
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
    if (line.size() > width - 1) line = line.left(width - 2) + QChar(0x2026);
    std::fprintf(stderr, "\r\033[K%s", line.toUtf8().constData());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace vidivedo::cli
