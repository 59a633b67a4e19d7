// SPDX-License-Identifier: MIT
// vidivedo-scan: the window's scan without the window, for scripts and machines without a display.
// It runs the same passes and the default marking and prints the result rows; on request it compares
// the files of each group by contents and deletes or trashes the ticked copies.

#include "cli/output.h"
#include "core/appinfo.h"
#include "core/deletion.h"
#include "core/errors.h"
#include "core/marking.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/verify.h"
#include "platform/fs.h"

#include <QElapsedTimer>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

using namespace vidivedo;

namespace {

// Exit statuses, as --help tells them.
enum Status {
    Done = 0,
    WriteFailed = 1,
    BadUsage = 2,
    NotWhole = 3, // a folder could not be read, or a ticked file was not removed
    Interrupted = 130,
    ReaderGone = 141,
};

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl+C ends the program at once
}

const char* const Usage = "usage: vidivedo-scan [OPTIONS] FOLDER...\n";

void printHelp() {
    std::fputs(Usage, stdout);
    std::fputs("\nFinds files that occur more than once in the FOLDERs and their sub-folders: same name, ignoring\n"
               "letter case, and same size. Prints one line per result row, the rows the window would tick first\n"
               "marked 1. Several folders make one scan; a folder met already is not walked again.\n\n"
               "  --ext LIST        extensions to look at, e.g. \"doc;txt\" (default: the list the window saved,\n"
               "                    else DOC;TXT;MP3;WAV;JPG;BMP)\n"
               "  --exclude NAME    do not enter folders whose name matches the shell pattern NAME, ignoring\n"
               "                    letter case (repeatable)\n"
               "  --min-size BYTES  leave out files smaller than BYTES (suffixes K, M, G: times 1024)\n"
               "  --verify          compare the files of each group by contents: only byte-identical files stay\n"
               "                    listed, in sets of which one file stays unticked\n"
               "  --no-verify       with --delete or --trash: act on the name and size rule alone\n"
               "  --delete          delete the ticked files (implies --verify)\n"
               "  --trash           move the ticked files to the trash instead (implies --verify); the trash\n"
               "                    folders themselves are not scanned\n"
               "  --dry-run         with --delete or --trash: say what would be done, change nothing\n"
               "  --format FORMAT   tsv (default: a header, then tab-separated lines) or json (JSON Lines)\n"
               "  --jobs N          threads reading folders ahead of the walk, and files for --verify (default:\n"
               "                    the number of cores, at most 8; 1 reads on the main thread alone)\n"
               "  --help            show this help\n"
               "  --version         show the version\n\n"
               "The rows are written before anything is deleted; nothing is deleted when they could not be\n"
               "written, nor after Ctrl+C. Ctrl+C stops the scan; the rows found so far are printed.\n\n"
               "Exit status: 0 done; 1 the rows could not be written; 2 bad usage or a folder given that\n"
               "cannot be read; 3 a folder below one given could not be read, or, with --delete or --trash,\n"
               "at least one ticked file was skipped or could not be removed; 130 stopped by Ctrl+C; 141 the\n"
               "reader of the output went away.\n",
               stdout);
}

