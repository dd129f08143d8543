/*
 * Redraws a single status line in place with the count, the rate and an estimate of the time left.
 */
#include "batch/Progress.h"

#include <unistd.h>

namespace kx::batch {

QString formatDuration(double seconds) {
    // Rounds to the nearest second: 59.6 gives "1:00". Minutes run past 59, so 3725 gives "62:05".
    const long s = long(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

Progress::Progress(std::FILE* out, std::size_t total, bool wanted)
    : out_(out), total_(total), start_(Clock::now()),
      enabled_(wanted && ::isatty(::fileno(out)) == 1) {}

void Progress::show(std::size_t done) {
    if (!enabled_)
        return;
    const double t = elapsed();
    // With 20 of 100 files done in 10 s the rate is 2.0, leaving 80 / 2 = "0:40".
    const double rate = t > 0 ? double(done) / t : 0.0;
    QString line = QStringLiteral("\r%1/%2 files").arg(done).arg(total_);
    if (done > 0) {
        line += QStringLiteral("  %1 files/s").arg(rate, 0, 'f', 1);
        if (done < total_)
            line += QStringLiteral("  %1 left").arg(formatDuration(double(total_ - done) / rate));
    }
    // Erasing to the line's end removes the tail of a longer earlier text.
    std::fprintf(out_, "%s\033[K", line.toLocal8Bit().constData());
    std::fflush(out_);
    shown_ = true;
}

void Progress::clearLine() {
    if (shown_)
        std::fputs("\r\033[K", out_);
}

} // namespace kx::batch
