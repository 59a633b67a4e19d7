// SPDX-License-Identifier: MIT
#include "core/scope.h"

#include "core/text.h"

namespace vidivedo {

namespace {

// The path's components from p and c on: a "**" part takes any number of them, every other part
// exactly one. Patterns are short and runs of "**" are merged, so plain backtracking will do.
template <class Part>
bool matchFrom(const std::vector<Part>& parts, std::size_t p, const std::vector<QString>& components, std::size_t c) {
    for (; p < parts.size(); ++p, ++c) {
        if (parts[p].anyDepth) {
            for (std::size_t k = c; k <= components.size(); ++k)
                if (matchFrom(parts, p + 1, components, k)) return true;
            return false;
        }
        // The bounds test has to come first, as c may already stand past the last component.
        if (c == components.size() || !parts[p].re.match(components[c]).hasMatch()) return false;
    }
    // Components left over mean no match: a/b does not match a/b/c.
    return c == components.size();
}

bool isHidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

} // namespace

// A false return can leave out half filled, so a caller must drop it.
bool Scope::compile(const QString& text, Pattern& out) {
    QString t = text;
    out.text = text;
    out.foldersOnly = t.endsWith(QLatin1Char('/'));
    // Trailing separators go before the path test below, so build/ stays a name pattern that
    // applies to folders only.
    while (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    if (t.isEmpty()) return false; // nothing but separators
    out.path = t.contains(QLatin1Char('/'));
    const auto part = [](const QString& glob) {
        // Qt anchors the converted expression at both ends, so *.o matches a.o but not a.obj.
        return Part{QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob),
                                       QRegularExpression::CaseInsensitiveOption),
                    false};
    };
    out.parts.clear();
    if (!out.path) {
        out.parts.push_back(part(t));
    } else {
        // Skipping empty parts makes /a//b the two parts a and b.
        for (const QString& component : t.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (component == QLatin1String("**")) {
                // Each further "**" in a row would add nothing but another level of backtracking.
                if (out.parts.empty() || !out.parts.back().anyDepth) out.parts.push_back({QRegularExpression(), true});
            } else {
                out.parts.push_back(part(component));
            }
        }
    }
    if (out.parts.empty()) return false;
    for (const Part& p : out.parts)
        if (!p.anyDepth && !p.re.isValid()) return false;
    return true;
}

bool Scope::exclude(std::string_view pattern) {
    Pattern p;
    // Compiled into a local, so a refused pattern leaves both members untouched.
    if (!compile(displayName(pattern), p)) return false;
    pathPatterns_ = pathPatterns_ || p.path;
    patterns_.push_back(std::move(p));
    return true;
}

Scope Scope::separateCopy() const {
    Scope copy = *this;
    // compile overwrites p.text, so it is handed a separate string and not p.text itself. Its
    // result needs no test: the same text compiled when it was added.
    for (Pattern& p : copy.patterns_)
        compile(QString(p.text.constData(), p.text.size()), p); // a deep copy of the text, compiled anew
    return copy;
}

bool Scope::excludedByPattern(const ScopeEntry& entry, bool folder) const {
    // Both are filled on first need and then reused by the remaining patterns, so an entry is
    // converted at most once for each form.
    QString name;
    std::vector<QString> components;
    for (const Pattern& p : patterns_) {
        if (p.foldersOnly && !folder) continue;
        if (!p.path) {
            if (name.isNull()) name = displayName(entry.name);
            if (p.parts.front().re.match(name).hasMatch()) return true;
            continue;
        }
        if (components.empty()) {
            // src/core/ gives src, then core. As the path ends with the separator, nothing is left
            // after the last folder and no empty component arises.
            for (std::string_view below = entry.parentBelow; !below.empty();) {
                const std::size_t slash = below.find(platform::Separator);
                components.push_back(displayName(below.substr(0, slash)));
                below.remove_prefix(slash == std::string_view::npos ? below.size() : slash + 1);
            }
            components.push_back(displayName(entry.name));
        }
        if (matchFrom(p.parts, 0, components, 0)) return true;
    }
    return false;
}

bool Scope::enters(const ScopeEntry& folder, std::uint64_t startDev) const {
    // A negative limit is ruled out before the cast, which would turn it into a huge number. With
    // limit 0 a folder of depth 1 is already refused.
    if (maxDepth_ >= 0 && folder.depth > std::size_t(maxDepth_)) return false;
    if (oneFileSystem_ && folder.info.dev != startDev) return false;
    if (noHidden_ && isHidden(folder.name)) return false;
    for (const auto& [dev, ino] : unentered_)
        if (folder.info.dev == dev && folder.info.ino == ino) return false;
    // Patterns come last, as they are the costly test.
    return patterns_.empty() || !excludedByPattern(folder, true);
}

bool Scope::takes(const ScopeEntry& file, std::uint64_t startDev) const {
    // Both limits are inclusive. At their defaults a size still at zero passes, which lets
    // takesByName() allow asking before the stat.
    if (file.info.size < minSize_ || (maxSize_ >= 0 && file.info.size > maxSize_)) return false;
    if (oneFileSystem_ && file.info.dev != startDev) return false;
    if (noHidden_ && isHidden(file.name)) return false;
    return patterns_.empty() || !excludedByPattern(file, false);
}

} // namespace vidivedo
