"""Kestrix on a Linux desktop: a file dropped from another program, the keyboard scrolling the
picture, the About box as a window manager sees it, and a display scaled to 200 %."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import KestrixTest, raw_rgb, wait_file, wait_until, write_bmp  # noqa: E402

RED, BLUE = (220, 0, 0), (0, 0, 220)
ABOUT = "ﾊﾞｰｼﾞｮﾝ情報"
# The Motif hints' fields and bits (functions, decorations).
MWM_FUNCTIONS, MWM_DECORATIONS = 1, 2
FUNC_RESIZE, FUNC_MOVE, FUNC_MINIMIZE, FUNC_MAXIMIZE, FUNC_CLOSE = 2, 4, 8, 16, 32
DECOR_RESIZEH, DECOR_MINIMIZE, DECOR_MAXIMIZE = 4, 32, 64


def red_then_blue(path, width, height, split_row=None, split_column=None):
    """A picture red above (left of) the split and blue below (right of) it."""
    def colour(x, y):
        if split_row is not None:
            return RED if y < split_row else BLUE
        return RED if x < split_column else BLUE
    write_bmp(path, width, height, colour)


class DesktopTest(KestrixTest):
    def test_a_dropped_file_opens_as_open_does(self):
        kx = self.start()
        picture = kx.path("dropped.bmp")
        red_then_blue(picture, 120, 80, split_column=60)
        # Two files dragged at once: the first opens.
        self.assertTrue(kx.drop(["file://" + picture, "file://" + kx.path("other.bmp")],
                                300, 300))
        shot = kx.wait_shot("dropped", lambda s: s.pixel(30, 70) == RED)
        self.assertTrue(kx.no_message_box())
        row = [shot.pixel(x, 70) for x in range(0, 200)]
        self.assertEqual(row.count(RED), 60, "the picture at actual size")
        self.assertEqual(row.count(BLUE), 60)

        # The dropped name is Save's target, as after Open: inverted and saved over it.
        kx.menu("p", "i")
        kx.wait_shot("inverted", lambda s: s.pixel(30, 70) == (255 - 220, 255, 255))
        before = os.stat(picture).st_mtime_ns
        kx.menu("n", "s")
        wait_until(lambda: os.stat(picture).st_mtime_ns != before, what="the save")
        wait_file(picture)
        width, height, rgb = raw_rgb(picture)
        self.assertEqual((width, height), (120, 80))
        self.assertEqual(tuple(rgb[:3]), (255 - 220, 255, 255))

        # Not a local file: refused, and nothing changes.
        other = kx.path("other.bmp")
        red_then_blue(other, 30, 30, split_column=30)
        self.assertFalse(kx.drop(["https://example.org/other.bmp", "file://" + other], 300, 300))
        self.assertTrue(kx.no_message_box())
        self.assertEqual(kx.screenshot("refused").pixel(30, 70), (255 - 220, 255, 255))

    def test_end_and_home_scroll_the_picture(self):
        kx = self.start()
        picture = kx.path("tall.bmp")
        red_then_blue(picture, 200, 2000, split_row=1000)
        kx.open_picture(picture)
        kx.wait_shot("top", lambda s: s.pixel(50, 120) == RED)
        kx.keys("End")
        kx.wait_shot("end: the bottom", lambda s: s.pixel(50, 120) == BLUE)
        kx.keys("Home")
        kx.wait_shot("home: the top", lambda s: s.pixel(50, 120) == RED)

    def test_a_display_scaled_to_200_percent_shows_the_picture_pixel_for_pixel(self):
        kx = self.start(env={"QT_SCALE_FACTOR": "2"})
        picture = kx.path("halves.bmp")
        red_then_blue(picture, 120, 80, split_column=60)
        kx.open_picture(picture)
        # Below the doubled menu bar and toolbar, one screen pixel for each picture pixel.
        shot = kx.wait_shot("scaled", lambda s: RED in [s.pixel(x, 150) for x in range(40)])
        row = [shot.pixel(x, 150) for x in range(0, 400)]
        self.assertEqual(row.count(RED), 60, "the picture at its actual size in screen pixels")
        self.assertEqual(row.count(BLUE), 60)
        self.assertEqual(row.index(BLUE), row.index(RED) + 60)
        column = [shot.pixel(row.index(RED), y) for y in range(0, 400)]
        self.assertEqual(column.count(RED), 80)

    def test_an_installed_program_writes_nothing_beside_itself(self):
        kx = self.session()
        # Laid out as installed: the desktop entry in share/ beside the program's bin folder,
        # which root could write to.
        entry = os.path.join(kx.root, "share", "applications", "org.kestrix.Kestrix.desktop")
        os.makedirs(os.path.dirname(entry))
        open(entry, "w").close()
        kx.launch()
        picture = kx.path("p.bmp")
        red_then_blue(picture, 40, 30, split_column=20)
        kx.open_picture(picture)
        kx.wait_shot("opened", lambda s: s.pixel(10, 70) == RED)
        kx.menu("p", "i")
        wait_until(lambda: os.path.exists(os.path.join(kx.data_dir, "Kestrix", "kx1.tmp")),
                   what="the snapshot in the per-user folder")
        self.assertEqual(sorted(os.listdir(kx.program_dir)), ["kestrix"])

    def test_about_box_is_a_fixed_dialog_under_a_window_manager(self):
        kx = self.start(window_manager=True)
        # The hints hold every time the box is shown, not only the first.
        for showing in ("first", "second"):
            kx.menu("h", "a")
            box = kx.wait_window(ABOUT)
            props = self.wait_props(kx, box, "_NET_WM_ALLOWED_ACTIONS")
            self.assertRegex(props, r"_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_DIALOG")
            transient = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)", props)
            self.assertIsNotNone(transient, props)
            self.assertEqual(int(transient.group(1), 16), int(kx.main), showing)

            motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", props)
            flags, functions, decorations = (int(v, 16) for v in motif.group(1).split(",")[:3])
            self.assertEqual(flags & (MWM_FUNCTIONS | MWM_DECORATIONS),
                             MWM_FUNCTIONS | MWM_DECORATIONS)
            self.assertEqual(functions & (FUNC_RESIZE | FUNC_MINIMIZE | FUNC_MAXIMIZE), 0)
            self.assertEqual(functions & (FUNC_MOVE | FUNC_CLOSE), FUNC_MOVE | FUNC_CLOSE)
            self.assertEqual(decorations & (DECOR_RESIZEH | DECOR_MINIMIZE | DECOR_MAXIMIZE), 0)

            state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props).group(1)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state, showing)
            self.assertIn("_NET_WM_STATE_MODAL", state)
            sizes = re.findall(r"program specified (?:minimum|maximum) size: (\d+ by \d+)", props)
            self.assertEqual(sizes, ["291 by 98", "291 by 98"])
            # What the window manager allows: neither maximising nor resizing. (openbox keeps
            # iconifying for every dialog whatever the hints say, so that is not asked here.)
            allowed = re.search(r"_NET_WM_ALLOWED_ACTIONS\(ATOM\) = (.*)", props).group(1)
            for action in ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                           "_NET_WM_ACTION_RESIZE"):
                self.assertNotIn(action, allowed)
            self.assertIn("_NET_WM_ACTION_CLOSE", allowed)
            kx.keys("Escape", window=box)
            kx.wait_gone(box)

    def test_a_placement_stored_at_another_scale_fits_the_screen(self):
        # The whole 1280 x 1024 screen less a little as stored at 100 %, restored at 200 %:
        # twice the screen's size in its pixels, unless the window is shrunk to it.
        screen = (1280, 1024)
        kx = self.start(settings={"MainLeft": "0", "MainTop": "0", "MainWidth": "19170",
                                  "MainHeight": "15165"},
                        screen=screen, env={"QT_SCALE_FACTOR": "2"}, window_manager=True)
        self.assert_framed_on_screen(kx, kx.main, screen)
        self.assert_dialogs_on_screen(kx, screen)

    def test_dialogs_open_on_the_screen_from_a_window_past_its_corner(self):
        # Reachable by its title bar, but centred past the screen's bottom right corner.
        screen = (1280, 1024)
        kx = self.start(settings={"MainLeft": "17700", "MainTop": "13800", "MainWidth": "9000",
                                  "MainHeight": "6000"},
                        screen=screen, window_manager=True)
        frame = wait_until(lambda: kx.frame(kx.main), what="the main window's frame")
        self.assertGreater(frame[2], screen[0])
        self.assertGreater(frame[3], screen[1])
        self.assert_dialogs_on_screen(kx, screen)

    def assert_dialogs_on_screen(self, kx, screen):
        """The About box, the open dialog and a message box open on the screen, both ends of
        their title bars in view."""
        kx.menu("h", "a")
        box = kx.wait_window(ABOUT)
        self.assert_framed_on_screen(kx, box, screen)
        kx.keys("Escape", window=box)
        kx.wait_gone(box)
        notes = kx.path("notes.txt")
        with open(notes, "w") as f:
            f.write("not a picture\n")
        kx.menu("n", "o")
        self.assert_framed_on_screen(kx, kx.wait_window("開く"), screen)
        kx.file_dialog("開く", notes)
        self.assert_framed_on_screen(kx, kx.message_box(), screen)

    def assert_framed_on_screen(self, kx, window, screen):
        """The window and its frame come to lie on the screen."""
        def on_screen():
            f = kx.frame(window)
            return f is not None and f[0] >= 0 and f[1] >= 0 and f[2] <= screen[0] and \
                f[3] <= screen[1]

        try:
            wait_until(on_screen, timeout=5, what="the window on the screen")
        except AssertionError:
            self.fail("framed at %s, past the %s screen" % (kx.frame(window), screen))

    def wait_props(self, kx, window, needed):
        """The window's properties once the window manager has set `needed` on it."""
        return wait_until(lambda: needed in kx.xprop(window) and kx.xprop(window),
                          what="the window manager's " + needed)


if __name__ == "__main__":
    unittest.main()
