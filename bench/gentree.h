// SPDX-License-Identifier: MIT
#pragma once
// The parts of vidivedo-gentree that its main file uses: the random generator every choice comes
// from, the names, sizes and times it gives files (gentree_names.cpp), and the package tree
// (gentree_packages.cpp).

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace gentree {

// xoshiro256** seeded through splitmix64: the standard library's engines are fixed, but its
// distributions are not, and the tree must not depend on which library built the generator.
class Rng {
public:
    explicit Rng(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in [0, n); the bias for n far below 2^64 does not matter here.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// The filter the program starts with; used only to say how many planted duplicates it lets through.
constexpr std::string_view kDefaultFilter = "DOC;TXT;MP3;WAV;JPG;BMP";

// --- names, sizes and times of files (gentree_names.cpp)

std::string changeCase(std::string_view name, Rng& rng);
std::string base36(std::uint64_t v);
bool passesDefaultFilter(std::string_view name);
std::string originalName(std::uint64_t index, Rng& rng, double extShare);
std::int64_t fileSize(Rng& rng);
struct timespec fileTime(Rng& rng);

// --- the package tree (gentree_packages.cpp)

struct PackageCounts {
    std::int64_t files = 0;
    std::int64_t folders = 0;
};
// A package tree as npm leaves it, made at path (a node_modules folder), until it holds want files.
PackageCounts writePackageTree(const std::string& path, std::int64_t want, Rng& rng);

// --- gentree.cpp

// Says what could not be done, with errno's reason, and ends the program.
[[noreturn]] void fail(const std::string& what);
void makeFolder(const std::string& path);

} // namespace gentree
