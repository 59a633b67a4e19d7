// SPDX-License-Identifier: MIT
#include "cli/plan.h"

#include "cli/actions.h"
#include "cli/host.h"
#include "core/deletion.h"
#include "core/keep.h"
#include "core/scanner.h"
#include "platform/fs.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vidivedo::cli {

namespace {

// A whole number as a plan holds it. A tool that reads numbers as doubles (jq 1.6, JavaScript, Python
// for a float) writes back a nanosecond time or a large inode number as a double, in 17 digits or as
// the double's own value; a value that looks so is marked, and taken for the file's own when both
// round to the same double.
struct Whole {
    std::uint64_t bits = 0; // the value; two's complement for the signed fields
    bool rounded = false;   // it may be what a double made of the real value
    std::int64_t asSigned() const { return std::int64_t(bits); }
};

constexpr double TwoTo53 = 9007199254740992.0;

// Whether a double may have made v: beyond 2^53, either exactly a double, or at most 17 significant
// digits followed by zeros. A real nanosecond time looks so once in about seventy.
bool mayBeRounded(qint64 v) {
    const double d = double(v);
    if (std::fabs(d) < TwoTo53) return false;
    if (d > -9223372036854775808.0 && d < 9223372036854775808.0 && qint64(d) == v) return true;
    const std::uint64_t magnitude = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    int digits = 0;
    for (std::uint64_t m = magnitude; m > 0; m /= 10)
        ++digits;
    std::uint64_t unit = 1;
    for (int k = 17; k < digits; ++k)
        unit *= 10;
    return digits > 17 && magnitude % unit == 0;
}

std::optional<Whole> wholeOf(const QJsonValue& v, bool isUnsigned) {
    if (!v.isDouble()) return std::nullopt;
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    if (a == b) { // whole, and within 64 signed bits
        if (isUnsigned && a < 0) return std::nullopt;
        return Whole{std::uint64_t(a), mayBeRounded(a)};
    }
    const double d = v.toDouble();
    if (!isUnsigned || !(d >= 9223372036854775808.0) || d > 18446744073709551616.0 || std::floor(d) != d)
        return std::nullopt;
    return Whole{d >= 18446744073709551616.0 ? ~std::uint64_t(0) : std::uint64_t(d), true};
}

bool near(std::uint64_t now, const Whole& plan, bool isSigned) {
    if (now == plan.bits) return true;
    if (!plan.rounded) return false;
    return isSigned ? double(std::int64_t(now)) == double(plan.asSigned()) : double(now) == double(plan.bits);
}

struct Row {
    std::size_t line = 0;
    bool check = false;
    std::int64_t key = 0; // its set, else its group
    std::string start, folder, name;
    std::int64_t size = 0;
    Whole dev, ino, mtime, ctime;
};

QLatin1String key(const char* name) {
    return QLatin1String(name);
}

// The bytes of a text field: from name_base64 where the row has it, else the text itself.
bool bytesOf(const QJsonObject& o, const char* name, std::string& out, std::string& error) {
    char twin[32];
    std::snprintf(twin, sizeof twin, "%s_base64", name);
    const QJsonValue b64 = o.value(key(twin));
    if (!b64.isUndefined()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!b64.isString() || !decoded) {
            error = std::string("\"") + twin + "\" is not base64";
            return false;
        }
        out = decoded.decoded.toStdString();
        return true;
    }
    const QJsonValue text = o.value(key(name));
    if (!text.isString()) {
        error = text.isUndefined() ? std::string("no \"") + name + "\"" : std::string("\"") + name + "\" is not a text";
        return false;
    }
    out = text.toString().toStdString();
    return true;
}

bool wholeField(const QJsonObject& o, const char* name, bool isUnsigned, Whole& out, std::string& error) {
    const QJsonValue v = o.value(key(name));
    const auto w = wholeOf(v, isUnsigned);
    if (!w) {
        error = v.isUndefined()
                    ? std::string("no \"") + name + "\""
                    : std::string("\"") + name + "\" is not a whole number" + (isUnsigned ? " of 0 or more" : "");
        return false;
    }
    out = *w;
    return true;
}

