#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace kx {

// SIGTERM and SIGHUP (logout, a closed terminal, a service manager) as a call of `onSignal` on
// the event loop's thread. The signal handler only writes a byte to a socket pair, which a
// QSocketNotifier reads, so nothing unsafe runs in signal context and nothing polls. One instance
// at a time; the default dispositions come back when it goes.
class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void drain();

    std::function<void()> onSignal_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace kx
