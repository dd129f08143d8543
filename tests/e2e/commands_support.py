"""Drives the real Kestrix binary under an Xvfb of its own for the file, clipboard and print tests.

Keys go to the focused window through the X server (xdotool), the file dialog gets its path typed,
pictures are compared through ImageMagick's raw RGB output. Every process started here is ended
here, by its own id.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

MAIN_TITLE = "Kestrix"


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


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


def write_png(path, width, height, colour=None):
    """A picture made by ImageMagick: one colour, or a pattern where every pixel differs."""
    if colour:
        run(["convert", "-size", f"{width}x{height}", f"xc:{colour}", "PNG24:" + path])
    else:
        run(["convert", "-size", f"{width}x{height}", "gradient:red-blue", "(", "-size",
             f"{width}x{height}", "pattern:checkerboard", ")", "-compose", "difference",
             "-composite", "-depth", "8", "PNG24:" + path])


class Session:
    """One Xvfb and one Kestrix in a folder of their own."""

    def __init__(self, binary, extra_env=None):
        self.dir = tempfile.mkdtemp(prefix="kx-e2e-")
        self.procs = []
        self.display = self._start_xvfb()
        # The program's folder holds the snapshots: a copy of the binary keeps them here.
        program = os.path.join(self.dir, "program")
        os.makedirs(program)
        self.binary = os.path.join(program, "kestrix")
        shutil.copy2(binary, self.binary)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_RUNTIME_DIR=self.dir, QT_QPA_PLATFORM="xcb", LANG="C.UTF-8")
        self.env.pop("QT_QPA_PLATFORM_PLUGIN_PATH", None)
        if extra_env:
            self.env.update(extra_env)
        self.app = None
        self.main = None

    def _start_xvfb(self):
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(p)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        return ":" + number.decode().strip()

    def start(self):
        self.app = subprocess.Popen([self.binary], env=self.env, cwd=self.dir,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        self.main = self.wait_window(MAIN_TITLE, lambda w: self.geometry(w)[0] > 200)
        return self

    def close(self):
        """Ends every process; returns what the program printed."""
        output = ""
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            if p.stdout:
                if p is self.app:
                    output = p.stdout.read().decode(errors="replace")
                p.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return output

    def path(self, name):
        return os.path.join(self.dir, name)

    # --- X -----------------------------------------------------------------------------------
    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              check=False).stdout.decode()

    def windows(self, title):
        out = self.xdo("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
        return [w for w in out.split()]

    def geometry(self, window):
        out = self.xdo("getwindowgeometry", window)
        m = re.search(r"Geometry: (\d+)x(\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else (0, 0)

    def wait_window(self, title, accept=lambda w: True, timeout=20, exclude=()):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for w in self.windows(title):
                if w not in exclude and accept(w):
                    return w
            if self.app is not None and self.app.poll() is not None:
                raise AssertionError("Kestrix ended: " + self.app.stdout.read().decode())
            time.sleep(0.1)
        raise AssertionError(f"no window {title!r} within {timeout} s")

    def wait_gone(self, window, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "Geometry" not in self.xdo("getwindowgeometry", window) or \
                    window not in self.xdo("search", "--onlyvisible", "--name", ".").split():
                return
            time.sleep(0.1)
        raise AssertionError(f"window {window} still open after {timeout} s")

    def keys(self, window, *keys):
        self.xdo("windowfocus", "--sync", window)
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.15)

    def type(self, window, text):
        self.xdo("windowfocus", "--sync", window)
        self.xdo("type", "--delay", "15", text)

    def menu(self, menu_key, item_key):
        """A menu item by its mnemonics, as a user reaches it with the keyboard."""
        self.keys(self.main, "alt+" + menu_key)
        time.sleep(0.3)
        self.keys(self.main, item_key)

    def message_box(self, timeout=10):
        """The message box titled Kestrix that is open now, if any."""
        return self.wait_window(MAIN_TITLE, timeout=timeout, exclude=(self.main,))

    def no_message_box(self, wait=1.0):
        time.sleep(wait)
        return [w for w in self.windows(MAIN_TITLE) if w != self.main] == []

    def file_dialog(self, title, path):
        """Types `path` into the open file dialog titled `title` and confirms it."""
        d = self.wait_window(title)
        self.keys(d, "ctrl+a")
        self.type(d, path)
        time.sleep(0.2)
        self.keys(d, "Return")
        self.wait_gone(d)

    # --- commands -------------------------------------------------------------------------
    def open(self, path):
        self.menu("n", "o")
        self.file_dialog("開く", path)

    def save_as(self, path):
        self.menu("n", "a")
        self.file_dialog("名前を付けて保存", path)

    def clipboard_in(self, data, target):
        """Another program puts `data` on the clipboard and keeps serving it."""
        p = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                             env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        p.stdin.write(data)
        p.stdin.close()
        time.sleep(0.5)
        return p

    def clipboard_out(self, target):
        return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                              env=self.env, capture_output=True, timeout=20).stdout

    def wait_file(self, path, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                time.sleep(0.2)
                return
            time.sleep(0.1)
        raise AssertionError(f"{path} was not written")


class E2ETest(unittest.TestCase):
    """A test case with a session started for each test."""

    extra_env = None

    def setUp(self):
        binary = os.environ.get("KESTRIX_BIN")
        if not binary:
            self.fail("KESTRIX_BIN names the program to test")
        for tool in ("Xvfb", "xdotool", "xclip", "convert", "identify"):
            if shutil.which(tool) is None:
                self.fail(f"{tool} is not installed (scripts/install-deps.sh test)")
        self.s = Session(binary, self.extra_env)
        self.addCleanup(self._close)
        self.s.start()

    def _close(self):
        output = self.s.close()
        # A sanitizer build reports here.
        for alarm in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
            self.assertNotIn(alarm, output, output[-4000:])

    def assertSamePixels(self, a, b):
        wa, ha, pa = raw_rgb(a)
        wb, hb, pb = raw_rgb(b)
        self.assertEqual((wa, ha), (wb, hb), f"{a} vs {b}")
        if pa != pb:
            i = next(k for k in range(len(pa)) if pa[k] != pb[k]) // 3
            self.fail(f"{a} vs {b}: first difference at pixel ({i % wa}, {i // wa})")
