"""The end-to-end harness: the real kestrix binary on an Xvfb display of its own.

    from kxharness import KestrixTest

    class MyFeature(KestrixTest):
        def test_something(self):
            kx = self.start()                    # Xvfb, a private HOME, the program, its window
            kx.menu("h", "a")                    # a menu item by its access keys
            box = kx.wait_window("ﾊﾞｰｼﾞｮﾝ情報")
            shot = kx.screenshot("about")        # PNG kept under KX_E2E_OUT, pixels readable
            ...

Picture files are made and read through ImageMagick (write_png, raw_rgb) or by hand (write_bmp,
bmp_header); the X clipboard is reached through xclip, printing through a CUPS daemon of the
test's own (print_queue(), the scripts in cups/).

Everything a session starts it ends again, by process id. Each session has its own display,
HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR, and runs a copy of the binary from a
folder of its own, so settings and snapshot files never meet those of another test or of the user.
"""

import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

MAIN_TITLE = "Kestrix"
TOOLS = ("Xvfb", "xdotool", "xwd", "xclip", "convert", "identify")
HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's own Python, which has the Debian packages' modules (python3-xlib), whatever python3
# comes first on PATH.
DEBIAN_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# What a sanitizer build prints when it finds something.
SANITIZER_ALARMS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


def run(args, **kw):
    """Runs a tool to its end; its output is captured and a failure raises."""
    return subprocess.run(args, check=True, capture_output=True, **kw)


class Shot:
    """A screenshot: its PNG file and its pixels as (r, g, b) tuples."""

    def __init__(self, png, width, height, rgb):
        self.png, self.width, self.height, self._rgb = png, width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self._rgb[i:i + 3])

    def crop(self, left, top, width, height):
        rows = [self._rgb[((top + y) * self.width + left) * 3:
                          ((top + y) * self.width + left + width) * 3] for y in range(height)]
        return Shot(None, width, height, b"".join(rows))

    def darkest(self):
        """The lowest brightness (0 black to 765 white) in the shot."""
        return min(sum(self.pixel(x, y)) for y in range(self.height) for x in range(self.width))


def write_bmp(path, width, height, colour_at):
    """A 24-bit bottom-up BMP; colour_at(x, y) gives (r, g, b) with y counted from the top."""
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row) + b"\0" * (stride - len(row)))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_png(path, width, height, colour=None):
    """A picture made by ImageMagick: one colour, or a pattern where every pixel differs."""
    if colour:
        run(["convert", "-size", f"{width}x{height}", f"xc:{colour}", "PNG24:" + path])
    else:
        run(["convert", "-size", f"{width}x{height}", "gradient:red-blue", "(", "-size",
             f"{width}x{height}", "pattern:checkerboard", ")", "-compose", "difference",
             "-composite", "-depth", "8", "PNG24:" + path])


def raw_rgb(path):
    """(width, height, bytes) of a picture file as 8-bit RGB, whatever its format."""
    size = run(["identify", "-format", "%w %h", path + "[0]"]).stdout.decode().split()
    pixels = run(["convert", path + "[0]", "-depth", "8", "rgb:-"]).stdout
    return int(size[0]), int(size[1]), pixels


def bmp_header(path):
    """The fields of the 54-byte header a saved file starts with."""
    with open(path, "rb") as f:
        head = f.read(54)
    magic, size, _, _, offset = struct.unpack("<2sIHHI", head[:14])
    (hsize, width, height, planes, bits, compression, size_image) = struct.unpack(
        "<IiiHHII", head[14:38])
    return dict(magic=magic, size=size, offset=offset, header=hsize, width=width, height=height,
                planes=planes, bits=bits, compression=compression, size_image=size_image)


def _complete(path):
    """Whether `path` holds a whole file: for a BMP, as many bytes as its header says."""
    try:
        with open(path, "rb") as f:
            head = f.read(6)
        size = os.path.getsize(path)
    except OSError:
        return False
    if size == 0:
        return False
    if len(head) == 6 and head[:2] == b"BM":
        return size >= struct.unpack("<I", head[2:6])[0]
    return True


