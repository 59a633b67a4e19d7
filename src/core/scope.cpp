// SPDX-License-Identifier: MIT
#include "core/scope.h"

#include "core/text.h"

namespace vidivedo {

namespace {

// The path's components from p and c on: a "**" part takes any number of them, every other part
// exactly one. Patterns are short and runs of "**" are merged, so plain backtracking will do.
template <class Part>
bool matchFrom(const std::vector<Part>& parts, std::size_t p, const std::vector<QString>& components, std::size_t c) {
    // Parts and components advance together, one for one, until a "**" is met. There the rest of
    // the pattern is tried from each possible position and that result is final, so the outer loop
    // never resumes after it.
    for (; p < parts.size(); ++p, ++c) {
        if (parts[p].anyDepth) {
            for (std::size_t k = c; k <= components.size(); ++k)
                if (matchFrom(parts, p + 1, components, k)) return true;
            return false;
        }
        // The end test comes first, as components[c] would be out of bounds there.
        if (c == components.size() || !parts[p].re.match(components[c]).hasMatch()) return false;
    }
    // Leftover components mean no match: "a/b" does not match a/b/c.
    return c == components.size();
}

bool isHidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

} // namespace

bool Scope::compile(const QString& text, Pattern& out) {
    QString t = text;
    out.text = text;
    out.foldersOnly = t.endsWith(QLatin1Char('/'));
    // Has to precede the test for a separator below, so that "tmp/" stays a name pattern.
    while (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    if (t.isEmpty()) return false; // nothing but separators
    out.path = t.contains(QLatin1Char('/'));
    out.absolute = t.startsWith(QLatin1Char('/'));
    // The converted wildcard is anchored, so a part has to match a whole name: "*.tmp" does not
    // match a.tmp.txt.
    const auto part = [](const QString& glob) {
        return Part{QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob),
                                       QRegularExpression::CaseInsensitiveOption),
                    false};
    };
    // separateCopy compiles into a pattern that already has parts.
    out.parts.clear();
    if (!out.path) {
        out.parts.push_back(part(t));
    } else {
        for (const QString& component : t.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (component == QLatin1String("**")) {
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
    if (!compile(displayName(pattern), p)) return false;
    pathPatterns_ = pathPatterns_ || p.path;
    patterns_.push_back(std::move(p));
    return true;
}

// compile leaves matched alone, so the copy goes on sharing that flag with the original and
// unmatched() sees what either has excluded.
Scope Scope::separateCopy() const {
    Scope copy = *this;
    for (Pattern& p : copy.patterns_)
        compile(QString(p.text.constData(), p.text.size()), p); // a deep copy of the text, compiled anew
    return copy;
}

namespace {

// The components of a path, "a/b/c/" or "a/b/c", appended.
void appendComponents(std::string_view path, std::vector<QString>& out) {
    while (!path.empty()) {
        const std::size_t slash = path.find(platform::Separator);
        // A slash at position 0 gives no component, so "/home//u/" yields just home and u.
        if (slash != 0) out.push_back(displayName(path.substr(0, slash)));
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
}

} // namespace

// The first pattern that hits decides, and later ones are neither tried nor marked as matched. The
// name and the two component lists are built when a pattern first needs them, then reused.
bool Scope::excludedByPattern(const ScopeEntry& entry, bool folder, std::string_view absoluteStart) const {
    QString name;
    std::vector<QString> below, whole; // the entry's path below the start folder, and from the top
    for (const Pattern& p : patterns_) {
        if (p.foldersOnly && !folder) continue;
        bool hit = false;
        if (!p.path) {
            if (name.isNull()) name = displayName(entry.name);
            hit = p.parts.front().re.match(name).hasMatch();
        } else {
            std::vector<QString>& components = p.absolute ? whole : below;
            if (components.empty()) {
                // With the start "/home/u/", the parent "a/" and the name x, whole becomes home,
                // u, a, x, while below is a, x.
                if (p.absolute) appendComponents(absoluteStart, components);
                appendComponents(entry.parentBelow, components);
                components.push_back(displayName(entry.name));
            }
            hit = matchFrom(p.parts, 0, components, 0);
        }
        if (hit) {
            // Relaxed order suffices: the flag only ever goes from false to true and publishes no
            // other data.
            p.matched->store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

std::vector<std::string> Scope::unmatched() const {
    std::vector<std::string> out;
    for (const Pattern& p : patterns_)
        if (!p.matched->load(std::memory_order_relaxed)) out.push_back(p.text.toStdString());
    return out;
}

// The patterns come last, being the costliest test, so a folder refused by an earlier rule does
// not count as a pattern's match.
bool Scope::enters(const ScopeEntry& folder, const ScopeStart& start) const {
    if (maxDepth_ >= 0 && folder.depth > std::size_t(maxDepth_)) return false;
    if (oneFileSystem_ && folder.info.dev != start.dev) return false;
    if (noHidden_ && isHidden(folder.name)) return false;
    for (const auto& [dev, ino] : unentered_)
        if (folder.info.dev == dev && folder.info.ino == ino) return false;
    return patterns_.empty() || !excludedByPattern(folder, true, start.absolute);
}

bool Scope::takes(const ScopeEntry& file, const ScopeStart& start) const {
    // Both bounds are inclusive: a file of exactly minSize_ or maxSize_ bytes passes.
    if (file.info.size < minSize_ || (maxSize_ >= 0 && file.info.size > maxSize_)) return false;
    if (oneFileSystem_ && file.info.dev != start.dev) return false;
    if (noHidden_ && isHidden(file.name)) return false;
    return patterns_.empty() || !excludedByPattern(file, false, start.absolute);
}

} // namespace vidivedo
