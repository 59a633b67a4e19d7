// SPDX-License-Identifier: MIT
#include "core/storetext.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringDecoder>
#include <QVariant>

namespace vidivedo {

namespace {

// The UTF-8 byte order mark, three bytes long. The constructor takes it off and bytes() puts it
// back.
constexpr char Bom[] = "\xef\xbb\xbf";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The -1 lets callers use one call both as the test for a digit and for its value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int octValue(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// A name as Qt writes it: '\' for '/', "%XX" and "%UXXXX" for other characters.
QString unescapeKey(const QByteArray& key) {
    // Decoded before the escapes are resolved, so "%XX" stands for a character and not for a byte
    // of a UTF-8 sequence.
    const QString in = QString::fromUtf8(key);
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size();) {
        const QChar c = in.at(i);
        if (c == QLatin1Char('\\')) {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == QLatin1Char('%') && i + 1 < in.size()) {
            const bool wide = in.at(i + 1) == QLatin1Char('U');
            // "%41" has two digits from i + 1 and gives 'A'; "%U0041" has four from i + 2 and
            // gives the same.
            const qsizetype first = i + (wide ? 2 : 1), digits = wide ? 4 : 2;
            bool ok = false;
            // Too few characters left, or no hex number, leaves ok false, and the '%' is then
            // copied as it stands.
            const ushort code = first + digits <= in.size() ? in.mid(first, digits).toUShort(&ok, 16) : 0;
            if (ok) {
                out += QChar(code);
                i = first + digits;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Characters before limit stay even when they are blanks; callers pass the length up to which the
// text came from escapes or quotes.
void chopBlanks(QString& s, qsizetype limit) {
    while (s.size() > limit && (s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t')))
        s.chop(1);
}

// A value's text as Qt reads it: escapes, quotes, blanks around an unquoted part dropped, and an
// unquoted ',' between the items of a list (then isList).
QString unescapeValue(QByteArrayView in, bool& isList) {
    isList = false;
    QString s;
    // One decoder serves all plain runs. These end only at ASCII characters, so a multi-byte
    // sequence is never split between two calls.
    QStringDecoder utf8(QStringDecoder::Utf8);
    bool inQuotes = false, quoted = false;
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < in.size() && isBlank(in[i]))
            ++i;
    };
    skipBlanks();
    qsizetype chopLimit = 0; // trailing blanks are dropped back to here: not those an escape or quote made
    while (i < in.size()) {
        const char c = in[i];
        if (c == '\\') {
            if (++i >= in.size()) {
                chopLimit = s.size(); // Qt keeps the blanks before a backslash that ends the value
                break;
            }
            const char e = in[i++];
            static const char simple[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                             {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                             {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool done = false;
            for (const auto& [code, ch] : simple)
                if (e == code) {
                    s += QLatin1Char(ch);
                    done = true;
                }
            // All hex digits that follow are taken and the low 16 bits kept: "\x12345" gives
            // 0x2345. This is why escapeText may not leave a hex digit bare after a numeric
            // escape.
            if (!done && e == 'x' && i < in.size() && hexValue(in[i]) >= 0) {
                char16_t code = 0;
                for (; i < in.size() && hexValue(in[i]) >= 0; ++i)
                    code = char16_t((code << 4) + hexValue(in[i]));
                s += QChar(code);
            } else if (!done && octValue(e) >= 0) {
                // "\101" runs 1, 8, 65 and gives 'A'. The "\0" of escapeText also comes back
                // through here.
                char16_t code = char16_t(octValue(e));
                for (; i < in.size() && octValue(in[i]) >= 0; ++i)
                    code = char16_t((code << 3) + octValue(in[i]));
                s += QChar(code);
            } // any other escaped character is dropped
            // A blank or tab made by an escape now lies before the limit and survives the
            // chopping.
            chopLimit = s.size();
        } else if (c == '"') {
            ++i;
            // Stays set after the closing quote, so the chopping at the end is skipped for a value
            // with a quoted part.
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = s.size();
            }
        } else if (c == ',' && !inQuotes) {
            if (!quoted) chopBlanks(s, chopLimit);
            isList = true;
            // Only whether it is a list matters here, not its items.
            s.clear();
            // The next item starts afresh. With isList set, the returned text is merely what
            // follows the last comma.
            quoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
        } else {
            // The run starts past i because in[i] may be a comma inside quotes: tested itself, it
            // would end the run at length zero and the loop would never advance.
            qsizetype j = i + 1;
            while (j < in.size() && in[j] != '\\' && in[j] != '"' && in[j] != ',')
                ++j;
            s += utf8(in.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted) chopBlanks(s, chopLimit);
    return s;
}

// The value a text of Qt's stands for: "@String(...)", "@@...", a plain text; or a value of another
// type ("@ByteArray(...)", "@Variant(...)" with anything but a text inside, "@Rect(...)", "@Invalid()").
StoreText::Value typedValue(const QString& s) {
    const auto startsWith = [&](const char* prefix) { return s.startsWith(QLatin1StringView(prefix)); };
    if (s.startsWith(QLatin1Char('@')) && s.endsWith(QLatin1Char(')'))) {
        if (startsWith("@ByteArray(")) return {};
        // The prefix has 8 characters: "@String(ab)" leaves "ab)", and chopping one gives "ab".
        if (startsWith("@String(")) return {true, s.sliced(8).chopped(1)};
        if (startsWith("@Variant(") || startsWith("@DateTime(")) {
            const bool dateTime = s.at(1) == QLatin1Char('D');
            // The serialized bytes are held one per character, so Latin-1 turns them back into
            // bytes. The closing ')' stays at the end; the stream stops reading before it.
            QByteArray data = s.sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&data, QIODevice::ReadOnly);
            // The stream format depends on the version, so each prefix needs the one its data was
            // written with.
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant v;
            stream >> v;
            if (v.typeId() == QMetaType::QString) return {true, v.toString()};
            return {};
        }
        // A geometry with the right number of numbers; with any other it is a text after all.
        const qsizetype open = s.indexOf(QLatin1Char('('));
        // Blanks plus closing brackets give the count of numbers: "@Rect(1 2 3 4)" has 3 + 1 = 4,
        // "@Size(3 4)" has 1 + 1 = 2.
        const qsizetype parts = s.sliced(open + 1).count(QLatin1Char(' ')) + s.sliced(open + 1).count(QLatin1Char(')'));
        if ((startsWith("@Rect(") && parts == 4) || ((startsWith("@Size(") || startsWith("@Point(")) && parts == 2))
            return {};
        if (s == QLatin1StringView("@Invalid()")) return {};
    }
    // Undoes the '@' that escapeText puts before a text starting with one: "@@x" is "@x".
    if (s.startsWith(QLatin1StringView("@@"))) return {true, s.sliced(1)};
    return {true, s};
}

// A text as Qt writes it.
QByteArray escapeText(const QString& text) {
    QString s = text;
    // Inside "@String(...)" a leading '@' needs no doubling, since typedValue returns the contents
    // as they are. Hence one or the other, not both.
    if (s.contains(QChar(0)))
        s = QLatin1StringView("@String(") + s + QLatin1Char(')');
    else if (s.startsWith(QLatin1Char('@')))
        s.prepend(QLatin1Char('@'));
    QString out;
    bool quote = false, hexNext = false; // after a numeric escape a hex digit must be escaped too
    for (const QChar qc : s) {
        const char16_t c = qc.unicode();
        if (c == ';' || c == ',' || c == '=') quote = true;
        // hexNext stays set here, as this is a numeric escape again: a zero character followed by
        // "abg" becomes "\0\x61\x62g". Left bare, the 'a' would be read as part of an "\x" escape
        // before it.
        if (hexNext && c < 0x80 && hexValue(char(c)) >= 0) {
            out += QLatin1StringView("\\x") + QString::number(c, 16);
            continue;
        }
        hexNext = false;
        switch (c) {
        case 0:
            out += QLatin1StringView("\\0");
            // The reader takes octal digits after "\0"; they are hex digits as well, so the same
            // flag covers them.
            hexNext = true;
            break;
        case '\a': out += QLatin1StringView("\\a"); break;
        case '\b': out += QLatin1StringView("\\b"); break;
        case '\f': out += QLatin1StringView("\\f"); break;
        case '\n': out += QLatin1StringView("\\n"); break;
        case '\r': out += QLatin1StringView("\\r"); break;
        case '\t': out += QLatin1StringView("\\t"); break;
        case '\v': out += QLatin1StringView("\\v"); break;
        case '"':
        case '\\':
            out += QLatin1Char('\\');
            out += qc;
            break;
        default:
            if (c <= 0x1f) {
                out += QLatin1StringView("\\x") + QString::number(c, 16);
                hexNext = true;
            } else {
                out += qc;
            }
        }
    }
    // Unquoted, a ';' would start a comment, a ',' would make a list, and outer blanks would be
    // dropped on reading. Tabs need no quotes, having become "\t" above.
    if (quote || out.startsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char(' ')))
        out = QLatin1Char('"') + out + QLatin1Char('"');
    return out.toUtf8();
}

} // namespace

// Each line keeps its text and its own ending, understood or not, so bytes() gives back what was
// read except where setText changed it. Lines ahead of the first section count as top level.
StoreText::StoreText(const QByteArray& bytes) {
    qsizetype pos = 0;
    if (bytes.startsWith(Bom)) {
        bom_ = Bom;
        pos = 3;
    }
    bool topLevel = true, valueBeforeSections = false;
    int firstSection = -1, general = -1;
    while (pos < bytes.size()) {
        qsizetype end = pos;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        Line line;
        line.text = bytes.sliced(pos, end - pos);
        qsizetype endLength = end < bytes.size() ? 1 : 0;
        // "\r\n" is one ending; taken as two it would add an empty line between every pair.
        if (endLength == 1 && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') endLength = 2;
        line.end = bytes.sliced(end, endLength);
        // The first line's ending becomes that of added lines. A single line without an ending
        // leaves eol_ at its initial value.
        if (lines_.empty() && endLength > 0) eol_ = line.end;
        pos = end + endLength;
        const int at = int(lines_.size());
        if (classify(line, topLevel)) {
            // A header's index is noted before the line is stored, when it equals the current line
            // count. Only the first [General] matters for where additions go.
            if (firstSection < 0) firstSection = at;
            if (topLevel && general < 0) general = at;
        }
        if (line.equals >= 0 && firstSection < 0) valueBeforeSections = true;
        lines_.push_back(std::move(line));
    }
    // Added lines go at the top of the top level, ahead of anything Qt might read differently.
    insertAt_ = valueBeforeSections ? 0 : general >= 0 ? general + 1 : -1;
}

// True only for a section header, which also sets topLevel for the lines after it. Other sections'
// lines leave with equals at -1, so find never sees their names.
bool StoreText::classify(Line& line, bool& topLevel) const {
    const QByteArray& t = line.text;
    line.equals = -1;
    qsizetype start = 0;
    while (start < t.size() && isBlank(t[start]))
        ++start;
    if (start == t.size() || t[start] == ';') return false; // blank, or a comment
    if (t[start] == '[') {
        const qsizetype close = t.indexOf(']', start);
        // Without a ']' the name runs to the end of the line. Trimmed and compared without case,
        // "[ GENERAL ]" is the top level too.
        const QByteArray section = t.sliced(start + 1, (close < 0 ? t.size() : close) - start - 1).trimmed();
        topLevel = section.compare("general", Qt::CaseInsensitive) == 0;
        return true;
    }
    if (!topLevel) return false;
    // As Qt reads a line: a backslash hides the next character, quotes hide '=' and ';', and an
    // unquoted ';' starts a comment.
    bool inQuotes = false;
    // The value ends here unless an unquoted ';' is met; value() reads up to cut.
    line.cut = int(t.size());
    for (qsizetype i = start; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\\') {
            // Steps over the hidden character; a backslash at the very end just finishes the loop.
            ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && c == '=' && line.equals < 0) {
            line.equals = int(i);
        } else if (!inQuotes && c == ';') {
            line.cut = int(i);
            break;
        }
    }
    // A line with no '=' has no key and is merely carried along.
    if (line.equals >= 0) line.key = unescapeKey(t.sliced(start, line.equals - start).trimmed());
    return false;
}

// The last of several lines with one name wins. Since value and setText both go through here, a
// text that is set is also the one read back.
int StoreText::find(QStringView name) const {
    int found = -1;
    for (int i = 0; i < int(lines_.size()); ++i)
        if (lines_[std::size_t(i)].equals >= 0 && lines_[std::size_t(i)].key.compare(name, Qt::CaseInsensitive) == 0)
            found = i;
    return found;
}

std::optional<StoreText::Value> StoreText::value(QStringView name) const {
    const int at = find(name);
    if (at < 0) return std::nullopt;
    const Line& line = lines_[std::size_t(at)];
    // Reaches to the end of the line, past cut: for "ExtDBL=DOC;TXT" cut is 10, where the ';'
    // stands, yet raw is "DOC;TXT".
    const QByteArray raw = line.text.sliced(line.equals + 1).trimmed();
    bool isList = false;
    const QString s =
        unescapeValue(QByteArrayView(line.text).sliced(line.equals + 1, line.cut - line.equals - 1), isList);
    // Written by hand, unquoted: Qt would cut it at a ';' or split it at a ','. It is taken whole.
    if (!raw.startsWith('"') && !raw.startsWith('@') && (line.cut < line.text.size() || isList))
        return Value{true, QString::fromUtf8(raw)};
    // What is still a list here starts with a quote or '@', so it was not typed as one plain text
    // and is reported as no text.
    if (isList) return Value{};
    return typedValue(s);
}

void StoreText::setText(QStringView name, const QString& text) {
    const int at = find(name);
    if (at >= 0) {
        // The decoded texts are compared, so a line that spells the same text with other quotes or
        // escapes keeps its bytes, and changed_ stays false: Store::commit then only probes
        // instead of replacing the file.
        if (const auto v = value(name); v && v->isText && v->text == text) return;
        Line& line = lines_[std::size_t(at)];
        // The name keeps its spelling and the blanks around it; all after the '=' is replaced, a
        // comment included.
        line.text = line.text.first(line.equals + 1) + escapeText(text);
        bool topLevel = true;
        // equals, cut and key must follow the new text. Only top-level lines can be found by name,
        // so topLevel starts out true.
        classify(line, topLevel);
    } else {
        Line line;
        // The name goes in without escapes, so it must hold nothing that classify or unescapeKey
        // reads specially, such as '=', ';', '%' or a backslash.
        line.text = name.toUtf8() + '=' + escapeText(text);
        line.end = eol_;
        bool topLevel = true;
        // Without this the new line would have no key and a later find would miss it.
        classify(line, topLevel);
        insert(std::move(line));
    }
    changed_ = true;
}

void StoreText::insert(Line line) {
    // Negative means there is neither a value ahead of the sections nor a [General]. A header is
    // then put at the very top, where it can't cut another section in two.
    if (insertAt_ < 0) {
        Line header;
        header.text = "[General]";
        header.end = eol_;
        lines_.insert(lines_.begin(), std::move(header));
        insertAt_ = 1;
    }
    lines_.insert(lines_.begin() + insertAt_, std::move(line));
    // Moves on so that lines added one after another keep the order of the calls: DisplayName,
    // Version, URL.
    ++insertAt_;
}

// The mark, if there was one, comes first and then each line with the ending it was read with, so
// mixed endings are kept.
QByteArray StoreText::bytes() const {
    QByteArray out = bom_;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].text;
        // A line that was the last one and had no end gets one when lines come after it.
        out += lines_[i].end.isEmpty() && i + 1 < lines_.size() ? eol_ : lines_[i].end;
    }
    return out;
}

} // namespace vidivedo
