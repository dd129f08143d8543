"""Print to a real queue: a CUPS daemon of the test's own with a cups-pdf printer, the printer
dialog accepted by the keyboard, and the PDF that comes out checked where the picture lands."""

import glob
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from commands_support import E2ETest, run, write_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def placement(paper_w, paper_h, pic_w, pic_h, area_w, area_h):
    """The fit as the program computes it (single precision does not matter at this tolerance)."""
    if pic_w / pic_h > paper_w / paper_h:
        h = area_w * pic_h / pic_w
        return 0.0, (area_h - h) / 2, area_w, h
    w = area_h * pic_w / pic_h
    return (area_w - w) / 2, 0.0, w, area_h


def colour_box(png, rgb, tolerance=60):
    """Bounding box (left, top, right, bottom) of the pixels near `rgb` in a PNG."""
    size = run(["identify", "-format", "%w %h", png]).stdout.decode().split()
    w, h = int(size[0]), int(size[1])
    data = run(["convert", png, "-depth", "8", "rgb:-"]).stdout
    left, top, right, bottom = w, h, -1, -1
    for y in range(h):
        row = data[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            r, g, b = row[3 * x:3 * x + 3]
            if abs(r - rgb[0]) + abs(g - rgb[1]) + abs(b - rgb[2]) < tolerance:
                left, top = min(left, x), min(top, y)
                right, bottom = max(right, x), max(bottom, y)
    return left, top, right + 1, bottom + 1


class PrintTest(E2ETest):
    def setUp(self):
        for tool in ("cupsd", "lpadmin", "lpstat", "pdftoppm", "pdfinfo"):
            if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
                self.fail(f"{tool} is not installed (scripts/install-deps.sh test)")
        self.cups = tempfile.mkdtemp(prefix="kx-cups-")
        self.addCleanup(shutil.rmtree, self.cups, True)
        self.addCleanup(subprocess.run, [os.path.join(HERE, "cups", "stop-cups.sh"), self.cups])
        started = subprocess.run([os.path.join(HERE, "cups", "start-cups.sh"), self.cups,
                                  "kestrix-e2e-%d" % os.getpid()], capture_output=True)
        if started.returncode != 0:
            self.fail("a CUPS daemon of our own could not be started, so nothing was printed:\n" +
                      started.stderr.decode() + started.stdout.decode())
        values = dict(line.split("=", 1) for line in started.stdout.decode().split()
                      if "=" in line)
        self.out = values["OUT"]
        self.extra_env = {"CUPS_SERVER": values["CUPS_SERVER"]}
        super().setUp()

    def print_picture(self, width, height):
        src = self.s.path("print.png")
        write_png(src, width, height, colour="#0000ff")
        self.s.open(src)
        self.s.menu("n", "p")
        # The printer dialog is the one new window; Return presses its default button, Print.
        deadline = time.time() + 20
        dialog = None
        while dialog is None and time.time() < deadline:
            out = self.s.xdo("search", "--onlyvisible", "--name", ".")
            for w in out.split():
                if w != self.s.main and self.s.geometry(w)[0] > 200:
                    dialog = w
            time.sleep(0.2)
        self.assertIsNotNone(dialog, "no printer dialog")
        time.sleep(0.5)
        self.s.keys(dialog, "Return")
        self.s.wait_gone(dialog)
        deadline = time.time() + 90
        while time.time() < deadline:
            pdfs = glob.glob(os.path.join(self.out, "*.pdf"))
            if pdfs and time.time() - os.path.getmtime(pdfs[0]) > 1:
                return pdfs[0]
            time.sleep(0.5)
        log = open(os.path.join(self.cups, "log", "error_log"), errors="replace").read()
        self.fail("no PDF came out of the queue; the daemon's log ends:\n" + log[-3000:])

    def check_landing(self, width, height):
        pdf = self.print_picture(width, height)
        self.assertTrue(self.s.no_message_box(0.2))
        info = run(["pdfinfo", pdf]).stdout.decode()
        self.assertRegex(info, r"Pages:\s+1\n")
        page = self.s.path("page")
        # Two pixels a point, so that a point's difference is past the tolerance.
        run(["pdftoppm", "-r", "144", "-png", "-singlefile", pdf, page])
        size = run(["identify", "-format", "%w %h", page + ".png"]).stdout.decode().split()
        paper_w, paper_h = int(size[0]) / 2, int(size[1]) / 2
        # The queue's A4 paper is printable to its edges, and the job keeps the 10 pt margins
        # that Qt's print engine starts with: the printable area is the paper less 10 pt a side.
        margin = 10
        x, y, w, h = placement(paper_w, paper_h, width, height, paper_w - 2 * margin,
                               paper_h - 2 * margin)
        x += margin
        y += margin
        left, top, right, bottom = (v / 2 for v in colour_box(page + ".png", (0, 0, 255)))
        for found, expected in ((left, x), (top, y), (right, x + w), (bottom, y + h)):
            self.assertLessEqual(abs(found - expected), 1,
                                 f"picture at {left},{top}-{right},{bottom}, expected "
                                 f"{x:.1f},{y:.1f}-{x + w:.1f},{y + h:.1f} on {paper_w}x{paper_h}")

    def test_wide_picture_fills_the_width_and_is_centred(self):
        self.check_landing(300, 100)

    def test_tall_picture_fills_the_height_and_is_centred(self):
        self.check_landing(50, 200)

    def test_proportions_between_paper_and_printable_area_overshoot(self):
        # 0.703 lies between the paper's 595 / 842 and the printable area's 575 / 822: the fit
        # chosen on the paper fills the height and reaches 1.4 pt past each side.
        self.check_landing(703, 1000)


if __name__ == "__main__":
    unittest.main()
