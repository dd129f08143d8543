#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>

namespace kx {

// A long step of a command (a decode, a snapshot written or read, a kernel and its commit, a save,
// the printing) runs on a thread of its own while the GUI thread waits in an event loop that keeps
// the window painting and answering the window system (exposes, a resize, a window manager's
// ping) but takes no user input. The window system's input waits in its queue until the step has
// ended, as it waited while the window did the step itself (keys typed ahead keep their order;
// the window manager's close request counts as input there too), and whatever is delivered
// anyway (an event sent straight to a widget, a drag and its drop) is dropped: no second command
// can start meanwhile and the commands keep their order of effects.
//
// The step itself may touch the document, the history, the surface and QImages, but no widget,
// QPixmap, clipboard or UserInterface: the command does that before and after. Without an
// application, or called off its thread, the step simply runs on the caller. An exception of the
// step is rethrown on the caller.
void runAnswering(const std::function<void()>& step);

// The same for a step that changes nothing until it has ended (a load), which a close request
// may abandon: the caller then gets Failure::cancelled() at once while the step runs on to its
// end unseen, its result dropped. `step` therefore owns everything it uses.
void runAbandonable(std::function<void()> step);

template <class Result> Result answered(std::function<Result()> step, bool abandonable = false) {
    auto result = std::make_shared<std::optional<Result>>();
    auto run = [result, step = std::move(step)] {
        result->emplace(step());
    };
    if (abandonable)
        runAbandonable(run);
    else
        runAnswering(run);
    return std::move(**result);
}

// Whether a step is running (on the GUI thread).
bool stepRunning();

// Abandons the running step when it may be abandoned; true when it was.
bool abandonStep();

// Runs `fn` on `context`'s thread at a later turn of its event loop when no step is running,
// after the step otherwise; nothing when `context` has gone by then. Callable from any thread.
void afterStep(QObject* context, std::function<void()> fn);

// Waits for the abandoned steps to end: before the application goes, as they may still use it.
void joinAbandonedSteps();

// Told on the GUI thread when a step begins and when it has ended, for whoever shows what the
// step may change: the window's picture box freezes what it shows meanwhile.
class StepSignals : public QObject {
    Q_OBJECT
public:
    static StepSignals& instance();

signals:
    void began();
    void ended();
};

} // namespace kx
