#include "commands/Answering.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include "files/Failure.h"

namespace kx {
namespace {

// What the GUI thread knows of the running step; the worker only sets `error` before it ends.
struct StepState {
    std::exception_ptr error;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false; // under `lock`
    bool abandonable = false;
    bool abandoned = false;
};

// How long the GUI thread waits for the step between two turns of its events.
constexpr std::chrono::milliseconds kTurn{4};

// GUI thread only.
StepState* gRunning = nullptr;
std::vector<std::thread> gAbandoned;
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> gWaiting;

// The user's input and drags, dropped while a step runs.
bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

class InputGate : public QObject {
public:
    InputGate() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputGate() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override { return isInput(event->type()); }
};

// `fn` now when no step runs, otherwise once the running one has ended.
void runWhenIdle(QPointer<QObject> context, std::function<void()> fn) {
    if (gRunning != nullptr)
        gWaiting.emplace_back(std::move(context), std::move(fn));
    else if (context)
        fn();
}

void post(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context,
        [context = QPointer<QObject>(context), fn = std::move(fn)]() mutable {
            runWhenIdle(std::move(context), std::move(fn));
        },
        Qt::QueuedConnection);
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The end of a step on the GUI thread: what waited for it is posted.
void endStep() {
    gRunning = nullptr;
    // The input held back lies in the window system's queue with nothing left to announce it:
    // the loop's next turn is woken to take it.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    emit StepSignals::instance().ended();
    for (auto& [context, fn] : std::exchange(gWaiting, {}))
        if (context)
            post(context, std::move(fn));
}

void runStep(std::function<void()> step, bool abandonable) {
    // A step inside a step cannot happen (no command starts meanwhile); were it to, it runs on.
    if (!onGuiThread() || gRunning != nullptr) {
        step();
        return;
    }
    // Without memory or a thread to be had, the step runs here, as it did before there were
    // threads.
    std::shared_ptr<StepState> state;
    std::shared_ptr<std::function<void()>> work;
    try {
        state = std::make_shared<StepState>();
        work = std::make_shared<std::function<void()>>(step);
    } catch (const std::bad_alloc&) {
        step();
        return;
    }
    state->abandonable = abandonable;
    gRunning = state.get();
    // Before the worker starts: what is shown is taken while nothing changes it.
    emit StepSignals::instance().began();
    std::thread worker;
    try {
        worker = std::thread([state, work] {
            try {
                (*work)();
            } catch (...) {
                state->error = std::current_exception();
            }
            const std::lock_guard<std::mutex> hold(state->lock);
            state->done = true;
            state->ended.notify_all();
        });
    } catch (const std::exception&) {
        endStep();
        step();
        return;
    }
    {
        InputGate gate;
        // Not an event loop that waits for more events: while input is held back, Qt's dispatcher
        // keeps reporting it as pending and such a loop would spin. The events there are instead
        // taken every few milliseconds, and at once when the step ends.
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (state->abandoned)
                break;
            std::unique_lock<std::mutex> hold(state->lock);
            if (state->ended.wait_for(hold, kTurn, [&] { return state->done; }))
                break;
        }
    }
    if (state->abandoned)
        gAbandoned.push_back(std::move(worker));
    else
        worker.join();
    endStep();
    if (state->abandoned)
        throw Failure::cancelled();
    if (state->error)
        std::rethrow_exception(state->error);
}

} // namespace

void runAnswering(const std::function<void()>& step) {
    // Joined before this returns, so the step may use the caller's objects by reference.
    runStep([&step] { step(); }, false);
}

void runAbandonable(std::function<void()> step) {
    runStep(std::move(step), true);
}

bool stepRunning() {
    return gRunning != nullptr;
}

bool abandonStep() {
    if (gRunning == nullptr || !gRunning->abandonable)
        return false;
    gRunning->abandoned = true;
    return true;
}

void afterStep(QObject* context, std::function<void()> fn) {
    post(context, std::move(fn));
}

void joinAbandonedSteps() {
    for (std::thread& t : std::exchange(gAbandoned, {}))
        t.join();
}

StepSignals& StepSignals::instance() {
    static StepSignals one;
    return one;
}

} // namespace kx
