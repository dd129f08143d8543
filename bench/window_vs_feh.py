"""Open beside feh, as a user waits for either: the real kestrix under Xvfb and openbox, from the
Return in its file dialog to the first pixel of a 24 MP picture on the X server, and feh from its
process start to the first pixel of the same file, in pairs (feh, then Kestrix) for a JPEG, a PNG
and an uncompressed TIFF. Prints each one's min and median and the pairs' ratio Kestrix / feh.

"First pixel on the server": the DAMAGE extension on the root window reports every drawing into
any window; at each damaged rectangle three of its pixels are read back (GetImage), and the first
that shows the picture's marker stops the clock: the picture is magenta in its top-left 1600 x
1000, where Kestrix starts to show it, and in its middle 1600 x 1000, which feh shows; both are
larger than the screen. The probe's own delay is measured first and printed beside the figures: another
client fills a window with the marker and the probe's clock runs until it sees it.

    /usr/bin/python3 bench/window_vs_feh.py BUILD_DIR [ROUNDS] [FORMATS] [fresh]

FORMATS: some of JPEG,PNG,TIFF (all three unless given). With `fresh`, Kestrix is started anew
before each pair, so each Open measured is the first large picture of its process, in memory no
picture has used before; otherwise all the rounds run in one process, as a user's session does.
"""

import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kxharness import Kestrix, record_of, run, wait_until  # noqa: E402

from Xlib import X, XK, display  # noqa: E402
from Xlib.ext import damage, xtest  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
MARKER = (1600, 1000)


def is_marker(pixel):
    """Magenta after a lossy coder: BGRX bytes of a ZPixmap at depth 24."""
    b, g, r = pixel[0], pixel[1], pixel[2]
    return r > 200 and b > 200 and g < 60


class FirstPixel:
    """Sees the marker arrive anywhere on the screen."""

    def __init__(self, display_name):
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.d.damage_query_version()  # the server takes no other request of DAMAGE before it
        self.damage = self.root.damage_create(damage.DamageReportRawRectangles)
        self.notify = self.d.extension_event.DamageNotify
        self.d.sync()

    def drain(self):
        """Forgets the damage reported so far."""
        self.d.sync()
        while self.d.pending_events():
            self.d.next_event()

    def _shows_marker(self, a):
        if a.width < 8 or a.height < 8:  # borders, text, the cursor
            return False
        for fx, fy in ((1, 1), (1, 3), (3, 1)):
            x, y = a.x + a.width * fx // 4, a.y + a.height * fy // 4
            image = self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
            if is_marker(image.data):
                return True
        return False

    def wait(self, begin, timeout=60):
        """Seconds from `begin` (time.monotonic()) to the first damage showing the marker."""
        deadline = begin + timeout
        while True:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == self.notify and self._shows_marker(e.area):
                    return time.monotonic() - begin
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the picture did not reach the screen in %d s" % timeout)
            select.select([self.d], [], [], left)

    def key(self, name):
        """A key press and release sent from here (XTest), as a keyboard sends it."""
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.flush()


def probe_delay(display_name, probe, rounds=20):
    """The probe's delay: another client fills its own window with the marker colour."""
    d = display.Display(display_name)
    screen = d.screen()
    window = screen.root.create_window(0, 0, 400, 300, 0, screen.root_depth,
                                       background_pixel=screen.black_pixel,
                                       override_redirect=True)
    window.map()
    black = window.create_gc(foreground=screen.black_pixel)
    magenta = window.create_gc(foreground=0xFF00FF)
    d.sync()
    delays = []
    for _ in range(rounds):
        window.fill_rectangle(black, 0, 0, 400, 300)
        d.sync()
        time.sleep(0.02)
        probe.drain()
        begin = time.monotonic()
        window.fill_rectangle(magenta, 0, 0, 400, 300)
        d.flush()
        delays.append(probe.wait(begin))
    window.destroy()
    d.close()
    return delays


