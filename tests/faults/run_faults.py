#!/usr/bin/env python3
"""The whole fault table of Kestrix, each row for real: the file rows of file_faults.py, then the
faults of the program itself on a 24 MP picture: kill -9 while an edit's snapshot is being
written and while a picture is being opened (then started again), a memory limit on the running
process during an Open, and a second instance beside a first one with unsaved work; then the
faults of crash recovery: work planted by another user, kills while a gone instance's work is
taken over, a damaged redo step, an edit after Undo killed at once, a long hard-linked name, the
copy an in-place Save keeps, and a kill after a Save. For every row
it prints what the user saw and whether nothing was lost: every file involved compared byte for
byte before and after, and the picture the window holds afterwards (saved to a new file) compared
pixel for pixel with the step it should hold.

    KESTRIX_BIN=build/test/src/app/kestrix tests/faults/run_faults.py
    KESTRIX_BIN=build/test/src/app/kestrix tests/faults/run_faults.py --recovery   (those only)

Every box shown is also kept as a screenshot under KX_FAULTS_OUT (/tmp/kx-faults-shots).

Needs root (mounts, chattr, chown, prlimit on the program); prints a Markdown table, exits 1
when a row lost something."""

import json
import os
import shutil
import sys
import struct
import subprocess
import time

from file_faults import (BIG, SMALL, Row, binary_as_root, digest, edited_session,
                         fault_session, file_rows, message_text, print_table, reference_save,
                         save_as, save_killed_when, source_and_target,
                         write_bmp_fast)
import kxharness
from kxharness import record_of, wait_file, wait_until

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


def user_folder(kx):
    return os.path.join(kx.data_dir, "Kestrix")


def work_files(folder):
    """The snapshot files and the record of a folder."""
    return sorted(n for n in os.listdir(folder)
                  if (n.startswith("kx") and n.endswith(".tmp")) or n == ".kestrix.recovery")


def boxes_at_start(kx, timeout=5):
    """The texts of every box shown at a start, in order: the recovery offer declined, every
    other box confirmed."""
    texts = []
    while True:
        text = message_text(kx, timeout, lambda t: "alt+n" if "復元しますか" in t else "Return")
        if text is None:
            return texts
        texts.append(text)


def saved_now(kx, name):
    """The document saved to a new file: its path."""
    out = kx.path(name)
    save_as(kx, out)
    wait_file(out, timeout=60)
    time.sleep(0.3)
    return out


def planted_work(binary):
    """Fault 1: another user's record naming the victim's file, with a valid snapshot, in the
    folder the program runs from (mode 1777)."""
    row = Row("planted work (a record naming the victim's file, a valid kx0, kx1, owned by "
              "nobody) in a 1777 program folder")
    with fault_session(binary, row, "planted-work") as kx:
        victim = kx.path("notes.txt")
        with open(victim, "w") as f:
            f.write("the victim's notes\n")
        before = digest(victim)
        picture, _ = user_picture(kx, SMALL)
        # The planted work is made by a real run, then given to nobody and aimed at the victim.
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        wait_level(kx.program_dir, 1)
        time.sleep(0.3)
        kill(kx)
        record_path = os.path.join(kx.program_dir, ".kestrix.recovery")
        with open(record_path) as f:
            record = json.load(f)
        record.update(fileName=victim, docName="notes.txt")
        with open(record_path, "w") as f:
            json.dump(record, f)
        for name in work_files(kx.program_dir):
            os.chown(os.path.join(kx.program_dir, name), 65534, 65534)
        os.chmod(kx.program_dir, 0o1777)
        planted = {n: digest(os.path.join(kx.program_dir, n)) for n in work_files(kx.program_dir)}

        kx.launch()
        seen = message_text(kx, 5, "Return")  # Yes, were it offered
        if seen is not None:
            row.lost.append("offered: " + seen)
        # A whole session: its snapshots live in the per-user folder.
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        wait_level(user_folder(kx), 1)
        kx.menu("n", "x")
        asked = message_text(kx, 8, "alt+n")
        code = kx.wait_exit()
        row.seen = ("at the start: %s; a session's snapshots in the per-user folder; its close: "
                    "%s, answered No; exit %d" % (seen or "no message", asked or "no question",
                                                  code))
        after = {n: digest(os.path.join(kx.program_dir, n)) for n in work_files(kx.program_dir)}
        if after != planted:
            row.lost.append("the planted files changed: %s -> %s" % (sorted(planted),
                                                                     sorted(after)))
        if digest(victim) != before:
            row.lost.append("the victim's file changed")
        row.notes.append("planted files untouched, the victim's file unchanged"
                         if not row.lost else "see lost")
    return row


