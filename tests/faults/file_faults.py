#!/usr/bin/env python3
"""Faults brought about on purpose on the file paths of Kestrix, each row for real: the real
binary under an Xvfb display of its own, real folders, mounts and links. For every row it prints
what the user saw (the message box's text, copied from the box with Ctrl+C) and whether nothing
was lost: every file of the folders involved compared byte for byte before and after, and the
picture that should have been saved compared with one saved to a plain folder.

    KESTRIX_BIN=build/test/src/app/kestrix tests/faults/file_faults.py

Needs root (tmpfs and bind mounts, chattr, chown); prints a Markdown table, exits 1 when a row
lost something."""

import contextlib
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from kxharness import Kestrix, wait_until  # noqa: E402

BIG = (6000, 4000)  # 24 MP
SMALL = (400, 300)


# Screenshots of the boxes shown: a box's text does not always copy with Ctrl+C.
SHOTS = os.environ.get("KX_FAULTS_OUT", "/tmp/kx-faults-shots")


def session(binary, name):
    """A session whose screenshots are kept under SHOTS, named after `name`."""
    return Kestrix(binary, SHOTS, re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-"), (1280, 800))


def write_bmp_fast(path, width, height, seed):
    """A 24-bit BMP of a pattern, written at disk speed (24 MP in well under a second)."""
    stride = (3 * width + 3) & ~3
    row = bytes((x * 7 + seed) & 0xFF for x in range(3 * width)) + b"\0" * (stride - 3 * width)
    header = b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header)
        for y in range(height):
            f.write(row[y % 3:] + row[:y % 3] if y % 64 == 0 else row)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# The program's own state beside its snapshots, which a save rightly changes.
OWN_STATE = (".kestrix.lock", ".kestrix.recovery")


def snapshot(*folders):
    """Every file of the folders: name -> (sha256, inode, owner, mode, links)."""
    files = {}
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if name in OWN_STATE:
                continue
            p = os.path.join(folder, name)
            st = os.lstat(p)
            if os.path.isfile(p) and not os.path.islink(p):
                files[p] = (digest(p), st.st_ino, st.st_uid, st.st_gid, oct(st.st_mode),
                            st.st_nlink)
            else:
                files[p] = ("<%s>" % ("link" if os.path.islink(p) else "dir"),)
    return files


def changes(before, after):
    out = []
    for p in sorted(set(before) | set(after)):
        if before.get(p) != after.get(p):
            out.append("%s: %s -> %s" % (os.path.basename(p),
                                         "absent" if p not in before else "was",
                                         "absent" if p not in after else "changed"))
    return out


def saved_changes(before, after, target, picture):
    """What a good save changed besides the picture: the saved file (every name of it) must hold
    `picture` with its owner, group, mode and links; every other file must be as it was."""
    wrong = []
    inode = before[target][1]
    for p in sorted(set(before) | set(after)):
        b, a = before.get(p), after.get(p)
        name = os.path.basename(p)
        if b is None or a is None:
            wrong.append("%s %s" % (name, "appeared" if b is None else "vanished"))
        elif len(b) > 1 and b[1] == inode:
            if a[0] != picture:
                wrong.append(name + " does not hold the saved picture")
            if a[2:] != b[2:] or (b[-1] > 1 and a[1] != b[1]):
                wrong.append("%s: owner/mode/links %s -> %s" % (name, b[2:], a[2:]))
        elif a != b:
            wrong.append(name + " changed")
    return wrong


def mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True)


@contextlib.contextmanager
def fault_session(binary, row, name, cleanups=()):
    """The program started in a session of its own for `row`. A failure of the harness becomes a
    line of the row; at the end the `cleanups` run, last first, and the session is closed."""
    kx = session(binary, name)
    try:
        kx.launch()
        yield kx
    except Exception as e:  # noqa: BLE001 - the table says what went wrong
        row.lost.append("harness: %s" % e)
    finally:
        for action in reversed(cleanups):
            action()
        kx.close()


class Row:
    def __init__(self, name):
        self.name = name
        self.seen = ""
        self.lost = []
        self.notes = []


def message_text(kx, timeout=8, answer="Return"):
    """The text of the message box open now (as far as Ctrl+C gives it), or None when none
    opens; the box is answered with `answer`, or with the key `answer(text)` gives."""
    try:
        box = kx.message_box(timeout=timeout)
    except AssertionError:
        return None
    kx.wait_drawn(box)  # Ctrl+C copies nothing from a box not yet shown
    shot = kx.screenshot("box")
    kx.keys("ctrl+c", window=box)
    text = kx.clipboard_out("UTF8_STRING", timeout=1).decode(errors="replace")
    kx.keys(answer(text) if callable(answer) else answer, window=box)
    kx.wait_gone(box)
    lines = [line for line in text.splitlines() if line and not line.startswith("---")]
    return (" / ".join(lines[1:] if lines and lines[0] == "Kestrix" else lines) or
            "a box whose text did not copy (screenshot %s)" % shot.png)


