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
#include <tuple>
#include <utility>

namespace vidivedo::cli {

using platform::Result;

namespace {

// Turns one line of a plan into a PlanRow, and a PlanRow into the stat data it claims. parseRow
// reads the fields through wholeField and bytesOf, checks them against each other and stops with a
// refusal at the first that fails. Numbers pass through wholeOf, which marks those that a double
// may have altered; the mark stays in Whole, so that near can accept a system value that rounds to
// the same double. Nothing here touches the disk or keeps state between lines.
constexpr double TwoTo53 = 9007199254740992.0;

// Whether a double may have made v: beyond 2^53, either exactly a double, or at most 17 significant
// digits followed by zeros. A real nanosecond time looks so once in about seventy.
bool mayBeRounded(qint64 v) {
    const double d = double(v);
    // Below 2^53 a double holds every whole number exactly, so nothing can have been lost.
    if (std::fabs(d) < TwoTo53) return false;
    // The bounds come before the cast back: the largest 64-bit values round up to 2^63, which a
    // qint64 cannot hold. 1700000000123456789 becomes the double 1700000000123456768, which is
    // caught here if a tool writes it in full.
    if (d > -9223372036854775808.0 && d < 9223372036854775808.0 && qint64(d) == v) return true;
    const std::uint64_t magnitude = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    int digits = 0;
    for (std::uint64_t m = magnitude; m > 0; m /= 10)
        ++digits;
    // unit becomes 10^(digits - 17). The same time written in 17 digits is 1700000000123456800: 19
    // digits, so unit is 100 and the remainder 0.
    std::uint64_t unit = 1;
    for (int k = 17; k < digits; ++k)
        unit *= 10;
    return digits > 17 && magnitude % unit == 0;
}

std::optional<Whole> wholeOf(const QJsonValue& v, bool isUnsigned) {
    if (!v.isDouble()) return std::nullopt;
    // toInteger returns its default when the value is not a whole number in range, so a and b
    // differ just then; one call could not tell a failure from a real 0.
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    if (a == b) { // whole, and within 64 signed bits
        if (isUnsigned && a < 0) return std::nullopt;
        return Whole{std::uint64_t(a), mayBeRounded(a)};
    }
    const double d = v.toDouble();
    // What is left to accept is 2^63 to 2^64, for unsigned fields. 2^64 itself passes because the
    // highest 64-bit values round up to it as doubles.
    if (!isUnsigned || !(d >= 9223372036854775808.0) || d > 18446744073709551616.0 || std::floor(d) != d)
        return std::nullopt;
    // 2^64 does not fit in 64 bits, so it becomes the highest value that does. The mark is set
    // without a test, since the number was read as a double.
    return Whole{d >= 18446744073709551616.0 ? ~std::uint64_t(0) : std::uint64_t(d), true};
}

QLatin1String key(const char* name) {
    return QLatin1String(name);
}

// The bytes of a text field: from its base64 twin where the row has one, which must then say what the
// readable text says, since that is what a reviewer of the plan reads (a byte that is not UTF-8
// stands there as U+FFFD).
Result bytesOf(const QJsonObject& o, const char* name, std::string& out) {
    char twin[32];
    std::snprintf(twin, sizeof twin, "%s_base64", name);
    const QJsonValue text = o.value(key(name));
    if (!text.isString()) {
        return Result::refused(text.isUndefined() ? std::string("no \"") + name + "\""
                                                  : std::string("\"") + name + "\" is not a text");
    }
    out = text.toString().toStdString();
    const QJsonValue b64 = o.value(key(twin));
    if (b64.isUndefined()) return {};
    const auto decoded =
        QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A value that is not a string turns into an empty text, which decodes without error, so its
    // type is checked as well.
    if (!b64.isString() || !decoded) {
        return Result::refused(std::string("\"") + twin + "\" is not base64");
    }
    std::string bytes = decoded.decoded.toStdString();
    // The readable forms are compared, as bytes that are not UTF-8 cannot stand in the text; the
    // decoded bytes then replace it.
    if (output::readableText(bytes) != out) {
        return Result::refused(std::string("\"") + twin + "\" is not what \"" + name + "\" says");
    }
    out = std::move(bytes);
    return {};
}

Result wholeField(const QJsonObject& o, const char* name, bool isUnsigned, Whole& out) {
    const QJsonValue v = o.value(key(name));
    const auto w = wholeOf(v, isUnsigned);
    if (!w) {
        return Result::refused(v.isUndefined() ? std::string("no \"") + name + "\""
                                               : std::string("\"") + name + "\" is not a whole number" +
                                                     (isUnsigned ? " of 0 or more" : ""));
    }
    out = *w;
    return {};
}

bool validName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// A start folder read as it is written: no "." or ".." after a folder's name (nor anywhere in a path
// from the top), where a reader of the plan would take the folder for one below that name. A relative
// path may begin with them: "./", "../photos/".
bool plainStart(std::string_view start) {
    // A path from the top counts as named from its first part. In "../photos/" the ".." comes
    // before a name and passes; in "photos/../x/" it comes after one and fails. Empty parts, from
    // doubled slashes, change nothing.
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

// A difference is forgiven only for a marked value: 1700000000123456789 on disk matches a plan's
// 1700000000123456800, as both round to 1700000000123456768. Signed fields are converted as signed
// first, because the bits of a negative time read as unsigned are a huge number.
bool near(std::uint64_t now, const Whole& plan, bool isSigned) {
    if (now == plan.bits) return true;
    if (!plan.rounded) return false;
    return isSigned ? double(std::int64_t(now)) == double(plan.asSigned()) : double(now) == double(plan.bits);
}

// row must come in fresh: isFolder is set here but not cleared, and line is left to the caller.
// After a refusal row may be partly filled.
Result parseRow(const QByteArray& line, PlanRow& row) {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
    if (parse.error != QJsonParseError::NoError) {
        return Result::refused("not JSON: " + parse.errorString().toStdString());
    }
    if (!doc.isObject()) {
        return Result::refused("not a JSON object");
    }
    const QJsonObject o = doc.object();
    const QJsonValue check = o.value(key("check"));
    if (!check.isBool()) {
        return Result::refused(check.isUndefined() ? "no \"check\"" : "\"check\" is neither true nor false");
    }
    row.check = check.toBool();
    Whole group, set, size;
    if (const Result r = wholeField(o, "group", true, group); !r) return r;
    row.hasSet = o.contains(key("set"));
    if (row.hasSet)
        if (const Result r = wholeField(o, "set", true, set); !r) return r;
    // Rounding is not tolerated here: two sets whose numbers became one double would merge. set
    // stays 0 when the row has no "set", hence the separate test for 0.
    if (group.rounded || set.rounded || group.bits == 0 || set.bits > INT64_MAX || group.bits > INT64_MAX ||
        (row.hasSet && set.bits == 0)) {
        return Result::refused("\"group\" and \"set\" are numbers from 1 on");
    }
    row.key = row.hasSet ? set.asSigned() : group.asSigned();
    if (const Result r = wholeField(o, "size", true, size); !r) return r;
    if (size.bits > INT64_MAX || size.rounded) {
        return Result::refused("\"size\" is out of range");
    }
    row.size = size.asSigned();
    for (const auto& [name, isUnsigned, field] :
         {std::tuple{"dev", true, &row.dev}, std::tuple{"ino", true, &row.ino},
          std::tuple{"mtime_ns", false, &row.mtime}, std::tuple{"ctime_ns", false, &row.ctime}})
        if (const Result r = wholeField(o, name, isUnsigned, *field); !r) return r;
    // The folders' identities come as four, or not at all (a plan of an earlier version).
    row.hasFolderIds = false;
    // One of the four is enough to require them all, so a row with a part of them is refused
    // rather than read as having none.
    for (const char* id : {"start_dev", "start_ino", "folder_dev", "folder_ino"})
        row.hasFolderIds = row.hasFolderIds || o.contains(key(id));
    if (row.hasFolderIds)
        for (const auto& [name, field] :
             {std::pair{"start_dev", &row.startDev}, std::pair{"start_ino", &row.startIno},
              std::pair{"folder_dev", &row.folderDev}, std::pair{"folder_ino", &row.folderIno}})
            if (const Result r = wholeField(o, name, true, *field); !r) return r;
    for (const auto& [name, field] :
         {std::pair{"start", &row.start}, std::pair{"folder", &row.folder}, std::pair{"name", &row.name}})
        if (const Result r = bytesOf(o, name, *field); !r) return r;
    if (const QJsonValue kind = o.value(key("kind")); !kind.isUndefined()) {
        if (kind.toString() != QLatin1String("folder")) return Result::refused("\"kind\" is not \"folder\"");
        row.isFolder = true;
        Whole files;
        if (const Result r = wholeField(o, "files", true, files); !r) return r;
        if (files.bits > INT64_MAX || files.rounded) return Result::refused("\"files\" is out of range");
        row.files = std::int64_t(files.bits);
        if (!row.name.empty()) return Result::refused("\"name\" of a folder's row is not empty");
    } else if (!validName(row.name)) {
        return Result::refused("\"name\" is not a file name");
    }
    // The closing slash makes the prefix test below compare whole names: "/a/" does not begin
    // "/ab/".
    if (row.start.empty() || row.start.back() != '/' || row.start.find('\0') != std::string::npos) {
        return Result::refused("\"start\" is not a folder ending with /");
    }
    if (!plainStart(row.start)) {
        return Result::refused("\"start\" holds a . or .. after a folder's name");
    }
    if (!row.folder.starts_with(row.start) || row.folder.back() != '/') {
        return Result::refused("\"folder\" does not begin with \"start\"");
    }
    // folder ends with a slash, so find succeeds for each part. "/a/b//" below "/a/" gives "b",
    // then an empty part, which is refused.
    for (std::size_t at = row.start.size(); at < row.folder.size();) {
        const std::size_t slash = row.folder.find('/', at);
        if (!validName(std::string_view(row.folder).substr(at, slash - at))) {
            return Result::refused("\"folder\" holds a name that is not a folder's below \"start\"");
        }
        at = slash + 1;
    }
    if (row.isFolder &&
        (!row.hasFolderIds || row.dev.bits != row.folderDev.bits || row.ino.bits != row.folderIno.bits)) {
        return Result::refused("a folder's row without its folder's device and inode as its own");
    }
    // folder begins with start, so equal lengths mean the same path, which can have only one
    // identity.
    if (row.hasFolderIds && row.folder.size() == row.start.size() &&
        (row.folderDev.bits != row.startDev.bits || row.folderIno.bits != row.startIno.bits)) {
        return Result::refused("\"folder\" is its \"start\", but with another device or inode");
    }
    // A row edited in one place and not the other is not the row either place says.
    if (o.contains(key("full_path"))) {
        std::string full;
        if (const Result r = bytesOf(o, "full_path", full); !r) return r;
        if (full != row.folder + row.name) {
            return Result::refused("\"full_path\" is not \"folder\" followed by \"name\"");
        }
    } else if (o.contains(key("full_path_base64"))) {
        return Result::refused("\"full_path_base64\" without \"full_path\"");
    }
    return {};
}

// A folder's row comes out as Kind::File too. The rounded marks do not carry over, so a comparison
// that must allow for them needs near and the row's own fields.
platform::FileInfo infoOf(const PlanRow& row) {
    const auto split = [](std::int64_t ns, std::int64_t& sec, std::uint32_t& nsec) {
        sec = ns / 1000000000;
        std::int64_t rest = ns % 1000000000;
        // Division truncates towards zero, while nanoseconds count up from their second: -1 gives
        // second 0 and rest -1, which becomes second -1 and 999999999.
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
