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
    explicit ModalDriver(std::function<void(D*)> answer) : state_(std::make_unique<State>()) {
        // The timer belongs to the state, so its handler never outlives what it points to.
        State* state = state_.get();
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
    std::unique_ptr<State> state_;
};

} // namespace kxtest