std::string escaped(std::string_view bytes) {
    std::string s;
    appendEscapedName(s, bytes);
    return s;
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
            showProgress(where);
        }
    }
    QString dirLabel() const override { return dirLabel_; }
    void setDirLabel(const QString& text) override { dirLabel_ = text; }
    void setInfoLabel(const QString&) override {}
    int gauge() const override { return gauge_; }
    void setGauge(int percent) override { gauge_ = percent; }

    void folderUnreadable(const std::string& path, const platform::Result& why) override {
        clearProgress();
        std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(path).c_str(),
                     why.message().c_str());
        ++unreadableFolders;
    }
    int unreadableFolders = 0;

    void setVerifier(const Verifier* verifier) { verifier_ = verifier; }
    void clearProgress() {
        if (tty_ && shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    void showProgress(Point where) {
        struct winsize ws {};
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
    const Verifier* verifier_ = nullptr;
};

int badUsage(const std::string& message) {
    std::fprintf(stderr, "vidivedo-scan: %s\n%s", message.c_str(), Usage);
    return BadUsage;
}

// "1500", "64K", "2M", "1G": bytes, the suffixes in powers of 1024.
std::optional<std::int64_t> parseSize(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() || value < 0) return std::nullopt;
    std::string_view suffix(end, std::size_t(text.data() + text.size() - end));
    int shift = 0;
    if (suffix == "K" || suffix == "k")
        shift = 10;
    else if (suffix == "M" || suffix == "m")
        shift = 20;
    else if (suffix == "G" || suffix == "g")
        shift = 30;
    else if (!suffix.empty())
        return std::nullopt;
    if (value > (INT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

struct Options {
    std::optional<std::string> ext;
    std::vector<std::string> folders;
    ScanOptions scan;
    std::optional<bool> verify;
    enum class Action { None, Delete, Trash } action = Action::None;
    bool dryRun = false;
    output::Format format = output::Format::Tsv;
    int jobs = Scanner::defaultJobs(); // the walk's read-ahead threads and the verify threads alike
};

// Fills options from the command line; returns an exit status when the program is to end at once.
std::optional<int> parseArgs(int argc, char** argv, Options& o) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // "--name VALUE" and "--name=VALUE" alike.
        std::optional<std::string> value;
        const auto takes = [&](std::string_view name) {
            if (a == name) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            }
            if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
                value = std::string(a.substr(name.size() + 1));
                return true;
            }
            return false;
        };
        if (!options || a.empty() || a.front() != '-' || a == "-") {
            o.folders.emplace_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--help" || a == "-h") {
            printHelp();
            return Done;
        } else if (a == "--version") {
            std::printf("vidivedo-scan %s\n", appinfo::Version.toUtf8().constData());
            return Done;
        } else if (a == "--verify") {
            o.verify = true;
        } else if (a == "--no-verify") {
            o.verify = false;
        } else if (a == "--delete" || a == "--trash") {
            const auto action = a == "--delete" ? Options::Action::Delete : Options::Action::Trash;
            if (o.action != Options::Action::None && o.action != action)
                return badUsage("--delete and --trash exclude each other");
            o.action = action;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (takes("--ext")) {
            o.ext = *value;
        } else if (takes("--exclude")) {
            if (value->empty()) return badUsage("--exclude needs a folder name");
            if (!o.scan.excludeFolders(displayName(*value)))
                return badUsage("--exclude: not a valid pattern: '" + escaped(*value) + "'");
        } else if (takes("--min-size")) {
            const auto size = parseSize(*value);
            if (!size) return badUsage("--min-size needs a number of bytes, e.g. 1500, 64K, 2M or 1G");
            o.scan.minSize = *size;
        } else if (takes("--jobs")) {
            int n = 0;
            const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
            if (ec != std::errc() || end != value->data() + value->size() || n < 1 || n > 1024)
                return badUsage("--jobs needs a number from 1 to 1024");
            o.jobs = n;
        } else if (takes("--format")) {
            if (*value == "tsv")
                o.format = output::Format::Tsv;
            else if (*value == "json")
                o.format = output::Format::Json;
            else
                return badUsage("--format is tsv or json");
        } else if (a == "--ext" || a == "--exclude" || a == "--min-size" || a == "--jobs" || a == "--format") {
            return badUsage(std::string(a) + " needs a value");
        } else {
            return badUsage("unknown option " + std::string(a));
        }
    }
    if (o.folders.empty()) return badUsage("no folder given");
    for (const std::string& f : o.folders)
        if (f.empty()) return badUsage("an empty folder name");
    if (o.dryRun && o.action == Options::Action::None) return badUsage("--dry-run goes with --delete or --trash");
    return std::nullopt;
}

// Where the home trash lies: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHome() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return home.empty() ? std::string() : home + "/.local/share";
}

