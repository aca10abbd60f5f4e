#!/usr/bin/env python3
"""The application bundle's Info.plist as the build configured it.

Reads it with plistlib and checks each key Launch Services and the privacy
settings rely on against what the build says: the LaunchAgent's label, the
project's version, the oldest macOS the code is built for, the executable's
file name. Given the bundle folder (macOS), also checks that the executable
and the icon named in it are there and, with --signed, that the signature
covers the bundle as it is.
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
