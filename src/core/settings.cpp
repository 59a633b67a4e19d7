#include "core/settings.h"

#include "core/appinfo.h"
#include "core/errors.h"

#include "platform/fs.h"

#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace vidivedo::settings {

namespace {

#ifdef Q_OS_WIN
// The registry: nothing there can be a device or a pipe.
std::unique_ptr<QSettings> openStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, appinfo::Organization,
                                       appinfo::Title);
}
#else
// The store's file, where Qt's native per-user settings keep it ($XDG_CONFIG_HOME, else ~/.config).
QString storeFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           appinfo::Organization + QLatin1Char('/') + appinfo::Title + QStringLiteral(".conf");
}

// Qt reads the file as soon as the store is made, and writes through links: anything but a regular
// file (or none yet) is refused before that, so that a FIFO cannot hang the program and a link
// cannot have a device or another file replaced. nullptr then.
std::unique_ptr<QSettings> openStore() {
    const QString file = storeFile();
    if (!platform::isRegularFileOrAbsent(file.toStdString())) return nullptr;
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
#endif

QString setFailure(const QString& name) {
    return QStringLiteral("Failed to set data for '%1'").arg(name);
}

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
    if (s.status() != QSettings::NoError) throw AppError(setFailure(name));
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
    const auto s = openStore();
    if (!s) throw AppError(setFailure(QStringLiteral("DisplayName"))); // the first write is where it shows
    writeText(*s, QStringLiteral("DisplayName"), QStringLiteral("Vidivedo"));
    writeText(*s, QStringLiteral("Version"), QStringLiteral("1.0"));
    writeText(*s, QStringLiteral("URL"), appinfo::HomeUrl);
    if (auto stored = readText(*s, QStringLiteral("ExtDBL")))
        extFilter = *stored;
    else
        writeText(*s, QStringLiteral("ExtDBL"), extFilter);
}

void saveExtensions(const QString& list) {
    const auto s = openStore();
    if (!s) throw AppError(setFailure(QStringLiteral("ExtDbl")));
    writeText(*s, QStringLiteral("ExtDbl"), list);
}

std::optional<QString> readExtensions() {
    const auto s = openStore();
    if (!s) throw AppError(QStringLiteral("Failed to get data for '%1'").arg(QStringLiteral("ExtDBL")));
    return readText(*s, QStringLiteral("ExtDBL"));
}

} // namespace vidivedo::settings
