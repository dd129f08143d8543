#pragma once

// This test program run again as an unprivileged user (uid 65534): root reads and writes files
// whatever their permissions say, so checks of what a user may do run there.
#include <QCoreApplication>
#include <QProcess>
#include <QString>

namespace kxtest {

struct UnprivilegedRun {
    QString skipped; // why the run could not be made, when it could not
    int exitCode = -1;
    QByteArray output; // standard output and error
};

// Runs `test` (a test function, or "function:row") of this program as uid 65534 with `env`.
inline UnprivilegedRun runUnprivileged(const QString& test, const QProcessEnvironment& env) {
    UnprivilegedRun run;
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), test});
    if (!child.waitForStarted(10000)) {
        run.skipped = QStringLiteral("setpriv is not available to drop to an unprivileged user");
        return run;
    }
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        run.output = "the unprivileged run did not finish within 60 s";
        return run;
    }
    run.output = child.readAllStandardOutput() + child.readAllStandardError();
    run.exitCode = child.exitCode();
    if (run.exitCode != 0 && run.output.contains("setpriv:"))
        run.skipped = QStringLiteral("cannot drop to an unprivileged user: ") +
                      QString::fromLocal8Bit(run.output).trimmed();
    return run;
}

} // namespace kxtest
