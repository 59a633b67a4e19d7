// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include "core/appinfo.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace vidivedo::cli {

namespace {

// Turns the command line into an Options value, or into an exit status when the run is to end
// here. A static table pairs each option's name with a small handler; parseArgs finds the row,
// fetches the value and calls the handler, which checks it and stores it in Options or returns a
// refusal that parseArgs prints with the usage line. A handler sees only what earlier arguments
// left behind, so options that exclude each other are tested from both sides. Rules that depend on
// the whole line wait until the loop is over.
const char* const Usage = "usage: vidivedo-scan [OPTIONS] FOLDER...\n";

// Help that was asked for goes to standard output, while badUsage sends the usage line to standard
// error. The text is kept by hand and not built from optionTable, so an option added or changed
// there has to be edited here too, as do the defaults quoted in it.
void printHelp() {
    std::fputs(Usage, stdout);
    std::fputs("\nFinds files that occur more than once in the FOLDERs and their sub-folders: same name, ignoring\n"
               "letter case, and same size (with --match content: same contents). Prints one line per result\n"
               "row, the rows the window would tick marked 1. Several folders make one scan; a folder met\n"
               "already is not walked again.\n\n"
               "  --match RULE      name (the default): same name and size; content: byte-identical files,\n"
               "                    whatever their names (empty files are never copies); folders: folders\n"
               "                    that hold the same entries by name, the files byte-identical (every file\n"
               "                    takes part, empty ones too; only the highest copies are listed)\n"
               "  --ext LIST        extensions to look at, e.g. \"doc;txt\" (default: the list the window saved,\n"
               "                    else DOC;TXT;MP3;WAV;JPG;BMP; with --match content, every file); an\n"
               "                    entry * lets every file take part\n"
               "  --all             every file takes part, with any extension or none (as --ext '*')\n"
               "  --exclude PATTERN pass over the folders and files whose name matches the shell pattern, or\n"
               "                    for a PATTERN with a '/', whose path below the FOLDER does ('**' stands for\n"
               "                    any number of folders, none too), or for one that begins with '/', whose\n"
               "                    whole path does; letter case ignored (repeatable); one that excludes\n"
               "                    nothing is named at the end\n"
               "  --min-size SIZE   leave out files smaller than SIZE bytes (suffixes K, M, G: times 1024)\n"
               "  --max-size SIZE   leave out files larger than SIZE bytes\n"
               "  --max-depth N     enter folders at most N levels below a FOLDER (0: its own files only)\n"
               "  -x, --one-file-system\n"
               "                    enter no folder on another file system than its FOLDER's\n"
               "  --no-hidden       pass over files and folders whose name starts with a dot\n"
               "  --verify          compare the files of each group by contents: only byte-identical files stay\n"
               "                    listed, in sets of which one file stays unticked (--match content does so\n"
               "                    always)\n"
               "  --keep RULES      which file of each set stays unticked: found (default: the file that\n"
               "                    completed the group), first-folder (under the FOLDER given first), newest,\n"
               "                    oldest, shortest-path, longest-path; comma-separated, each one breaking\n"
               "                    the ties of the one before\n"
               "  --protect FOLDER  never tick, delete, trash or replace a file under FOLDER; a set with one\n"
               "                    there keeps it (repeatable; scanned too when it is not inside a FOLDER)\n"
               "  --reference FOLDER as --protect, and only the sets with a file under FOLDER lose copies: a\n"
               "                    set with none is listed with no row ticked (repeatable)\n"
               "  --no-verify       with an action: act on the name and size rule alone\n"
               "  --delete          delete the ticked files (implies --verify)\n"
               "  --trash           move the ticked files to the trash instead (implies --verify); the trash\n"
               "                    folders themselves are not scanned\n"
               "  --link            replace the ticked files by hard links to the file their set keeps\n"
               "                    (implies --verify)\n"
               "  --reflink         have the file system share their blocks with it, in place, on btrfs or\n"
               "                    XFS: each stays the file it was, and its space comes back (implies\n"
               "                    --verify)\n"
               "  --move-to FOLDER  move the ticked files into FOLDER, each under its path below its FOLDER\n"
               "                    (implies --verify); never over a name taken there, never to another file\n"
               "                    system; FOLDER itself is not scanned\n"
               "  --dry-run         with an action: write on standard output, in the --format given, what\n"
               "                    would be done to each ticked file, and change nothing\n"
               "  --record FILE     with an action: write what was done to each ticked file to FILE (JSON\n"
               "                    Lines; with --apply, - for standard output)\n"
               "  --apply PLAN      act on the ticked rows of a plan that --format json wrote (a file, or - for\n"
               "                    standard input) instead of scanning, with --delete, --trash, --link,\n"
               "                    --reflink or --move-to; the rows left unticked must still be there,\n"
               "                    unchanged, and each ticked file is compared with the one its set keeps\n"
               "                    first\n"
               "  --cache FILE      keep the hashes of --verify and --match content in FILE, an SQLite\n"
               "                    database (default: $XDG_CACHE_HOME/vidivedo/hashes.sqlite), and read\n"
               "                    again only the files changed since; a copy is still compared byte for\n"
               "                    byte with its kept file before it is acted on\n"
               "  --no-cache        read every file, and keep no hashes\n"
               "  --format FORMAT   tsv (default: a header, then tab-separated lines), json (JSON Lines), or\n"
               "                    paths0 (the full path of each ticked file, each ended by a NUL)\n"
               "  --jobs N          threads reading folders ahead of the walk, and files for --verify and\n"
               "                    --apply (default: the number of cores, at most 8, and more for the walk\n"
               "                    while the file system is slow to answer; 1 reads on the main thread\n"
               "                    alone)\n"
               "  --help            show this help\n"
               "  --version         show the version\n\n"
               "The rows are written before anything is deleted; nothing is deleted when they could not be\n"
               "written, nor after Ctrl+C. Ctrl+C stops the scan; the rows found so far are printed. A second\n"
               "Ctrl+C ends the program at once, wherever it is.\n\n"
               "Exit status: 0 done; 1 the rows could not be written; 2 bad usage, a folder given that cannot\n"
               "be read, or a plan that cannot be read or has a malformed line; 3 a folder below one given could\n"
               "not be read, or, with an action, at least one ticked file was skipped or could not be acted\n"
               "on; 130 stopped by Ctrl+C; 141 the reader of the output went away.\n",
               stdout);
}

// What an option does to the options; refused, with the words of the usage error, when its value is
// not one it takes.
using platform::Result;
using Apply = Result (*)(Options& o, const std::string& value);

// One row of the option table. The handler is a plain function pointer and can capture nothing, so
// whatever it has to remember between arguments lives in Options.
struct Option {
    // Also the key by which parseArgs looks up options in its checks after the loop; a renamed
    // option must be renamed in those lists too.
    std::string_view name;      // "--ext"
    // Compared with the whole argument, so short options cannot be bundled or carry a value after
    // '='.
    std::string_view shortName; // "-h", or empty
    bool takesValue;
    // Flags are not held to this: a flag given twice runs its handler twice, which has to tolerate
    // that.
    bool repeatable; // a value option given twice adds up, rather than being an error
    Apply apply;
};

// Gives an action the spelling the user typed, for messages. The switch has no default label, so
// that a compiler checking enum switches can point here when an action is added.
const char* actionName(Options::Action a) {
    switch (a) {
    case Options::Action::Delete: return "--delete";
    case Options::Action::Trash: return "--trash";
    case Options::Action::Link: return "--link";
    case Options::Action::Reflink: return "--reflink";
    case Options::Action::Move: return "--move-to";
    case Options::Action::None: break;
    }
    return "";
}

// One instance per action, so that each flag fits the table's plain function pointer. The same
// action twice passes; a different second one is refused: after --delete, --trash yields "--delete
// and --trash exclude each other".
template <Options::Action A> Result action(Options& o, const std::string&) {
    if (o.action != Options::Action::None && o.action != A)
        return Result::refused(std::string(actionName(o.action)) + " and " + actionName(A) + " exclude each other");
    o.action = A;
    return {};
}

// Sets the action and the folder together, since main opens the target when moveTo is set and acts
// when the action is. The action comes first: if another one was chosen already, the folder is not
// stored.
Result moveTo(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--move-to needs a folder");
    if (const Result r = action<Options::Action::Move>(o, v); !r) return r;
    o.moveTo = v;
    return {};
}

// A "-" is accepted here whatever else was given, because --apply may still follow; parseArgs
// settles that pair after the loop.
Result record(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--record needs a file, or - for standard output with --apply");
    o.record = v;
    return {};
}

// Records the rule and nothing more. What it means for everyFile depends on --ext and the size
// options, which may come later, so parseArgs works that out at the end.
Result match(Options& o, const std::string& v) {
    if (v == "name")
        o.scan.match = ScanOptions::Match::Name;
    else if (v == "content")
        o.scan.match = ScanOptions::Match::Content;
    else if (v == "folders")
        o.scan.match = ScanOptions::Match::Folders;
    else
        return Result::refused("--match is name, content or folders");
    return {};
}

// Stores the list as typed; main turns it to upper case. A bare * entry sets the same everyFile
// switch as --all. Even an empty list counts as given, since o.ext then holds a value, and so
// keeps main from reading the saved list.
Result ext(Options& o, const std::string& v) {
    if (o.all) return Result::refused("--all and --ext exclude each other");
    o.ext = v;
    o.scan.everyFile = takesEveryFile(v);
    return {};
}

// Needs its own flag beside everyFile: --ext '*' sets everyFile as well, so that alone could not
// tell whether --all was given.
Result all(Options& o, const std::string&) {
    if (o.ext) return Result::refused("--all and --ext exclude each other");
    o.all = true;
    o.scan.everyFile = true;
    return {};
}

// Each use hands one more pattern to the scope, which is why the table marks the option
// repeatable. The scope decides whether the pattern is valid.
Result exclude(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--exclude needs a pattern");
    if (!o.scan.scope.exclude(v)) return Result::refused("--exclude: not a valid pattern: '" + escaped(v) + "'");
    return {};
}

// Not compared with --max-size here, as either may come first; parseArgs compares the two once
// both are known.
Result minSize(Options& o, const std::string& v) {
    const auto size = parseSize(v);
    if (!size) return Result::refused("--min-size needs a number of bytes, e.g. 1500, 64K, 2M or 1G");
    o.scan.scope.setMinSize(*size);
    return {};
}

// Zero is a real limit. The check in parseArgs takes a negative maximum as no limit, and parseSize
// never returns a negative, so the two cannot be confused.
Result maxSize(Options& o, const std::string& v) {
    const auto size = parseSize(v);
    if (!size) return Result::refused("--max-size needs a number of bytes, e.g. 1500, 64K, 2M or 1G");
    o.scan.scope.setMaxSize(*size);
    return {};
}

// A whole number from low to high, the whole value.
std::optional<int> number(const std::string& v, int low, int high) {
    int n = 0;
    // from_chars skips no leading space, takes no plus sign and ignores the locale, so the
    // accepted spelling is the same everywhere.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The error code covers an empty value and one too large for int; the end pointer covers
    // trailing text, so "8x" is refused and not read as 8.
    if (ec != std::errc() || end != v.data() + v.size() || n < low || n > high) return std::nullopt;
    return n;
}

// The upper bound is the whole int range: 2147483647 passes, 2147483648 already fails in the
// conversion.
Result maxDepth(Options& o, const std::string& v) {
    const auto n = number(v, 0, INT32_MAX);
    if (!n) return Result::refused("--max-depth needs a number, 0 or more");
    o.scan.scope.setMaxDepth(*n);
    return {};
}

Result oneFileSystem(Options& o, const std::string&) {
    o.scan.scope.setOneFileSystem(true);
    return {};
}

Result noHidden(Options& o, const std::string&) {
    o.scan.scope.setNoHidden(true);
    return {};
}

// Zero is refused and does not mean "choose for me": that is said by leaving the option out, when
// o.jobs stays empty and main leaves the scanner's own setting alone.
Result jobs(Options& o, const std::string& v) {
    const auto n = number(v, 1, 1024);
    if (!n) return Result::refused("--jobs needs a number from 1 to 1024");
    o.jobs = *n;
    return {};
}

Result format(Options& o, const std::string& v) {
    if (v == "tsv")
        o.format = output::Format::Tsv;
    else if (v == "json")
        o.format = output::Format::Json;
    else if (v == "paths0")
        o.format = output::Format::Paths0;
    else
        return Result::refused("--format is tsv, json or paths0");
    return {};
}

// o.verify has three states, and unset matters: main then verifies exactly when an action was
// chosen (for the name rule).
template <bool On> Result verify(Options& o, const std::string&) {
    // An unset optional equals neither true nor false, so the first of the two flags always
    // passes, as does the same one repeated; only the opposite one is refused.
    if (o.verify == !On) return Result::refused("--verify and --no-verify exclude each other");
    o.verify = On;
    return {};
}

// Replaces the whole list of rules. The option may be given only once, so the order of the
// tie-breakers comes from a single value.
Result keepRules(Options& o, const std::string& v) {
    const auto rules = keep::parseRules(v);
    if (!rules)
        return Result::refused(
            "--keep takes found, first-folder, newest, oldest, shortest-path or longest-path, comma-separated: '" +
            escaped(v) + "'");
    o.keep = *rules;
    return {};
}

// Only collects the path. main resolves it, and scans the folder as a start of its own when it
// lies inside none of the given ones.
Result protect(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--protect needs a folder");
    o.protect.push_back(v);
    return {};
}

// The folder lands in both lists: main takes start folders and protection from o.protect, and
// builds a second tree from o.reference to know which sets may lose copies.
Result reference(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--reference needs a folder");
    o.protect.push_back(v); // all that protects a folder protects a reference
    o.reference.push_back(v);
    return {};
}

// Setting o.apply switches the whole run: parseArgs applies the plan's rules after the loop, and
// main calls applyPlan instead of scanning.
Result apply(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--apply needs a plan: a file, or - for standard input");
    o.apply = v;
    return {};
}

// o.cache has three states: unset for the default place, empty for no cache, otherwise the file.
// An empty value must be refused here, or it would read as --no-cache.
Result cache(Options& o, const std::string& v) {
    if (v.empty()) return Result::refused("--cache needs a file");
    if (o.cache && o.cache->empty()) return Result::refused("--cache and --no-cache exclude each other");
    o.cache = v;
    return {};
}

// Stores the empty string as the mark for "no cache". Repeating the flag is harmless, since only a
// non-empty path conflicts with it.
Result noCache(Options& o, const std::string&) {
    if (o.cache && !o.cache->empty()) return Result::refused("--cache and --no-cache exclude each other");
    o.cache = std::string();
    return {};
}

// Makes sense only beside an action, which may come later on the line, so parseArgs checks for one
// at the end.
Result dryRun(Options& o, const std::string&) {
    o.dryRun = true;
    return {};
}

// --help, -h and --version have no row, because they end the run instead of changing Options.
const std::vector<Option>& optionTable() {
    using A = Options::Action;
    // Built on the first call and kept until the program ends, so parseArgs can hold references
    // into it. Rows may be reordered freely: parseArgs finds them by name and uses positions only
    // within one call.
    static const std::vector<Option> table = {
        {"--match", "", true, false, match},
        {"--ext", "", true, false, ext},
        {"--all", "", false, false, all},
        {"--exclude", "", true, true, exclude},
        {"--min-size", "", true, false, minSize},
        {"--max-size", "", true, false, maxSize},
        {"--max-depth", "", true, false, maxDepth},
        {"--one-file-system", "-x", false, false, oneFileSystem},
        {"--no-hidden", "", false, false, noHidden},
        {"--jobs", "", true, false, jobs},
        {"--format", "", true, false, format},
        {"--verify", "", false, false, verify<true>},
        {"--no-verify", "", false, false, verify<false>},
        {"--delete", "", false, false, action<A::Delete>},
        {"--trash", "", false, false, action<A::Trash>},
        {"--link", "", false, false, action<A::Link>},
        {"--reflink", "", false, false, action<A::Reflink>},
        {"--move-to", "", true, false, moveTo},
        {"--record", "", true, false, record},
        {"--keep", "", true, false, keepRules},
        {"--protect", "", true, true, protect},
        {"--reference", "", true, true, reference},
        {"--apply", "", true, false, apply},
        {"--dry-run", "", false, false, dryRun},
        {"--cache", "", true, false, cache},
        {"--no-cache", "", false, false, noCache},
    };
    return table;
}

} // namespace

