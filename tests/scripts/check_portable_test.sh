#!/usr/bin/env bash
# The portability check: every Linux-only call is found in portable code, and
# nothing is reported inside Linux-only blocks, Linux-only files or comments.
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME COUNT: the check reports COUNT lines for the file NAME (and
# fails exactly when COUNT is not 0).
expect() {
  local name=$1 want=$2 out rc=0
  out=$("$check" "$work/$name" 2>&1) || rc=$?
  local got
  got=$(printf '%s' "$out" | grep -c . || true)
  if [ "$got" != "$want" ] || { [ "$want" = 0 ] && [ $rc != 0 ]; } || { [ "$want" != 0 ] && [ $rc != 1 ]; }; then
    echo "FAIL $name: want $want reports, got $got (exit $rc)"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  fi
}

put() { mkdir -p "$(dirname "$work/$1")"; cat > "$work/$1"; }

put each_call.cpp <<'SRC'
int a = ::pipe2(fds, O_CLOEXEC);
int b = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
int c = dup3(x, y, O_CLOEXEC);
send(s, p, n, MSG_NOSIGNAL);
int d = epoll_create1(0);
int e = inotify_init1(0);
prctl(PR_SET_NAME, "x");
pthread_setname_np(pthread_self(), "worker");
auto f = opendir("/proc/self/fd");
SRC
expect each_call.cpp 9

put linux_blocks.cpp <<'SRC'
#ifdef __linux__
int a = ::pipe2(fds, O_CLOEXEC);
#  if defined(HAVE_X)
auto f = opendir("/proc/self/fd");
#  endif
#else
int a = ::pipe(fds);
#endif
#if defined(__linux__) && !defined(NO_EPOLL)
int d = epoll_create1(0);
#elif defined(__APPLE__)
int k = kqueue();
#endif
#ifndef __linux__
int k2 = kqueue();
#else
prctl(PR_SET_NAME, "x");
#endif
#if !defined(__linux__)
int k3 = kqueue();
#else
int e = inotify_init1(0);
#endif
SRC
expect linux_blocks.cpp 0

put outside_again.cpp <<'SRC'
#ifdef __linux__
int a = ::pipe2(fds, O_CLOEXEC);
#else
int b = ::pipe2(fds, 0);
#endif
#if defined(__linux__) || defined(__FreeBSD__)
int c = dup3(x, y, 0);
#endif
#if !defined(__linux__)
auto f = opendir("/proc/self/fd");
#endif
int d = ::pipe2(fds, 0);
SRC
expect outside_again.cpp 4

put comments_and_names.cpp <<'SRC'
// pipe2 is missing on macOS, and so is /proc/.
/* epoll_wait and
   inotify_add_watch */ int x = 0;
int mypipe2 = 0, pipe2_count = 0, my_dup3 = 1;
pthread_setname_np("worker");
pthread_setname_np(name_of("a", "b"));
auto url = "http://example/proc"; // "/proc/" in a comment after code
SRC
expect comments_and_names.cpp 0

put two_lines.cpp <<'SRC'
pthread_setname_np(pthread_self(),
                   "worker");
pthread_setname_np(
    "only one, with a comma in the text");
SRC
expect two_lines.cpp 1

put device_linux.cpp <<'SRC'
int d = epoll_create1(0);
SRC
expect device_linux.cpp 0
put linux/watch.cpp <<'SRC'
int e = inotify_init1(0);
SRC
expect linux/watch.cpp 0

# CMake: what only a Linux build can satisfy, outside blocks macOS never enters.
put cmake_flagged.cmake <<'SRC'
pkg_check_modules(A REQUIRED IMPORTED_TARGET a)
pkg_check_modules(B
  IMPORTED_TARGET
  REQUIRED b>=1.0)
pkg_search_module(C REQUIRED c c2)
set(fonts "/usr/share/fonts/truetype/dejavu")
find_program(py /usr/bin/python3)
target_link_libraries(t PRIVATE /usr/lib/x86_64-linux-gnu/libfoo.so)
include_directories(/usr/include/foo)
set(libdir lib/x86_64-linux-gnu)
if(APPLE)
  pkg_check_modules(D REQUIRED d)
endif()
if(NOT APPLE OR WITH_E)
  pkg_check_modules(E REQUIRED e)
endif()
if(NOT APPLE)
else()
  set(x /etc/x.conf)
endif()
SRC
expect cmake_flagged.cmake 11

put cmake_allowed/CMakeLists.txt <<'SRC'
# pkg_check_modules(X REQUIRED x) and /usr/share/fonts in a comment
pkg_check_modules(A QUIET IMPORTED_TARGET a)   # not REQUIRED: /usr/lib
find_package(X11 REQUIRED)
set(prefix "/opt/homebrew/include" "$ENV{HOME}/Library/Fonts" /usr/local/include)
set(url "https://deb.debian.org/debian/pool/main/libs/libstb/x.tar.xz")
if(NOT APPLE)
  pkg_check_modules(B REQUIRED b)
  if(WITH_C)
    set(fonts /usr/share/fonts/truetype/dejavu)
  endif()
endif()
if(APPLE)
  pkg_check_modules(C QUIET c)
elseif(WIN32)
  set(d /usr/lib/d)
else()
  pkg_check_modules(D REQUIRED IMPORTED_TARGET GLOBAL hidapi-hidraw)
endif()
if(UNIX AND NOT APPLE)
  find_program(py /usr/bin/python3)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(PREPEND candidates /usr/bin/python3)
endif()
if(LINUX)
  set(e /proc/self/exe)
endif()
#[[ pkg_check_modules(F REQUIRED f)
    /usr/include ]]