// Deletes, trashes or (dry run) only checks the ticked rows; says on standard error what became of
// each one that was not done, and the totals. Returns the number skipped.
std::int32_t act(ScanState& state, CliHost& host, const Options& opt, const std::vector<std::uint32_t>& groups) {
    const bool trash = opt.action == Options::Action::Trash;
    const FileStore& files = state.files;
    const ResultList& results = state.results;

    std::string why;
    platform::Trash bin(dataHome());
    const std::string cwd = platform::currentFolder();
    Deleter deleter(state, host);
    deleter.setPumpInterval(0); // a Ctrl+C is seen before the very next row
    // A set's copies are removed only while the file it keeps is still the one scanned and compared.
    deleter.guardSets(groups);
    deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
        why.clear();
        if (opt.dryRun) return platform::Result();
        if (!trash) return platform::deleteAt(folder, name);
        std::string original = files.fullPath(results.at(row).file);
        if (original.front() != '/') original = cwd + "/" + original;
        const platform::Result moved = bin.move(folder, name, original);
        if (!moved) why = std::string(moved.call()) + ": " + moved.message();
        return moved;
    });
    deleter.setReport([&](std::size_t row, RowOutcome outcome, const platform::Result& failure) {
        const std::string path = escaped(files.fullPath(results.at(row).file));
        const char* reason = nullptr;
        switch (outcome) {
        case RowOutcome::Deleted: return;
        case RowOutcome::Changed: reason = "not the scanned file any more"; break;
        case RowOutcome::KeeperGone: reason = "the copy kept of its set is gone or changed"; break;
        case RowOutcome::NoKeeper: reason = "its set keeps no copy"; break;
        case RowOutcome::Failed:
            if (why.empty()) why = failure.message();
            reason = why.c_str();
            break;
        }
        std::fprintf(stderr, "vidivedo-scan: skipped, %s: %s\n", reason, path.c_str());
    });
    DeleteCounts counts;
    {
        const BusyScope busy(state);
        counts = deleter.run();
    }
    host.clearProgress();
    const char* done = trash ? (opt.dryRun ? "would be moved to the trash" : "moved to the trash")
                             : (opt.dryRun ? "would be deleted" : "deleted");
    std::fprintf(stderr, "%d file(s) (%lld kb) %s.\n", counts.deleted, static_cast<long long>(kilobytes(counts.bytes)),
                 done);
    std::fprintf(stderr, "%d file(s) skipped.\n", counts.skipped);
    return counts.skipped;
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (const auto status = parseArgs(argc, argv, opt)) return *status;
    const bool verify = opt.verify.value_or(opt.action != Options::Action::None);

    ScanState state;
    QString filter = DefaultExtensions;
    if (opt.ext) {
        filter = displayName(*opt.ext);
    } else {
        try {
            if (auto stored = settings::readExtensions()) filter = *stored;
        } catch (const AppError& e) {
            std::fprintf(stderr, "vidivedo-scan: %s; using %s\n", e.what(), DefaultExtensions.toUtf8().constData());
        }
    }
    filter = UpString(filter); // as the window's extension field shows it and its scan uses it

    std::vector<std::string> folders;
    for (const std::string& f : opt.folders) {
        if (const auto r = platform::canReadFolder(AddSlash(f)); !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(f).c_str(),
                         r.message().c_str());
            return BadUsage;
        }
        folders.push_back(AddSlash(f));
    }

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a reader gone away is told by EPIPE, and nothing is acted on

    if (opt.action == Options::Action::Trash)
        for (const auto& id : platform::Trash(dataHome()).folders())
            opt.scan.unenteredFolders.emplace_back(id.dev, id.ino);

    prepareScan(state, filter);
    CliHost host(state);
    Scanner scanner(state, host);
    scanner.setPumpInterval(50);
    scanner.setOptions(opt.scan);
    scanner.setJobs(opt.jobs);
    scanner.scan(folders);
    host.clearProgress();
    const std::int32_t scanGroups = state.DblCount;

    std::vector<std::uint32_t> groups;
    std::optional<VerifyCounts> verified;
    if (verify) {
        Verifier verifier(state, host);
        verifier.setJobs(opt.jobs);
        verifier.setPumpInterval(50);
        std::vector<std::string> problems;
        verifier.setProblemReport([&](std::uint32_t file, const std::string& why) {
            problems.push_back("vidivedo-scan: not a copy, " + why + ": " + escaped(state.files.fullPath(file)));
        });
        host.setVerifier(&verifier);
        {
            const BusyScope busy(state); // a Ctrl+C already given ends this step at once
            verified = verifier.run(groups);
        }
        host.setVerifier(nullptr);
        host.clearProgress();
        for (const std::string& p : problems)
            std::fprintf(stderr, "%s\n", p.c_str());
    }
    marking::defaultMarking(state.results);
    if (!verify && (opt.format == output::Format::Json || opt.action != Options::Action::None))
        groups = rowGroups(state);

    if (!output::writeRows(STDOUT_FILENO, state, groups, opt.format)) {
        if (errno == EPIPE) return ReaderGone; // nothing left to tell, and nothing is acted on
        std::fprintf(stderr, "vidivedo-scan: cannot write the rows: %s\n", std::strerror(errno));
        return WriteFailed; // a short listing must not pass for a whole one
    }
    std::int32_t listedGroups = scanGroups;
    if (verified) listedGroups = std::int32_t(verified->sets);
    std::fprintf(stderr, "Scan/Found: %d/%d\n", state.FileCount, scanGroups);
    std::fprintf(stderr, "Scan done. Found %d file(s), %lld kb in checked files.\n", listedGroups,
                 static_cast<long long>(kilobytes(checkedBytes(state))));
    if (verified) {
        std::fprintf(stderr, "Verified: %lld copies in %lld sets; %lld namesakes differ, %lld unreadable.\n",
                     static_cast<long long>(verified->copies), static_cast<long long>(verified->sets),
                     static_cast<long long>(verified->differ), static_cast<long long>(verified->unreadable));
    }
    if (interrupted) return Interrupted; // nothing is acted on after a Ctrl+C
    std::int32_t skipped = 0;
    if (opt.action != Options::Action::None) {
        skipped = act(state, host, opt, groups);
        if (interrupted) return Interrupted;
    }
    return skipped > 0 || host.unreadableFolders > 0 ? NotWhole : Done;
}
