#!/usr/bin/env bash
# scripts/setup on a Mac, with stand-ins for uname and brew: it installs what
# the Brewfile lists, leaves the cask font-dejavu out where the DejaVu fonts
# the tests use are in ~/Library/Fonts already, and fails when brew does.
set -euo pipefail
setup="$1"
brewfile="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$setup" "$work/tree/scripts/setup"
cp "$brewfile" "$work/tree/Brewfile"
cat > "$work/bin/uname" <<'SH2'
#!/usr/bin/env bash
echo Darwin
SH2
# `brew bundle check|install --no-upgrade --file=F`: keeps what F held when
# it was called; CHECK and INSTALL are the exit statuses.
cat > "$work/bin/brew" <<'SH2'
#!/usr/bin/env bash
[ "$1" = bundle ] || exit 1
for a in "$@"; do
  case "$a" in --file=*) cp "${a#--file=}" "$SEEN/$2" ;; esac
done
if [ "$2" = check ]; then exit "$CHECK"; fi
exit "$INSTALL"
SH2
chmod +x "$work/bin"/* "$work/tree/scripts/setup"
export SEEN="$work/seen"
mkdir -p "$SEEN"

# run FONTS…: setup with a fresh HOME holding these files in Library/Fonts;
# its exit status. brew's files land in $SEEN.
run() {
  rm -rf "$work/home" "$SEEN"/*
  mkdir -p "$work/home/Library/Fonts"
  local f rc=0
  for f in "$@"; do : > "$work/home/Library/Fonts/$f"; done
  HOME="$work/home" PATH="$work/bin:$PATH" "$BASH" "$work/tree/scripts/setup" > "$work/out" 2>&1 || rc=$?
  return $rc
}
cask='cask "font-dejavu"'
grep -qx "$cask" "$brewfile" || fail "the Brewfile lists no $cask"
all_fonts="DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSansMono.ttf"

# Fonts missing, or only some of them: the whole Brewfile.
export CHECK=1 INSTALL=0
for fonts in "" "DejaVuSans.ttf DejaVuSans-Bold.ttf" "DejaVuSans.ttf DejaVuSansMono.ttf"; do
  if ! run $fonts; then fail "fonts '$fonts': $(cat "$work/out")"; continue; fi
  cmp -s "$SEEN/install" "$brewfile" || fail "fonts '$fonts': brew was not given the Brewfile"
done

# Every font there: the Brewfile without the cask, for the check as well.
if run $all_fonts; then
  grep -vx "$cask" "$brewfile" > "$work/without"
  for step in check install; do
    cmp -s "$SEEN/$step" "$work/without" || fail "fonts there: brew bundle $step was not given the Brewfile without the cask"
  done
else
  fail "fonts there: $(cat "$work/out")"
fi

# Nothing missing: nothing installed.
export CHECK=0
run || fail "nothing missing: $(cat "$work/out")"
[ -e "$SEEN/install" ] && fail "nothing missing: brew bundle install ran"

# brew fails: so does setup.
export CHECK=1 INSTALL=1
for fonts in "" "$all_fonts"; do
  if run $fonts; then fail "brew fails, fonts '$fonts': setup succeeded"; fi
done

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