// Tells whether a bare * stands among the entries of a list split at ';'. In "doc; * ;txt" the
// second entry is trimmed to "*" and the answer is true; "*.doc" does not count.
bool takesEveryFile(std::string_view list) {
    // The loop ends because from moves past the size after the last entry: for "a;" it runs at 0
    // and at 2, the latter an empty entry, and stops at 3.
    for (std::size_t from = 0; from <= list.size();) {
        std::size_t end = list.find(';', from);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = list.substr(from, end - from);
        // Only spaces are trimmed; a tab stays part of the entry and keeps it from matching.
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        if (entry == "*") return true;
        from = end + 1;
    }
    return false;
}

// Wraps the appending helper so that names and values can be escaped in the middle of an
// expression that builds a message.
std::string escaped(std::string_view bytes) {
    std::string s;
    appendEscapedName(s, bytes);
    return s;
}

// Returns the status as well as printing, so that a check can end parsing with a single return.
// Standard output is left untouched for whoever reads the listing.
int badUsage(const std::string& message) {
    std::fprintf(stderr, "vidivedo-scan: %s\n%s", message.c_str(), Usage);
    return BadUsage;
}

// Reads digits and at most one suffix letter: "64K" gives 64 shifted by 10, or 65536. "1.5G" is
// refused, as ".5G" is no suffix. Empty, negative and overflowing values give nullopt too.
std::optional<std::int64_t> parseSize(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The type is signed, so from_chars accepts a minus sign; negatives have to be turned away
    // here.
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
    // Tested before shifting, since the product might not fit. With G the limit is INT64_MAX >> 30
    // = 8589934591; 8589934592G would be 2^63, one too many.
    if (value > (INT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

// Returns nullopt when the run should go on, otherwise the exit status main returns at once. In
// that case the options may be only partly filled and must not be used.
std::optional<int> parseArgs(int argc, char** argv, Options& o) {
    const std::vector<Option>& table = optionTable();
    // Remembers by table position what was written on the line. Options alone cannot tell, for
    // instance, --format tsv from the default format.
    std::vector<bool> given(table.size(), false);
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Folders are words without a leading dash, a lone "-", and everything after "--". An
        // empty argument goes this way too, which keeps front() off an empty view; it is refused
        // after the loop.
        if (!options || a.empty() || a.front() != '-' || a == "-") {
            o.folders.emplace_back(a);
            continue;
        }
        // Lets a folder whose name starts with a dash be given. Only the first "--" is dropped; a
        // second one is taken as a folder.
        if (a == "--") {
            options = false;
            continue;
        }
        // Answered as soon as it is met: an error further left has already ended the run, and
        // nothing further right is looked at. After an option that needs a value, as in --ext
        // --help, the word is that value instead.
        if (a == "--help" || a == "-h") {
            printHelp();
            return Done;
        }
        if (a == "--version") {
            std::printf("vidivedo-scan %s\n", appinfo::Version.toUtf8().constData());
            return Done;
        }
        // "--name VALUE" and "--name=VALUE" alike.
        const auto equals = a.find('=');
        // Cuts at the first '=', or keeps the whole argument when there is none. A short option is
        // never cut, so "-x=1" is unknown.
        const std::string_view name = a.starts_with("--") ? a.substr(0, equals) : a;
        std::size_t k = 0;
        while (k < table.size() && table[k].name != name && (table[k].shortName.empty() || table[k].shortName != name))
            ++k;
        if (k == table.size()) return badUsage("unknown option " + std::string(a));
        const Option& option = table[k];
        std::string value;
        if (option.takesValue) {
            // The '=' form may carry an empty value or further '=' signs: "--exclude=a=b" gives
            // "a=b". Otherwise the next argument is taken whatever it looks like, even with a
            // leading dash, and ++i keeps the loop from reading it again.
            if (equals != std::string_view::npos && a.starts_with("--"))
                value = std::string(a.substr(equals + 1));
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return badUsage(std::string(option.name) + " needs a value");
        } else if (equals != std::string_view::npos && a.starts_with("--")) {
            return badUsage(std::string(option.name) + " takes no value");
        }
        // Two different values would leave the first silently overridden, so this is an error
        // before the handler runs.
        if (given[k] && option.takesValue && !option.repeatable)
            return badUsage(std::string(option.name) + " given twice");
        given[k] = true;
        if (const Result r = option.apply(o, value); !r) return badUsage(r.message());
    }
    if (o.apply) {
        // A plan says what to act on: what would narrow or order a scan has nothing to act on.
        static constexpr std::string_view withPlan[] = {
            "--apply",   "--delete",    "--trash",     "--link", "--reflink", "--move-to", "--dry-run",
            "--protect", "--reference", "--no-verify", "--jobs", "--format",  "--record"};
        // The list names what is allowed, so a newly added option is refused with --apply until it
        // is put there. Matching goes by the long name; -x is therefore reported as
        // --one-file-system.
        for (std::size_t k = 0; k < table.size(); ++k)
            if (given[k] && std::find(std::begin(withPlan), std::end(withPlan), table[k].name) == std::end(withPlan))
                return badUsage(std::string(table[k].name) + " does not go with --apply: the plan says what to act on");
        if (!o.folders.empty()) return badUsage("--apply takes no folder: the plan names the files");
        if (o.action == Options::Action::None)
            return badUsage("--apply goes with --delete, --trash, --link, --reflink or --move-to");
    } else if (o.folders.empty() && o.protect.empty()) {
        // A protected folder alone is enough: with no folder given it lies inside none, so main
        // makes it a start folder.
        return badUsage("no folder given");
    }
    for (const std::string& f : o.folders)
        if (f.empty()) return badUsage("an empty folder name");
    if (o.dryRun && o.action == Options::Action::None)
        return badUsage("--dry-run goes with --delete, --trash, --link, --reflink or --move-to");
    // Comparing with false catches only an explicit --no-verify; testing !o.verify would also
    // catch the option left out.
    if (o.verify == false && o.action == Options::Action::None)
        return badUsage("--no-verify goes with --delete, --trash, --link, --reflink or --move-to");
    if (o.record && o.action == Options::Action::None)
        return badUsage("--record goes with --delete, --trash, --link, --reflink or --move-to");
    // A scan's standard output carries its listing: its record goes to a file.
    if (o.record == "-" && !o.apply) return badUsage("--record - goes with --apply; give a file for a scan's record");
    // Comes after the loop because --match may follow --no-verify on the line.
    if (o.verify == false && o.scan.match != ScanOptions::Match::Name)
        return badUsage("--no-verify does not go with --match content or folders, which compare contents");
    // Asks what was given, not what was set, so even --min-size 0 is refused here.
    if (o.scan.match == ScanOptions::Match::Folders) {
        // A folder is a copy only with everything in it: what narrows the files by kind or size would
        // leave next to nothing to compare. What passes over folders and names makes the folders that
        // hold them no copies.
        for (const std::string_view narrowing : {"--ext", "--all", "--min-size", "--max-size"})
            for (std::size_t k = 0; k < table.size(); ++k)
                if (given[k] && table[k].name == narrowing)
                    return badUsage(std::string(narrowing) +
                                    " does not go with --match folders, which compares every file");
        o.scan.everyFile = true;
    }
    // Equal bounds are allowed and leave files of exactly that size. Without the first test, an
    // unset maximum would count as below every minimum.
    if (const Scope& s = o.scan.scope; s.maxSize() >= 0 && s.minSize() > s.maxSize())
        return badUsage("--min-size is above --max-size");
    // Copies by contents are copies whatever their names: every file takes part unless --ext narrows it.
    if (o.scan.match == ScanOptions::Match::Content && !o.ext) o.scan.everyFile = true;
    return std::nullopt;
}

} // namespace vidivedo::cli
