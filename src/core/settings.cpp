// SPDX-License-Identifier: MIT
#include "core/settings.h"

#include "core/appinfo.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include "core/storetext.h"
#include "platform/fs.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#endif

namespace vidivedo::settings {

namespace {

platform::Result failed(const QString& text) {
    return platform::Result::refused(text.toStdString());
}

platform::Result setFailure(const QString& name) {
    return failed(QStringLiteral("Failed to set data for '%1'").arg(name));
}

platform::Result getFailure(const QString& name) {
    return failed(QStringLiteral("Failed to get data for '%1'").arg(name));
}

struct Value {
    bool isText = false;
    QString text;
};

#ifdef Q_OS_WIN
// The registry keeps every value whole and typed: Qt's own access to it serves.
class Store {
public:
    Store() : s_(QSettings::NativeFormat, QSettings::UserScope, appinfo::Organization, appinfo::Title) {}
    bool open(bool /*forWriting*/, bool& absent) {
        absent = false;
        return s_.status() == QSettings::NoError;
    }
    std::optional<Value> value(const QString& name) const {
        const QString key = storedName(name);
        if (!s_.contains(key)) return std::nullopt;
        const QVariant v = s_.value(key);
        return Value{v.typeId() == QMetaType::QString, v.toString()};
    }
    void setText(const QString& name, const QString& text) { s_.setValue(storedName(name), text); }
    bool commit() {
        s_.sync();
        return s_.status() == QSettings::NoError;
    }

private:
    // The name a value is stored under, whatever its letter case; the asked spelling when none is.
    QString storedName(const QString& name) const {
        const QStringList keys = s_.childKeys();
        for (const QString& key : keys)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return key;
        return name;
    }
    QSettings s_;
};
#else
// A store larger than this is no store of ours.
constexpr std::size_t MaxStoreBytes = 1 << 20;

// The store's file, where Qt's native per-user settings have always kept it ($XDG_CONFIG_HOME, else
// ~/.config): read through one descriptor that is checked to be a regular file before it is opened,
// and replaced whole through its folder's handle. A link, FIFO, device or folder in its place is
// refused and left as it is.
class Store {
public:
    // forWriting: a settings step that writes, for which the folder is made when missing and the file
    // must be one this process may write. false when the store can't be used; absent: there is none.
    bool open(bool forWriting, bool& absent) {
        absent = false;
        const std::string folder =
            QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QLatin1Char('/') + appinfo::Organization)
                .toStdString();
        if (const platform::Result r = platform::openFolder(folder, forWriting, folder_); !r) {
            absent = r.error() == ENOENT;
            return absent && !forWriting;
        }
        platform::PathHandle place;
        platform::FileInfo info;
        if (const platform::Result r = platform::openPath(folder_, name(), place, info); !r) {
            absent = r.error() == ENOENT;
            return absent;
        }
        std::string bytes;
        if (info.kind != platform::Kind::File || !platform::openForReading(place, file_, info) ||
            !platform::readAll(file_, MaxStoreBytes, bytes))
            return false;
        if (forWriting && !platform::checkWritable(file_)) return false;
        text_ = StoreText(QByteArray::fromStdString(bytes));
        return true;
    }
    std::optional<Value> value(const QString& name) const {
        const auto v = text_.value(name);
        if (!v) return std::nullopt;
        return Value{v->isText, v->text};
    }
    void setText(const QString& name, const QString& text) { text_.setText(name, text); }
    // Writes the changed store; an unchanged one is still written to, as far as it matters: a new
    // file is made where it would go, so that a store that can't be written fails at every start.
    bool commit() {
        if (!text_.changed()) return bool(platform::probeNewFile(folder_, name()));
        const QByteArray bytes = text_.bytes();
        return bool(platform::replaceFile(folder_, name(), {bytes.constData(), std::size_t(bytes.size())},
                                          file_.isOpen() ? &file_ : nullptr));
    }

private:
    static std::string name() { return (appinfo::Title + QStringLiteral(".conf")).toStdString(); }

    platform::Folder folder_;
    platform::File file_; // not open while there is no file yet
    StoreText text_;
};
#endif

// A value read as text: the stored data up to its first zero character.
platform::Result textOf(const Value& v, const QString& name, QString& text) {
    if (!v.isText) return failed(QStringLiteral("Invalid data type for '%1'").arg(name));
    text = v.text;
    if (const qsizetype zero = text.indexOf(QChar(0)); zero >= 0) text.truncate(zero);
    return {};
}

} // namespace

platform::Result activate(QString& extFilter) {
    // The descriptive values, and the default list when none is stored, reach the store in one write:
    // where it fails, the first of them ("DisplayName") is the one that fails.
    const QString first = QStringLiteral("DisplayName");
    Store store;
    bool absent = false;
    if (!store.open(true, absent)) return setFailure(first);
    store.setText(first, appinfo::Title);
    store.setText(QStringLiteral("Version"), QStringLiteral("1.0"));
    store.setText(QStringLiteral("URL"), appinfo::HomeUrl);
    const QString ext = QStringLiteral("ExtDBL");
    const std::optional<Value> stored = store.value(ext);
    if (!stored) store.setText(ext, extFilter);
    if (!store.commit()) return setFailure(first);
    // A value of another type is reported after the values above are written, and stays as it is.
    if (stored) return textOf(*stored, ext, extFilter);
    return {};
}

platform::Result saveExtensions(const QString& list) {
    const QString name = QStringLiteral("ExtDbl");
    Store store;
    bool absent = false;
    if (!store.open(true, absent)) return setFailure(name);
    store.setText(name, list);
    if (!store.commit()) return setFailure(name);
    return {};
}

platform::Result readExtensions(std::optional<QString>& list) {
    list.reset();
    const QString name = QStringLiteral("ExtDBL");
    Store store;
    bool absent = false;
    if (!store.open(false, absent)) return getFailure(name);
    if (absent) return {};
    const std::optional<Value> stored = store.value(name);
    if (!stored) return {};
    QString text;
    if (const auto r = textOf(*stored, name, text); !r) return r;
    list = text;
    return {};
}

} // namespace vidivedo::settings
