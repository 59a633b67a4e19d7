// SPDX-License-Identifier: MIT
#include "cli/output.h"

#include "core/rowtexts.h"
#include "core/text.h"

#include <QByteArray>

#include <charconv>

namespace vidivedo::output {

namespace {

// Device and inode numbers take all 64 bits.
void appendUnsigned(std::string& out, std::uint64_t n) {
    // The largest 64-bit value has 20 decimal digits, so the 24 bytes suffice for any n and the
    // error code of to_chars needs no look. It writes no NUL, which is why the end of the text is
    // taken from ptr.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// A text as JSON keeps its readable form, and its bytes in base64 when the readable form lost some.
struct JsonText {
    std::string text;
    std::string base64; // empty when text is lossless
    // Both strings are emptied first because one JsonText serves row after row: base64 left over
    // from an earlier name would otherwise be written beside a later one that lost nothing.
    void set(std::string_view bytes) {
        text.clear();
        base64.clear();
        if (!appendJsonText(text, bytes)) appendBase64(base64, bytes);
    }
};

// Rows of one group lie in many folders, and rows of one folder recur across groups: each folder's
// JSON text is made once.
class FolderTexts {
public:
    const JsonText& get(const FileStore& files, std::uint32_t file) { return folder(files, files.at(file).folder); }
    // The reference points into texts_, so a later call with a higher folder number may move it.
    // Take what is needed from it before asking for another folder.
    const JsonText& folder(const FileStore& files, std::uint32_t folder) {
        // Growing leaves the slots in between unmade: if folder 5 comes first, six slots exist and
        // only the last is filled, and made_ has the others filled when they are first asked for.
        if (folder >= texts_.size()) {
            texts_.resize(folder + 1);
            made_.resize(folder + 1, false);
        }
        if (!made_[folder]) {
            texts_[folder].set(files.folderPath(folder));
            made_[folder] = true;
        }
        return texts_[folder];
    }

private:
    std::vector<JsonText> texts_;
    std::vector<bool> made_;
};

// The order of the fields here must match the header line in writeRows. Group and set numbers have
// no column in this form.
void appendTsvRow(std::string& out, const FileStore& files, const ResultRow& r) {
    const FileRec& f = files.at(r.file);
    out += r.checked ? "1\t" : "0\t";
    rowtexts::appendCaption(out, r);
    out += '\t';
    rowtexts::appendDate(out, files, r.file);
    out += '\t';
    rowtexts::appendTime(out, files, r.file);
    out += '\t';
    rowtexts::appendSize(out, files, r.file);
    out += '\t';
    appendEscapedName(out, files.name(r.file));
    out += '\t';
    out += rowtexts::attrLetterChar(f.attr);
    out += '\t';
    appendEscapedName(out, files.folderPathOf(r.file));
    out += '\n';
}

// The name argument is scratch space, overwritten for each row so that its buffers are reused. The
// extra text goes in just before the closing brace and so has to bring its own leading comma.
void appendJsonRow(std::string& out, const FileStore& files, const ResultRow& r, std::uint32_t group,
                   const std::uint32_t* set, FolderTexts& folders, JsonText& name, std::string_view extra = {}) {
    const FileRec& f = files.at(r.file);
    out += r.checked ? "{\"check\":true,\"group\":" : "{\"check\":false,\"group\":";
    appendDecimal(out, group);
    // A null pointer leaves the field out, which keeps "no sets" apart from a set numbered 0.
    if (set) {
        out += ",\"set\":";
        appendDecimal(out, *set);
    }
    out += ",\"caption\":\"";
    rowtexts::appendCaption(out, r);
    out += "\",\"date\":\"";
    rowtexts::appendDate(out, files, r.file);
    out += "\",\"time\":\"";
    rowtexts::appendTime(out, files, r.file);
    out += "\",\"size\":";
    rowtexts::appendSize(out, files, r.file);
    name.set(files.name(r.file));
    const JsonText& folder = folders.get(files, r.file);
    out += ",\"name\":\"";
    out += name.text;
    out += "\",\"attr\":\"";
    out += rowtexts::attrLetterChar(f.attr);
    out += "\",\"folder\":\"";
    out += folder.text;
    out += "\",\"full_path\":\"";
    out += folder.text;
    out += name.text;
    out += '"';
    // A path that is not valid UTF-8 in one part is not in the whole either; folder and name never
    // share a sequence, since the folder ends with the separator.
    if (!name.base64.empty()) {
        out += ",\"name_base64\":\"";
        out += name.base64;
        out += '"';
    }
    if (!folder.base64.empty()) {
        out += ",\"folder_base64\":\"";
        out += folder.base64;
        out += '"';
    }
    // Encoded afresh from the joined bytes, since two base64 texts can't simply be put end to end:
    // a folder "a/" alone gives "YS8=", and its padding would land in the middle.
    if (!name.base64.empty() || !folder.base64.empty()) {
        out += ",\"full_path_base64\":\"";
        std::string full(files.folderPathOf(r.file));
        full.append(files.name(r.file));
        appendBase64(out, full);
        out += '"';
    }
    // What --apply needs to find the file again and to tell it is still the one listed: where its
    // folder chain starts, and the file's identity.
    std::uint32_t top = f.folder;
    // Climbs to the record without a parent. For a file directly in a start folder the loop does
    // not run, and the start and folder identities below are the same.
    while (files.folder(top).parent != FolderRec::None)
        top = files.folder(top).parent;
    // This call may grow the cache and so invalidate the folder reference taken above, which must
    // not be used from here on.
    const JsonText& start = folders.folder(files, top);
    out += ",\"start\":\"";
    out += start.text;
    out += '"';
    if (!start.base64.empty()) {
        out += ",\"start_base64\":\"";
        out += start.base64;
        out += '"';
    }
    // The folders too, so that one mounted over, or swapped, since the listing is told apart.
    out += ",\"start_dev\":";
    appendUnsigned(out, files.folder(top).dev);
    out += ",\"start_ino\":";
    appendUnsigned(out, files.folder(top).ino);
    out += ",\"folder_dev\":";
    appendUnsigned(out, files.folder(f.folder).dev);
    out += ",\"folder_ino\":";
    appendUnsigned(out, files.folder(f.folder).ino);
    out += ",\"dev\":";
    appendUnsigned(out, files.dev(r.file));
    out += ",\"ino\":";
    appendUnsigned(out, f.ino);
    out += ",\"mtime_ns\":";
    appendDecimal(out, nanoseconds(f.mtimeSec, f.mtimeNsec));
    out += ",\"ctime_ns\":";
    appendDecimal(out, f.ctimeNs);
    out += extra;
    out += "}\n";
}

void appendPath0(std::string& out, const FileStore& files, const ResultRow& r) {
    if (!r.checked) return;
    out += files.folderPathOf(r.file);
    out += files.name(r.file);
    // Appended as a char: a "\0" literal would count as an empty string and add nothing.
    out += '\0';
}

} // namespace

bool appendJsonText(std::string& out, std::string_view text) {
    bool lossless = true;
    while (!text.empty()) {
        std::size_t plain = 0;
        // Takes the longest run that needs no change in one append. Bytes from 0x80 up end the run
        // whether char is signed (they are negative) or unsigned (they are above 0x7F).
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '\\' &&
               text[plain] != '"')
            ++plain;
        if (plain > 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            const int n = utf8SequenceLength(text);
            // A C1 control (U+0080 to U+009F) acts on a terminal as its 8-bit code does.
            if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
                out += "\\u00";
                appendHexByte(out, static_cast<unsigned char>(text[1]));
                text.remove_prefix(2);
                continue;
            }
            if (n > 0) {
                out.append(text.substr(0, std::size_t(n)));
                text.remove_prefix(std::size_t(n));
            } else {
                // One replacement for each bad byte, moving on by that byte alone, so that valid
                // text right after it is still read: "a", FF, "b" gives a, U+FFFD, b, and the
                // result is false.
                out += "\xEF\xBF\xBD";
                text.remove_prefix(1);
                lossless = false;
            }
            continue;
        }
        text.remove_prefix(1);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case 0x7F: out.push_back(char(c)); break;
        default: out += "\\u00"; appendHexByte(out, c);
        }
    }
    return lossless;
}

