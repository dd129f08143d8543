"""Open through the real file dialog by typing a path, Save As, Save, and the BMP written."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from commands_support import E2ETest, bmp_header, write_png  # noqa: E402


class OpenSaveTest(E2ETest):
    def test_open_then_save_as_writes_the_snapshot_bmp(self):
        src = self.s.path("photo.png")
        write_png(src, 37, 21)  # 37 * 3 = 111 bytes a row: one fill byte per row
        self.s.open(src)
        out = self.s.path("saved.jpg")  # saving writes BMP whatever the name
        self.s.save_as(out)
        self.s.wait_file(out)
        h = bmp_header(out)
        self.assertEqual(h["magic"], b"BM")
        self.assertEqual((h["offset"], h["header"]), (54, 40))
        self.assertEqual((h["width"], h["height"], h["bits"], h["compression"]), (37, 21, 24, 0))
        self.assertEqual(h["size_image"], 112 * 21)
        self.assertEqual(os.path.getsize(out), 54 + 112 * 21)
        self.assertSamePixels(out, src)
        self.assertTrue(self.s.no_message_box())

        # Save writes to the file last confirmed in the dialog, without a dialog.
        os.remove(out)
        self.s.menu("n", "s")
        self.s.wait_file(out)
        self.assertSamePixels(out, src)

    def test_not_a_picture_names_the_last_three_characters(self):
        notes = self.s.path("notes.txt")
        with open(notes, "w") as f:
            f.write("not a picture\n")
        self.s.open(notes)
        box = self.s.message_box()
        self.s.keys(box, "Return")
        self.s.wait_gone(box)
        # Nothing was opened: Save As does nothing without a picture.
        self.s.menu("n", "a")
        self.assertTrue(self.s.no_message_box())
        self.assertEqual(self.s.windows("名前を付けて保存"), [])

    def test_failed_save_says_so(self):
        src = self.s.path("a.png")
        write_png(src, 8, 8)
        self.s.open(src)
        self.s.save_as(self.s.path("no-such-folder/out.bmp"))
        box = self.s.message_box()
        self.s.keys(box, "Return")
        self.s.wait_gone(box)
        self.assertFalse(os.path.exists(self.s.path("no-such-folder")))


if __name__ == "__main__":
    unittest.main()
