#!/usr/bin/env bash
# scripts/test with stand-ins for the build tools: a failing step ends it
# with a failure, and nothing after that step runs; when every step passes it
# runs both test trees and succeeds. Under macOS's bash 3.2 `set -e` does not
# stop at a failing subshell, so each step must stop the script by itself.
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
# cmake:TREE, build:TREE, ctest:TREE (TREE: test or tsan).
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
cat > "$work/bin/cmake" <<'SH2'
#!/usr/bin/env bash
step=cmake
tree=""
prev=""
for a in "$@"; do
  if [ "$prev" = -B ]; then tree=${a##*/}; fi
  if [ "$prev" = --build ]; then step=build; tree=${a##*/}; fi
  prev=$a
done
echo "$step:$tree" >> "$CALLS"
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
# The compiler that the script asks for ThreadSanitizer: it has it.
cat > "$work/bin/c++" <<'SH2'
#!/usr/bin/env bash
exit 0
SH2
chmod +x "$work/tree/scripts"/* "$work/bin"/*
mkdir -p "$work/tree/build/test" "$work/tree/build/tsan"
export CALLS="$work/calls"

# run FAILING: the script with the steps FAILING failing; its exit status.
run() {
  : > "$CALLS"
  local rc=0
  FAIL="$1" CXX="$work/bin/c++" PATH="$work/bin:$PATH" "$BASH" "$work/tree/scripts/test" > "$work/out" 2>&1 || rc=$?
  return $rc
}
calls() { tr '\n' ' ' < "$CALLS" | sed 's/ $//'; }

all="setup check-portable check-layers cmake:test build:test ctest:test cmake:tsan build:tsan ctest:tsan"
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

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
