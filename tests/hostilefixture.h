// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the headless scanner against hostile trees and plans share: runs of the program with
// settings and a trash of their own, a plan made of folders, and whether two paths name one file.

#include "testutil.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <string>

namespace testutil {

inline bool sameFile(const std::string& a, const std::string& b) {
    const struct stat x = statOf(a), y = statOf(b);
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

class HostileFixture {
protected:
    struct Run {
        int status;
        QByteArray out, err;
    };

    TempDir config_;

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        e.insert(QStringLiteral("XDG_DATA_HOME"), config_.path() + QStringLiteral("/data"));
        e.insert(QStringLiteral("XDG_CACHE_HOME"), testutil::freshCacheHome(config_.path()));
        return e;
    }
    Run run(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // A plan of folders, as --verify --format json writes it, in the file plan.
    [[nodiscard]] bool makePlan(const QStringList& args, const std::string& plan) {
        const Run r = run(QStringList{"--verify", "--format", "json"} + args);
        QFile f(QString::fromStdString(plan));
        return r.status == 0 && f.open(QIODevice::WriteOnly) && f.write(r.out) == r.out.size();
    }
    static QStringList actionArgs(const QString& action) { return action.split(QLatin1Char(' '), Qt::SkipEmptyParts); }
};

} // namespace testutil