message(STATUS "done")
SRC
expect cmake_allowed/CMakeLists.txt 0

# Shell scripts: each command whose failure bash 3.2 (macOS) lets pass under
# `set -e`, unless something checks it or `set -e` is off there.
put shell_flagged.sh <<'SRC'
#!/usr/bin/env bash
set -euo pipefail
(cd build && ctest)
[ -d build ] && (cd build && make)
true || (exit 3)
if true; then
  (false)
fi
for f in a b; do (echo "$f"); done
case "$x" in
  a) (false) ;;
  (b|c) echo b; (false)
esac
[[ -f x ]]
(( count ))
printf 'x\n' | while read -r l; do false; done
printf 'x\n' | { read -r l; false; }
printf 'x\n' | (read -r l; false) >/dev/null 2>&1
f() { (false); }
( (false) || true )
time (sleep 1)
(
  cd x
  make
)
SRC
expect shell_flagged.sh 16

put shell_allowed.sh <<'SRC'
#!/usr/bin/env bash
# (cd build && ctest) in a comment
set -euo pipefail
(cd build && ctest) || exit
(cd build && ctest) >log 2>&1 || exit
(cd build && ctest) && echo passed
(sleep 1) &
if ! (cd build && ctest); then exit 1; fi
while (( n < 3 )); do n=$((n + 1)); done
until [[ -f x ]]; do sleep 1; done
! (false)
[[ -f x ]] || exit 1
(( count )) || true
for ((i = 0; i < 3; i++)); do echo "$i"; done
root=$(cd "$(dirname "$0")/.." && pwd)
x=$( (cd a && b) )
files=("a (b)" c)
files+=(d)
arr=(
  -o x   # a comment ( with a paren
  -o y
)
while IFS= read -r f; do files+=("$f"); done < <(find . \( -name a -o -name b \) -print | sort)
printf 'x\n' | while read -r l; do false; done || exit
(false) | cat
cat <<'EOF'
(cd build && ctest)
[[ -f x ]]
EOF
cat <<-EOF
	(cd build && ctest)
	EOF
awk '
  { (x) }
  (y)
' file
echo "a (b) $(printf '(c)') ${x:-(d)}"
put() { mkdir -p "$(dirname "$1")"; cat > "$1"; }
g() ( cd x && make )
function h { (false) || return; }
case "$f" in
  */linux/*) continue ;;
  *.cmake | CMakeLists.txt) cmake_files+=("$f") ;;
esac
{ false; true; } >/dev/null
SRC
expect shell_allowed.sh 0

# A script without .sh is known by its first line; other files with the
# same text are not scripts.
put tools/build-all <<'SRC'
#!/bin/sh
set -e
(cd build && make)
SRC
expect tools/build-all 1
put tools/make-icons <<'SRC'
#!/usr/bin/env python3
(cd build && make)
SRC
put tools/notes.txt <<'SRC'
(cd build && make)
SRC

# A folder is searched for sources and scripts; the Linux-only file in it is
# skipped.
out=$("$check" "$work" 2>&1 || true)
for want in each_call.cpp outside_again.cpp two_lines.cpp cmake_flagged.cmake shell_flagged.sh tools/build-all; do
  if ! printf '%s\n' "$out" | grep -q "$want"; then
    echo "FAIL folder: $want not reported"
    failures=$((failures + 1))
  fi
done
if printf '%s\n' "$out" | grep -qE "linux_blocks|comments_and_names|device_linux|linux/watch|cmake_allowed|shell_allowed|make-icons|notes.txt"; then
  echo "FAIL folder: a permitted file was reported"
  printf '%s\n' "$out"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