bool validName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// One line of the plan as a row; false with error saying why not.
bool parseRow(const QByteArray& line, Row& row, bool& hasSet, std::string& error) {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = "not JSON: " + parse.errorString().toStdString();
        return false;
    }
    if (!doc.isObject()) {
        error = "not a JSON object";
        return false;
    }
    const QJsonObject o = doc.object();
    const QJsonValue check = o.value(key("check"));
    if (!check.isBool()) {
        error = check.isUndefined() ? "no \"check\"" : "\"check\" is neither true nor false";
        return false;
    }
    row.check = check.toBool();
    Whole group, set, size;
    if (!wholeField(o, "group", true, group, error)) return false;
    hasSet = o.contains(key("set"));
    if (hasSet && !wholeField(o, "set", true, set, error)) return false;
    if (group.rounded || set.rounded || group.bits == 0 || set.bits > INT64_MAX || group.bits > INT64_MAX ||
        (hasSet && set.bits == 0)) {
        error = "\"group\" and \"set\" are numbers from 1 on";
        return false;
    }
    row.key = hasSet ? set.asSigned() : group.asSigned();
    if (!wholeField(o, "size", true, size, error)) return false;
    if (size.bits > INT64_MAX || size.rounded) {
        error = "\"size\" is out of range";
        return false;
    }
    row.size = size.asSigned();
    if (!wholeField(o, "dev", true, row.dev, error) || !wholeField(o, "ino", true, row.ino, error) ||
        !wholeField(o, "mtime_ns", false, row.mtime, error) || !wholeField(o, "ctime_ns", false, row.ctime, error))
        return false;
    if (!bytesOf(o, "start", row.start, error) || !bytesOf(o, "folder", row.folder, error) ||
        !bytesOf(o, "name", row.name, error))
        return false;
    if (!validName(row.name)) {
        error = "\"name\" is not a file name";
        return false;
    }
    if (row.start.empty() || row.start.back() != '/' || row.start.find('\0') != std::string::npos) {
        error = "\"start\" is not a folder ending with /";
        return false;
    }
    if (!row.folder.starts_with(row.start) || row.folder.back() != '/') {
        error = "\"folder\" does not begin with \"start\"";
        return false;
    }
    for (std::size_t at = row.start.size(); at < row.folder.size();) {
        const std::size_t slash = row.folder.find('/', at);
        if (!validName(std::string_view(row.folder).substr(at, slash - at))) {
            error = "\"folder\" holds a name that is not a folder's below \"start\"";
            return false;
        }
        at = slash + 1;
    }
    // A row edited in one place and not the other is not the row either place says.
    if (o.contains(key("full_path"))) {
        std::string full;
        if (!bytesOf(o, "full_path", full, error)) return false;
        if (full != row.folder + row.name) {
            error = "\"full_path\" is not \"folder\" followed by \"name\"";
            return false;
        }
    }
    return true;
}

platform::FileInfo infoOf(const Row& row) {
    const auto split = [](std::int64_t ns, std::int64_t& sec, std::uint32_t& nsec) {
        sec = ns / 1000000000;
        std::int64_t rest = ns % 1000000000;
        if (rest < 0) {
            rest += 1000000000;
            --sec;
        }
        nsec = std::uint32_t(rest);
    };
    platform::FileInfo info;
    info.kind = platform::Kind::File;
    info.attr = platform::AttrArchive;
    info.size = row.size;
    split(row.mtime.asSigned(), info.mtimeSec, info.mtimeNsec);
    split(row.ctime.asSigned(), info.ctimeSec, info.ctimeNsec);
    info.dev = row.dev.bits;
    info.ino = row.ino.bits;
    return info;
}

// The folder records of the plan's rows, each made once: a start folder opened by its path as a scan
// opens it, every folder below reached by name from its parent, never through a link. Each gets the
// identity it has now; the files in them must then be the plan's very files.
class Folders {
public:
    explicit Folders(FileStore& files) : files_(files) {}

