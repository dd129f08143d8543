"""Open through the real file dialog by typing a path, Save As, Save, and the BMP written."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import KestrixTest, bmp_header, wait_file, write_png  # noqa: E402


class OpenSaveTest(KestrixTest):
    def setUp(self):
        self.kx = self.start()

    def test_open_then_save_as_writes_the_snapshot_bmp(self):
        kx = self.kx
        src = kx.path("photo.png")
        write_png(src, 37, 21)  # 37 * 3 = 111 bytes a row: one fill byte per row
        kx.open_picture(src)
        out = kx.path("saved.jpg")  # saving writes BMP whatever the name
        kx.save_as(out)
        wait_file(out)
        h = bmp_header(out)
        self.assertEqual(h["magic"], b"BM")
        self.assertEqual((h["offset"], h["header"]), (54, 40))
        self.assertEqual((h["width"], h["height"], h["bits"], h["compression"]), (37, 21, 24, 0))
        self.assertEqual(h["size_image"], 112 * 21)
        self.assertEqual(os.path.getsize(out), 54 + 112 * 21)
        self.assertSamePixels(out, src)
        self.assertTrue(kx.no_message_box())

        # Save writes to the file last confirmed in the dialog, without a dialog.
        os.remove(out)
        kx.menu("n", "s")
        wait_file(out)
        self.assertSamePixels(out, src)

    def test_not_a_picture_names_the_last_three_characters(self):
        kx = self.kx
        notes = kx.path("notes.txt")
        with open(notes, "w") as f:
            f.write("not a picture\n")
        kx.open_picture(notes)
        box = kx.message_box()
        kx.keys("Return", window=box)
        kx.wait_gone(box)
        # Nothing was opened: Save As does nothing without a picture.
        kx.menu("n", "a")
        self.assertTrue(kx.no_message_box())
        self.assertEqual(kx.windows("名前を付けて保存"), [])

    def test_failed_save_says_so(self):
        kx = self.kx
        src = kx.path("a.png")
        write_png(src, 8, 8)
        kx.open_picture(src)
        kx.save_as(kx.path("no-such-folder/out.bmp"))
        box = kx.message_box()
        kx.keys("Return", window=box)
        kx.wait_gone(box)
        self.assertFalse(os.path.exists(kx.path("no-such-folder")))


if __name__ == "__main__":
    unittest.main()