def killed_during_take_over(binary):
    """Fault 2: kills at spread instants after Yes while a gone instance's work is taken over;
    every next start must still offer it, and the last one brings it back whole."""
    row = Row("kill -9 0-500 ms after Yes while a gone instance's work (4 snapshots of 18 MB) is "
              "taken over, 10 times")
    with fault_session(binary, row, "killed-take-over") as kx:
        picture, _ = user_picture(kx, (3000, 2000))
        kx.open_picture(picture)
        for key in ("i", "g", "i"):
            open_menu_ready(kx, "p", key)
        wait_level(kx.program_dir, 3)
        kx.menu("e", "u")
        wait_level(kx.program_dir, 2, 1)
        time.sleep(0.5)
        levels = {}
        for n in (2, 3):
            levels[n] = kx.path("level%d.bmp" % n)
            shutil.copy(os.path.join(kx.program_dir, "kx%d.tmp" % n), levels[n])
        kill(kx)
        # Its work moved where a second instance keeps it: a private folder of its own.
        gone = os.path.join(user_folder(kx), "instances", "4242-0badcafe")
        os.makedirs(gone, mode=0o700)
        os.chmod(user_folder(kx), 0o700)
        for name in work_files(kx.program_dir):
            shutil.move(os.path.join(kx.program_dir, name), os.path.join(gone, name))
        offered = 0
        for delay in (0, 0.02, 0.05, 0.08, 0.12, 0.16, 0.2, 0.25, 0.35, 0.5):
            kx.launch()
            try:
                box = kx.message_box(timeout=10)
            except AssertionError:
                row.lost.append("after a kill nothing was offered (next delay %d ms)"
                                % (delay * 1000))
                break
            offered += 1
            kx.wait_drawn(box)
            kx.keys("Return", window=box)  # Yes
            time.sleep(delay)
            kill(kx)
        kx.launch()
        seen = message_text(kx, 10, "Return")
        row.seen = "offered at %d of 10 starts after a kill; the last: %s, Yes" % (
            offered, seen or "no message")
        if seen is None:
            row.lost.append("the work was not offered at the end")
        else:
            wait_level(kx.program_dir, 2, 1)
            check_saved(kx, row, levels[2], "restored-at-level-2.bmp")
            kx.menu("e", "r")
            wait_level(kx.program_dir, 3, 0)
            check_saved(kx, row, levels[3], "redone-to-level-3.bmp")
            row.notes.append("restored at level 2, Redo gives level 3")
    return row


def cut_redo_step(binary):
    """Fault 3: the redo step cut short; the current picture is offered, and the offer says
    that a step is lost."""
    row = Row("the redo step kx2 cut to 100 bytes, the current kx1 intact")
    with fault_session(binary, row, "cut-redo") as kx:
        picture, _ = user_picture(kx, SMALL)
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        open_menu_ready(kx, "p", "g")
        wait_level(kx.program_dir, 2)
        kx.menu("e", "u")
        wait_level(kx.program_dir, 1, 1)
        time.sleep(0.3)
        current = kx.path("level1.bmp")
        shutil.copy(os.path.join(kx.program_dir, "kx1.tmp"), current)
        kill(kx)
        with open(os.path.join(kx.program_dir, "kx2.tmp"), "r+b") as f:
            f.truncate(100)
        kx.launch()
        seen = message_text(kx, 10, "Return")
        row.seen = "at the next start: %s; answered Yes" % (seen or "no message")
        # A box's text copies only where Qt supports it; the screenshot shows it otherwise.
        copied = seen is not None and "did not copy" not in seen
        if seen is None or (copied and RECOVERY_OFFER not in seen):
            row.lost.append("the intact work was not offered")
        else:
            if copied and "一部の段階は復元できません" not in seen:
                row.lost.append("the offer does not say that a step is lost")
            wait_level(kx.program_dir, 1, 0)
            check_saved(kx, row, current, "restored-at-level-1.bmp")
            row.notes.append("the current picture restored exactly")
    return row


