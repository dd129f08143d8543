"""Print to a real queue: a CUPS daemon of the test's own with a cups-pdf printer, the printer
dialog accepted by the keyboard, and the PDF that comes out checked where the picture lands."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import KestrixTest, raw_rgb, run, write_png  # noqa: E402


def placement(paper_w, paper_h, pic_w, pic_h, area_w, area_h):
    """The fit as the program computes it (single precision does not matter at this tolerance)."""
    if pic_w / pic_h > paper_w / paper_h:
        h = area_w * pic_h / pic_w
        return 0.0, (area_h - h) / 2, area_w, h
    w = area_h * pic_w / pic_h
    return (area_w - w) / 2, 0.0, w, area_h


def colour_box(picture, rgb, tolerance=60):
    """Bounding box (left, top, right, bottom) of the pixels near `rgb` in a raw_rgb picture."""
    w, h, data = picture
    left, top, right, bottom = w, h, -1, -1
    for y in range(h):
        row = data[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            r, g, b = row[3 * x:3 * x + 3]
            if abs(r - rgb[0]) + abs(g - rgb[1]) + abs(b - rgb[2]) < tolerance:
                left, top = min(left, x), min(top, y)
                right, bottom = max(right, x), max(bottom, y)
    return left, top, right + 1, bottom + 1


class PrintTest(KestrixTest):
    def setUp(self):
        self.require_tools("pdftoppm", "pdfinfo")
        self.queue = self.print_queue()
        self.kx = self.start(env=self.queue.env)

    def print_picture(self, width, height):
        kx = self.kx
        src = kx.path("print.png")
        write_png(src, width, height, colour="#0000ff")
        kx.open_picture(src)
        kx.menu("n", "p")
        # The printer dialog is the one new window; Return presses its default button, Print.
        dialog = kx.wait_dialog()
        kx.wait_drawn(dialog)
        kx.keys("Return", window=dialog)
        kx.wait_gone(dialog)
        return self.queue.wait_pdf()

    def check_landing(self, width, height):
        pdf = self.print_picture(width, height)
        self.assertTrue(self.kx.no_message_box(0.2))
        info = run(["pdfinfo", pdf]).stdout.decode()
        self.assertRegex(info, r"Pages:\s+1\n")
        page = self.kx.path("page")
        # Two pixels a point, so that a point's difference is past the tolerance.
        run(["pdftoppm", "-r", "144", "-png", "-singlefile", pdf, page])
        picture = raw_rgb(page + ".png")
        paper_w, paper_h = picture[0] / 2, picture[1] / 2
        # The queue's A4 paper is printable to its edges, and the job keeps the 10 pt margins
        # that Qt's print engine starts with: the printable area is the paper less 10 pt a side.
        margin = 10
        x, y, w, h = placement(paper_w, paper_h, width, height, paper_w - 2 * margin,
                               paper_h - 2 * margin)
        x += margin
        y += margin
        left, top, right, bottom = (v / 2 for v in colour_box(picture, (0, 0, 255)))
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
