/*
 * Turns a process signal into an ordinary callback: the handler writes to fds_[0], the notifier
 * sees fds_[1] become readable, and drain calls onSignal_. The handler finds its end through the
 * file-wide gWriteFd, so that descriptor must stay valid for as long as the handler is installed.
 */
#include "app/TerminationSignals.h"

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace kx {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};
volatile std::sig_atomic_t gWriteFd = -1;

extern "C" void onTerminationSignal(int signo) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = char(signo);
    // Non-blocking: with the pipe full a request is already pending, and one is enough.
    [[maybe_unused]] const ssize_t n = ::write(gWriteFd, &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0)
        return; // without the pair the signals keep their default: the program ends as before
    gWriteFd = fds_[0];
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    // Installed last, when the descriptor and its reader are ready.
    setHandler(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr)
        return;
    // Taken out before the descriptors close, the reverse of the set-up.
    setHandler(SIG_DFL);
    gWriteFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TerminationSignals::drain() {
    char bytes[16];
    bool received = false;
    // Reads until the pair is empty, so signals that arrived together give one call.
    while (::read(fds_[1], bytes, sizeof bytes) > 0)
        received = true;
    if (received && onSignal_)
        onSignal_();
}

} // namespace kx