def wait_file(path, timeout=10):
    """Waits until `path` exists and is complete (a BMP as long as its header says)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if _complete(path):
            return
        time.sleep(0.1)
    raise AssertionError(f"{path} was not written")


def wait_until(condition, timeout=10, what="the condition"):
    """Polls `condition()` until it gives something true, which is returned."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() >= deadline:
            raise AssertionError("%s did not hold within %g s" % (what, timeout))
        time.sleep(0.05)


# The recovery record the program keeps beside its snapshots.
RECOVERY_RECORD = ".kestrix.recovery"


def record_of(folder):
    """The recovery record in `folder` as a dict, or None when there is none to read."""
    try:
        with open(os.path.join(folder, RECOVERY_RECORD), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wait_level(folder, undo, redo=0, timeout=10):
    """Waits until the record beside the snapshots says (undo, redo)."""
    def reached():
        r = record_of(folder)
        return r is not None and (r["undoLevel"], r["redoLevel"]) == (undo, redo)
    wait_until(reached, timeout, "the record at (%d, %d)" % (undo, redo))


class PrintQueue:
    """A CUPS daemon of the test's own (cups/start-cups.sh) with one cups-pdf queue, the default
    one; `env` points a session at it, and the PDFs printed land in `out`."""

    def __init__(self, folder, values):
        self.folder = folder
        self.out = values["OUT"]
        self.env = {"CUPS_SERVER": values["CUPS_SERVER"]}

    def wait_pdf(self, timeout=90):
        """The first PDF out of the queue, once it has not grown for a second."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            pdfs = glob.glob(os.path.join(self.out, "*.pdf"))
            if pdfs and time.time() - os.path.getmtime(pdfs[0]) > 1:
                return pdfs[0]
            time.sleep(0.5)
        with open(os.path.join(self.folder, "log", "error_log"), errors="replace") as f:
            log = f.read()
        raise AssertionError("no PDF came out of the queue; the daemon's log ends:\n" +
                             log[-3000:])


class Kestrix:
    """One Xvfb display, one private home and (after launch()) one running kestrix."""

    def __init__(self, binary, out_dir, name, screen=(1280, 800), env=None,
                 window_manager=False):
        self.binary_source = binary
        self.out_dir = out_dir
        self.name = name
        self.screen = screen
        self.root = tempfile.mkdtemp(prefix="kx-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config_dir = os.path.join(self.home, ".config")
        self.data_dir = os.path.join(self.home, ".local", "share")
        self.program_dir = os.path.join(self.root, "program")
        runtime = os.path.join(self.root, "runtime")
        for d in (self.config_dir, self.data_dir, self.program_dir, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        # A copy of the binary: the program's own folder is where its snapshot files go first.
        self.binary = os.path.join(self.program_dir, "kestrix")
        shutil.copy2(binary, self.binary)
        self.xvfb = None
        self.app = None
        self.main = None
        self.helpers = []  # other programs of the session's, such as a clipboard owner
        self.earlier = []  # runs of the program started before `app` and still running
        self._printed = ""  # what ended runs of the program printed
        self._shots = 0
        self.display = self._start_display()
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                        XDG_CONFIG_HOME=self.config_dir, XDG_DATA_HOME=self.data_dir,
                        XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", LANG="C.UTF-8")
        for key in ("QT_QPA_PLATFORM_PLUGIN_PATH", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            self.env.pop(key, None)
        if env:
            self.env.update(env)
        if window_manager:
            self._start_window_manager()

    def path(self, name):
        """A path in the scratch folder."""
        return os.path.join(self.root, name)

    # --- the display and the program -----------------------------------------------------
    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % self.screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise RuntimeError("Xvfb did not report a display")
        return ":" + number.decode().strip()

    def _start_window_manager(self):
        """openbox on the session's display, once it has taken over the screen."""
        self.helpers.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
        deadline = time.time() + 20
        while time.time() < deadline:
            if "window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"):
                return
            time.sleep(0.1)
        self.close()
        raise AssertionError("openbox did not start")

    def xprop(self, window, *names):
        """xprop's text for the given properties of a window (or of "-root")."""
        where = ["-root"] if window == "-root" else ["-id", str(window)]
        return subprocess.run(["xprop", *where, *names], env=self.env, capture_output=True,
                              timeout=30).stdout.decode(errors="replace")

    def frame(self, window):
        """(left, top, right, bottom) on the screen, right and bottom exclusive, of the window
        with the frame the window manager has put round it; None until it has one. (xdotool
        counts a framed window's offset in its frame twice.)"""
        extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                            self.xprop(window, "_NET_FRAME_EXTENTS"))
        info = subprocess.run(["xwininfo", "-id", str(window)], env=self.env, capture_output=True,
                              timeout=30).stdout.decode(errors="replace")
        fields = [re.search(pattern + r":\s+(-?\d+)", info)
                  for pattern in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                  "Height")]
        if not extents or None in fields:
            return None
        left, right, top, bottom = (int(v) for v in extents.groups())
        x, y, width, height = (int(f.group(1)) for f in fields)
        return (x - left, y - top, x + width + right, y + height + bottom)

    def drop(self, urls, x, y, window=None):
        """Drops `urls` at (x, y) on the screen onto a window (the main window by default)
        through XDND, as a file manager does; True when the window took the drop."""
        r = subprocess.run([DEBIAN_PYTHON, os.path.join(HERE, "xdnd_drop.py"),
                            str(window or self.main), str(x), str(y), *urls],
                           env=self.env, capture_output=True, timeout=60)
        if r.returncode not in (0, 1):
            raise AssertionError("the drop failed: " + r.stderr.decode(errors="replace"))
        return r.returncode == 0

    def settings_path(self):
        return os.path.join(self.config_dir, "Kestrix", "Kestrix.conf")

    def write_settings(self, values):
        """Seeds the per-user settings store's [Settings] section before launch()."""
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "w", encoding="utf-8") as f:
            f.write("[Settings]\n")
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))

    def settings(self):
        """The [Settings] section of the settings store as a dict of texts."""
        values, section = {}, None
        if not os.path.exists(self.settings_path()):
            return values
        with open(self.settings_path(), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    section = line[1:-1]
                elif "=" in line and section == "Settings":
                    key, value = line.split("=", 1)
                    values[key] = value
        return values

    def launch(self, timeout=30):
        """Starts kestrix and waits for its main window; returns the window's id."""
        if self.app is not None:
            if self.app.poll() is None:
                raise AssertionError("kestrix is still running")
            self._printed += self.output()
            self.app.stdout.close()
        self.app = subprocess.Popen([self.binary], env=self.env, cwd=self.root,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.main = self.wait_window(MAIN_TITLE, timeout=timeout)
        return self.main

    def launch_beside(self, timeout=30):
        """Starts kestrix once more while it runs, as a user starting it a second time in the
        same session: the new run becomes `app` and `main`, which every helper then drives; the
        earlier one keeps running in `earlier` until the session ends."""
        if self.app is None or self.app.poll() is not None:
            raise AssertionError("kestrix is not running")
        self.earlier.append(self.app)
        self.app = None
        return self.launch(timeout)

    def wait_exit(self, timeout=30):
        """Waits for the program to end by itself; returns its exit code."""
        return self.app.wait(timeout)

    def output(self):
        """What the program printed, once it has ended."""
        if self.app is None or self.app.poll() is None or self.app.stdout.closed:
            return ""
        if not hasattr(self.app, "printed"):
            self.app.printed = self.app.stdout.read().decode(errors="replace")
        return self.app.printed

    def close(self):
        """Ends every process of the session's; returns what the program printed in all its
        runs."""
        text = ""
        for p in (*reversed(self.helpers), *self.earlier, self.app, self.xvfb):
            if p is None:
                continue
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            if p is self.app:
                text += self.output()
            elif p in self.earlier:
                text += p.stdout.read().decode(errors="replace")
            if p.stdout is not None and not p.stdout.closed:
                p.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return self._printed + text

    # --- windows ---------------------------------------------------------------------------
    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, timeout=30)
        return r.stdout.decode()

    def windows(self, title=None):
        """Ids of the program's mapped windows, titled `title` exactly if given (popup menus
        have no title and count only when no title is asked for)."""
        if title is None:
            out = self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid))
        else:
            out = self.xdotool("search", "--onlyvisible", *self._this_run(),
                               "--name", "^%s$" % re.escape(title))
        return out.split()

    def _this_run(self):
        """xdotool search terms that keep to the current run's windows (another run of the
        program, or another program, may show a window of the same title)."""
        return ("--all", "--pid", str(self.app.pid)) if self.app is not None else ()

    def window_name(self, window):
        return self.xdotool("getwindowname", window).strip()

    def geometry(self, window):
        """(left, top, width, height) of a window on the screen."""
        out = self.xdotool("getwindowgeometry", window)
        pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
        size = re.search(r"Geometry: (\d+)x(\d+)", out)
        if not pos or not size:
            return None
        return tuple(int(v) for v in pos.groups() + size.groups())

    def wait_window(self, title, timeout=20, exclude=(), accept=None):
        """The first mapped window titled `title` exactly (with None, any titled window) that is
        not in `exclude` and that `accept(id)`, if given, takes."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if title is None:
                found = self.xdotool("search", "--onlyvisible", *self._this_run(),
                                     "--name", ".").split()
            else:
                found = self.windows(title)
            for w in found:
                if w not in exclude and (accept is None or accept(w)):
                    return w
            if self.app is not None and self.app.poll() is not None:
                raise AssertionError("kestrix ended early:\n" + self.output())
            time.sleep(0.1)
        raise AssertionError("no window %r within %d s" % (title, timeout))

    def wait_gone(self, window, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if window not in self.xdotool("search", "--onlyvisible", "--name", "").split():
                return
            time.sleep(0.1)
        raise AssertionError("window %s still shown after %d s" % (window, timeout))

    def message_box(self, timeout=10):
        """The message box open now: a window titled like the main window, not it."""
        return self.wait_window(MAIN_TITLE, timeout=timeout, exclude=(self.main,))

    def _boxes(self):
        return [w for w in self.windows(MAIN_TITLE) if w != self.main]

    def no_message_box(self, timeout=10):
        """True when no message box is open once the program has handled everything sent to it
        so far: the main window's Edit menu then opens and closes at the keyboard, which a modal
        box (or a command still at work) would not let it do within `timeout` seconds."""
        if self._boxes():
            return False
        before = set(self.windows())
        self.keys("alt+e", window=self.main)
        popup = self.wait_new_window(before, timeout=timeout)
        if popup:
            self.keys("Escape", "Escape")
            wait_until(lambda: popup not in self.windows(), what="the Edit menu closing")
        return popup is not None and not self._boxes()

    def wait_dialog(self, timeout=20):
        """A dialog of whatever title, the one window shown besides the main window (popup
        menus, tooltips and the like are narrower)."""
        def wide(window):
            box = self.geometry(window)
            return box is not None and box[2] > 200
        return self.wait_window(None, timeout=timeout, exclude=(self.main,), accept=wide)

    def wait_count(self, count, timeout=5):
        """Waits until the program shows `count` windows (popup menus included)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.windows()) == count:
                return True
            time.sleep(0.05)
        return False

    def wait_new_window(self, before, timeout=10):
        """Waits until the program maps a window that is not in `before`; returns its id."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            new = [w for w in self.windows() if w not in before]
            if new:
                return new[0]
            time.sleep(0.05)
        return None

    # --- the keyboard ---------------------------------------------------------------------
    def keys(self, *keys, window=None, pause=0):
        """Presses each key (xdotool names: "alt+h", "a", "Escape", "Return") in the focused
        window; `window` is focused first when given, else the main window if nothing of the
        program's holds the focus. The program takes the keys in order; wait for what they do
        (a window, a file) before relying on it, or use menu()."""
        target = window
        if target is None and self.xdotool("getwindowfocus").strip() not in self.windows():
            target = self.main
        if target is not None:
            self.xdotool("windowfocus", "--sync", target)
        for k in keys:
            self.xdotool("key", "--clearmodifiers", k)
            if pause:
                time.sleep(pause)

    def type(self, text, window=None):
        if window is not None:
            self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "10", text)

    def menu(self, menu_key, item_key):
        """A menu item by its access keys, as a user reaches it with the keyboard in the main
        window."""
        before = set(self.windows())
        self.keys("alt+" + menu_key, window=self.main)
        # The item's key goes to the menu's popup once it is mapped (a window that was not
        # there: a tooltip or completer list may go away meanwhile).
        if not self.wait_new_window(before):
            shot = self.screenshot("menu-%s-closed" % menu_key)
            raise AssertionError("the menu of alt+%s did not open (focus on %s, main %s; "
                                 "the screen: %s)" % (menu_key,
                                                      self.xdotool("getwindowfocus").strip(),
                                                      self.main, shot.png))
        self.keys(item_key, window=self.main)

    def file_dialog(self, title, path):
        """Types `path` into the file dialog titled `title` and confirms it."""
        dialog = self.wait_window(title)
        self.keys("ctrl+a", window=dialog)
        self.type(path, window=dialog)
        self.keys("Return", window=dialog)
        self.wait_gone(dialog)
        # Hidden, the dialog may still run its event loop for a moment, where keys sent now
        # would reach the window before the command goes on; destroyed, it has returned.
        wait_until(lambda: self.xdotool("getwindowname", dialog).strip() == "",
                   timeout=20, what="the file dialog destroyed")

    def open_picture(self, path):
        """File > Open by the access keys, the path typed into the file dialog."""
        self.menu("n", "o")
        self.file_dialog("開く", path)

    def save_as(self, path):
        """File > Save As by the access keys, the path typed into the file dialog."""
        self.menu("n", "a")
        self.file_dialog("名前を付けて保存", path)

    # --- the X clipboard --------------------------------------------------------------------
    def clipboard_in(self, data, target):
        """Another program puts `data` on the clipboard as `target` (a MIME type or X atom) and
        keeps serving it until someone else owns the clipboard or the session ends."""
        p = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                             env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.helpers.append(p)
        p.stdin.write(data)
        p.stdin.close()
        wait_until(lambda: target.encode() in self.clipboard_out("TARGETS", timeout=0).split(),
                   what="xclip serving " + target)
        return p

    def clipboard_out(self, target, timeout=10):
        """What the clipboard's owner gives as `target`; asked again while it gives nothing
        (the owner may not have taken the clipboard yet), for up to `timeout` seconds."""
        deadline = time.time() + timeout
        while True:
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                                  env=self.env, capture_output=True, timeout=20).stdout
            if data or time.time() >= deadline:
                return data
            time.sleep(0.05)

    # --- the screen -------------------------------------------------------------------------
    def wait_shot(self, label, accept, timeout=10):
        """Screenshots until `accept(shot)` holds; the last one is returned (and kept)."""
        deadline = time.time() + timeout
        while True:
            shot = self.screenshot(label)
            if accept(shot):
                return shot
            if time.time() >= deadline:
                raise AssertionError("the screen (%s) did not show %s within %g s" %
                                     (shot.png, label, timeout))
            time.sleep(0.05)

    def wait_drawn(self, window, timeout=10):
        """Waits until `window` has been painted: some text (dark ink) lies inside it."""
        def drawn(shot):
            box = self.geometry(window)
            if box is None:
                return False
            left, top = max(box[0], 0), max(box[1], 0)
            width = min(box[0] + box[2], shot.width) - left
            height = min(box[1] + box[3], shot.height) - top
            return width > 0 and height > 0 and shot.crop(left, top, width, height).darkest() < 300
        self.wait_shot("drawn", drawn, timeout)

    def screenshot(self, label):
        """The whole screen: kept as <out>/<test name>-<n>-<label>.png, pixels in memory."""
        self._shots += 1
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                             check=True, timeout=30).stdout
        ppm = subprocess.run(["convert", "xwd:-", "-depth", "8", "ppm:-"], input=xwd,
                             capture_output=True, check=True, timeout=60).stdout
        magic, width, height, maxval, rgb = _parse_ppm(ppm)
        if magic != b"P6" or maxval != 255:
            raise AssertionError("unexpected screenshot format")
        png = None
        if self.out_dir:
            os.makedirs(self.out_dir, exist_ok=True)
            png = os.path.join(self.out_dir, "%s-%d-%s.png" % (self.name, self._shots, label))
            subprocess.run(["convert", "ppm:-", png], input=ppm, check=True, timeout=60)
        return Shot(png, width, height, rgb)


def _parse_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), data[pos:]


class KestrixTest(unittest.TestCase):
    """A test case whose start() gives a fresh session, ended after the test."""

    def require_tools(self, *tools):
        for tool in tools:
            if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
                self.fail("%s is not installed (scripts/install-deps.sh test)" % tool)

    def session(self, screen=(1280, 800), env=None, window_manager=False):
        binary = os.environ.get("KESTRIX_BIN")
        if not binary or not os.path.exists(binary):
            self.fail("KESTRIX_BIN must name the kestrix binary to test")
        self.require_tools(*TOOLS)
        if window_manager:
            self.require_tools("openbox", "xprop")
        kx = Kestrix(binary, os.environ.get("KX_E2E_OUT"), self.id().split(".")[-1], screen,
                     env, window_manager)
        self.addCleanup(self._end, kx)
        return kx

    def start(self, settings=None, screen=(1280, 800), env=None, window_manager=False):
        kx = self.session(screen, env, window_manager)
        if settings is not None:
            kx.write_settings(settings)
        kx.launch()
        return kx

    def print_queue(self):
        """Starts a CUPS daemon of the test's own with one PDF queue, stopped after the test
        (after the sessions started later, which end first)."""
        self.require_tools("cupsd", "lpadmin", "lpstat")
        folder = tempfile.mkdtemp(prefix="kx-cups-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.addCleanup(subprocess.run, [os.path.join(HERE, "cups", "stop-cups.sh"), folder])
        started = subprocess.run([os.path.join(HERE, "cups", "start-cups.sh"), folder,
                                  "kestrix-e2e-%d" % os.getpid()], capture_output=True)
        if started.returncode != 0:
            self.fail("a CUPS daemon of our own could not be started, so nothing was printed:\n" +
                      started.stderr.decode() + started.stdout.decode())
        values = dict(line.split("=", 1) for line in started.stdout.decode().split()
                      if "=" in line)
        return PrintQueue(folder, values)

    def assertSamePixels(self, a, b):
        """Two picture files, of whatever formats, hold the same size and the same pixels."""
        wa, ha, pa = raw_rgb(a)
        wb, hb, pb = raw_rgb(b)
        self.assertEqual((wa, ha), (wb, hb), f"{a} vs {b}")
        if pa != pb:
            i = next(k for k in range(len(pa)) if pa[k] != pb[k]) // 3
            self.fail(f"{a} vs {b}: first difference at pixel ({i % wa}, {i // wa})")

    def _end(self, kx):
        printed = kx.close()
        # The sanitizer build reports its findings on the program's output.
        if any(s in printed for s in SANITIZER_ALARMS):
            self.fail("kestrix reported:\n" + printed)
