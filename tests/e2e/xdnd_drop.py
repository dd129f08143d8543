"""Drops URLs onto a window through XDND, as a file manager does when a file is dragged onto a
program's window: the source's side of the protocol (enter, position, drop, the data served on
request), with python3-xlib.

    python3 xdnd_drop.py WINDOW X Y URL...

WINDOW is the target's X window id, X and Y the drop point on the screen. Exits 0 when the target
accepted and finished the drop, 1 when it refused it, 2 on a protocol failure or time-out."""

import sys
import time

try:
    from Xlib import X, Xatom, display
    from Xlib.protocol import event
except ImportError as missing:
    print(f"{missing} (python3-xlib, scripts/install-deps.sh test)", file=sys.stderr)
    sys.exit(2)

NAMES = ("XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
         "XdndFinished", "XdndLeave", "XdndActionCopy", "TARGETS", "text/uri-list")


def main(target_id, x, y, urls):
    d = display.Display()
    atom = {name: d.intern_atom(name) for name in NAMES}
    source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    source.set_selection_owner(atom["XdndSelection"], X.CurrentTime)
    target = d.create_resource_object("window", target_id)
    aware = target.get_full_property(atom["XdndAware"], X.AnyPropertyType)
    if aware is None:
        print("the target is not XDND aware", file=sys.stderr)
        return 2
    version = min(5, aware.value[0])
    payload = "".join(url + "\r\n" for url in urls).encode()

    def send(name, data):
        message = event.ClientMessage(window=target, client_type=atom[name],
                                      data=(32, data + [0] * (5 - len(data))))
        target.send_event(message, event_mask=0)
        d.flush()

    def serve(request):
        prop = request.property or request.target
        if request.target == atom["text/uri-list"]:
            request.requestor.change_property(prop, atom["text/uri-list"], 8, payload)
        elif request.target == atom["TARGETS"]:
            request.requestor.change_property(prop, Xatom.ATOM, 32,
                                              [atom["TARGETS"], atom["text/uri-list"]])
        else:
            prop = X.NONE
        request.requestor.send_event(event.SelectionNotify(
            time=request.time, requestor=request.requestor, selection=request.selection,
            target=request.target, property=prop))
        d.flush()

    send("XdndEnter", [source.id, version << 24, atom["text/uri-list"]])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, atom["XdndActionCopy"]])
    dropped = False
    deadline = time.time() + 20
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.SelectionRequest:
            serve(e)
        elif e.type == X.ClientMessage and e.client_type == atom["XdndStatus"] and not dropped:
            if not e.data[1][1] & 1:
                send("XdndLeave", [source.id])
                return 1
            send("XdndDrop", [source.id, 0, X.CurrentTime])
            dropped = True
        elif e.type == X.ClientMessage and e.client_type == atom["XdndFinished"]:
            return 0 if version < 5 or e.data[1][1] & 1 else 1
    print("the target did not answer in time", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]))
