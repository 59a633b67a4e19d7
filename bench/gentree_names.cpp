// SPDX-License-Identifier: MIT
// vidivedo-gentree's names, sizes and times of files: words and extensions drawn from the generator,
// repeats in another letter case, sizes mostly small, times spread over two decades.

#include "gentree.h"

#include <cmath>
#include <iterator>
#include <vector>

namespace gentree {

namespace {

const char* const kListedExt[] = {"doc", "txt", "mp3", "wav", "jpg", "bmp"};
const char* const kOtherExt[] = {"c", "h", "png", "pdf", "zip", "jpeg", "html", "cpp", "json", "xml", "gz"};
const char* const kWords[] = {"report",  "invoice", "photo",   "song",      "track", "notes",   "letter", "budget",
                              "holiday", "scan",    "draft",   "backup",    "image", "readme",  "main",   "index",
                              "summary", "minutes", "lecture", "recording", "cover", "chapter", "sample", "export",
                              "Beach",   "Family",  "Meeting", "Contract",  "IMG",   "DSC",     "Voice",  "Memo"};
// A few names in Cyrillic, so that case folding beyond ASCII is exercised.
const char* const kCyrillicWords[] = {"отчёт", "Фото", "песня", "документ", "Письмо", "запись"};

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Our own names hold ASCII and two-byte Cyrillic only, so a short decoder does.
std::vector<std::uint32_t> decodeUtf8(std::string_view s) {
    std::vector<std::uint32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0xC0 && b < 0xE0 && i + 1 < s.size()) {
            cps.push_back(((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu));
            i += 2;
        } else {
            cps.push_back(b);
            i += 1;
        }
    }
    return cps;
}

std::uint32_t toUpper(std::uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}
std::uint32_t toLower(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

} // namespace

// What a copy made on another machine or by another program tends to look like: all upper,
// all lower, or letters flipped here and there.
std::string changeCase(std::string_view name, Rng& rng) {
    const auto cps = decodeUtf8(name);
    std::string out;
    out.reserve(name.size());
    const auto mode = rng.below(4);
    for (const std::uint32_t c : cps) {
        std::uint32_t d = c;
        switch (mode) {
        case 0: d = toUpper(c); break;
        case 1: d = toLower(c); break;
        case 2: d = rng.chance(0.5) ? toUpper(c) : toLower(c); break;
        default: break; // kept as it was
        }
        appendUtf8(out, d);
    }
    return out;
}

std::string base36(std::uint64_t v) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        v /= 36;
    } while (v != 0);
    return s;
}

// The key the program's filter looks at: up to three characters after the last dot, upper-cased.
bool passesDefaultFilter(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string key;
    for (std::size_t i = dot + 1; i < name.size() && key.size() < 3; ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80) return false; // our extensions are ASCII; a non-ASCII one never matches
        key.push_back(char(toUpper(b)));
    }
    return !key.empty() && kDefaultFilter.find(key) != std::string_view::npos;
}

// A new name, never equal to another one even when letter case is ignored: the index of the file,
// in base 36, follows the last separator before the extension.
std::string originalName(std::uint64_t index, Rng& rng, double extShare) {
    std::string name;
    if (rng.chance(0.01)) {
        name = kCyrillicWords[rng.below(std::size(kCyrillicWords))];
    } else {
        name = kWords[rng.below(std::size(kWords))];
        if (rng.chance(0.2)) name[0] = char(toUpper(static_cast<unsigned char>(name[0])));
    }
    static const char seps[] = {'_', '-', ' '};
    name.push_back(seps[rng.below(3)]);
    name += base36(index);
    if (rng.chance(0.01)) return name; // no extension at all
    std::string ext;
    if (rng.chance(extShare)) {
        ext = kListedExt[rng.below(std::size(kListedExt))];
        if (rng.chance(0.15))
            for (auto& ch : ext)
                ch = char(toUpper(static_cast<unsigned char>(ch)));
    } else {
        ext = kOtherExt[rng.below(std::size(kOtherExt))];
    }
    name.push_back('.');
    name += ext;
    return name;
}

// Mostly small files, some of a few MB, and now and then one of several GB.
std::int64_t fileSize(Rng& rng) {
    const double u = rng.unit();
    if (u < 0.04) return 0;
    if (u < 0.0401) return std::int64_t(2) * 1024 * 1024 * 1024 + std::int64_t(rng.below(std::uint64_t(6) << 30));
    // Log-uniform from 16 bytes to 8 MB, skewed toward the small end.
    const double t = std::pow(rng.unit(), 1.6);
    return std::int64_t(std::exp(std::log(16.0) + t * (std::log(8.0 * 1024 * 1024) - std::log(16.0))));
}

// Times between 2001 and 2024, so that the date column shows a spread.
struct timespec fileTime(Rng& rng) {
    struct timespec ts {};
    ts.tv_sec = time_t(978307200 + std::int64_t(rng.below(757382400)));
    ts.tv_nsec = long(rng.below(1000000000));
    return ts;
}

} // namespace gentree
