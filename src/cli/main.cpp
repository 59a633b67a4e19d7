// vidivedo-scan: the window's scan without the window, for scripts and machines without a display.
// It runs the same passes and the default marking and prints the result rows.

#include "core/appinfo.h"
#include "core/errors.h"
#include "core/marking.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/fs.h"

#include <QElapsedTimer>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vidivedo;

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl+C ends the program at once
}

const char* const Usage = "usage: vidivedo-scan [--ext LIST] FOLDER\n";

void printHelp() {
    std::fputs(Usage, stdout);
    std::fputs("\nFinds files that occur more than once in FOLDER and its sub-folders: same name, ignoring\n"
               "letter case, and same size. File contents are not read. Prints one tab-separated line per\n"
               "result row, the rows the window would tick first marked 1.\n\n"
               "  --ext LIST   extensions to look at, e.g. \"doc;txt\" (default: the list the window saved,\n"
               "               else DOC;TXT;MP3;WAV;JPG;BMP)\n"
               "  --help       show this help\n"
               "  --version    show the version\n\n"
               "Ctrl+C stops the scan; the rows found so far are printed.\n"
               "Exit status: 0 done, 1 the rows could not be written, 2 bad usage or unreadable folder,\n"
               "130 stopped by Ctrl+C.\n",
               stdout);
}

class CliHost final : public OperationHost {
public:
    CliHost(ScanState& state) : state_(state), tty_(::isatty(STDERR_FILENO) == 1) { clock_.start(); }

    void processEvents(Point where) override {
        if (interrupted && state_.Busy) {
            state_.Busy = false; // what Stop does
            dirLabel_ = QStringLiteral("Process stopped.");
        }
        if (tty_ && clock_.elapsed() >= 100) {
            clock_.restart();
            showProgress(where == Point::SurveyFolder);
        }
    }
    QString dirLabel() const override { return dirLabel_; }
    void setDirLabel(const QString& text) override { dirLabel_ = text; }
    void setInfoLabel(const QString&) override {}
    int gauge() const override { return gauge_; }
    void setGauge(int percent) override { gauge_ = percent; }

    void clearProgress() {
        if (tty_ && shown_) std::fputs("\r\033[K", stderr);
    }

private:
    void showProgress(bool surveying) {
        struct winsize ws {};
        const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        // The folder's name is escaped as in the rows, so that no name reaches the terminal as its
        // control codes (a title change, a cursor move, worse).
        std::string folder;
        appendEscapedName(folder, encodeName(dirLabel_));
        QString line = surveying ? QStringLiteral("Counting folders: %1").arg(state_.DirTotal - 1)
                                 : QStringLiteral("Folders %1/%2, files %3, groups %4: %5")
                                       .arg(state_.DirsDone)
                                       .arg(state_.DirTotal)
                                       .arg(state_.FileCount)
                                       .arg(state_.DblCount)
                                       .arg(QString::fromUtf8(folder));
        if (line.size() > width - 1) line = line.left(width - 2) + QChar(0x2026);
        std::fprintf(stderr, "\r\033[K%s", line.toUtf8().constData());
        std::fflush(stderr);
        shown_ = true;
    }

    ScanState& state_;
    bool tty_;
    bool shown_ = false;
    QString dirLabel_;
    int gauge_ = 0;
    QElapsedTimer clock_;
};

int badUsage(const char* message) {
    std::fprintf(stderr, "vidivedo-scan: %s\n%s", message, Usage);
    return 2;
}

void writeAll(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> ext;
    std::optional<std::string> folderArg;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            printHelp();
            return 0;
        } else if (options && a == "--version") {
            std::printf("vidivedo-scan %s\n", appinfo::Version.toUtf8().constData());
            return 0;
        } else if (options && a == "--ext") {
            if (++i >= argc) return badUsage("--ext needs a list");
            ext = argv[i];
        } else if (options && a.starts_with("--ext=")) {
            ext = std::string(a.substr(6));
        } else if (options && a.size() > 1 && a.front() == '-') {
            return badUsage((std::string("unknown option ") + std::string(a)).c_str());
        } else if (folderArg) {
            return badUsage("one folder only");
        } else {
            folderArg = std::string(a);
        }
    }
    if (!folderArg || folderArg->empty()) return badUsage("no folder given");

    ScanState state;
    QString filter = DefaultExtensions;
    if (ext) {
        filter = displayName(*ext);
    } else {
        try {
            if (auto stored = settings::readExtensions()) filter = *stored;
        } catch (const AppError& e) {
            std::fprintf(stderr, "vidivedo-scan: %s; using %s\n", e.what(), DefaultExtensions.toUtf8().constData());
        }
    }
    filter = UpString(filter); // as the window's extension field shows it and its scan uses it

    const std::string folder = AddSlash(*folderArg);
    if (std::string why; !platform::canReadFolder(folder, why)) {
        std::string shown;
        appendEscapedName(shown, *folderArg); // as every name this program writes
        std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", shown.c_str(), why.c_str());
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);

    state.table.create();
    resetScanData(state);
    state.ExtFilter.set(filter);
    CliHost host(state);
    Scanner scanner(state, host);
    scanner.setPumpInterval(50);
    scanner.scan(folder);
    host.clearProgress();
    marking::custom(state.results);

    std::string out = "Check\t\u2116\tDate\tTime\tSize\tFileName\tAttr\tPath\n";
    const FileStore& files = state.files;
    char number[24];
    const auto appendNumber = [&](std::int64_t n) { out.append(number, std::to_chars(number, number + 24, n).ptr); };
    for (std::size_t i = 0; i < state.results.size(); ++i) {
        const ResultRow& r = state.results.at(i);
        const FileRec& f = files.at(r.file);
        out += r.checked ? "1\t" : "0\t";
        if (r.group == 0) out += '*';
        else appendNumber(r.group);
        out += '\t';
        appendDateText(out, f.mtimeSec, files.utcOffset());
        out += '\t';
        appendTimeText(out, f.mtimeSec, files.utcOffset());
        out += '\t';
        appendNumber(f.size);
        out += '\t';
        appendEscapedName(out, files.name(r.file));
        out += '\t';
        out += attrLetterChar(f.attr);
        out += '\t';
        appendEscapedName(out, files.path(r.file));
        out += '\n';
        if (out.size() > (1u << 20)) {
            writeAll(out);
            out.clear();
        }
    }
    writeAll(out);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vidivedo-scan: cannot write the rows: %s\n", std::strerror(errno));
        return 1; // a short listing must not pass for a whole one
    }
    std::fprintf(stderr, "Scan/Found: %d/%d\n", state.FileCount, state.DblCount);
    std::fprintf(stderr, "Scan done. Found %d file(s), %lld kb in checked files.\n", state.DblCount,
                 static_cast<long long>(kilobytes(checkedBytes(state))));
    return interrupted ? 130 : 0;
}