def make_pictures(kx):
    """A photograph-like texture with the marker, as JPEG (quality 90), PNG and uncompressed
    TIFF, 8 bits a sample; made once, not measured."""
    source = kx.path("photo.ppm")
    run(["convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "-seed", "3", "plasma:fractal",
         "-blur", "0x1", "-fill", "magenta",
         "-draw", "rectangle 0,0 %d,%d" % (MARKER[0] - 1, MARKER[1] - 1),
         "-draw", "rectangle %d,%d %d,%d" % ((WIDTH - MARKER[0]) // 2, (HEIGHT - MARKER[1]) // 2,
                                             (WIDTH + MARKER[0]) // 2 - 1,
                                             (HEIGHT + MARKER[1]) // 2 - 1),
         "-depth", "8", source])
    files = {"JPEG": kx.path("photo.jpg"), "PNG": kx.path("photo.png"),
             "TIFF": kx.path("photo.tif")}
    run(["convert", source, "-quality", "90", files["JPEG"]])
    run(["convert", source, files["PNG"]])
    run(["convert", source, "-compress", "none", files["TIFF"]])
    os.remove(source)
    return files


def summary(values):
    return "min %7.1f  median %7.1f" % (min(values), statistics.median(values))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    chosen = sys.argv[3].split(",") if len(sys.argv) > 3 and sys.argv[3] else ["JPEG", "PNG",
                                                                                 "TIFF"]
    fresh = len(sys.argv) > 4 and sys.argv[4] == "fresh"
    # The session's folder away from a crowded /tmp: the file dialog reads every folder on the
    # typed path, and a shared /tmp of thousands of entries would be measured with the Open.
    scratch = os.path.join(os.path.abspath(build), "vs-feh")
    os.makedirs(scratch, exist_ok=True)
    tempfile.tempdir = scratch
    kx = Kestrix(os.path.join(build, "src", "app", "kestrix"), scratch, "vs-feh",
                 window_manager=True)
    feh = None
    try:
        files = make_pictures(kx)
        small = kx.path("small.png")
        run(["convert", "-size", "16x16", "xc:gray50", small])
        kx.launch()
        probe = FirstPixel(kx.display)
        delays = [s * 1e3 for s in probe_delay(kx.display, probe)]
        print("probe delay (ms):          %s" % summary(delays))
        folder = kx.program_dir

        def showing(name):
            def shown():
                r = record_of(folder)
                return r is not None and r["docName"] == name and r["undoLevel"] == 0
            return shown

        def feh_once(path):
            nonlocal feh
            probe.drain()
            begin = time.monotonic()
            feh = subprocess.Popen(["feh", path], env=kx.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            seconds = probe.wait(begin)
            feh.terminate()
            feh.wait(10)
            feh = None
            return seconds

        def kestrix_once(path):
            kx.menu("n", "o")
            dialog = kx.wait_window("開く")
            kx.keys("ctrl+a", window=dialog)
            # The dialog is in the small picture's folder, the picture's own.
            kx.type(os.path.basename(path), window=dialog)
            kx.xdotool("windowfocus", "--sync", dialog)
            time.sleep(0.2)  # the completer's popup has come and gone
            probe.drain()
            begin = time.monotonic()
            probe.key("Return")
            seconds = probe.wait(begin)
            # The next round starts from a settled history, as a user's next Open would.
            wait_until(showing(os.path.basename(path)), timeout=60, what="the snapshot written")
            return seconds

        for name in chosen:
            path = files[name]
            pairs = []
            for i in range(rounds + 1):  # the first pair warms the caches and is not counted
                if fresh:
                    kx.app.terminate()
                    kx.app.wait(30)
                    kx.launch()
                # Nothing of the marker on the screen while feh starts.
                kx.open_picture(small)
                wait_until(showing("small.png"), timeout=60, what="the small picture")
                time.sleep(0.3)
                f = feh_once(path)
                time.sleep(0.3)
                k = kestrix_once(path)
                if i > 0:
                    pairs.append((k * 1e3, f * 1e3))
            ks = [k for k, _ in pairs]
            fs = [f for _, f in pairs]
            ratios = [k / f for k, f in pairs]
            print("%-4s Kestrix Open (ms):     %s" % (name, summary(ks)))
            print("%-4s feh from start (ms):   %s" % (name, summary(fs)))
            print("%-4s Kestrix / feh:         min %7.3f  median %7.3f   (%d pairs)" %
                  (name, min(ratios), statistics.median(ratios), len(pairs)))
            print("%-4s pairs (ms): %s" % (name, "  ".join("%.0f/%.0f" % p for p in pairs)))
    finally:
        if feh is not None and feh.poll() is None:
            feh.kill()
            feh.wait()
        kx.close()


if __name__ == "__main__":
    main()