// Has to judge and replace bytes just as appendJsonText does, or the two would disagree about the
// same name. Nothing is escaped here, since a JSON reader undoes the escapes.
std::string readableText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto c = static_cast<unsigned char>(bytes.front());
        const int n = c < 0x80 ? 1 : utf8SequenceLength(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, std::size_t(n)));
            bytes.remove_prefix(std::size_t(n));
        } else {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        }
    }
    return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
    // The QByteArray only borrows the bytes, which is enough because toBase64 builds its result
    // within this statement.
    out += QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// Kept for the writer's whole life, so that a folder's text made for one row serves the later
// calls too.
struct RowWriter::Texts {
    FolderTexts folders;
    JsonText name;
};

// The state and both vectors are held by reference and read on each appendJson, so they must
// outlive the writer.
RowWriter::RowWriter(const ScanState& state, const std::vector<std::uint32_t>& groups,
                     const std::vector<std::uint32_t>& sets)
    : state_(state), groups_(groups), sets_(sets), texts_(std::make_unique<Texts>()) {}

// Defined here, where Texts is complete, because unique_ptr can't delete a type that is only
// declared.
RowWriter::~RowWriter() = default;

// Rows beyond the end of groups are given group 0, and those beyond the end of sets get no "set"
// field.
void RowWriter::appendJson(std::string& out, std::size_t row, std::string_view extra) {
    appendJsonRow(out, state_.files, state_.results.at(row), row < groups_.size() ? groups_[row] : 0,
                  row < sets_.size() ? &sets_[row] : nullptr, texts_->folders, texts_->name, extra);
}

