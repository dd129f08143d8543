#!/usr/bin/env python3
"""The whole fault table of Kestrix, each row for real: the file rows of file_faults.py, then the
faults of the program itself on a 24 MP picture: kill -9 while an edit's snapshot is being
written and while a picture is being opened (then started again), a memory limit on the running
process during an Open, and a second instance beside a first one with unsaved work. For every row
it prints what the user saw and whether nothing was lost: every file involved compared byte for
byte before and after, and the picture the window holds afterwards (saved to a new file) compared
pixel for pixel with the step it should hold.

    KESTRIX_BIN=build/test/src/app/kestrix tests/faults/run_faults.py

Every box shown is also kept as a screenshot under KX_FAULTS_OUT (/tmp/kx-faults-shots).

Needs root (mounts, chattr, chown, prlimit on the program); prints a Markdown table, exits 1
when a row lost something."""

import os
import shutil
import struct
import subprocess
import time

from file_faults import (BIG, SMALL, Row, binary_as_root, digest, fault_session, file_rows,
                         message_text, print_table, save_as, wait_until,
                         write_bmp_fast)
import kxharness
from kxharness import record_of, wait_file

RECOVERY_OFFER = "前回終了しなかった作業が残っています。復元しますか？"
NO_MEMORY = "メモリが不足"


def every_file(folder):
    """Every regular file of a folder, the program's own state included: name -> (sha256,
    inode, size)."""
    files = {}
    for entry in sorted(os.scandir(folder), key=lambda e: e.name):
        if entry.is_file(follow_symlinks=False):
            st = entry.stat(follow_symlinks=False)
            files[entry.name] = (digest(entry.path), st.st_ino, st.st_size)
    return files


def differences(before, after):
    return ["%s %s" % (name, "appeared" if name not in before else
                       "vanished" if name not in after else "changed")
            for name in sorted(set(before) | set(after)) if before.get(name) != after.get(name)]


def wait_level(folder, undo, redo=0):
    """As the harness's, with the time a 24 MP snapshot takes."""
    kxharness.wait_level(folder, undo, redo, timeout=60)


def bmp_rows(path):
    """(width, height, rows top-down as (b, g, r) channel planes) of a 24- or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    bits = struct.unpack("<H", data[28:30])[0]
    if bits not in (24, 32):
        raise AssertionError("%s: a %d-bit BMP" % (path, bits))
    step = bits // 8
    stride = (step * width + 3) & ~3
    order = range(abs(height)) if height < 0 else reversed(range(height))

    def rows():
        for y in order:
            row = data[offset + y * stride:offset + y * stride + step * width]
            yield row[0::step], row[1::step], row[2::step]
    return width, abs(height), rows()


def same_pixels(a, b):
    """Whether two BMP files hold the same size and pixels, headers and depths aside."""
    wa, ha, ra = bmp_rows(a)
    wb, hb, rb = bmp_rows(b)
    return (wa, ha) == (wb, hb) and all(x == y for x, y in zip(ra, rb))


def open_menu_ready(kx, menu_key, item_key):
    """A menu item, tried again while the window is still busy with the picture."""
    for attempt in range(5):
        try:
            kx.menu(menu_key, item_key)
            return
        except AssertionError:
            if attempt == 4:
                raise
            time.sleep(1)


def user_picture(kx, size, seed=1):
    """The user's own picture in a folder of its own, and that folder."""
    folder = kx.path("user")
    os.makedirs(folder, exist_ok=True)
    picture = os.path.join(folder, "photo-%d.bmp" % seed)
    write_bmp_fast(picture, *size, seed=seed)
    return picture, folder


