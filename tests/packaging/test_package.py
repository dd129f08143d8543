"""The Debian package of this build tree: built with cpack, unpacked with dpkg -x into a scratch
root, its file list, control fields and version checked, its desktop entry and metainfo put
through their validators, the package through lintian, its copyright file parsed, and its
dependencies resolved against Debian's archive as if nothing were installed yet."""

import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

try:
    from debian.copyright import Copyright
except ImportError:  # reported by the test that needs it
    Copyright = None

BUILD = os.environ.get("KX_BUILD_DIR", "")
SOURCE = os.environ.get("KX_SOURCE_DIR", "")
VERSION = os.environ.get("KX_VERSION", "")
CPACK = os.environ.get("KX_CPACK") or "cpack"
SANITIZED = os.environ.get("KX_SANITIZE", "").upper() in ("ON", "1", "TRUE", "YES")
APP_ID = "org.kestrix.Kestrix"
ICON_SIZES = (16, 32, 48, 64, 128, 256)

EXPECTED_FILES = {
    "usr/bin/kestrix",
    "usr/bin/kestrix-batch",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    "usr/share/man/man1/kestrix.1.gz",
    "usr/share/man/man1/kestrix-batch.1.gz",
    "usr/share/doc/kestrix/README.md",
    "usr/share/doc/kestrix/copyright",
    "usr/share/doc/kestrix/changelog.gz",
    *(f"usr/share/icons/hicolor/{n}x{n}/apps/kestrix.png" for n in ICON_SIZES),
}
# Qt's plugins, which no binary links, so that dpkg-shlibdeps cannot find them.
PLUGIN_PACKAGES = ("qt6-qpa-plugins", "qt6-image-formats-plugins", "fonts-noto-cjk")
# Code the programs load at run time without linking it.
LOADED_PACKAGES = ("qt6-qpa-plugins", "qt6-image-formats-plugins")
PROGRAMS = ("usr/bin/kestrix", "usr/bin/kestrix-batch")
MAN_PAGES = {
    "kestrix": (".kestrix.recovery", "kx0.tmp", "~/.local/share/Kestrix", "Kestrix.conf"),
    "kestrix-batch": ("--op", "--format", "--quality", "--files-from", "--recursive", "--shard",
                      "--mkdir", "--report", "--version", "--overwrite", "--memory", "sbatch",
                      "JOB_COMPLETION_INDEX", "parallel"),
}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (BUILD and SOURCE and VERSION):
            raise unittest.SkipTest("run through ctest, which names the build tree")
        for tool in ("dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli",
                     "lintian", "readelf"):
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} is not installed (scripts/install-deps.sh test)")
        cls.scratch = tempfile.mkdtemp(prefix="kx-package-")
        built = run([CPACK, "-G", "DEB", "-B", os.path.join(cls.scratch, "out"), "--config",
                     os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD)
        if built.returncode != 0:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise AssertionError("cpack failed:\n" + built.stdout + built.stderr)
        debs = glob.glob(os.path.join(cls.scratch, "out", "kestrix_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}")
        cls.deb = debs[0]
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.strip()

    def installed(self, relative):
        return os.path.join(self.root, relative)

    def test_file_list(self):
        files = set()
        for folder, _, names in os.walk(self.root):
            for name in names:
                files.add(os.path.relpath(os.path.join(folder, name), self.root))
        self.assertEqual(files, EXPECTED_FILES)
        for program in PROGRAMS:
            self.assertTrue(os.access(self.installed(program), os.X_OK), program)

    def test_control_fields_and_version(self):
        self.assertEqual(os.path.basename(self.deb), f"kestrix_{VERSION}_amd64.deb")
        self.assertEqual(self.field("Package"), "kestrix")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Section"), "graphics")
        depends = [d.split("(")[0].strip() for d in self.field("Depends").split(",")]
        for package in (*PLUGIN_PACKAGES, "libqt6widgets6", "libqt6printsupport6",
                        "libjpeg62-turbo"):
            self.assertIn(package, depends)
        # The one version everywhere: the batch command, the metainfo's release, the man page.
        batch = run([self.installed("usr/bin/kestrix-batch"), "--version"])
        self.assertEqual(batch.returncode, 0, batch.stderr)
        self.assertEqual(batch.stdout.strip(), f"kestrix-batch {VERSION}")
        with open(self.installed(f"usr/share/metainfo/{APP_ID}.metainfo.xml")) as f:
            self.assertIn(f'<release version="{VERSION}"', f.read())
        for page in MAN_PAGES:
            with gzip.open(self.installed(f"usr/share/man/man1/{page}.1.gz"), "rt") as f:
                self.assertIn(f'"Kestrix {VERSION}"', f.readline(), page)
        changelog = self.installed("usr/share/doc/kestrix/changelog.gz")
        with gzip.open(changelog, "rb") as f:
            parsed = subprocess.run(["dpkg-parsechangelog", "-l-", "-SVersion"], input=f.read(),
                                    capture_output=True, check=True)
        self.assertEqual(parsed.stdout.decode().strip(), VERSION)

    def test_compressed_files_are_reproducible(self):
        # gzip -n: no name and no time stamp in the header, so that a rebuild gives the same bytes.
        for name in ("usr/share/doc/kestrix/changelog.gz",
                     *(f"usr/share/man/man1/{page}.1.gz" for page in MAN_PAGES)):
            with open(self.installed(name), "rb") as f:
                flags, mtime = struct.unpack("<xxxBI", f.read(8))
            self.assertEqual((flags & 0x08, mtime), (0, 0), name)

    def test_lintian_finds_no_error_and_no_warning(self):
        checked = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb])
        tags = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual((checked.returncode, tags), (0, []), checked.stdout + checked.stderr)

    def copyright(self):
        if Copyright is None:
            raise AssertionError("python3-debian is not installed (scripts/install-deps.sh test)")
        with open(self.installed("usr/share/doc/kestrix/copyright"), encoding="utf-8") as f:
            return Copyright(f, strict=True)

    def test_copyright_is_machine_readable(self):
        copyright = self.copyright()
        [ours] = copyright.all_files_paragraphs()
        self.assertEqual((ours.files, ours.license.synopsis), (("*",), "Expat"))
        self.assertRegex(ours.copyright, r"^\d{4} The Kestrix developers$")
        for paragraph in copyright.all_license_paragraphs():
            name = paragraph.license.synopsis
            self.assertTrue(paragraph.license.text.strip(), f"{name} has no text")
        licences = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
        self.assertIn("Permission is hereby granted", licences["Expat"])

    def test_copyright_names_the_licence_of_everything_linked(self):
        if SANITIZED:
            self.skipTest("a sanitizer build links its runtimes and more; no package is made of it")
        named = " ".join(p.comment or "" for p in self.copyright().all_license_paragraphs())
        for package in self.linked_packages() | set(LOADED_PACKAGES):
            self.assertRegex(named.replace("\n", " "),
                             rf"(?<![\w.+-]){re.escape(package)}(?![\w.+-])",
                             f"{package} is linked but its licence is not named")

    def linked_packages(self):
        """The Debian packages of the shared libraries the programs name (NEEDED)."""
        packages = set()
        for program in PROGRAMS:
            path = self.installed(program)
            needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", path],
                                                             check=True).stdout)
            # "libz.so.1 => /lib/.../libz.so.1 (0x...)", the loader as "/lib64/ld-....so.2 (0x...)".
            listed = run(["ldd", path], check=True).stdout
            resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", listed, re.M))
            for loader in re.findall(r"^\s*(/\S+) \(", listed, re.M):
                resolved[os.path.basename(loader)] = loader
            for library in needed:
                self.assertIn(library, resolved, f"{program} needs {library}, not found")
                owner = run(["dpkg", "-S", resolved[library]])
                if owner.returncode != 0:
                    owner = run(["dpkg", "-S", os.path.realpath(resolved[library])])
                self.assertEqual(owner.returncode, 0, owner.stderr)
                packages.add(owner.stdout.split(":")[0])
        return packages

    def test_desktop_entry(self):
        entry = self.installed(f"usr/share/applications/{APP_ID}.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(keys["Exec"], "kestrix")  # no %f: the program reads no command line
        self.assertEqual(keys["Icon"], "kestrix")
        self.assertEqual(keys["Categories"], "Graphics;2DGraphics;RasterGraphics;")
        self.assertIn("Name[ja]", keys)
        self.assertTrue(any(ord(c) > 0x3000 for c in keys["Comment[ja]"]), keys["Comment[ja]"])

    def test_metainfo_validates_with_the_desktop_entry(self):
        # validate-tree also finds the desktop entry that the metainfo's launchable names.
        checked = run(["appstreamcli", "validate-tree", "--no-net", "--strict", self.root])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_icons_in_the_hicolor_theme(self):
        for n in ICON_SIZES:
            icon = self.installed(f"usr/share/icons/hicolor/{n}x{n}/apps/kestrix.png")
            self.assertEqual(png_size(icon), (n, n), icon)

    def test_man_pages_render_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        for page, words in MAN_PAGES.items():
            with self.subTest(page), gzip.open(
                    self.installed(f"usr/share/man/man1/{page}.1.gz"), "rb") as f:
                # UTF-8 through preconv, plain text (no overstriking), lines wide enough that no
                # option is broken.
                rendered = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-cbou",
                                           "-rLL=200n", "-ww"], input=f.read(), capture_output=True)
                self.assertEqual(rendered.stderr, b"")
                text = rendered.stdout.decode()
                for word in words:
                    self.assertIn(word, text)

    def test_dependencies_resolve_on_a_system_with_nothing_installed(self):
        # apt's simulation against an empty list of installed packages: every dependency must
        # come from the archive, as on a fresh Debian 12 with `apt install ./kestrix_*.deb`.
        if shutil.which("apt-get") is None:
            self.skipTest("no apt-get")
        known = run(["apt-cache", "show", "libqt6widgets6"])
        if known.returncode != 0 or "Package:" not in known.stdout:
            self.skipTest("apt knows no package lists (apt-get update)")
        status = os.path.join(self.scratch, "empty-status")
        open(status, "w").close()
        simulated = run(["apt-get", "install", "-s", "-q", "--no-install-recommends",
                         "-o", f"Dir::State::Status={status}", self.deb])
        self.assertEqual(simulated.returncode, 0, simulated.stdout + simulated.stderr)
        installs = {line.split()[1] for line in simulated.stdout.splitlines()
                    if line.startswith("Inst ")}
        for package in ("kestrix", "libqt6widgets6", *PLUGIN_PACKAGES):
            self.assertIn(package, installs)


if __name__ == "__main__":
    unittest.main()
