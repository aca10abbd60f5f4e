#!/usr/bin/env python3
"""The application bundle's Info.plist as the build configured it.

Reads it with plistlib and checks each key Launch Services and the privacy
settings rely on against what the build says: the LaunchAgent's label, the
project's version, the oldest macOS the code is built for (never below the
oldest supported one), the executable's file name. Given the bundle folder
(macOS), also checks that the executable and the icon named in it are there,
that neither the executable nor a library it links from outside the system
needs a later macOS than the bundle declares (otool), and, with --signed,
that the signature covers the bundle as it is.
"""
import argparse
import os
import plistlib
import re
import subprocess
import sys


def label_from_header(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(r'LAUNCH_AGENT_LABEL\s*=\s*"([^"]+)"', f.read())
    if not m:
        raise SystemExit(f"no LAUNCH_AGENT_LABEL in {path}")
    return m.group(1)


# The oldest macOS the program supports (Homebrew's oldest).
SUPPORTED_MACOS = (14, 0)


def version_tuple(text):
    """ "15.0" as (15, 0); None for what is no version."""
    if not isinstance(text, str) or not re.fullmatch(r"[0-9]+(\.[0-9]+)*", text):
        return None
    parts = tuple(int(p) for p in text.split("."))
    return parts + (0,) * (3 - len(parts))


def linked_libraries(otool_l):
    """The libraries in `otool -L` output that come from outside the system:
    absolute paths not under /usr/lib or /System."""
    libs = []
    for line in otool_l.splitlines()[1:]:
        if line.rstrip().endswith(":"):
            continue  # the file's own name, once per architecture
        path = line.strip().split(" (compatibility version")[0].strip()
        if path.startswith("/") and not path.startswith(("/usr/lib/", "/System/")):
            libs.append(path)
    return libs


def minimum_macos(otool_load_commands):
    """The oldest macOS in `otool -l` output: LC_BUILD_VERSION's minos, or
    LC_VERSION_MIN_MACOSX's version; None without either."""
    command = None
    for line in otool_load_commands.splitlines():
        words = line.split()
        if len(words) == 2 and words[0] == "cmd":
            command = words[1]
        elif len(words) == 2 and command == "LC_BUILD_VERSION" and words[0] == "minos":
            return words[1]
        elif len(words) == 2 and command == "LC_VERSION_MIN_MACOSX" and words[0] == "version":
            return words[1]
    return None


def otool(*args):
    return subprocess.run(["otool", *args], capture_output=True, text=True, check=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plist", required=True)
    ap.add_argument("--label-header", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--minimum", required=True)
    ap.add_argument("--executable", required=True)
    ap.add_argument("--bundle")
    ap.add_argument("--signed", action="store_true")
    args = ap.parse_args()

    with open(args.plist, "rb") as f:
        info = plistlib.load(f)

    failures = []
    passed = 0

    def check(what, ok, detail=""):
        nonlocal passed
        if ok:
            passed += 1
        else:
            failures.append(f"{what}: {detail}")

    def equals(key, want):
        got = info.get(key)
        check(key, got == want and type(got) is type(want), f"{got!r}, want {want!r}")

    label = label_from_header(args.label_header)
    check("label", re.fullmatch(r"[A-Za-z0-9]+(\.[A-Za-z0-9]+)+", label) is not None, label)
    equals("CFBundleIdentifier", label)
    equals("CFBundleExecutable", args.executable)
    equals("CFBundleName", "Vestrel")
    equals("CFBundleDisplayName", "Vestrel")
    equals("CFBundlePackageType", "APPL")
    equals("CFBundleInfoDictionaryVersion", "6.0")
    equals("CFBundleShortVersionString", args.version)
    equals("CFBundleVersion", args.version)
    equals("LSMinimumSystemVersion", args.minimum)
    declared = version_tuple(info.get("LSMinimumSystemVersion"))
    check("LSMinimumSystemVersion supported",
          declared is not None and declared >= version_tuple("%d.%d" % SUPPORTED_MACOS),
          f"{info.get('LSMinimumSystemVersion')!r}, the oldest supported macOS is {SUPPORTED_MACOS[0]}")
    # A menu-bar app: no Dock icon, no application menu.
    equals("LSUIElement", True)
    equals("NSHighResolutionCapable", True)
    # Without it macOS refuses the AppleScript lines (hotkeys, music player)
    # instead of asking the user.
    text = info.get("NSAppleEventsUsageDescription")
    check("NSAppleEventsUsageDescription", isinstance(text, str) and text.strip() != "", repr(text))
    icon = info.get("CFBundleIconFile")
    check("CFBundleIconFile", isinstance(icon, str) and icon != "", repr(icon))

    if args.bundle:
        contents = os.path.join(args.bundle, "Contents")
        exe = os.path.join(contents, "MacOS", str(info.get("CFBundleExecutable")))
        check("executable", os.path.isfile(exe) and os.access(exe, os.X_OK), exe)
        name = str(icon)
        if not name.endswith(".icns"):
            name += ".icns"
        icns = os.path.join(contents, "Resources", name)
        check("icon file", os.path.isfile(icns) and os.path.getsize(icns) > 0, icns)
        check("Info.plist in the bundle",
              os.path.samefile(args.plist, os.path.join(contents, "Info.plist")), args.plist)
        # What the bundle links may need no later macOS than it declares.
        for binary in [exe] + linked_libraries(otool("-L", exe)):
            needs = minimum_macos(otool("-l", binary))
            check("macOS needed by " + binary,
                  declared is not None and version_tuple(needs) is not None and version_tuple(needs) <= declared,
                  f"{needs}, the bundle declares {info.get('LSMinimumSystemVersion')}")
        if args.signed:
            run = subprocess.run(["codesign", "--verify", "--strict", "--verbose=2", args.bundle],
                                 capture_output=True, text=True)
            check("signature", run.returncode == 0, run.stderr.strip())

    for f in failures:
        print("FAIL", f)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
