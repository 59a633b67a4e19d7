// SPDX-License-Identifier: MIT
#pragma once
// The record the freedesktop.org trash standard keeps beside a file moved to the trash, so that the
// desktop's trash can show where it came from and put it back.

#include <QDateTime>

#include <string>
#include <string_view>

namespace vidivedo {

// "[Trash Info]", the path it was found at (bytes percent-encoded as a URL's path) and the time of
// deletion in local time, as the trash standard lays them out.
std::string trashRecord(std::string_view recordedPath, const QDateTime& when = QDateTime::currentDateTime());

} // namespace vidivedo
