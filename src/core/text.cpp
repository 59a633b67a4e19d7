// SPDX-License-Identifier: MIT
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace vidivedo {

// Turns file names, numbers and timestamps into the text that is shown, written or compared. The
// name functions that look past ASCII lean on utf8SequenceLength to tell valid characters from
// stray bytes: displayName carries a stray byte through a QString as a lone surrogate, encodeName
// turns it back, and the escaping functions spell it out in hexadecimal. The date and time
// functions all get their fields from civilFrom, so the QString and the byte forms agree.
// Functions that take an out string add to what it already holds, and nothing is kept between
// calls.
QString UpString(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') c = QChar(char16_t(u - (u'a' - u'A')));
    }
    return result;
}

// The lead byte gives the length and, for some leads, a narrower range for the second byte; the
// bytes after that need only be 0x80 to 0xBF. Callers step through text by the result, so they
// must handle 0 themselves or they would stand still.
int utf8SequenceLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms, 0x80 to 0xBF are continuation bytes and 0xF5
    // upwards lies past U+10FFFF, so all of these fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // Must come before the second byte is read: a sequence cut off by the end of the text counts
    // as invalid.
    if (s.size() < std::size_t(len)) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (int i = 2; i < len; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return len;
}

// Counts characters, not bytes, so a key can be longer than three bytes: "a.jpeg" gives "JPE",
// while a name ending in its dot gives an empty key.
std::string ExtKey(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view rest = name.substr(dot + 1);
    std::string key;
    for (int chars = 0; chars < 3 && !rest.empty(); ++chars) {
        const char c = rest.front();
        if (static_cast<unsigned char>(c) < 0x80) {
            key.push_back(c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c);
            rest.remove_prefix(1);
            continue;
        }
        // An invalid byte has length 0; raising it to 1 keeps the loop moving and copies the byte
        // into the key unchanged.
        const int n = std::max(1, utf8SequenceLength(rest));
        key.append(rest.substr(0, std::size_t(n)));
        rest.remove_prefix(std::size_t(n));
    }
    return key;
}

bool extensionPasses(std::string_view key, std::string_view filterUtf8) {
    if (key.empty()) return false;
    // Walks the whole key before searching, since one invalid byte anywhere rules it out.
    for (std::string_view k = key; !k.empty();) {
        if (static_cast<unsigned char>(k.front()) < 0x80) {
            k.remove_prefix(1);
            continue;
        }
        const int n = utf8SequenceLength(k);
        if (n == 0) return false;
        k.remove_prefix(std::size_t(n));
    }
    // A plain substring search without separators: the key "JP" is found in a filter holding
    // "JPG".
    return filterUtf8.find(key) != std::string_view::npos;
}

// Pads but never cuts: 123 stays "123".
QString TwoDigits(std::uint16_t number) {
    return number < 10 ? QLatin1Char('0') + QString::number(number) : QString::number(number);
}

// An empty text is left alone because a lone slash would name the root folder.
QString AddSlash(const QString& text) {
    if (text.isEmpty() || text.endsWith(QLatin1Char('/'))) return text;
    return text + QLatin1Char('/');
}

std::string AddSlash(std::string text) {
    if (!text.empty() && text.back() != '/') text.push_back('/');
    return text;
}

QString displayName(std::string_view bytes) {
    QString out;
    out.reserve(qsizetype(bytes.size()));
    appendDisplayName(out, bytes);
    return out;
}

void appendDisplayName(QString& out, std::string_view bytes) {
    std::size_t runStart = 0;
    // Writes the valid bytes gathered since runStart. It has to run before a stray byte's
    // surrogate is added, or the order of the characters would change.
    const auto flush = [&](std::size_t end) {
        if (end <= runStart) return;
        const std::string_view run = bytes.substr(runStart, end - runStart);
        // Plain ASCII, most names, goes in without a string of its own on the way.
        if (std::all_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            out += QLatin1StringView(run.data(), qsizetype(run.size()));
        else
            out += QString::fromUtf8(run.data(), qsizetype(run.size()));
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = utf8SequenceLength(bytes.substr(i));
        if (n > 0) {
            i += std::size_t(n);
            continue;
        }
        flush(i);
        // Only bytes from 0x80 up can be invalid on their own, so the result lies in U+DC80 to
        // U+DCFF: 0xFF becomes U+DCFF.
        out += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i])));
        runStart = ++i;
    }
    flush(bytes.size());
}