    std::uint32_t of(const std::string& start, const std::string& folder) {
        const std::string k = start + '\0' + folder;
        if (const auto it = index_.find(k); it != index_.end()) return it->second;
        std::uint32_t made = 0;
        if (folder.size() == start.size()) {
            platform::Folder handle;
            platform::FileInfo self;
            bool counts = false;
            if (const auto r = platform::openStartFolder(start, handle, self, counts); r) {
                made = files_.addFolder(start, FolderRec::None, self.dev, self.ino);
            } else {
                std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(start).c_str(),
                             r.message().c_str());
                made = files_.addFolder(start, FolderRec::None, FileStore::NoDevice, 0);
            }
        } else {
            const std::size_t cut = folder.rfind('/', folder.size() - 2) + 1;
            const std::uint32_t parent = of(start, folder.substr(0, cut));
            const std::string name = folder.substr(cut, folder.size() - cut - 1);
            const platform::Folder* above = chain_.open(files_, parent);
            platform::Folder handle;
            platform::FileInfo self;
            if (above && platform::openSubfolder(*above, name, handle, self))
                made = files_.addFolder(folder, parent, self.dev, self.ino);
            else // gone, or a link now: nothing below it is reached
                made = files_.addFolder(folder, parent, FileStore::NoDevice, 0);
        }
        index_.emplace(k, made);
        return made;
    }

    // Where the plan's figures may have been rounded on their way, the file's own, when it rounds to them.
    void refine(std::uint32_t folder, const Row& row, platform::FileInfo& info) {
        const platform::Folder* at = chain_.open(files_, folder);
        platform::FileInfo now;
        if (!at || !platform::statAt(*at, row.name, now) || now.kind != platform::Kind::File) return;
        if (now.size == info.size && near(now.dev, row.dev, false) && near(now.ino, row.ino, false) &&
            near(std::uint64_t(nanoseconds(now.mtimeSec, now.mtimeNsec)), row.mtime, true) &&
            near(std::uint64_t(nanoseconds(now.ctimeSec, now.ctimeNsec)), row.ctime, true))
            info = now;
    }

private:
    FileStore& files_;
    FolderChain chain_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

// Runs work over [0, n) in contiguous ranges on a few threads, this one among them; all of them are
// joined before it returns. A range a thread could not take (none to be had, or an error in it) is
// done on this thread.
void parallel(std::size_t n, const std::function<void(std::size_t, std::size_t)>& work) {
    constexpr std::size_t PerThread = 4096;
    const std::size_t threads =
        std::min<std::size_t>(std::size_t(Scanner::defaultJobs()), (n + PerThread - 1) / PerThread);
    if (threads <= 1) return work(0, n);
    const std::size_t step = (n + threads - 1) / threads;
    std::vector<std::thread> pool;
    std::vector<char> done(threads, 0);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&, t]() noexcept {
                try {
                    work(t * step, std::min(n, (t + 1) * step));
                    done[t] = 1;
                } catch (...) {
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0, std::min(n, step));
    for (std::thread& thread : pool)
        thread.join();
    for (std::size_t t = 1; t < threads; ++t)
        if (!done[t]) work(t * step, std::min(n, (t + 1) * step));
}

std::string lineError(std::size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

} // namespace

