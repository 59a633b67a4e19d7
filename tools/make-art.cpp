// SPDX-License-Identifier: MIT
// Writes the program's icon pictures, drawn by gui/Artwork, into a resources folder:
//   <out>/icons/hicolor/<N>x<N>/apps/vidivedo.png for the usual theme sizes, and
//   <out>/vidivedo.ico with the 46 x 46 picture and 16, 32 and 48.
// Usage: vidivedo-art <resources folder>   (QT_QPA_PLATFORM=offscreen needs no display)

#include "gui/Artwork.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

#include <cstdio>

namespace {

bool writePng(const QString& path, const QImage& image) {
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QImageWriter writer(path, "png");
    return writer.write(image);
}

// Qt's ICO writer takes one picture per file; the files it makes are merged here into one with
// several pictures: a 6-byte header, a 16-byte entry per picture, then the pictures' data.
bool writeIco(const QString& path, const QList<QImage>& images) {
    QList<QByteArray> entries;
    QList<QByteArray> blobs;
    for (const QImage& image : images) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "ico");
        if (!writer.write(image)) {
            std::fprintf(stderr, "ICO: %s\n", qPrintable(writer.errorString()));
            return false;
        }
        const QByteArray single = buffer.data();
        if (single.size() < 22 || qFromLittleEndian<quint16>(single.constData() + 4) != 1) return false;
        const quint32 offset = qFromLittleEndian<quint32>(single.constData() + 18);
        const quint32 size = qFromLittleEndian<quint32>(single.constData() + 14);
        if (offset + size > quint32(single.size())) return false;
        entries.append(single.mid(6, 16));
        blobs.append(single.mid(offset, size));
    }
    QByteArray out(6, '\0');
    qToLittleEndian<quint16>(1, out.data() + 2); // type: icon
    qToLittleEndian<quint16>(quint16(images.size()), out.data() + 4);
    quint32 offset = quint32(6 + 16 * images.size());
    for (int i = 0; i < entries.size(); ++i) {
        QByteArray entry = entries[i];
        qToLittleEndian<quint32>(offset, entry.data() + 12);
        out += entry;
        offset += quint32(blobs[i].size());
    }
    for (const QByteArray& blob : blobs)
        out += blob;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.commit();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    using vidivedo::gui::art::iconImage;

    for (const int n : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = out.filePath(QStringLiteral("icons/hicolor/%1x%1/apps/vidivedo.png").arg(n));
        if (!writePng(path, iconImage(n, n))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString ico = out.filePath(QStringLiteral("vidivedo.ico"));
    if (!writeIco(ico, {iconImage(46, 46), iconImage(16, 16), iconImage(32, 32), iconImage(48, 48)})) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ico));
        return 1;
    }
    return 0;
}
