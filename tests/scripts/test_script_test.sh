#!/usr/bin/env bash
# scripts/test with stand-ins for the build tools: a failing step ends it
# with a failure, and nothing after that step runs; when every step passes it
# runs both test trees and succeeds. Under macOS's bash 3.2 `set -e` does not
# stop at a failing subshell, so each step must stop the script by itself.
# On Linux the ThreadSanitizer tree is built whole with clang-14; a clang
# without ThreadSanitizer fails the run there; and the picture decoders'
# tests run under valgrind from a tree of their own, before it.
set -euo pipefail
script="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# A tree with the script under test and stand-ins for its helper scripts;
# FAIL names the steps that fail: setup, check-portable, check-layers,
# cmake:TREE, build:TREE, ctest:TREE (TREE: test, valgrind or tsan), valgrind.
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$script" "$work/tree/scripts/test"
for helper in setup check-portable check-layers; do
  cat > "$work/tree/scripts/$helper" <<SH2
#!/usr/bin/env bash
echo "$helper" >> "\$CALLS"
case " \$FAIL " in *" $helper "*) exit 3 ;; esac
exit 0
SH2
done
# The stand-in cmake also notes in $ARGS, per step, the compiler a tree is
# configured with, whether afresh, and the target a build asks for.
cat > "$work/bin/cmake" <<'SH2'
#!/usr/bin/env bash
step=cmake
tree=""
prev=""
compiler=default
fresh=no
target=all
for a in "$@"; do
  if [ "$prev" = -B ]; then tree=${a##*/}; fi
  if [ "$prev" = --build ]; then step=build; tree=${a##*/}; fi
  if [ "$prev" = --target ]; then target=$a; fi
  case "$a" in
    -DCMAKE_CXX_COMPILER=*) compiler=${a#-DCMAKE_CXX_COMPILER=} ;;
    --fresh) fresh=yes ;;
  esac
  prev=$a
done
echo "$step:$tree" >> "$CALLS"
if [ "$step" = cmake ]; then
  echo "$step:$tree compiler=$compiler fresh=$fresh" >> "$ARGS"
else
  echo "$step:$tree target=$target" >> "$ARGS"
fi
case " $FAIL " in *" $step:$tree "*) exit 4 ;; esac
exit 0
SH2
cat > "$work/bin/ctest" <<'SH2'
#!/usr/bin/env bash
tree=${PWD##*/}
prev=""
for a in "$@"; do
  if [ "$prev" = --test-dir ]; then tree=${a##*/}; fi
  prev=$a
done
echo "ctest:$tree" >> "$CALLS"
case " $FAIL " in *" ctest:$tree "*) exit 8 ;; esac
exit 0
SH2
# The stand-in valgrind notes the program it runs (within the tree) and
# whether errors fail it; with FAIL naming it, it found errors.
cat > "$work/bin/valgrind" <<'SH2'
#!/usr/bin/env bash
echo "valgrind" >> "$CALLS"
errors=ignored
for a in "$@"; do
  case "$a" in
    --error-exitcode=1) errors=fail ;;
    -*) ;;
    *) echo "valgrind program=${a#"$TREE"/} errors=$errors" >> "$ARGS"; break ;;
  esac
done
case " $FAIL " in *" valgrind "*) exit 1 ;; esac
exit 0
SH2
# The compilers that the script asks for ThreadSanitizer: they have it,
# unless NO_TSAN names them.
for compiler in c++ clang++-14; do
  cat > "$work/bin/$compiler" <<SH2