bool readPlan(std::string_view text, const Options& opt, ScanState& state, std::vector<std::uint32_t>& sets,
              std::string& error) {
    // The lines first, then the rows parsed on several threads (a plan of a hundred thousand rows
    // would spend most of its time in the JSON parser), then checked in order.
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    for (std::size_t line = 1; !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (piece.find_first_not_of(" \t\r") != std::string_view::npos) lines.emplace_back(line, piece); // not blank
    }
    std::vector<Row> rows(lines.size());
    std::vector<std::string> why(lines.size());
    std::vector<char> parsed(lines.size(), 0), hasSet(lines.size(), 0);
    const auto parseRange = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            rows[i].line = lines[i].first;
            bool set = false;
            const std::string_view piece = lines[i].second;
            if (!parseRow(QByteArray::fromRawData(piece.data(), qsizetype(piece.size())), rows[i], set, why[i])) return;
            hasSet[i] = set;
            parsed[i] = 1;
        }
    };
    parallel(lines.size(), parseRange);
    std::optional<bool> withSets;
    std::size_t firstLine = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t line = rows[i].line == 0 ? lines[i].first : rows[i].line;
        if (!parsed[i]) {
            error = lineError(line, why[i].empty() ? std::string("not read") : why[i]);
            return false;
        }
        if (!withSets) {
            withSets = hasSet[i] != 0;
            firstLine = line;
        } else if (*withSets != (hasSet[i] != 0)) {
            error = lineError(line, std::string(hasSet[i] ? "a \"set\", which line " : "no \"set\", which line ") +
                                        std::to_string(firstLine) + (hasSet[i] ? " has not" : " has"));
            return false;
        }
    }
    if (withSets == false && opt.verify != false) {
        error = "its rows have no \"set\": the plan was made without --verify, so the contents of its files "
                "were never compared; give --no-verify to act on it all the same";
        return false;
    }

    // One file twice would be a set keeping the very file it removes; a set of files of different
    // sizes was not made by a comparison.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
    std::unordered_map<std::int64_t, std::size_t> firstOfSet;
    for (const Row& row : rows) {
        if (const auto [it, added] = seen.emplace(std::pair(row.dev.bits, row.ino.bits), row.line); !added) {
            error = lineError(row.line, "the same file as line " + std::to_string(it->second));
            return false;
        }
        if (const auto [it, added] = firstOfSet.emplace(row.key, &row - rows.data());
            !added && rows[it->second].size != row.size) {
            error = lineError(row.line, std::string("not the size of the other files of its ") +
                                            (*withSets ? "set" : "group") + " (line " +
                                            std::to_string(rows[it->second].line) + ")");
            return false;
        }
    }

    // The folders opened in the order of their paths, so that the chain held from one to the next is
    // mostly reused: the rows of a set alternate between folders far apart.
    FileStore& files = state.files;
    Folders folders(files);
    struct PathsHash {
        std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
            return std::hash<std::string_view>()(k.first) * 31 + std::hash<std::string_view>()(k.second);
        }
    };
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PathsHash> uniqueOf;
    std::vector<std::size_t> folderAt(rows.size()); // index into unique
    std::vector<std::pair<std::string_view, std::string_view>> unique;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [it, added] = uniqueOf.emplace(
            std::pair<std::string_view, std::string_view>(rows[i].start, rows[i].folder), unique.size());
        if (added) unique.push_back(it->first);
        folderAt[i] = it->second;
    }
    std::vector<std::size_t> order(unique.size());
    for (std::size_t u = 0; u < unique.size(); ++u)
        order[u] = u;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return unique[a] < unique[b]; });
    std::vector<std::uint32_t> record(unique.size());
    for (const std::size_t u : order)
        record[u] = folders.of(std::string(unique[u].first), std::string(unique[u].second));
    std::vector<std::uint32_t> folderOf(rows.size());
    std::vector<platform::FileInfo> info(rows.size());
    std::vector<std::size_t> toRefine;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        folderOf[i] = record[folderAt[i]];
        info[i] = infoOf(row);
        if (row.dev.rounded || row.ino.rounded || row.mtime.rounded || row.ctime.rounded) toRefine.push_back(i);
    }
    std::stable_sort(toRefine.begin(), toRefine.end(),
                     [&](std::size_t a, std::size_t b) { return folderOf[a] < folderOf[b]; });
    for (const std::size_t i : toRefine)
        folders.refine(folderOf[i], rows[i], info[i]);
    std::unordered_map<std::int64_t, std::uint32_t> number;
    sets.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::uint32_t file = files.add(folderOf[i], row.name, info[i]);
        state.results.append(file, 0);
        state.results.setChecked(state.results.size() - 1, row.check);
        const auto [it, added] = number.emplace(row.key, std::uint32_t(number.size() + 1));
        sets.push_back(it->second);
    }
    return true;
}

int applyPlan(const Options& opt) {
    const std::string& path = *opt.apply;
    std::string shown = "standard input";
    if (path != "-") shown.assign(1, '\'').append(escaped(path)).append(1, '\'');
    std::string text;
    {
        const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0;
        if (struct stat st; ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text.reserve(std::size_t(st.st_size));
        char buffer[1 << 16];
        while (ok) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            text.append(buffer, std::size_t(n));
        }
        const int err = errno;
        if (fd > STDIN_FILENO) ::close(fd);
        if (!ok) {
            std::fprintf(stderr, "vidivedo-scan: cannot read the plan %s: %s\n", shown.c_str(), std::strerror(err));
            return BadUsage;
        }
    }

    std::vector<keep::FolderId> guarded;
    for (const std::string& f : opt.protect) {
        keep::FolderId id;
        if (const auto r = folderId(f, id); !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(f).c_str(),
                         r.message().c_str());
            return BadUsage;
        }
        guarded.push_back(id);
    }

    ScanState state;
    state.files.setUtcOffset(0);
    std::vector<std::uint32_t> sets;
    std::string error;
    if (!readPlan(text, opt, state, sets, error)) {
        std::fprintf(stderr, "vidivedo-scan: the plan %s, %s\n", shown.c_str(), error.c_str());
        return BadUsage;
    }
    const keep::FolderMarks marks = guarded.empty() ? keep::FolderMarks() : keep::markFolders(state.files, {}, guarded);
    CliHost host(state);
    const std::int32_t skipped = act(state, host, opt, sets, marks);
    if (interrupted) return Interrupted;
    return skipped > 0 ? NotWhole : Done;
}

} // namespace vidivedo::cli
