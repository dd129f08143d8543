#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace kxtest {

// Answers the next modal dialog of type D once it is up: `answer` runs on it inside the
// dialog's own event loop. Afterwards `answered()` tells whether it ever came up (a dialog that
// never appears leaves the timer to give up after a few seconds instead of hanging the test).
template <class D> class ModalDriver {
public:
    explicit ModalDriver(std::function<void(D*)> answer) : state_(std::make_shared<State>()) {
        auto state = state_;
        state->timer.setInterval(5);
        QObject::connect(&state->timer, &QTimer::timeout, [state, answer] {
            if (++state->ticks > 1000) {
                state->timer.stop();
                return;
            }
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            state->timer.stop();
            state->answered = true;
            answer(dialog);
        });
        state->timer.start();
    }
    ~ModalDriver() { state_->timer.stop(); }

    bool answered() const { return state_->answered; }

private:
    struct State {
        QTimer timer;
        int ticks = 0;
        bool answered = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace kxtest