def save_as(kx, path):
    """File > Save As onto `path`, confirming the dialog's question when the file exists."""
    title = "名前を付けて保存"
    kx.menu("n", "a")
    dialog = kx.wait_window(title)
    kx.keys("ctrl+a", window=dialog)
    kx.type(path, window=dialog)
    kx.keys("Return", window=dialog)
    deadline = time.time() + 60
    while dialog in kx.windows() and time.time() < deadline:
        questions = [w for w in kx.windows(title) if w != dialog]
        if questions:  # the file exists: replace it
            kx.keys("alt+y", window=questions[0])
            kx.wait_gone(questions[0])
        time.sleep(0.1)
    kx.wait_gone(dialog, timeout=1)


def edited_session(kx, picture):
    """Opens `picture` and inverts it: the document now holds unsaved work."""
    kx.open_picture(picture)
    for attempt in range(3):  # the menu opens once the picture is in place
        try:
            kx.menu("p", "i")
            break
        except AssertionError:
            if attempt == 2:
                raise
            time.sleep(1)
    time.sleep(0.2)


def reference_save(kx, name):
    """Saves the document into a plain folder as well: the bytes a good save writes."""
    ok = kx.path("reference-" + name)
    save_as(kx, ok)
    wait_until(lambda: os.path.exists(ok) and os.path.getsize(ok) > 54, timeout=60,
               what="the reference save")
    time.sleep(0.3)
    return ok


def source_and_target(kx, size, name="picture.bmp", target_size=None):
    """The picture to edit (source.bmp) and, in a folder of its own, an older picture `name` to
    save it onto: (source, folder, target)."""
    source = kx.path("source.bmp")
    write_bmp_fast(source, *size, seed=1)
    folder = kx.path("target")
    os.makedirs(folder)
    target = os.path.join(folder, name)
    write_bmp_fast(target, *(target_size or size), seed=2)
    return source, folder, target


def save_killed_when(kx, target, seen, folder):
    """Save As onto `target`, the program killed the moment an entry of `folder` is `seen(entry)`.
    Watched from before the Save starts and with no sleep: a 72 MB write takes a fraction of a
    second, and may end before the dialog is seen gone."""
    stop, hit = threading.Event(), threading.Event()

    def watch():
        while not stop.is_set():
            try:
                if any(seen(e) for e in os.scandir(folder)):
                    kx.app.kill()
                    hit.set()
                    return
            except FileNotFoundError:  # renamed between the listing and the stat
                pass

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        save_as(kx, target)
    except AssertionError:
        pass  # killed while the dialog's question was being looked for
    hit.wait(60)
    stop.set()
    watcher.join()
    kx.app.wait()
    if not hit.is_set():
        raise AssertionError("the save under way was never seen")


def save_row(binary, name, size, setup, expect_saved):
    """One Save As onto a target laid out by `setup(folder, target)`."""
    row = Row(name)
    undo = []
    with fault_session(binary, row, name, undo) as kx:
        source, folder, target = source_and_target(kx, size, target_size=SMALL)
        undo += setup(folder, target, row) or []
        edited_session(kx, source)
        reference = reference_save(kx, "picture.bmp")
        before = snapshot(folder, kx.program_dir)
        save_as(kx, target)
        seen = message_text(kx, timeout=8 if not expect_saved else 3)
        row.seen = seen or "no message; saved"
        after = snapshot(folder, kx.program_dir)
        if expect_saved:
            if seen is not None:
                row.lost.append("the save was refused")
            row.lost += saved_changes(before, after, target, digest(reference))
        else:
            row.lost += changes(before, after)
    return row


def read_only_folder(folder, target, row):
    mount("--bind", folder, folder)
    mount("-o", "remount,ro,bind", folder)
    return [lambda: subprocess.run(["umount", folder])]


def read_only_file(folder, target, row):
    os.chmod(target, 0o444)


def immutable_folder(folder, target, row):
    # Root writes any folder whatever its bits; an immutable folder refuses new names to root
    # too, while its files still take writes.
    os.chmod(folder, 0o555)
    subprocess.run(["chattr", "+i", folder], check=True)
    return [lambda: subprocess.run(["chattr", "-i", folder])]


def hard_link(folder, target, row):
    os.link(target, os.path.join(folder, "other-name.bmp"))


def another_users(folder, target, row):
    os.chown(target, 65534, 65534)
    os.chmod(target, 0o664)