def edit_after_undo_killed(binary):
    """Fault 4: an edit made after two Undos, killed 0-150 ms after it; the next start must offer
    the old branch or the new edit, never the new edit with the old branch's redo steps."""
    row = Row("Sepia after two Undos on 6 MP, kill -9 0-150 ms after it, 6 times; Yes, then Redo")
    with fault_session(binary, row, "edit-after-undo") as kx:
        picture, _ = user_picture(kx, (3000, 2000))
        outcomes = []
        old = {}
        for attempt, delay in enumerate((0, 0.01, 0.02, 0.04, 0.08, 0.15)):
            kx.menu("n", "o")
            if attempt:
                message_text(kx, 3, "alt+n")  # the restored work is not saved
            kx.file_dialog("開く", picture)
            open_menu_ready(kx, "p", "i")
            open_menu_ready(kx, "p", "g")
            wait_level(kx.program_dir, 2)
            kx.menu("e", "u")
            kx.menu("e", "u")
            wait_level(kx.program_dir, 0, 2)
            time.sleep(0.3)
            if not old:
                for n in (0, 1, 2):
                    old[n] = kx.path("old%d.bmp" % n)
                    shutil.copy(os.path.join(kx.program_dir, "kx%d.tmp" % n), old[n])
            kx.menu("p", "s")
            time.sleep(delay)
            kill(kx)
            kx.launch()
            seen = message_text(kx, 10, "Return")
            if seen is None:
                row.lost.append("nothing offered after a kill %d ms after the edit"
                                % (delay * 1000))
                break
            time.sleep(0.5)
            shown = saved_now(kx, "shown-%d.bmp" % attempt)
            kx.menu("e", "r")
            time.sleep(0.5)
            redone = saved_now(kx, "redone-%d.bmp" % attempt)
            if same_pixels(shown, old[0]):
                if same_pixels(redone, old[0]):
                    outcomes.append("old, no redo")
                elif same_pixels(redone, old[1]):
                    outcomes.append("old with its redo")
                else:
                    outcomes.append("MIX")
                    row.lost.append("Redo shows another branch's picture after the old step")
            elif any(same_pixels(shown, old[n]) for n in (1, 2)):
                outcomes.append("WRONG STEP")
                row.lost.append("the offered picture is a redo step of the old branch")
            else:
                outcomes.append("new edit" if same_pixels(redone, shown) else "new edit + MIX")
                if not same_pixels(redone, shown):
                    row.lost.append("Redo after the new edit shows a picture of the old branch")
        row.seen = "after each kill, Yes: " + ", ".join(outcomes)
    return row


def long_name_hard_link(binary):
    """Fault 5: a hard-linked file (saved in place through a copy named after it) whose name is
    250 bytes long."""
    row = Row("Save As onto a hard-linked file with a 250-byte name (in place)")
    with fault_session(binary, row, "long-name") as kx:
        source, folder, target = source_and_target(kx, SMALL, "a" * 246 + ".bmp")
        other = os.path.join(folder, "other-name.bmp")
        os.link(target, other)
        edited_session(kx, source)
        reference = reference_save(kx, "long.bmp")
        save_as(kx, target)
        seen = message_text(kx, timeout=3)
        row.seen = seen or "no message; saved"
        if seen is not None:
            row.lost.append("the save was refused")
        if digest(target) != digest(reference) or digest(other) != digest(reference):
            row.lost.append("the file (both its names) does not hold the picture")
        elif not row.lost:
            row.notes.append("both names hold the picture")
    return row


