#pragma once

// The shared raster corpus as the corpus test and its benchmark read it: every file of its tiff
// and gif folders with ImageMagick's status for it and its reference picture, and how far a
// channel may be from that picture.
#include <cstdint>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>

#include <tiffio.h>

namespace rastercorpus {

struct File {
    QString folder, name, path;
    QString status;    // ok, warn or fail; empty where the status list leaves the file out
    QString reference; // ImageMagick's picture of it
};

inline QString referenceOf(const QString& folder, const QString& name) {
    return QDir(folder).filePath("ref/" + QFileInfo(name).completeBaseName() + ".png");
}

inline std::vector<File> files(const QString& corpus,
                               const QStringList& folders = {"tiff", "gif"}) {
    std::vector<File> all;
    for (const QString& folder : folders) {
        const QDir dir(corpus + '/' + folder);
        QFile list(dir.filePath("ref/STATUS.tsv"));
        QHash<QString, QString> statuses;
        if (list.open(QIODevice::ReadOnly))
            while (!list.atEnd()) {
                const QList<QByteArray> fields = list.readLine().split('\t');
                if (fields.size() >= 2)
                    statuses.insert(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]));
            }
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            all.push_back({folder, name, dir.filePath(name), statuses.value(name),
                           referenceOf(dir.path(), name)});
    }
    return all;
}

// How far a channel may be from the reference: libraries round samples wider than 8 bits and
// alpha compositing their own way, each JPEG decoder its own IDCT, and each Lab conversion its
// own white point and matrix (ImageMagick and libvips are 4 apart on pil_lab.tif).
inline int toleranceOf(const QString& path) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (tiff == nullptr)
        return 0;
    std::uint16_t bits = 8, compression = COMPRESSION_NONE, extra = 0, photometric = 0;
    std::uint16_t* types = nullptr;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &types);
    TIFFClose(tiff);
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG)
        return 3;
    if (photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB ||
        photometric == PHOTOMETRIC_ITULAB)
        return 4;
    return bits > 8 || extra > 0 ? 1 : 0;
}

} // namespace rastercorpus
