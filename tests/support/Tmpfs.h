#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

namespace kxtest {

// A small tmpfs of the test's own, so that a full disk or a read-only folder is real even for
// root, who ignores permission bits. available() is false where mounting is not allowed; the
// test then skips with reason().
class Tmpfs {
public:
    explicit Tmpfs(int kilobytes) {
        if (!dir_.isValid()) {
            reason_ = QStringLiteral("no temporary folder");
            return;
        }
        if (::geteuid() != 0) {
            reason_ = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        mounted_ = run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                        QStringLiteral("size=%1k,mode=0755").arg(kilobytes),
                        QStringLiteral("tmpfs"), dir_.path()});
        if (!mounted_)
            reason_ = QStringLiteral("mount -t tmpfs failed: ") + error_;
    }
    ~Tmpfs() {
        makeWritable();
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_.path()});
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool available() const { return mounted_; }
    QString reason() const { return reason_; }
    QString path() const { return dir_.path(); }

    // A read-only bind mount over the folder: files already open keep working (the instance's
    // lock), every new write through the path fails with EROFS.
    bool makeReadOnly() {
        readOnly_ = run({QStringLiteral("--bind"), dir_.path(), dir_.path()}) &&
                    run({QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), dir_.path()});
        return readOnly_;
    }
    bool makeWritable() {
        if (!readOnly_)
            return true;
        readOnly_ = QProcess::execute(QStringLiteral("umount"), {dir_.path()}) != 0;
        return !readOnly_;
    }

private:
    bool run(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("mount"), args);
        if (!p.waitForFinished(10000)) {
            error_ = p.errorString();
            return false;
        }
        error_ = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir dir_;
    bool mounted_ = false;
    bool readOnly_ = false;
    QString reason_;
    QString error_;
};

} // namespace kxtest
