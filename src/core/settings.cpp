// SPDX-License-Identifier: MIT
#include "core/settings.h"

#include "core/appinfo.h"
#include "core/errors.h"

#include <QSettings>

namespace vidivedo::settings {

namespace {

// The registry on Windows, a file under $XDG_CONFIG_HOME elsewhere.
constexpr QSettings::Format StoreFormat = QSettings::NativeFormat;

// The name a value is stored under, whatever its letter case; the asked spelling when none is.
QString storedName(const QSettings& s, const QString& name) {
    const QStringList keys = s.childKeys();
    for (const QString& key : keys)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return key;
    return name;
}

void writeText(QSettings& s, const QString& name, const QString& value) {
    s.setValue(storedName(s, name), value);
    s.sync(); // each write reaches the store at once, so a failure shows at the step that caused it
    if (s.status() != QSettings::NoError) throw AppError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

std::optional<QString> readText(const QSettings& s, const QString& name) {
    const QString key = storedName(s, name);
    if (!s.contains(key)) return std::nullopt;
    if (s.status() != QSettings::NoError) throw AppError(QStringLiteral("Failed to get data for '%1'").arg(name));
    const QVariant v = s.value(key);
    if (v.typeId() != QMetaType::QString) throw AppError(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v.toString();
}

} // namespace

void activate(QString& extFilter) {
    QSettings s(StoreFormat, QSettings::UserScope, appinfo::Organization, appinfo::Title);
    writeText(s, QStringLiteral("DisplayName"), QStringLiteral("Vidivedo"));
    writeText(s, QStringLiteral("Version"), QStringLiteral("1.0"));
    writeText(s, QStringLiteral("URL"), appinfo::HomeUrl);
    if (auto stored = readText(s, QStringLiteral("ExtDBL"))) extFilter = *stored;
    else writeText(s, QStringLiteral("ExtDBL"), extFilter);
}

void saveExtensions(const QString& list) {
    QSettings s(StoreFormat, QSettings::UserScope, appinfo::Organization, appinfo::Title);
    writeText(s, QStringLiteral("ExtDbl"), list);
}

std::optional<QString> readExtensions() {
    const QSettings s(StoreFormat, QSettings::UserScope, appinfo::Organization, appinfo::Title);
    return readText(s, QStringLiteral("ExtDBL"));
}

} // namespace vidivedo::settings
