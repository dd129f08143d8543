#include "app/DialogHints.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace kx {
namespace {

// The Motif window manager hints: which fields are set, the functions, the decorations.
constexpr std::uint32_t kMotifFunctions = 1u << 0;
constexpr std::uint32_t kMotifDecorations = 1u << 1;
constexpr std::uint32_t kFunctionMove = 1u << 2;
constexpr std::uint32_t kFunctionClose = 1u << 5;
constexpr std::uint32_t kDecorBorder = 1u << 1;
constexpr std::uint32_t kDecorTitle = 1u << 3;
constexpr std::uint32_t kDecorMenu = 1u << 4;

template <class T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void setMotifHints(xcb_connection_t* c, xcb_window_t window) {
    const xcb_atom_t hints = atom(c, "_MOTIF_WM_HINTS");
    const std::uint32_t value[5] = {kMotifFunctions | kMotifDecorations,
                                    kFunctionMove | kFunctionClose,
                                    kDecorBorder | kDecorTitle | kDecorMenu, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hints, hints, 32, 5, value);
}

// Adds the state to what the window holds already: Qt merges its own states (modal) the same
// way just before it maps the window.
void addNetWmState(xcb_connection_t* c, xcb_window_t window, const char* stateName) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted = atom(c, stateName);
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024),
                               nullptr),
        &std::free);
    std::vector<xcb_atom_t> states;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* held = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        states.assign(held, held + xcb_get_property_value_length(reply.get()) / 4);
    }
    for (xcb_atom_t s : states)
        if (s == wanted)
            return;
    states.push_back(wanted);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        std::uint32_t(states.size()), states.data());
}

} // namespace

void markFixedDialog(QWidget& dialog) {
    // Only the X platform maps windows through a window manager; the offscreen one answers to
    // the X interface too, with no connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr)
        return;
    xcb_connection_t* c = x11->connection();
    if (c == nullptr)
        return;
    const auto window = xcb_window_t(dialog.winId());
    setMotifHints(c, window);
    addNetWmState(c, window, "_NET_WM_STATE_SKIP_TASKBAR");
    xcb_flush(c);
}

} // namespace kx
