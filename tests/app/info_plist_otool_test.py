#!/usr/bin/env python3
"""How the Info.plist test reads otool's output on a Mac, on samples of it:
the libraries from outside the system, and the oldest macOS a binary needs."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import info_plist_test as plist  # noqa: E402

LINKED = """\
/Users/a/vestrel/build/release/src/main/Vestrel.app/Contents/MacOS/vestrel:
\t/opt/homebrew/opt/fmt/lib/libfmt.11.dylib (compatibility version 11.0.0, current version 11.1.4)
\t/opt/homebrew/opt/icu4c@77/lib/libicuuc.77.dylib (compatibility version 77.0.0, current version 77.1.0)
\t/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa (compatibility version 1.0.0, current version 24.0.0)
\t/usr/lib/libc++.1.dylib (compatibility version 1.0.0, current version 1800.105.0)
\t/usr/local/opt/hidapi/lib/libhidapi.0.dylib (compatibility version 0.0.0, current version 0.15.0)
\t@rpath/libgtest.dylib (compatibility version 0.0.0, current version 0.0.0)
"""

BUILD_VERSION = """\
/opt/homebrew/opt/fmt/lib/libfmt.11.dylib:
Load command 8
      cmd LC_ID_DYLIB
  cmdsize 64
     name /opt/homebrew/opt/fmt/lib/libfmt.11.dylib (offset 24)
  current version 11.1.4
Load command 9
      cmd LC_BUILD_VERSION
  cmdsize 32
 platform 1
    minos 15.0
      sdk 15.2
   ntools 1
     tool 3
  version 1115.7.3
Load command 10
      cmd LC_SOURCE_VERSION
  cmdsize 16
  version 0.0
"""

VERSION_MIN = """\
Load command 9
      cmd LC_VERSION_MIN_MACOSX
  cmdsize 16
  version 10.13
      sdk 10.14
Load command 10
      cmd LC_SOURCE_VERSION
  cmdsize 16
  version 0.0
"""


class Otool(unittest.TestCase):
    def test_libraries_from_outside_the_system(self):
        self.assertEqual(plist.linked_libraries(LINKED), [
            "/opt/homebrew/opt/fmt/lib/libfmt.11.dylib",
            "/opt/homebrew/opt/icu4c@77/lib/libicuuc.77.dylib",
            "/usr/local/opt/hidapi/lib/libhidapi.0.dylib",
        ])

    def test_a_universal_binary_names_itself_once_per_architecture(self):
        text = ("vestrel (architecture arm64):\n"
                "\t/opt/homebrew/opt/fmt/lib/libfmt.11.dylib (compatibility version 11.0.0, current version 11.1.4)\n"
                "vestrel (architecture x86_64):\n"
                "\t/usr/local/opt/fmt/lib/libfmt.11.dylib (compatibility version 11.0.0, current version 11.1.4)\n")
        self.assertEqual(plist.linked_libraries(text), [
            "/opt/homebrew/opt/fmt/lib/libfmt.11.dylib", "/usr/local/opt/fmt/lib/libfmt.11.dylib"])

    def test_oldest_macos(self):
        for text, want in [(BUILD_VERSION, "15.0"), (VERSION_MIN, "10.13"), ("Load command 1\n      cmd LC_UUID\n", None)]:
            self.assertEqual(plist.minimum_macos(text), want)

    def test_versions_compare_as_numbers(self):
        self.assertLess(plist.version_tuple("9.5"), plist.version_tuple("14.0"))
        self.assertEqual(plist.version_tuple("15"), plist.version_tuple("15.0.0"))
        self.assertLess(plist.version_tuple("15.0"), plist.version_tuple("15.4"))
        self.assertIsNone(plist.version_tuple("fifteen"))


if __name__ == "__main__":
    unittest.main()
