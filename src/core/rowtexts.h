// SPDX-License-Identifier: MIT
#pragma once
// The texts a result row shows, made from its file when they are shown: the window's list and the
// headless scanner's output both take them from here, as text or as bytes.

#include "core/filestore.h"
#include "core/resultlist.h"

#include <QString>

#include <cstdint>
#include <string>

namespace vidivedo::rowtexts {

// "A", "R", "H", "S" for exactly 32, 33, 2 and 4; "-" for every other attribute word.
char attrLetterChar(std::uint32_t attrWord);
QString attrLetter(std::uint32_t attrWord);

// The group number, or "*".
QString caption(const ResultRow& row);
// The last-write date and time in the UTC offset in force when the scan began.
QString date(const FileStore& files, std::uint32_t file);
QString time(const FileStore& files, std::uint32_t file);
QString size(const FileStore& files, std::uint32_t file);
QString attr(const FileStore& files, std::uint32_t file);
// The name and the folder (ending with the separator) as visibleName writes them.
QString name(const FileStore& files, std::uint32_t file);
QString folder(const FileStore& files, std::uint32_t file);

// The same texts appended as bytes, for output that must not spend its time in QString.
void appendCaption(std::string& out, const ResultRow& row);
void appendDate(std::string& out, const FileStore& files, std::uint32_t file);
void appendTime(std::string& out, const FileStore& files, std::uint32_t file);
void appendSize(std::string& out, const FileStore& files, std::uint32_t file);

} // namespace vidivedo::rowtexts
