// SPDX-License-Identifier: MIT
#include "cli/planrow.h"

#include "cli/output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

namespace vidivedo::cli {

namespace {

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

QLatin1String key(const char* name) {
    return QLatin1String(name);
}

// The bytes of a text field: from its base64 twin where the row has one, which must then say what the
// readable text says, since that is what a reviewer of the plan reads (a byte that is not UTF-8
// stands there as U+FFFD).
bool bytesOf(const QJsonObject& o, const char* name, std::string& out, std::string& error) {
    char twin[32];
    std::snprintf(twin, sizeof twin, "%s_base64", name);
    const QJsonValue text = o.value(key(name));
    if (!text.isString()) {
        error = text.isUndefined() ? std::string("no \"") + name + "\"" : std::string("\"") + name + "\" is not a text";
        return false;
    }
    out = text.toString().toStdString();
    const QJsonValue b64 = o.value(key(twin));
    if (b64.isUndefined()) return true;
    const auto decoded =
        QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!b64.isString() || !decoded) {
        error = std::string("\"") + twin + "\" is not base64";
        return false;
    }
    std::string bytes = decoded.decoded.toStdString();
    if (output::readableText(bytes) != out) {
        error = std::string("\"") + twin + "\" is not what \"" + name + "\" says";
        return false;
    }
    out = std::move(bytes);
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

// A start folder read as it is written: no "." or ".." after a folder's name (nor anywhere in a path
// from the top), where a reader of the plan would take the folder for one below that name. A relative
// path may begin with them: "./", "../photos/".
bool plainStart(std::string_view start) {
    bool named = start.starts_with('/');
    for (std::size_t at = 0; at < start.size();) {
        std::size_t slash = start.find('/', at);
        if (slash == std::string_view::npos) slash = start.size();
        const std::string_view part = start.substr(at, slash - at);
        if (part == "." || part == "..") {
            if (named) return false;
        } else if (!part.empty()) {
            named = true;
        }
        at = slash + 1;
    }
    return true;
}

} // namespace

bool near(std::uint64_t now, const Whole& plan, bool isSigned) {
    if (now == plan.bits) return true;
    if (!plan.rounded) return false;
    return isSigned ? double(std::int64_t(now)) == double(plan.asSigned()) : double(now) == double(plan.bits);
}

bool parseRow(const QByteArray& line, PlanRow& row, std::string& error) {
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
    row.hasSet = o.contains(key("set"));
    if (row.hasSet && !wholeField(o, "set", true, set, error)) return false;
    if (group.rounded || set.rounded || group.bits == 0 || set.bits > INT64_MAX || group.bits > INT64_MAX ||
        (row.hasSet && set.bits == 0)) {
        error = "\"group\" and \"set\" are numbers from 1 on";
        return false;
    }
    row.key = row.hasSet ? set.asSigned() : group.asSigned();
    if (!wholeField(o, "size", true, size, error)) return false;
    if (size.bits > INT64_MAX || size.rounded) {
        error = "\"size\" is out of range";
        return false;
    }
    row.size = size.asSigned();
    if (!wholeField(o, "dev", true, row.dev, error) || !wholeField(o, "ino", true, row.ino, error) ||
        !wholeField(o, "mtime_ns", false, row.mtime, error) || !wholeField(o, "ctime_ns", false, row.ctime, error))
        return false;
    // The folders' identities come as four, or not at all (a plan of an earlier version).
    row.hasFolderIds = false;
    for (const char* id : {"start_dev", "start_ino", "folder_dev", "folder_ino"})
        row.hasFolderIds = row.hasFolderIds || o.contains(key(id));
    if (row.hasFolderIds && (!wholeField(o, "start_dev", true, row.startDev, error) ||
                             !wholeField(o, "start_ino", true, row.startIno, error) ||
                             !wholeField(o, "folder_dev", true, row.folderDev, error) ||
                             !wholeField(o, "folder_ino", true, row.folderIno, error)))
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
    if (!plainStart(row.start)) {
        error = "\"start\" holds a . or .. after a folder's name";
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
    if (row.hasFolderIds && row.folder.size() == row.start.size() &&
        (row.folderDev.bits != row.startDev.bits || row.folderIno.bits != row.startIno.bits)) {
        error = "\"folder\" is its \"start\", but with another device or inode";
        return false;
    }
    // A row edited in one place and not the other is not the row either place says.
    if (o.contains(key("full_path"))) {
        std::string full;
        if (!bytesOf(o, "full_path", full, error)) return false;
        if (full != row.folder + row.name) {
            error = "\"full_path\" is not \"folder\" followed by \"name\"";
            return false;
        }
    } else if (o.contains(key("full_path_base64"))) {
        error = "\"full_path_base64\" without \"full_path\"";
        return false;
    }
    return true;
}

platform::FileInfo infoOf(const PlanRow& row) {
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

} // namespace vidivedo::cli