def wait_temporary(folder, timeout=60):
    """Spins (no sleep: a 96 MB write takes a fraction of a second) until a temporary file of
    the program's in `folder` holds bytes; the names of the files then."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if any(e.name.startswith(".kx-tmp-") and e.stat().st_size > 0
                   for e in os.scandir(folder)):
                return sorted(os.listdir(folder))
        except FileNotFoundError:  # renamed between the listing and the stat
            pass
    raise AssertionError("no snapshot was seen being written")


def kill(kx):
    kx.app.kill()
    kx.app.wait()


def check_saved(kx, row, expected, name):
    """Saves the document to a new file and checks it holds the pixels of `expected`."""
    out = kx.path(name)
    save_as(kx, out)
    wait_file(out, timeout=60)
    time.sleep(0.3)
    if not same_pixels(out, expected):
        row.lost.append("the picture shown is not " + name.split(".")[0].replace("-", " "))
    os.remove(out)


def killed_during_edit(binary):
    """Open, invert (level 1), then grayscale killed while its snapshot is being written."""
    row = Row("kill -9 during CommitEdit of 24 MP (Grayscale after Invert)")
    with fault_session(binary, row, "killed-edit") as kx:
        picture, folder = user_picture(kx, BIG)
        user_before = every_file(folder)
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        wait_level(kx.program_dir, 1)
        level1 = kx.path("level1.bmp")
        wait_file(os.path.join(kx.program_dir, "kx1.tmp"), timeout=60)
        shutil.copy(os.path.join(kx.program_dir, "kx1.tmp"), level1)
        kx.menu("p", "g")
        wait_temporary(kx.program_dir)
        kill(kx)
        row.notes.append("left after the kill: " + ", ".join(
            n for n in sorted(os.listdir(kx.program_dir)) if n != "kestrix"))
        kx.launch()
        seen = message_text(kx, 10, "Return")  # Yes, the default button
        row.seen = "at the next start: %s; answered Yes" % (seen or "no message")
        if seen is None:
            row.lost.append("the unsaved work was not offered")
        else:
            if "did not copy" not in seen and RECOVERY_OFFER not in seen:
                row.notes.append("NOT the recovery offer")
            wait_level(kx.program_dir, 1)
            check_saved(kx, row, level1, "restored-as-the-inverted-picture.bmp")
            kx.menu("e", "u")
            wait_level(kx.program_dir, 0, 1)
            check_saved(kx, row, picture, "undone-to-the-opened-picture.bmp")
            row.notes.append("restored at the Invert step; Undo gives the opened picture")
        if any(n.startswith(".kx-tmp-") for n in os.listdir(kx.program_dir)):
            row.lost.append("the half-written snapshot stays")
        row.lost += ["your file: " + d for d in differences(user_before, every_file(folder))]
    return row


def killed_during_open(binary):
    """kill -9 while a 24 MP picture is being opened (its first snapshot being written)."""
    row = Row("kill -9 during Open of 24 MP")
    with fault_session(binary, row, "killed-open") as kx:
        picture, folder = user_picture(kx, BIG)
        user_before = every_file(folder)
        kx.menu("n", "o")
        dialog = kx.wait_window("開く")
        kx.keys("ctrl+a", window=dialog)
        kx.type(picture, window=dialog)
        kx.keys("Return", window=dialog)
        wait_temporary(kx.program_dir)
        kill(kx)
        row.notes.append("left after the kill: " + ", ".join(
            n for n in sorted(os.listdir(kx.program_dir)) if n != "kestrix"))
        kx.launch()
        seen = message_text(kx, 5, "alt+n")
        row.seen = "at the next start: " + (seen or "no message")
        wait_until(lambda: not any(n.startswith(".kx-tmp-") for n in os.listdir(kx.program_dir)),
                   what="the half-written snapshot removed at start")
        # The program is whole: the same picture opens and takes an edit.
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        wait_level(kx.program_dir, 1)
        row.notes.append("the same picture opens again and takes an edit")
        row.lost += ["your file: " + d for d in differences(user_before, every_file(folder))]
    return row


def vm_size(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize")


def prlimit_as(pid, limit):
    subprocess.run(["prlimit", "--pid", str(pid), "--as=%s:unlimited" % limit], check=True,
                   capture_output=True)


def address_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max address space"):
                return line.split()[3]
    return "?"


def memory_limit(binary):
    """Open of another 24 MP picture, of other dimensions, over unsaved work, with the address
    space limited to what the program holds once the path is typed: the new picture's buffer
    cannot be had (an edit of the same size reuses a buffer it already holds, so needs none)."""
    row = Row("memory limit (prlimit --as = the address space held now) during Open of another "
              "24 MP picture over unsaved work")
    with fault_session(binary, row, "memory-limit") as kx:
        picture, folder = user_picture(kx, BIG)
        other, _ = user_picture(kx, (4800, 5000), seed=3)
        user_before = every_file(folder)
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        wait_level(kx.program_dir, 1)
        wait_file(os.path.join(kx.program_dir, "kx1.tmp"), timeout=60)
        level1 = kx.path("level1.bmp")
        shutil.copy(os.path.join(kx.program_dir, "kx1.tmp"), level1)
        time.sleep(0.5)
        program_before = every_file(kx.program_dir)
        kx.menu("n", "o")
        asked = message_text(kx, 10, "alt+n")  # do not save
        dialog = kx.wait_window("開く")
        kx.keys("ctrl+a", window=dialog)
        kx.type(other, window=dialog)
        prlimit_as(kx.app.pid, vm_size(kx.app.pid))
        row.notes.append("limit %s bytes" % address_limit(kx.app.pid))
        kx.keys("Return", window=dialog)
        seen = message_text(kx, 30, "Return")
        row.seen = "asked first: %s, answered No; then: %s" % (asked or "nothing",
                                                             seen or "no message")
        if kx.app.poll() is not None:
            row.lost.append("the program ended (exit %s)" % kx.app.returncode)
            return row
        if not seen or ("did not copy" not in seen and NO_MEMORY not in seen):
            row.notes.append("NOT the not-enough-memory message")
        time.sleep(0.5)
        row.lost += ["snapshots: " + d for d in
                     differences(program_before, every_file(kx.program_dir))]
        prlimit_as(kx.app.pid, "unlimited")
        check_saved(kx, row, level1, "still-the-inverted-picture.bmp")
        kx.menu("e", "u")
        wait_level(kx.program_dir, 0, 1)
        check_saved(kx, row, picture, "undone-to-the-opened-picture.bmp")
        row.notes.append("window alive; with the limit lifted the picture is still the inverted "
                         "one and Undo gives the opened one")
        row.lost += ["your file: " + d for d in differences(user_before, every_file(folder))]
    return row


def second_instance(binary):
    """A second instance beside a first with unsaved work: it edits, then is closed."""
    row = Row("second instance beside a first with unsaved work")
    with fault_session(binary, row, "second-instance") as kx:
        first, folder = user_picture(kx, SMALL, seed=1)
        other, _ = user_picture(kx, SMALL, seed=2)
        user_before = every_file(folder)
        kx.open_picture(first)
        open_menu_ready(kx, "p", "i")
        wait_level(kx.program_dir, 1)
        time.sleep(0.3)
        ours = every_file(kx.program_dir)
        first_app, first_main = kx.app, kx.main

        kx.launch_beside()
        offered = not kx.no_message_box()
        seen = message_text(kx, 3, "alt+n") if offered else None
        instances = os.path.join(kx.data_dir, "Kestrix", "instances")
        (private,) = os.listdir(instances)
        private = os.path.join(instances, private)
        kx.open_picture(other)
        open_menu_ready(kx, "p", "i")
        wait_level(private, 1)
        row.lost += ["first's files while the second works: " + d
                     for d in differences(ours, every_file(kx.program_dir))]
        kx.menu("n", "x")
        asked = message_text(kx, 8, "alt+n")  # do not save
        code = kx.wait_exit()
        row.seen = "the second at start: %s; its close: %s, answered No; exit %d" % (
            seen or "no message", asked or "no question", code)
        row.lost += ["first's files after the second closed: " + d
                     for d in differences(ours, every_file(kx.program_dir))]
        if os.path.exists(private):
            row.notes.append("the second's folder stays: " + ", ".join(os.listdir(private)))
        else:
            row.notes.append("the second's private folder removed at its close")

        # The first goes on with its work.
        kx.earlier.remove(first_app)
        kx.app, kx.main = first_app, first_main
        kx.menu("e", "u")
        wait_level(kx.program_dir, 0, 1)
        check_saved(kx, row, first, "the-first-undone-to-its-picture.bmp")
        row.notes.append("the first's Undo then gives its opened picture")
        row.lost += ["your files: " + d for d in differences(user_before, every_file(folder))]
    return row


def main():
    binary = binary_as_root()
    rows = file_rows(binary)
    rows += [killed_during_edit(binary), killed_during_open(binary), memory_limit(binary),
             second_instance(binary)]
    print_table(rows)


if __name__ == "__main__":
    main()
