// SPDX-License-Identifier: MIT
#pragma once
// The settings store's file as text, in the INI form Qt's settings have always written it: a
// "[General]" section with one "Name=value" line per value, a value escaped and quoted as Qt does it,
// a value of another type than text written as "@Type(...)". Stores written by earlier versions, and
// by hand, read as Qt reads them, with one exception: an unquoted value that Qt would cut short at a
// ';' or split into a list at a ',' is taken whole, as the line holds it, the way a registry keeps a
// text. A value never runs on past its line.
//
// A change rewrites the one line of its value, or adds a line: every other line stays as it was,
// byte for byte, whatever it holds (comments, other sections, values of other types, damage).

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vidivedo {

class StoreText {
public:
    explicit StoreText(const QByteArray& bytes = {});

    struct Value {
        bool isText = false; // false: a list, a number, bytes, a picture size... (another type, to a registry)
        QString text;        // the text, when it is one
    };
    // The value named name at the top level (before any section, or in [General]), letter case ignored;
    // where several lines name it, the last one counts. nullopt when there is none.
    std::optional<Value> value(QStringView name) const;

    // Stores text under name: its line is rewritten (the name spelled as it is there), or a line is
    // added. Nothing changes when the value holds that text already.
    void setText(QStringView name, const QString& text);

    bool changed() const { return changed_; }
    QByteArray bytes() const;

private:
    struct Line {
        QByteArray text; // without its end
        QByteArray end;  // "\n", "\r\n" or "\r"; empty for a last line without one
        int equals = -1; // where the '=' of a value line of the top level is; -1 on every other line
        int cut = 0;     // where Qt's reading of its value stops: an unquoted ';', or the end
        QString key;
    };
    // Reads what the line is (a section line gives true and sets topLevel), as Qt would.
    bool classify(Line& line, bool& topLevel) const;
    int find(QStringView name) const;
    void insert(Line line);

    QByteArray bom_;
    std::vector<Line> lines_;
    int insertAt_ = -1; // where the first added line goes; -1: a "[General]" line must come first
    QByteArray eol_ = "\n";
    bool changed_ = false;
};

} // namespace vidivedo