std::string encodeName(const QString& text) {
    std::string out;
    out.reserve(std::size_t(text.size()));
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart) out += text.mid(runStart, end - runStart).toStdString();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A low surrogate after a high one is half of a real character, not a stored byte. U+1F480
        // is D83D DC80 in UTF-16, and without the look back its second half would come out as the
        // byte 0x80.
        const bool escapedByte = u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate());
        if (!escapedByte) continue;
        flush(i);
        out.push_back(char(u - 0xDC00));
        runStart = i + 1;
    }
    flush(text.size());
    return out;
}

namespace {

// Characters that change how the text around them is shown without being seen themselves: the
// bidirectional controls, which can make "invoice\u202etxt.exe" read as another name, and the
// zero-width ones, which make two names look alike.
bool isFormatCharacter(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

// The code point of a valid sequence of n bytes (n from utf8SequenceLength).
char32_t codePoint(std::string_view s, int n) {
    // Goes through unsigned char first, as a negative char would otherwise spread its sign into
    // the upper bits.
    const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
    switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // E2 80 AE gives 0x2000, 0 and 0x2E, together U+202E.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
    }
}

} // namespace

void appendDecimal(std::string& out, std::int64_t n) {
    // The longest value, the lowest 64-bit number, takes 20 characters with its sign. to_chars
    // writes no terminator, so the end comes from its returned pointer.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void appendHexByte(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 15]);
}

// Each pass takes at least one byte off the front of field. Doubling the backslash keeps a name
// that literally contains "\x41" apart from the escapes made here.
void appendEscapedName(std::string& out, std::string_view field) {
    while (!field.empty()) {
        // Printable ASCII other than the backslash goes out as it is, a run at a time.
        std::size_t plain = 0;
        while (plain < field.size() && field[plain] >= 0x20 && field[plain] < 0x7F && field[plain] != '\\')
            ++plain;
        if (plain > 0) {
            out.append(field.substr(0, plain));
            field.remove_prefix(plain);
            continue;
        }
        int n = utf8SequenceLength(field);
        const auto c = static_cast<unsigned char>(field.front());
        // A C1 control (U+0080 to U+009F) acts on a terminal as its 8-bit code does, and a format
        // character changes how its neighbours read: their bytes are escaped as if they were not UTF-8.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(field[1]) < 0xA0) n = 0;
        // Such a character is valid UTF-8 but is still written byte by byte: U+202E becomes
        // "\xe2\x80\xae".
        if (n > 1 && isFormatCharacter(codePoint(field, n))) {
            for (int k = 0; k < n; ++k) {
                out += "\\x";
                appendHexByte(out, static_cast<unsigned char>(field[std::size_t(k)]));
            }
            field.remove_prefix(std::size_t(n));
            continue;
        }
        if (n > 1) {
            out.append(field.substr(0, std::size_t(n)));
            field.remove_prefix(std::size_t(n));
            continue;
        }
        // Taken off before the switch because its cases continue the outer loop; removing the byte
        // afterwards would be skipped and the loop would never end.
        field.remove_prefix(1);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        // For a C1 control only the lead byte is written in this pass. Its second byte is then
        // invalid by itself and follows in the next one, so U+0085 becomes "\xc2\x85".
        if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHexByte(out, c);
        } else {
            out.push_back(char(c));
        }
    }
}

