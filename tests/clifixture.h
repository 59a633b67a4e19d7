// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the headless scanner share: settings and a trash of their own for the program's
// runs, and a run of it with its exit status and what it wrote.

#include "testutil.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace testutil {

class CliFixture {
protected:
    TempDir config_;
    QString cacheHome_; // the runs' cache folder; empty, a new one for each run

    struct Result {
        int status;
        QByteArray out, err;
    };
    QProcessEnvironment env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), config_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"),
                   cacheHome_.isEmpty() ? freshCacheHome(config_.path()) : cacheHome_);
        return env;
    }
    Result run(const QStringList& args, const QString& dataHome = QString()) {
        QProcess p;
        QProcessEnvironment e = env();
        if (!dataHome.isNull()) e.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    QString conf() const { return config_.path() + QStringLiteral("/Roredidiz/Vidivedo.conf"); }
    // The store and the trash a test's runs left, removed for the next test.
    void removeStoreAndTrash() {
        QFile::remove(conf());
        QDir(config_.path() + QStringLiteral("/data")).removeRecursively();
    }
};

} // namespace testutil
