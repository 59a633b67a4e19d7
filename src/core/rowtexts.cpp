// SPDX-License-Identifier: MIT
#include "core/rowtexts.h"

#include "core/text.h"

namespace vidivedo::rowtexts {

// Turns a row's stored numbers and names into cell texts, either as a new QString or as bytes
// appended to the caller's string. Functions given a file index look it up in the store on each
// call and keep nothing, so the index must be valid there.
char attrLetterChar(std::uint32_t word) {
    // The whole word is compared, not single bits: 34 (archive and hidden) matches no case and
    // gives '-'.
    switch (word) {
    case platform::AttrArchive: return 'A';
    case platform::AttrArchive | platform::AttrReadOnly: return 'R';
    case platform::AttrHidden: return 'H';
    case platform::AttrSystem: return 'S';
    default: return '-';
    }
}

QString attrLetter(std::uint32_t word) {
    return QString(QLatin1Char(attrLetterChar(word)));
}

// The scanner numbers the row that opens a group and gives its other rows 0.
QString caption(const ResultRow& row) {
    return row.group == 0 ? QStringLiteral("*") : QString::number(row.group);
}

QString date(const FileStore& files, std::uint32_t file) {
    return dateText(files.at(file).mtimeSec, files.utcOffset());
}

QString time(const FileStore& files, std::uint32_t file) {
    return timeText(files.at(file).mtimeSec, files.utcOffset());
}

// QString::number ignores the locale, so 1234567 gets no group separators.
QString size(const FileStore& files, std::uint32_t file) {
    return QString::number(files.at(file).size);
}

QString attr(const FileStore& files, std::uint32_t file) {
    return attrLetter(files.at(file).attr);
}

// Control characters and stray bytes written out, so that no name hides or breaks a cell.
QString name(const FileStore& files, std::uint32_t file) {
    return visibleName(files.name(file));
}

// Folder names can hold control characters too.
QString folder(const FileStore& files, std::uint32_t file) {
    return visibleName(files.folderPathOf(file));
}

// Must agree with caption: group 12 appends "12", group 0 a star.
void appendCaption(std::string& out, const ResultRow& row) {
    if (row.group == 0)
        out += '*';
    else
        appendDecimal(out, row.group);
}

// Takes the same seconds and offset as date; change both together.
void appendDate(std::string& out, const FileStore& files, std::uint32_t file) {
    appendDateText(out, files.at(file).mtimeSec, files.utcOffset());
}

void appendTime(std::string& out, const FileStore& files, std::uint32_t file) {
    appendTimeText(out, files.at(file).mtimeSec, files.utcOffset());
}

void appendSize(std::string& out, const FileStore& files, std::uint32_t file) {
    appendDecimal(out, files.at(file).size);
}

} // namespace vidivedo::rowtexts
