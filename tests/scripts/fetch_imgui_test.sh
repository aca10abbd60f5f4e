#!/usr/bin/env bash
# The ImGui set-up (scripts/fetch-imgui) against a stand-in apt: it takes
# Debian's newest revision of 1.86, whatever that is, leaves a tree it has
# unpacked before alone, replaces a tree of another release, and refuses
# sources that are not 1.86. The stand-ins record what they were asked;
# dpkg's own version comparison is used.
set -euo pipefail
fetch="$1"
if ! command -v dpkg >/dev/null; then
  echo "no dpkg here: the set-up is Debian's"
  exit 77
fi
if ! grep -qsE '^[[:space:]]*deb[[:space:]].*debian|^URIs:.*debian' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
  echo "no Debian package source in /etc/apt"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

mkdir -p "$work/bin"
# OFFERED: the versions the source index lists; ON_MIRROR: those that can be
# downloaded; HEADER_NUM: what the unpacked imgui.h says.
cat > "$work/bin/apt-cache" <<'SH'
#!/usr/bin/env bash
echo "apt-cache $*" >> "$CALLS"
for a in "$@"; do
  if [ "$a" = showsrc ]; then
    for v in $OFFERED; do printf 'Package: imgui\nBinary: libimgui-dev\nVersion: %s\n\n' "$v"; done
  fi
done
SH
cat > "$work/bin/apt-get" <<'SH'
#!/usr/bin/env bash
echo "apt-get $*" >> "$CALLS"
last=${*: -1}
case "$last" in
  imgui=*)
    v=${last#imgui=}
    for m in $ON_MIRROR; do
      if [ "$m" = "$v" ]; then
        echo "Version: $v" > "imgui_$v.dsc"
        exit 0
      fi
    done
    echo "E: Can not find version '$v' of package 'imgui'" >&2
    exit 100 ;;
esac
exit 0
SH
cat > "$work/bin/dpkg-source" <<'SH'
#!/usr/bin/env bash
echo "dpkg-source $*" >> "$CALLS"
dir=${*: -1}
mkdir -p "$dir"
printf '#define IMGUI_VERSION_NUM           %s\n' "$HEADER_NUM" > "$dir/imgui.h"
echo '// imgui' > "$dir/imgui.cpp"
SH
chmod +x "$work/bin"/*
export CALLS="$work/calls"

# run DEST: the set-up into DEST with the stand-ins; its exit status.
run() {
  : > "$CALLS"
  PATH="$work/bin:$PATH" "$fetch" "$1" > "$work/out" 2>&1
}
stamp_of() { cat "$1/.debian-source" 2>/dev/null || echo "(none)"; }

# A later revision replaced 1.86+ds-1 on the mirror; a later release exists too.
export OFFERED="1.86+ds-1 1.89.2+ds-1 1.86+ds-1+deb12u1 1.86+ds-2" ON_MIRROR="1.89.2+ds-1 1.86+ds-2" HEADER_NUM=18600
dest="$work/deps/imgui"
if ! run "$dest"; then fail "fresh set-up: $(cat "$work/out")"; fi
[ "$(stamp_of "$dest")" = "imgui 1.86+ds-2" ] || fail "fresh set-up: stamp $(stamp_of "$dest")"
grep -q "source --download-only imgui=1.86+ds-2$" "$CALLS" || fail "fresh set-up asked for: $(grep source "$CALLS")"
[ -f "$dest/imgui.cpp" ] || fail "fresh set-up: no imgui.cpp"

# Once unpacked, nothing is fetched again.
if ! run "$dest"; then fail "second run: $(cat "$work/out")"; fi
[ -s "$CALLS" ] && fail "second run called: $(cat "$CALLS")"

# A tree of the earlier revision, as earlier set-ups left it, stays.
echo "imgui 1.86+ds-1" > "$dest/.debian-source"
run "$dest" || fail "earlier revision: $(cat "$work/out")"
[ -s "$CALLS" ] && fail "a tree of 1.86+ds-1 was fetched again: $(cat "$CALLS")"

# A tree of another release, or one without its stamp, is replaced.
for stamp in "imgui 1.89.2+ds-1" "imgui 1x86+ds-1" ""; do
  if [ -n "$stamp" ]; then echo "$stamp" > "$dest/.debian-source"; else rm -f "$dest/.debian-source"; fi
  run "$dest" || fail "replacing '$stamp': $(cat "$work/out")"
  [ "$(stamp_of "$dest")" = "imgui 1.86+ds-2" ] || fail "replacing '$stamp': stamp $(stamp_of "$dest")"
done

# No 1.86 offered: a clear refusal, nothing unpacked.
export OFFERED="1.89.2+ds-1" ON_MIRROR="1.89.2+ds-1"
dest="$work/none/imgui"
if run "$dest"; then fail "no 1.86 offered: succeeded"; fi
grep -q "offer no imgui 1.86" "$work/out" || fail "no 1.86 offered: $(cat "$work/out")"
[ -e "$dest" ] && fail "no 1.86 offered: $dest exists"

# Sources that call themselves 1.86 but are not: refused, nothing unpacked.
export OFFERED="1.86+ds-3" ON_MIRROR="1.86+ds-3" HEADER_NUM=18900
dest="$work/wrong/imgui"
if run "$dest"; then fail "sources of another release: succeeded"; fi
grep -q "are not ImGui 1.86" "$work/out" || fail "sources of another release: $(cat "$work/out")"
[ -e "$dest" ] && fail "sources of another release: $dest exists"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
