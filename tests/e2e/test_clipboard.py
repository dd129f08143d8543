"""Copy and Paste on the X clipboard, with xclip as the other program on it."""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import KestrixTest, bmp_header, run, wait_file, write_png  # noqa: E402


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

    def test_large_picture_from_another_program_pastes_before_any_open(self):
        # 6000 x 6000 pixels decode to 144 MB, beyond the 128 MB that Qt's readers allow unless
        # the program raises their limit at start-up; TIFF is read by Qt's own plug-in.
        kx = self.kx
        src = kx.path("large.tif")
        run(["convert", "-size", "6000x6000", "xc:#c81e1e", "-compress", "lzw", "TIFF:" + src])
        with open(src, "rb") as f:
            kx.clipboard_in(f.read(), "image/tiff")
        kx.menu("e", "p")
        kx.menu("n", "s")
        out = kx.path("large.bmp")
        kx.file_dialog("名前を付けて保存", out)
        wait_file(out, timeout=60)
        header = bmp_header(out)
        self.assertEqual((header["width"], header["height"]), (6000, 6000))

    def test_picture_too_large_says_so(self):
        # The start of a PNG of 27000 x 27000 pixels: 2.2 GB of pixel bytes, beyond the surface.
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data)))
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 27000, 27000, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(b"\0" * 1000)))
        kx = self.kx
        kx.clipboard_in(png, "image/png")
        kx.menu("e", "p")
        box = kx.message_box()
        kx.keys("Return", window=box)
        kx.wait_gone(box)
        # Nothing was pasted: Save As does nothing without a picture.
        kx.menu("n", "a")
        self.assertTrue(kx.no_message_box())
        self.assertEqual(kx.windows("名前を付けて保存"), [])


if __name__ == "__main__":
    unittest.main()