def kept_copy_told(binary):
    """Fault 6: a kill during an in-place Save once its complete copy is kept; the next start
    names the copy, the one after does not, and the copy stays."""
    row = Row("kill -9 during an in-place Save of 24 MP once its copy is complete; two starts")
    with fault_session(binary, row, "kept-copy") as kx:
        source, folder, target = source_and_target(kx, BIG, "t.bmp")
        os.link(target, os.path.join(folder, "other-name.bmp"))
        edited_session(kx, source)
        reference = reference_save(kx, "big.bmp")
        new, size = digest(reference), os.path.getsize(reference)
        os.remove(reference)
        # The copy takes its name only once it is complete and flushed, and keeps it while the
        # file is rewritten.
        save_killed_when(kx, target, lambda e: e.name.startswith("unsaved-") and
                         e.stat().st_size == size, kx.program_dir)
        (kept,) = [n for n in os.listdir(kx.program_dir) if n.startswith("unsaved-")]
        kx.launch()
        first = boxes_at_start(kx)
        kill(kx)
        kx.launch()
        second = boxes_at_start(kx)
        row.seen = "first start: %s; second start: %s" % (" / ".join(first) or "nothing",
                                                          " / ".join(second) or "nothing")
        # The saved work is not offered: the one box of the first start is the copy's (its text,
        # where it does not copy, is in the screenshot).
        if len(first) != 1 or ("did not copy" not in first[0] and kept not in first[0]):
            row.lost.append("the kept copy was not named at the next start")
        if second:
            row.lost.append("a box at the second start: the copy named again")
        path = os.path.join(kx.program_dir, kept)
        if not os.path.exists(path):
            row.lost.append("the kept copy was removed")
        elif digest(path) != new:
            row.lost.append("the kept copy is not the new picture")
        else:
            row.notes.append("the copy %s stays, the whole new picture" % kept)
    return row


def killed_after_save(binary):
    """Fault 7: a kill after a Save: nothing is offered and nothing stays behind."""
    row = Row("kill -9 after a Save (the record says saved); then start again")
    with fault_session(binary, row, "killed-after-save") as kx:
        picture, _ = user_picture(kx, SMALL)
        kx.open_picture(picture)
        open_menu_ready(kx, "p", "i")
        wait_level(kx.program_dir, 1)
        saved = saved_now(kx, "saved.bmp")
        wait_until(lambda: (record_of(kx.program_dir) or {}).get("isModified") is False,
                   what="the record of saved work")
        kill(kx)
        kx.launch()
        seen = message_text(kx, 5, "Return")
        row.seen = "at the next start: " + (seen or "no message")
        if seen is not None:
            row.lost.append("saved work was offered")
        try:
            wait_until(lambda: not work_files(kx.program_dir), timeout=5,
                       what="the saved work's files removed")
            row.notes.append("no snapshot or record left")
        except AssertionError:
            row.lost.append("left behind: " + ", ".join(work_files(kx.program_dir)))
        if not os.path.exists(saved):
            row.lost.append("the saved file vanished")
    return row


def recovery_rows(binary):
    return [planted_work(binary), killed_during_take_over(binary), cut_redo_step(binary),
            edit_after_undo_killed(binary), long_name_hard_link(binary), kept_copy_told(binary),
            killed_after_save(binary)]


def main():
    """All rows; with --recovery, only those of the recovery faults."""
    binary = binary_as_root()
    if "--recovery" in sys.argv[1:]:
        print_table(recovery_rows(binary))
    rows = file_rows(binary)
    rows += [killed_during_edit(binary), killed_during_open(binary), memory_limit(binary),
             second_instance(binary)]
    rows += recovery_rows(binary)
    print_table(rows)


if __name__ == "__main__":
    main()