// The field name is written as it stands, so it must need no escaping, and the leading comma means
// another field has to come before it. For the single byte FF, the field holds U+FFFD and its
// _base64 companion "/w==".
void appendJsonString(std::string& out, const char* field, std::string_view bytes) {
    out += ",\"";
    out += field;
    out += "\":\"";
    const bool lossless = appendJsonText(out, bytes);
    out += '"';
    if (!lossless) {
        out += ",\"";
        out += field;
        out += "_base64\":\"";
        appendBase64(out, bytes);
        out += '"';
    }
}

// Rows gather in one buffer that is written out whenever it passes 1 MiB. The 2 MiB reserved leave
// room for the row that crosses that mark. Only the JSON form reads groups, without a bounds
// check, so it then needs an entry for every row.
platform::Result writeRows(int fd, const ScanState& state, const std::vector<std::uint32_t>& groups, Format format,
                           const std::vector<std::uint32_t>& sets) {
    const FileStore& files = state.files;
    std::string out;
    out.reserve(1u << 21);
    FolderTexts folders;
    JsonText name;
    if (format == Format::Tsv) out = "Check\t\u2116\tDate\tTime\tSize\tFileName\tAttr\tPath\n";
    for (std::size_t i = 0; i < state.results.size(); ++i) {
        const ResultRow& r = state.results.at(i);
        if (format == Format::Tsv)
            appendTsvRow(out, files, r);
        else if (format == Format::Paths0)
            appendPath0(out, files, r);
        else
            appendJsonRow(out, files, r, groups[i], i < sets.size() ? &sets[i] : nullptr, folders, name);
        // Tested only after a whole row, so each write ends at a row's end. The first failure is
        // returned at once, and the rows after it are not tried.
        if (out.size() > (1u << 20)) {
            if (const auto written = platform::writeAll(fd, out); !written) return written;
            out.clear();
        }
    }
    // Writes what is left below the mark; for a tab-separated list without rows, that is the
    // header alone.
    return platform::writeAll(fd, out);
}

} // namespace vidivedo::output