QString visibleName(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendEscapedName(out, bytes);
    // The escaped text is valid UTF-8 throughout, so this decoding loses nothing.
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

QString visibleText(const QString& text) {
    // Going back to bytes first turns the lone surrogates into the original bytes, which are then
    // escaped as such.
    return visibleName(encodeName(text));
}

void foldName(std::string_view name, std::string& out) {
    // Most names are plain ASCII: fold them in one go.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // out may already hold text from the caller; only the part added here is folded.
        const std::size_t start = out.size();
        out.append(name);
        for (std::size_t k = start; k < out.size(); ++k)
            if (out[k] >= 'A' && out[k] <= 'Z') out[k] = char(out[k] + ('a' - 'A'));
        return;
    }
    std::size_t i = 0;
    while (i < name.size()) {
        // Plain ASCII, the common case, folds byte by byte.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c));
            ++i;
            continue;
        }
        // A run of valid multi-byte UTF-8 is folded through Qt's Unicode tables.
        std::size_t j = i;
        // Stops at the next ASCII or invalid byte. If it stops at once, j equals i and the byte at
        // i is an invalid one.
        while (j < name.size() && static_cast<unsigned char>(name[j]) >= 0x80) {
            const int n = utf8SequenceLength(name.substr(j));
            if (n == 0) break;
            j += std::size_t(n);
        }
        if (j > i) {
            out += QString::fromUtf8(name.data() + i, qsizetype(j - i)).toCaseFolded().toStdString();
            i = j;
            continue;
        }
        out.push_back(name[i]); // not valid UTF-8: compared as it stands
        ++i;
    }
}

int roundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour. The value must fit in an int.
    return int(std::nearbyint(value));
}

QString withFullStop(const QString& text) {
    // The comparison is by character code: "Done" gets its stop, while a text ending in "." or "!"
    // stays as it is.
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civilFrom(std::int64_t utcSeconds, int offset) {
    // A time at the ends of the range is held there rather than wrapped round by the offset.
    std::int64_t local = 0;
    if (__builtin_add_overflow(utcSeconds, std::int64_t(offset), &local)) local = offset > 0 ? INT64_MAX : INT64_MIN;
    std::int64_t days = local / 86400;
    std::int64_t secs = local % 86400;
    // Division truncates toward zero, so times before 1970 need moving to the day before: -1 gives
    // day 0 and second -1, corrected to day -1 and second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of its
    // year, and the month formula needs no leap case.
    days += 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 from a negative count makes the
    // division round down, which keeps doe within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    // For 1970-01-01, days is 719468, era 4 and doe 135080. That gives yoe 369, doy 306 and mp 10,
    // hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    c.year = std::int64_t(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = unsigned(secs / 3600);
    c.minute = unsigned(secs / 60 % 60);
    // Clearing the lowest bit turns 59 into 58 and can never carry into the minute.
    c.second = unsigned(secs % 60) & ~1u; // two-second resolution, rounded down
    return c;
}

} // namespace

namespace {
// Writes exactly two digits and drops any hundreds, so n must be below 100, as the fields of Civil
// passed here are.
void appendTwoDigits(std::string& out, unsigned n) {
    out.push_back(char('0' + n / 10 % 10));
    out.push_back(char('0' + n % 10));
}
} // namespace

void appendDateText(std::string& out, std::int64_t utcSeconds, int utcOffsetSeconds) {
    const Civil c = civilFrom(utcSeconds, utcOffsetSeconds);
    char year[24];
    const auto end = std::to_chars(year, year + sizeof year, c.year).ptr;
    // The year is written without padding, and with a minus sign when negative.
    out.append(year, end);
    out.push_back('-');
    appendTwoDigits(out, c.month);
    out.push_back('-');
    appendTwoDigits(out, c.day);
}

void appendTimeText(std::string& out, std::int64_t utcSeconds, int utcOffsetSeconds) {
    const Civil c = civilFrom(utcSeconds, utcOffsetSeconds);
    appendTwoDigits(out, c.hour);
    out.push_back(':');
    appendTwoDigits(out, c.minute);
    out.push_back(':');
    appendTwoDigits(out, c.second);
}

// The window's texts; the byte forms above are the same, made without a QString for the scanner.
QString dateText(std::int64_t utcSeconds, int utcOffsetSeconds) {
    const Civil c = civilFrom(utcSeconds, utcOffsetSeconds);
    return QString::number(c.year) + QLatin1Char('-') + TwoDigits(std::uint16_t(c.month)) + QLatin1Char('-') +
           TwoDigits(std::uint16_t(c.day));
}

QString timeText(std::int64_t utcSeconds, int utcOffsetSeconds) {
    const Civil c = civilFrom(utcSeconds, utcOffsetSeconds);
    return TwoDigits(std::uint16_t(c.hour)) + QLatin1Char(':') + TwoDigits(std::uint16_t(c.minute)) + QLatin1Char(':') +
           TwoDigits(std::uint16_t(c.second));
}

} // namespace vidivedo
