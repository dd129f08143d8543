// kestrix-batch: Kestrix's image operations over many files from the command line.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <malloc.h>

#include <QGuiApplication>

#include "KestrixVersion.h"
#include "batch/BatchOptions.h"
#include "batch/BatchRunner.h"
#include "files/NativeName.h"
#include "filters/ThreadPool.h"
#include "formats/PictureLoader.h"

namespace {

// Standard error carries only our own errors and progress, so Qt's diagnostics are dropped; the
// loader's failures say what went wrong.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "kestrix-batch: %s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Before Qt starts any thread of its own, so that no thread takes a stop signal's default.
    kx::batch::blockStopSignals();
    // A fixed threshold keeps glibc from raising it after the first picture is freed: from then
    // on every picture would come from its thread's arena and stay there once freed, a picture's
    // worth in each of the pool's threads. Mapped, it goes back to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    qInstallMessageHandler(quietMessages);
    kx::setPictureAllocationLimit();
    // Picture decoding needs no GUI platform, whose start loads the fonts; only the metafile
    // player's text does, and then never a display.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // From argv itself: arguments() decodes the bytes, and a name that is not valid UTF-8 would
    // no longer name its file.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << kx::fromNativeName(QByteArray(argv[i]));
    const auto parsed = kx::batch::parseCommandLine(arguments);
    using Action = kx::batch::ParsedCommandLine::Action;
    switch (parsed.action) {
    case Action::Help:
        std::fputs(parsed.help.toLocal8Bit().constData(), stdout);
        return 0;
    case Action::Version:
        std::printf("kestrix-batch %s\n", kx::kVersion);
        return 0;
    case Action::UsageError:
        std::fprintf(stderr, "kestrix-batch: %s\nTry 'kestrix-batch --help'.\n",
                     parsed.error.toLocal8Bit().constData());
        return 2;
    case Action::Run:
        break;
    }
    // The GUI application is given the program's name alone: it would take Qt's own options
    // (-platform, -reverse, ...) out of the file names.
    static int guiArgc = 1;
    static char* guiArgv[] = {argv[0], nullptr};
    bool guiStarted = false;
    const int status = kx::batch::runBatch(parsed.options, stderr, [&] {
        app.reset();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(guiArgc, guiArgv);
        guiStarted = true;
    });
    if (!guiStarted) {
        // Every output is whole, the report closed and the streams are flushed here: ending the
        // process spares joining the pool's idle threads and Qt's teardown, milliseconds that
        // a run over one small picture would otherwise spend after its work.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // The pool's threads may hold Qt's per-thread font caches, which must go before the
    // application does.
    kx::ThreadPool::shared().retireThreads();
    return status;
}