def full_disk(folder, target, row):
    # The target's folder becomes a 4 MB disk already holding the old picture.
    data = open(target, "rb").read()
    mount("-t", "tmpfs", "-o", "size=4m", "tmpfs", folder)
    with open(target, "wb") as f:
        f.write(data)
    return [lambda: subprocess.run(["umount", "-l", folder])]


def killed_during_save(binary, in_place):
    """kill -9 while a 24 MP picture is being saved over the old one, then start again."""
    row = Row("kill -9 during Save of 24 MP" + (" (hard-linked file, in place)" if in_place
                                                  else ""))
    with fault_session(binary, row, row.name) as kx:
        source, folder, target = source_and_target(kx, BIG)
        if in_place:
            os.link(target, os.path.join(folder, "other-name.bmp"))
        old = digest(target)
        edited_session(kx, source)
        reference = reference_save(kx, "big.bmp")
        new = digest(reference)
        os.remove(reference)
        watch = kx.program_dir if in_place else folder
        prefix = "unsaved-" if in_place else ".kx-tmp-"
        save_killed_when(kx, target, lambda e: e.name.startswith(prefix) and
                         e.stat().st_size > 0, watch)
        left = sorted(os.listdir(folder)) + sorted("program/" + n for n in
                                                   os.listdir(kx.program_dir))
        row.notes.append("left after the kill: " + ", ".join(left))
        now = digest(target)
        kept = [os.path.join(kx.program_dir, n) for n in os.listdir(kx.program_dir)
                if n.startswith("unsaved-")]
        if now == old:
            state = "old picture whole"
        elif now == new:
            state = "new picture whole"
        else:
            state = "half rewritten"
            if not any(digest(k) == new for k in kept):
                row.lost.append("the file is half rewritten and no whole copy is kept")
        row.notes.append("the file: " + state)
        if kept:
            row.notes.append("kept copy %s: %s" % (os.path.basename(kept[0]),
                                                  "the whole new picture" if digest(kept[0]) == new
                                                  else "NOT the new picture"))
        # Start again: the snapshot folder's leftovers go at start, the target's at its save.
        kx.launch()
        wait_until(lambda: not any(n.startswith(".kx-tmp-") for n in os.listdir(kx.program_dir)),
                   what="the snapshot folder's leftovers removed at start")
        # A kept copy is named first (OK); the work of the killed run is offered for recovery,
        # declined here.
        told = []
        while True:
            seen = message_text(kx, timeout=5, answer=lambda t: "alt+n" if "復元しますか" in t
                                else "Return")
            if seen is None or "復元しますか" in seen:
                break
            told.append(seen)
        if told:
            row.notes.append("told at the start: " + " / ".join(told))
        edited_session(kx, source)
        save_as(kx, target)
        seen_save = message_text(kx, timeout=3)
        time.sleep(0.5)
        if any(n.startswith(".kx-tmp-") for n in os.listdir(folder)):
            row.lost.append("a leftover stays beside the file after its next save")
        if digest(target) != new:
            row.lost.append("the next save did not write the picture")
        row.seen = "at the next start: %s; the next Save: %s" % (seen or "no message",
                                                                 seen_save or "saved, no message")
    return row


def file_rows(binary):
    return [
        save_row(binary, "full disk (target on a 4 MB tmpfs)", (1400, 1000), full_disk, False),
        save_row(binary, "read-only folder (read-only mount)", SMALL, read_only_folder, False),
        save_row(binary, "read-only file in a writable folder", SMALL, read_only_file, False),
        save_row(binary, "writable file in a read-only folder (immutable)", SMALL,
                 immutable_folder, True),
        save_row(binary, "hard-linked file", SMALL, hard_link, True),
        save_row(binary, "file owned by another user", SMALL, another_users, True),
        killed_during_save(binary, in_place=False),
        killed_during_save(binary, in_place=True),
    ]


def print_table(rows):
    """Prints the Markdown table of the rows; exits 1 when a row lost something."""
    print("| fault | what the user sees | nothing lost |")
    print("|---|---|---|")
    for r in rows:
        verdict = "yes" if not r.lost else "NO: " + "; ".join(r.lost)
        seen = r.seen + ("" if not r.notes else " (" + "; ".join(r.notes) + ")")
        print("| %s | %s | %s |" % (r.name, seen.replace("|", "/"), verdict.replace("|", "/")))
    sys.exit(1 if any(r.lost for r in rows) else 0)


def binary_as_root():
    binary = os.environ.get("KESTRIX_BIN")
    if not binary or os.geteuid() != 0:
        sys.exit("run as root with KESTRIX_BIN set to the kestrix binary")
    return binary


def main():
    print_table(file_rows(binary_as_root()))


if __name__ == "__main__":
    main()
