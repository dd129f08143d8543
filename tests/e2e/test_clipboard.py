"""Copy and Paste on the X clipboard, with xclip as the other program on it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import KestrixTest, wait_file, write_png  # noqa: E402


class ClipboardTest(KestrixTest):
    def setUp(self):
        self.kx = self.start()

    def test_png_from_another_program_pastes_with_the_same_pixels(self):
        kx = self.kx
        src = kx.path("from-xclip.png")
        write_png(src, 23, 17)
        with open(src, "rb") as f:
            kx.clipboard_in(f.read(), "image/png")
        kx.menu("e", "p")
        # The document is "Clipboard": Save asks for a name.
        kx.menu("n", "s")
        out = kx.path("pasted.bmp")
        kx.file_dialog("名前を付けて保存", out)
        wait_file(out)
        self.assertSamePixels(out, src)

    def test_copy_puts_the_picture_on_the_clipboard(self):
        kx = self.kx
        src = kx.path("opened.png")
        write_png(src, 31, 9)
        kx.open_picture(src)
        kx.menu("e", "c")
        back = kx.path("back.png")
        with open(back, "wb") as f:
            f.write(kx.clipboard_out("image/png"))
        self.assertSamePixels(back, src)

    def test_text_makes_paste_do_nothing(self):
        kx = self.kx
        src = kx.path("kept.png")
        write_png(src, 12, 12)
        kx.open_picture(src)
        kx.clipboard_in(b"only some text", "UTF8_STRING")
        kx.menu("e", "p")
        self.assertTrue(kx.no_message_box())
        # Still the opened picture under its own name: Save writes it without a dialog.
        os.remove(src)
        kx.menu("n", "s")
        wait_file(src)
        self.assertEqual(kx.windows("名前を付けて保存"), [])
        self.assertEqual(kx.clipboard_out("UTF8_STRING"), b"only some text")
        write_png(kx.path("expected.png"), 12, 12)
        self.assertSamePixels(src, kx.path("expected.png"))


if __name__ == "__main__":
    unittest.main()
