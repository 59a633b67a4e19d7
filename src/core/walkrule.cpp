// SPDX-License-Identifier: MIT
#include "core/walkrule.h"

#include "core/text.h"

namespace vidivedo {

bool WalkRule::excluded(const FolderEntry& folder) const {
    for (const auto& [dev, ino] : unentered_)
        if (folder.info.dev == dev && folder.info.ino == ino) return true;
    if (excluded_.empty()) return false;
    const QString name = displayName(folder.name);
    for (const QRegularExpression& pattern : excluded_)
        if (pattern.match(name).hasMatch()) return true;
    return false;
}

WalkRule WalkRule::separateCopy() const {
    WalkRule copy = *this;
    for (QRegularExpression& pattern : copy.excluded_)
        pattern = QRegularExpression(QString(pattern.pattern().constData(), pattern.pattern().size()),
                                     pattern.patternOptions());
    return copy;
}

} // namespace vidivedo
