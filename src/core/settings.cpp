// SPDX-License-Identifier: MIT
#include "core/settings.h"

#include "core/appinfo.h"
#include "core/errors.h"

#include "platform/fs.h"

#include <QFile>
#include <QHash>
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

// Qt's reading of the file takes an unquoted ';' for the start of a comment and an unquoted ','
// for a list separator, so a hand-written ExtDBL=mp3;avi reads as "mp3". Such values are taken
// here from their lines, whole, as the file holds them: the keys of the top level (before any
// section, or in [General]) whose text is unquoted and holds ';' or ','. Quoted and typed (@...)
// values and those without either sign are Qt's to read.
QHash<QString, QString> valuesQtCuts([[maybe_unused]] const QString& fileName,
                                     [[maybe_unused]] const QStringList& keys) {
    QHash<QString, QString> whole;
#ifndef Q_OS_WIN // the registry keeps every text whole
    if (!QFile::exists(fileName) || !platform::isRegularFileOrAbsent(fileName.toStdString())) return whole;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return whole;
    const QByteArray data = file.readAll();
    bool topLevel = true;
    for (qsizetype start = 0; start < data.size();) {
        qsizetype end = start;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
        const QByteArray line = data.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            const QByteArray section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            topLevel = section.compare("general", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!topLevel || equals <= 0) continue;
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (!keys.contains(key) || value.startsWith('@') || value.contains('"')) continue;
        if (value.contains(';') || value.contains(',')) whole.insert(key, QString::fromUtf8(value));
        else whole.remove(key); // a later line of the key is the one that counts
    }
#endif
    return whole;
}

// The settings key, opened for one settings step.
class Store {
public:
    explicit Store(QSettings& s) : s_(s), whole_(valuesQtCuts(s_.fileName(), s_.childKeys())) {}

    // A value read as text: the stored data up to its first zero character.
    std::optional<QString> readText(const QString& name) const {
        const QString key = storedName(name);
        if (!s_.contains(key)) return std::nullopt;
        if (s_.status() == QSettings::AccessError)
            throw AppError(QStringLiteral("Failed to get data for '%1'").arg(name));
        const QVariant v = value(key);
        if (v.typeId() != QMetaType::QString) throw AppError(QStringLiteral("Invalid data type for '%1'").arg(name));
        QString text = v.toString();
        if (const qsizetype zero = text.indexOf(QChar(0)); zero >= 0) text.truncate(zero);
        return text;
    }

    // Writes the value unless it is stored already, so that a store nobody changes keeps its text.
    void writeText(const QString& name, const QString& text) {
        const QString key = storedName(name);
        const QVariant current = value(key);
        if (s_.contains(key) && current.typeId() == QMetaType::QString && current.toString() == text) return;
        // Qt rewrites the whole file: the values it would cut go with it whole (quoted, now).
        whole_.remove(key);
        for (auto it = whole_.cbegin(); it != whole_.cend(); ++it) s_.setValue(it.key(), it.value());
        whole_.clear();
        const bool cleanBefore = s_.status() == QSettings::NoError;
        s_.setValue(key, text);
        s_.sync(); // each write reaches the store at once, so a failure shows at the step that caused it
        // The status keeps the first problem met, and reading a damaged file is one; a write is then
        // judged by a fresh look at the store, which Qt has rewritten whole if the write went through.
        const bool failed = cleanBefore ? s_.status() == QSettings::AccessError : !freshLookIsClean();
        if (failed) throw AppError(setFailure(name));
    }

private:
    // The name a value is stored under, whatever its letter case; the asked spelling when none is.
    QString storedName(const QString& name) const {
        const QStringList keys = s_.childKeys();
        for (const QString& key : keys)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return key;
        return name;
    }
    QVariant value(const QString& key) const {
        const auto it = whole_.constFind(key);
        return it != whole_.cend() ? QVariant(*it) : s_.value(key);
    }
    static bool freshLookIsClean() {
        const auto fresh = openStore();
        return fresh && fresh->status() == QSettings::NoError;
    }

    QSettings& s_;
    QHash<QString, QString> whole_; // by stored key
};

} // namespace

void activate(QString& extFilter) {
    const auto s = openStore();
    if (!s) throw AppError(setFailure(QStringLiteral("DisplayName"))); // the first write is where it shows
    Store store(*s);
    store.writeText(QStringLiteral("DisplayName"), QStringLiteral("Vidivedo"));
    store.writeText(QStringLiteral("Version"), QStringLiteral("1.0"));
    store.writeText(QStringLiteral("URL"), appinfo::HomeUrl);
    if (auto stored = store.readText(QStringLiteral("ExtDBL")))
        extFilter = *stored;
    else
        store.writeText(QStringLiteral("ExtDBL"), extFilter);
}

void saveExtensions(const QString& list) {
    const auto s = openStore();
    if (!s) throw AppError(setFailure(QStringLiteral("ExtDbl")));
    Store(*s).writeText(QStringLiteral("ExtDbl"), list);
}

std::optional<QString> readExtensions() {
    const auto s = openStore();
    if (!s) throw AppError(QStringLiteral("Failed to get data for '%1'").arg(QStringLiteral("ExtDBL")));
    return Store(*s).readText(QStringLiteral("ExtDBL"));
}

} // namespace vidivedo::settings
