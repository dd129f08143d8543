"""The main window as a user meets it: caption, menus by their access keys, the About box, the
placement kept between runs, a picture shown once it is opened."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import KestrixTest, write_bmp  # noqa: E402


def ink_columns(shot, threshold=640):
    """Runs of columns that hold text in a strip: (first, last, darkest brightness)."""
    runs, current = [], None
    for x in range(shot.width):
        darkest = min(sum(shot.pixel(x, y)) for y in range(shot.height))
        if darkest < threshold:
            if current and x - current[1] <= 12:
                current = [current[0], x, min(current[2], darkest)]
            else:
                if current:
                    runs.append(tuple(current))
                current = [x, x, darkest]
    if current:
        runs.append(tuple(current))
    return runs


class MainWindowTest(KestrixTest):
    def test_first_start_shows_the_window_with_the_image_menu_disabled(self):
        kx = self.start()
        self.assertEqual(kx.window_name(kx.main), "Kestrix")
        # First run: the whole screen from its top-left corner.
        self.assertEqual(kx.geometry(kx.main), (0, 0, 1280, 800))

        shot = kx.screenshot("start")
        # The four menu titles in the menu bar; the third, 画像処理, is greyed out.
        titles = ink_columns(shot.crop(0, 0, 400, 22))
        self.assertEqual(len(titles), 4, titles)
        enabled = max(titles[0][2], titles[1][2], titles[3][2])
        self.assertGreater(titles[2][2], enabled + 150, titles)

        # Its access key opens nothing, while the Edit menu's opens its popup.
        self.assertTrue(kx.wait_count(1))
        kx.keys("alt+p")
        self.assertFalse(kx.wait_count(2, timeout=1.5), "the image menu opened")
        kx.keys("alt+e")
        self.assertTrue(kx.wait_count(2), "the Edit menu did not open")
        kx.keys("Escape", "Escape")
        self.assertTrue(kx.wait_count(1))

    def test_about_box_appears_and_goes(self):
        kx = self.start()
        for closing_key in ("Escape", "Return"):
            kx.menu("h", "a")
            box = kx.wait_window("ﾊﾞｰｼﾞｮﾝ情報")
            self.assertEqual(kx.geometry(box)[2:], (291, 98))
            if closing_key == "Escape":
                shot = kx.screenshot("about")
                left, top, width, height = kx.geometry(box)
                # Title, credit line and button text are drawn inside the box.
                self.assertLess(shot.crop(left + 64, top + 16, 209, 17).darkest(), 200)
                self.assertLess(shot.crop(left + 184, top + 64, 92, 23).darkest(), 300)
            kx.keys(closing_key, window=box)
            kx.wait_gone(box)
        self.assertEqual(kx.windows("ﾊﾞｰｼﾞｮﾝ情報"), [])
        self.assertEqual(kx.window_name(kx.main), "Kestrix")

    def test_exit_stores_the_placement_and_the_next_start_uses_it(self):
        kx = self.session()
        kx.write_settings({"MainLeft": "1500", "MainTop": "750", "MainWidth": "9000",
                           "MainHeight": "6000"})
        kx.launch()
        self.assertEqual(kx.geometry(kx.main), (100, 50, 600, 400))
        kx.menu("n", "x")
        self.assertEqual(kx.wait_exit(), 0)
        self.assertEqual(kx.settings(), {"MainLeft": "1500", "MainTop": "750",
                                         "MainWidth": "9000", "MainHeight": "6000"})

        # A frame on no screen (a monitor unplugged since) falls back to the first-run place.
        kx.write_settings({"MainLeft": "90000", "MainTop": "0", "MainWidth": "9000",
                           "MainHeight": "6000"})
        kx.launch()
        self.assertEqual(kx.geometry(kx.main), (0, 0, 1280, 800))

    def test_an_opened_picture_is_shown_and_opens_the_image_menu(self):
        kx = self.start()
        picture = os.path.join(kx.root, "red-blue.bmp")
        # Red on the left half, blue on the right.
        write_bmp(picture, 200, 120, lambda x, y: (220, 0, 0) if x < 100 else (0, 0, 220))
        kx.open_picture(picture)
        shot = kx.wait_shot("opened", lambda s: (220, 0, 0) in (s.pixel(x, 100) for x in range(400)))
        red_left = [x for x in range(0, 400) if shot.pixel(x, 100) == (220, 0, 0)]
        blue = [x for x in range(0, 400) if shot.pixel(x, 100) == (0, 0, 220)]
        self.assertEqual(len(red_left), 100, "the picture is shown at actual size")
        self.assertEqual(len(blue), 100)
        self.assertEqual(blue[0], red_left[-1] + 1)
        kx.keys("alt+p")
        self.assertTrue(kx.wait_count(2), "the image menu did not open")
        kx.keys("m")  # 二値化(&M): its submenu opens beside it
        self.assertTrue(kx.wait_count(3), "the binarisation submenu did not open")
        kx.screenshot("image-menu")
        kx.keys("Escape", "Escape", "Escape")


if __name__ == "__main__":
    unittest.main()
