"""The whole window as a window manager sees it: the real kestrix under Xvfb and openbox, a
16000 x 12000 PNG opened through the real file dialog, softened twice from the menu and the
second soften undone, each step chosen at once after the one before, while
_NET_WM_PING goes to the main window every 50 ms. Prints the longest wait for an answer during
each step (a ping still unanswered at the step's end counts until then), beside the step's time
from the key to the recovery record beside the snapshots saying the step has been taken.

    /usr/bin/python3 bench/window_ping.py BUILD_DIR
"""

import os
import sys
import threading
import time
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kxharness import Kestrix, record_of  # noqa: E402

from Xlib import X, display  # noqa: E402
from Xlib.protocol import event  # noqa: E402

WIDTH, HEIGHT = 16000, 12000


def write_large_png(path):
    """Gradients with a little texture at zlib's fastest level: made once, not measured."""
    base = bytes((i * 7 + (i * 2654435761 >> 13)) & 0xFF for i in range(WIDTH * 3 + 4096))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    z = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)))
        for y in range(HEIGHT):
            s = (y * 37) % 4096
            data = z.compress(b"\x00" + base[s:s + WIDTH * 3])
            if data:
                f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IDAT", z.flush()))
        f.write(chunk(b"IEND", b""))


class Pinger:
    """Sends _NET_WM_PING to `window` every 50 ms and keeps each one's wait for its answer."""

    def __init__(self, display_name, window):
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.window = self.d.create_resource_object("window", window)
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.ping = self.d.intern_atom("_NET_WM_PING")
        # Qt sends the answer to the root window for whoever selects StructureNotify (or
        # SubstructureRedirect, the window manager) there.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.sent = {}
        self.answered = {}
        self.lock = threading.Lock()
        self.stop = False
        self.serial = 1000

    def run(self):
        next_ping = time.monotonic()
        while not self.stop:
            now = time.monotonic()
            if now >= next_ping:
                self.serial += 1
                ev = event.ClientMessage(window=self.window, client_type=self.protocols,
                                         data=(32, [self.ping, self.serial, self.window.id, 0, 0]))
                with self.lock:
                    self.sent[self.serial] = now
                self.window.send_event(ev, event_mask=X.NoEventMask)
                self.d.flush()
                next_ping += 0.05
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.ClientMessage and e.client_type == self.protocols:
                    values = e.data[1]
                    if values[0] == self.ping:
                        with self.lock:
                            self.answered.setdefault(values[1], time.monotonic())
            time.sleep(0.002)

    def longest_wait(self, since, until):
        """The longest wait of a ping sent in [since, until), counted at most to `until`."""
        longest = 0.0
        with self.lock:
            for serial, sent in self.sent.items():
                if since <= sent < until:
                    longest = max(longest, min(self.answered.get(serial, until), until) - sent)
        return longest


def step(kx, pinger, name, start, done, timeout=300):
    begin = time.monotonic()
    start()
    deadline = begin + timeout
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError("%s has not ended after %d s" % (name, timeout))
        time.sleep(0.01)
    end = time.monotonic()
    # Pings sent during the step may still be waiting: give them their answer or the step's end.
    time.sleep(0.3)
    print("%-8s %7.3f s  longest unanswered ping %6.3f s" %
          (name, end - begin, pinger.longest_wait(begin, end)))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    kx = Kestrix(os.path.join(build, "src", "app", "kestrix"), os.path.join(build, "ping"),
                 "ping", window_manager=True)
    try:
        png = kx.path("large.png")
        write_large_png(png)
        kx.launch()
        pinger = Pinger(kx.display, int(kx.main))
        thread = threading.Thread(target=pinger.run, daemon=True)
        thread.start()
        time.sleep(0.5)
        folder = kx.program_dir

        def opened():
            r = record_of(folder)
            return r is not None and r["docName"] == "large.png" and r["undoLevel"] == 0

        kx.menu("n", "o")
        dialog = kx.wait_window("開く")
        kx.keys("ctrl+a", window=dialog)
        kx.type(png, window=dialog)
        step(kx, pinger, "Open", lambda: kx.keys("Return", window=dialog), opened)

        def at_level(level):
            def reached():
                r = record_of(folder)
                return r is not None and r["undoLevel"] == level
            return reached

        # The first soften of the picture faults in its buffers; the second finds them.
        step(kx, pinger, "Soften", lambda: kx.menu("p", "f"), at_level(1))
        step(kx, pinger, "Soften 2", lambda: kx.menu("p", "f"), at_level(2))
        step(kx, pinger, "Undo", lambda: kx.menu("e", "u"), at_level(1))
        pinger.stop = True
        thread.join()
    finally:
        kx.close()


if __name__ == "__main__":
    main()
