"""The work of a run that ended abruptly comes back at the next start, and a run ended by SIGTERM
or SIGHUP keeps only what it has to."""

import os
import shutil
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxharness import (RECOVERY_RECORD, KestrixTest, raw_rgb, record_of,  # noqa: E402
                       wait_file, wait_level, wait_until, write_png)


def find_picture(shot, width, height, rgb):
    """(left, top) where the screen shows the picture `rgb`, found near the window's corner."""
    first = tuple(rgb[0:3])
    for top in range(0, 200):
        for left in range(0, 60):
            if shot.pixel(left, top) == first and shown(shot, left, top, width, height) == rgb:
                return left, top
    return None


def shown(shot, left, top, width, height):
    return shot.crop(left, top, width, height)._rgb


class RecoveryTest(KestrixTest):
    def edit_three_times(self, kx, folder):
        for level, key in enumerate(("i", "g", "s"), 1):  # invert, grayscale, sepia
            kx.menu("p", key)
            wait_level(folder, level)

    def test_killed_run_is_restored_and_undone_to_the_opened_picture(self):
        kx = self.start()
        src = kx.path("photo.png")
        write_png(src, 40, 30)
        width, height, original = raw_rgb(src)
        kept = kx.path("original.png")
        shutil.copy(src, kept)
        kx.open_picture(src)
        at = kx.wait_shot("opened", lambda s: find_picture(s, width, height, original))
        left, top = find_picture(at, width, height, original)

        self.edit_three_times(kx, kx.program_dir)
        # The third edit's picture, as its snapshot holds it and as the screen shows it.
        level3 = kx.path("level3.bmp")
        shutil.copy(os.path.join(kx.program_dir, "kx3.tmp"), level3)
        edited = raw_rgb(level3)[2]
        self.assertNotEqual(edited, original)
        kx.wait_shot("edited", lambda s: shown(s, left, top, width, height) == edited)
        os.kill(kx.app.pid, signal.SIGKILL)
        kx.app.wait()

        kx.launch()
        box = kx.message_box()
        kx.wait_drawn(box)
        kx.keys("Return", window=box)  # Yes, the default button
        kx.wait_gone(box)
        kx.wait_shot("restored", lambda s: shown(s, left, top, width, height) == edited)

        # The image menu is open to use.
        count = len(kx.windows())
        kx.keys("alt+p")
        self.assertTrue(kx.wait_count(count + 1), "the image menu did not open")
        kx.keys("Escape", "Escape")
        self.assertTrue(kx.wait_count(count))

        for level in (2, 1, 0):
            kx.menu("e", "u")
            wait_level(kx.program_dir, level, 3 - level)
        kx.wait_shot("undone", lambda s: shown(s, left, top, width, height) == original)

        # Still unsaved: closing asks (Escape is Cancel and keeps the window).
        kx.menu("n", "x")
        prompt = kx.message_box()
        kx.keys("Escape", window=prompt)
        kx.wait_gone(prompt)
        # FileName is the opened file's: Save writes there without a dialog.
        os.remove(src)
        kx.menu("n", "s")
        wait_file(src)
        self.assertSamePixels(src, kept)
        self.assertTrue(kx.no_message_box())
        kx.menu("n", "x")
        self.assertEqual(kx.wait_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(kx.program_dir, RECOVERY_RECORD)))
        self.assertFalse(os.path.exists(os.path.join(kx.program_dir, "kx0.tmp")))

    def test_no_leaves_the_files_and_a_bad_snapshot_keeps_the_rest_offered(self):
        kx = self.start()
        src = kx.path("a.png")
        write_png(src, 16, 16)
        kx.open_picture(src)
        self.edit_three_times(kx, kx.program_dir)
        os.kill(kx.app.pid, signal.SIGKILL)
        kx.app.wait()
        files = sorted(os.listdir(kx.program_dir))

        kx.launch()
        box = kx.message_box()
        kx.wait_drawn(box)
        kx.keys("n", window=box)  # いいえ(&N)
        kx.wait_gone(box)
        self.assertEqual(sorted(os.listdir(kx.program_dir)), files)
        os.kill(kx.app.pid, signal.SIGKILL)
        kx.app.wait()

        # Snapshot 2 cut short: the current picture is still offered (with the steps above the
        # damaged one), and No again deletes nothing.
        with open(os.path.join(kx.program_dir, "kx2.tmp"), "r+b") as f:
            f.truncate(100)
        kx.launch()
        box = kx.message_box()
        kx.wait_drawn(box)
        kx.keys("n", window=box)
        kx.wait_gone(box)
        self.assertEqual(sorted(os.listdir(kx.program_dir)), files)

    def test_sigterm_keeps_unsaved_work_with_the_last_saved_name(self):
        kx = self.start()
        src = kx.path("a.png")
        write_png(src, 24, 18)
        kx.open_picture(src)
        kx.menu("p", "i")
        wait_level(kx.program_dir, 1)
        saved = kx.path("b.bmp")
        kx.save_as(saved)
        wait_file(saved)
        kx.menu("p", "g")
        wait_level(kx.program_dir, 2)
        wait_until(lambda: (record_of(kx.program_dir) or {}).get("fileName") == saved,
                   what="the record naming the file saved")

        # A close request that cannot ask: no prompt, the work stays for the next start.
        kx.app.send_signal(signal.SIGTERM)
        self.assertEqual(kx.wait_exit(), 0)
        record = record_of(kx.program_dir)
        self.assertEqual((record["docName"], record["fileName"]), ("a.png", saved))
        level2 = kx.path("level2.bmp")
        shutil.copy(os.path.join(kx.program_dir, "kx2.tmp"), level2)

        kx.launch()
        box = kx.message_box()
        kx.wait_drawn(box)
        kx.keys("Return", window=box)
        kx.wait_gone(box)
        # Save writes to the file last saved, without a dialog.
        os.remove(saved)
        kx.menu("n", "s")
        wait_file(saved)
        self.assertSamePixels(saved, level2)

        # Nothing unsaved now: SIGHUP leaves no snapshot and no record behind.
        self.assertTrue(kx.no_message_box())
        kx.app.send_signal(signal.SIGHUP)
        self.assertEqual(kx.wait_exit(), 0)
        left = [n for n in os.listdir(kx.program_dir) if n.startswith("kx") or n == RECOVERY_RECORD]
        self.assertEqual(left, [])

    def test_second_instance_ended_by_sigterm_keeps_its_folder_only_for_work(self):
        kx = self.start()
        first = kx.path("first.png")
        write_png(first, 10, 10, colour="#00ff00")
        kx.open_picture(first)
        kx.menu("p", "i")
        wait_level(kx.program_dir, 1)
        ours = sorted(os.listdir(kx.program_dir))
        instances = os.path.join(kx.data_dir, "Kestrix", "instances")

        # A second instance never offers the work of the first, which is running.
        kx.launch_beside()
        self.assertTrue(kx.no_message_box())
        self.assertEqual(len(os.listdir(instances)), 1)
        kx.app.send_signal(signal.SIGTERM)
        self.assertEqual(kx.wait_exit(), 0)
        self.assertEqual(os.listdir(instances), [], "a folder without work goes")

        kx.launch()
        self.assertTrue(kx.no_message_box())
        private = os.path.join(instances, os.listdir(instances)[0])
        src = kx.path("second.png")
        write_png(src, 30, 20)
        width, height, original = raw_rgb(src)
        kx.open_picture(src)
        kx.menu("p", "i")
        wait_level(private, 1)
        kx.app.send_signal(signal.SIGTERM)
        self.assertEqual(kx.wait_exit(), 0)
        self.assertEqual(os.listdir(instances), [os.path.basename(private)])
        self.assertEqual(record_of(private)["docName"], "second.png")

        # The next second instance offers the work of the one that has gone, then removes its
        # folder; the first instance's files are as they were.
        kx.launch()
        box = kx.message_box()
        kx.wait_drawn(box)
        kx.keys("Return", window=box)
        kx.wait_gone(box)
        wait_until(lambda: not os.path.exists(private), what="the gone instance's folder removed")
        (now,) = os.listdir(instances)
        wait_level(os.path.join(instances, now), 1)
        kx.menu("e", "u")
        wait_level(os.path.join(instances, now), 0, 1)
        kx.wait_shot("undone", lambda s: find_picture(s, width, height, original))
        self.assertEqual(sorted(os.listdir(kx.program_dir)), ours)


if __name__ == "__main__":
    unittest.main()
