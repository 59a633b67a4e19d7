// SPDX-License-Identifier: MIT
#pragma once
// Text helpers shared by the window and the headless scanner.
//
// File names and paths are bytes. For display they become QString by a lossless mapping: valid UTF-8
// decodes as usual and every other byte maps to a lone surrogate U+DC80 + byte, so two different
// names never show as one QString and encodeName() gives the bytes back.

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace vidivedo {

// Only a to z become A to Z; everything else, the length included, stays.
QString UpString(const QString& text);

// The first three characters after the last dot, a to z upper-cased; empty without a dot.
// Works on the name's bytes; a byte that is not valid UTF-8 counts as one character.
std::string ExtKey(std::string_view name);

// True when the key is not empty and occurs anywhere in the filter (UTF-8). A key holding bytes
// that are not valid UTF-8 never matches, since typed filter text cannot contain them.
bool extensionPasses(std::string_view key, std::string_view filterUtf8);

// 7 gives "07", 10 gives "10".
QString TwoDigits(std::uint16_t number);

// Appends the folder separator unless the text already ends with it. Empty stays empty.
QString AddSlash(const QString& text);
std::string AddSlash(std::string text);

QString displayName(std::string_view bytes);
// The same, appended to out.
void appendDisplayName(QString& out, std::string_view bytes);
std::string encodeName(const QString& text);

// A name written so that every byte can be told from the text and no character in it acts on a
// terminal or breaks a line: printable ASCII and valid UTF-8 as they are, a backslash "\\", a tab
// "\t", a newline "\n", a carriage return "\r", and every other control character (C0, DEL, C1), every
// invisible format character (bidirectional controls such as U+202E, zero-width characters) and
// every byte that is not valid UTF-8 "\xHH", byte by byte. Two different names never give the same text.
// The headless scanner's fields, and what the window shows of a name.
void appendEscapedName(std::string& out, std::string_view bytes);
QString visibleName(std::string_view bytes);
// The same for a text that holds names as displayName makes them (a status line).
QString visibleText(const QString& text);

// A key under which names equal except for letter case meet: valid UTF-8 runs are Unicode
// case-folded, other bytes stay as they are. Appends to out.
void foldName(std::string_view name, std::string& out);

// Appends n in plain decimal, with a leading "-" when negative.
void appendDecimal(std::string& out, std::int64_t n);
// Appends a byte as two lower-case hexadecimal digits.
void appendHexByte(std::string& out, unsigned char byte);

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not valid there.
int utf8SequenceLength(std::string_view s);

// Rounds to the nearest whole number, halves to the even neighbour (12.5 -> 12, 37.5 -> 38).
int roundHalfEven(double value);

// The kilobyte figure of a byte total: divided by 1024, truncated toward zero.
inline std::int64_t kilobytes(std::int64_t bytes) {
    return bytes / 1024;
}

// The error report's full stop: added only after a text whose last character sorts after ".".
QString withFullStop(const QString& text);

// Date and time texts of a last-write time, shifted by the given UTC offset, seconds rounded down
// to even: "2004-04-05" and "09:07:02".
QString dateText(std::int64_t utcSeconds, int utcOffsetSeconds);
QString timeText(std::int64_t utcSeconds, int utcOffsetSeconds);
// The same texts appended as bytes, for output that must not spend its time in QString.
void appendDateText(std::string& out, std::int64_t utcSeconds, int utcOffsetSeconds);
void appendTimeText(std::string& out, std::int64_t utcSeconds, int utcOffsetSeconds);

} // namespace vidivedo
