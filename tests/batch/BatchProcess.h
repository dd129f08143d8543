#pragma once

// The real kestrix-batch binary run as a pipeline runs it, and what it leaves.
#include <vector>

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

namespace kxtest {

struct BatchRun {
    int exitCode = -1; // -1: it did not end normally within two minutes
    QString errors;    // standard error
    QByteArray output; // standard output
};

struct BatchStreams {
    QByteArray input;         // written to standard input, which is then closed
    QString outputFile;       // standard output goes there instead of to `output`
    QString workingDirectory; // empty: the test's own
};

// Arguments as bytes, passed to execv() as they are: QProcess would encode each as UTF-8 and so
// could not give a name that is not valid UTF-8.
inline BatchRun runBatchBytes(const QList<QByteArray>& args, const BatchStreams& streams = {}) {
    const QByteArray binary(KX_BATCH_BINARY);
    std::vector<QByteArray> kept{binary};
    kept.insert(kept.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (QByteArray& a : kept)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QProcess p;
    if (!streams.outputFile.isEmpty())
        p.setStandardOutputFile(streams.outputFile);
    if (!streams.workingDirectory.isEmpty())
        p.setWorkingDirectory(streams.workingDirectory);
    // Runs in the child once its streams are set up; nothing is allocated there.
    p.setChildProcessModifier([&argv] {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    });
    p.start(QString::fromUtf8(binary), {});
    if (!p.waitForStarted(10000))
        return {};
    p.write(streams.input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError()), p.readAllStandardOutput()};
}

inline BatchRun runBatch(const QStringList& args, const BatchStreams& streams = {}) {
    QList<QByteArray> bytes;
    for (const QString& a : args)
        bytes << QFile::encodeName(a);
    return runBatchBytes(bytes, streams);
}

inline QByteArray fileContents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFileContents(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// True when `bytes` are a whole snapshot-layout BMP: their length is what the header declares.
inline bool isWholeBmp(const QByteArray& bytes) {
    return bytes.size() >= 54 && bytes.startsWith("BM") &&
           qFromLittleEndian<quint32>(bytes.constData() + 2) == quint32(bytes.size());
}

inline QList<QJsonObject> reportLines(const QByteArray& report) {
    QList<QJsonObject> lines;
    for (const QByteArray& line : report.split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

} // namespace kxtest
