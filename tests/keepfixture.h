// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the headless scanner's keep rules, plans and links share: a run of the program with
// settings and a trash of its own, the rows of its JSON output, and one small tree with known answers.

#include "testutil.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <string>
#include <vector>

namespace testutil {

struct Row {
    bool check = false;
    qint64 group = 0, set = 0;
    QByteArray caption;
    std::string path; // relative to the tree's root
    QJsonObject json;
};

// The bytes of a text field of a row: from its base64 twin where there is one.
inline QByteArray bytesOf(const QJsonObject& o, const char* key) {
    const QString b64 = o.value(QLatin1String(key) + QLatin1String("_base64")).toString();
    return b64.isEmpty() ? o.value(QLatin1String(key)).toString().toUtf8() : QByteArray::fromBase64(b64.toLatin1());
}

inline std::vector<Row> rowsOf(const QByteArray& jsonLines, const std::string& root) {
    std::vector<Row> rows;
    for (const QByteArray& line : jsonLines.split('\n')) {
        if (line.isEmpty()) continue;
        Row r;
        r.json = QJsonDocument::fromJson(line).object();
        r.check = r.json.value("check").toBool();
        r.group = r.json.value("group").toInteger();
        r.set = r.json.value("set").toInteger();
        r.caption = r.json.value("caption").toString().toUtf8();
        const std::string full = bytesOf(r.json, "full_path").toStdString();
        r.path = full.starts_with(root) ? full.substr(root.size()) : full;
        rows.push_back(r);
    }
    return rows;
}

class KeepFixture {
protected:
    struct Run {
        int status;
        QByteArray out, err;
    };

    TempDir config_;

    Run run(const QStringList& args, const QByteArray& input = QByteArray()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), config_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), testutil::freshCacheHome(config_.path()));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForStarted();
        if (!input.isNull()) p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    static QStringList rooted(QStringList args, const std::string& root) {
        for (QString& a : args)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(root) + a.mid(1);
        return args;
    }
    // One small tree, the same for every rule: three copies of x, two of y (equally old), and two
    // namesakes z that differ.
    [[nodiscard]] static bool makeTree(const std::string& root) {
        const std::pair<const char*, long long> files[] = {
            {"a/x.txt", 2000}, {"bb/x.txt", 3000}, {"bb/deep/er/x.txt", 1000}, {"a/y.txt", 5000}, {"ccc/y.txt", 5000},
        };
        for (const auto& [f, time] : files)
            if (!testutil::writeFile(root + f, std::string(f).substr(std::string(f).size() - 5)) ||
                !testutil::setMtime(root + f, 1600000000 + time))
                return false;
        return testutil::writeFile(root + "a/z.txt", "one") && testutil::writeFile(root + "bb/z.txt", "two") &&
               (::symlink("bb", (root + "link-to-bb").c_str()) == 0 ||
                testutil::failed("symlink", root + "link-to-bb"));
    }
};

} // namespace testutil
