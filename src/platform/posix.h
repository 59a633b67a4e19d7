// SPDX-License-Identifier: MIT
#pragma once
// What the POSIX sources of the platform layer share; never included above it.

#include "platform/fs.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform::posix {

Kind kindOfMode(mode_t mode);
Kind kindOfDirent(unsigned char type);
void fillInfo(std::string_view name, const struct stat& st, FileInfo& out);
void fillOwnership(const struct stat& st, Ownership& out);

// A name for a new entry that nobody else picks: a dot, the program's name and random digits (what
// isTemporaryName knows again).
std::string temporaryName();

// A name as the system calls take it: NUL-terminated, one path component, never "." or "..".
class CName {
public:
    explicit CName(std::string_view name) {
        ok_ = !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
              name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
        if (!ok_) return;
        std::memcpy(buf_, name.data(), name.size());
        buf_[name.size()] = 0;
    }
    bool ok() const { return ok_; }
    const char* get() const { return buf_; }

private:
    char buf_[NAME_MAX + 1];
    bool ok_ = false;
};

} // namespace platform::posix
