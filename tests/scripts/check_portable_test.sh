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

# A folder is searched for sources; the Linux-only file in it is skipped.
out=$("$check" "$work" 2>&1 || true)
for want in each_call.cpp outside_again.cpp two_lines.cpp; do
  if ! printf '%s\n' "$out" | grep -q "$want"; then
    echo "FAIL folder: $want not reported"
    failures=$((failures + 1))
  fi
done
if printf '%s\n' "$out" | grep -qE "linux_blocks|comments_and_names|device_linux|linux/watch"; then
  echo "FAIL folder: a permitted file was reported"
  printf '%s\n' "$out"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