#!/usr/bin/env bash
case " \$NO_TSAN " in *" $compiler "*) exit 1 ;; esac
exit 0
SH2
done
chmod +x "$work/tree/scripts"/* "$work/bin"/*
mkdir -p "$work/tree/build/test" "$work/tree/build/tsan"
export CALLS="$work/calls" ARGS="$work/args" TREE="$work/tree"

# run FAILING [NO_TSAN]: the script with the steps FAILING failing (and the
# compilers NO_TSAN without ThreadSanitizer); its exit status.
run() {
  : > "$CALLS"
  : > "$ARGS"
  local rc=0
  FAIL="$1" NO_TSAN="${2:-}" CXX="$work/bin/c++" PATH="$work/bin:$PATH" "$BASH" "$work/tree/scripts/test" > "$work/out" 2>&1 || rc=$?
  return $rc
}
calls() { tr '\n' ' ' < "$CALLS" | sed 's/ $//'; }
noted() { grep "^$1 " "$ARGS" | tail -n 1 | cut -d' ' -f2-; }

# valgrind runs on Linux only, between the two test trees.
before_tsan="setup check-portable check-layers cmake:test build:test ctest:test"
if [ "$(uname -s)" != Darwin ]; then
  before_tsan="$before_tsan cmake:valgrind build:valgrind valgrind"
fi
all="$before_tsan cmake:tsan build:tsan ctest:tsan"
rc=0
run "" || rc=$?
[ $rc -eq 0 ] || fail "every step passes: exit $rc: $(cat "$work/out")"
[ "$(calls)" = "$all" ] || fail "every step passes: ran $(calls)"

# Each failing step: the script fails and stops right there.
for step in $all; do
  rc=0
  run "$step" || rc=$?
  if [ $rc -eq 0 ]; then
    fail "$step fails: the script succeeded (ran $(calls))"
    continue
  fi
  want=${all%%" $step"*}
  if [ "$want" = "$all" ]; then want=$step; else want="$want $step"; fi
  [ "$(calls)" = "$want" ] || fail "$step fails: ran $(calls)"
done

# Which compiler builds the ThreadSanitizer tree, and how much of it.
if [ "$(uname -s)" = Darwin ]; then
  run "" || true
  [ "$(noted cmake:tsan)" = "compiler=default fresh=no" ] || fail "macOS: the tsan tree configured with $(noted cmake:tsan)"
  [ "$(noted build:tsan)" = "target=threaded_tests" ] || fail "macOS: the tsan tree built with $(noted build:tsan)"
  rc=0
  run "" "c++" || rc=$?
  [ $rc -eq 0 ] || fail "macOS: a compiler without ThreadSanitizer: exit $rc"
  [ "$(calls)" = "$before_tsan" ] || fail "macOS: a compiler without ThreadSanitizer: ran $(calls)"
else
  rm -f "$work/tree/build/tsan/CMakeCache.txt"
  run "" || true
  [ "$(noted cmake:tsan)" = "compiler=clang++-14 fresh=no" ] || fail "Linux: the tsan tree configured with $(noted cmake:tsan)"
  [ "$(noted build:tsan)" = "target=all" ] || fail "Linux: the tsan tree built with $(noted build:tsan)"
  [ "$(noted cmake:test)" = "compiler=default fresh=no" ] || fail "Linux: the test tree configured with $(noted cmake:test)"
  # The decoders' tests alone, built and run under valgrind, whose errors
  # fail the run.
  [ "$(noted build:valgrind)" = "target=sorvalix_images_test" ] \
    || fail "Linux: the valgrind tree built with $(noted build:valgrind)"
  [ "$(noted valgrind)" = "program=build/valgrind/tests/sorvalix/sorvalix_images_test errors=fail" ] \
    || fail "Linux: valgrind ran with $(noted valgrind)"

  # A tree configured with clang-14 before is configured as it is; one
  # configured with another compiler afresh, so that it keeps its options.
  echo "CMAKE_CXX_COMPILER:FILEPATH=$work/bin/clang++-14" > "$work/tree/build/tsan/CMakeCache.txt"
  run "" || true
  [ "$(noted cmake:tsan)" = "compiler=clang++-14 fresh=no" ] || fail "Linux: a clang tree configured with $(noted cmake:tsan)"
  echo "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++" > "$work/tree/build/tsan/CMakeCache.txt"
  run "" || true
  [ "$(noted cmake:tsan)" = "compiler=clang++-14 fresh=yes" ] || fail "Linux: a gcc tree configured with $(noted cmake:tsan)"
  rm -f "$work/tree/build/tsan/CMakeCache.txt"

  # clang-14 without ThreadSanitizer is a failure, not a skip.
  rc=0
  run "" "clang++-14" || rc=$?
  [ $rc -ne 0 ] || fail "Linux: clang-14 without ThreadSanitizer: the script succeeded"
  [ "$(calls)" = "$before_tsan" ] || fail "Linux: clang-14 without ThreadSanitizer: ran $(calls)"
  grep -q "libclang-rt-14-dev" "$work/out" || fail "Linux: clang-14 without ThreadSanitizer: said $(cat "$work/out")"
fi

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
