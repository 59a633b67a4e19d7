// SPDX-License-Identifier: MIT
#pragma once
// The per-user settings store: organisation "Roredidiz", application "Vidivedo", in Qt's native
// form (a file under $XDG_CONFIG_HOME on Linux, HKEY_CURRENT_USER\SOFTWARE\Roredidiz\Vidivedo on
// Windows). Value names are matched without regard to letter case, as the registry does, so there
// is only ever one extension value whichever spelling wrote it.

#include "platform/result.h"

#include <QString>

#include <optional>

namespace vidivedo {

namespace settings {

// The settings steps of activation: writes the three descriptive values, then reads the stored
// extension list into extFilter, or stores extFilter (the default list) when none is stored. Fails at
// the first failing step, in the words the window reports.
platform::Result activate(QString& extFilter);

// The save button: stores the list under "ExtDbl".
platform::Result saveExtensions(const QString& list);

// Reads the stored list without writing anything into list; nullopt when none is stored. Fails when
// the stored value is not text or cannot be read.
platform::Result readExtensions(std::optional<QString>& list);

} // namespace settings
} // namespace vidivedo
