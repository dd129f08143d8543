"""Copy and Paste on the X clipboard, with xclip as the other program on it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from commands_support import E2ETest, write_png  # noqa: E402


class ClipboardTest(E2ETest):
    def test_png_from_another_program_pastes_with_the_same_pixels(self):
        src = self.s.path("from-xclip.png")
        write_png(src, 23, 17)
        with open(src, "rb") as f:
            self.s.clipboard_in(f.read(), "image/png")
        self.s.menu("e", "p")
        # The document is "Clipboard": Save asks for a name.
        self.s.menu("n", "s")
        out = self.s.path("pasted.bmp")
        self.s.file_dialog("名前を付けて保存", out)
        self.s.wait_file(out)
        self.assertSamePixels(out, src)

    def test_copy_puts_the_picture_on_the_clipboard(self):
        src = self.s.path("opened.png")
        write_png(src, 31, 9)
        self.s.open(src)
        self.s.menu("e", "c")
        back = self.s.path("back.png")
        with open(back, "wb") as f:
            f.write(self.s.clipboard_out("image/png"))
        self.assertSamePixels(back, src)

    def test_text_makes_paste_do_nothing(self):
        src = self.s.path("kept.png")
        write_png(src, 12, 12)
        self.s.open(src)
        self.s.clipboard_in(b"only some text", "UTF8_STRING")
        self.s.menu("e", "p")
        self.assertTrue(self.s.no_message_box())
        # Still the opened picture under its own name: Save writes it without a dialog.
        os.remove(src)
        self.s.menu("n", "s")
        self.s.wait_file(src)
        self.assertEqual(self.s.windows("名前を付けて保存"), [])
        self.assertEqual(self.s.clipboard_out("UTF8_STRING"), b"only some text")
        write_png(self.s.path("expected.png"), 12, 12)
        self.assertSamePixels(src, self.s.path("expected.png"))


if __name__ == "__main__":
    unittest.main()
