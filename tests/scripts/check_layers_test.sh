#!/usr/bin/env bash
# The layer check on small trees: a clean tree passes without a word; each
# include that runs up the layers fails the check, which names the file, the
# line and the include.
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

put() { mkdir -p "$(dirname "$1")"; cat > "$1"; }

# A tree whose includes all point down or stay in their layer.
clean_tree() {
  local t=$1
  put "$t/sorvalix/include/sorvalix/text.hpp" <<'SRC'
#include <string>
SRC
  put "$t/sorvalix/src/text.cpp" <<'SRC'
#include "sorvalix/text.hpp"
#include "passes.hpp"
SRC
  put "$t/src/core/error.hpp" <<'SRC'
#include <fmt/format.h>
SRC
  put "$t/src/config/records.hpp" <<'SRC'
#include "core/error.hpp"
// #include "engine/engine.hpp" (a comment, not an include)
SRC
  put "$t/src/vocab/engine_events.hpp" <<'SRC'
#include "config/records.hpp"
#include "core/mailbox.hpp"
SRC
  put "$t/src/net/http.hpp" <<'SRC'
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include "vocab/engine_events.hpp"
SRC
  put "$t/src/system/process.hpp" <<'SRC'
#include "audio/audio_backend.hpp"
SRC
  put "$t/src/live/live_hub.hpp" <<'SRC'
#include "net/http.hpp"
SRC
  put "$t/src/gui/platform/menu_bar.hpp" <<'SRC'
#include "core/error.hpp"
SRC
  put "$t/src/gui/widgets/theme.hpp" <<'SRC'
#include "gui/platform/menu_bar.hpp"
SRC
  put "$t/src/gui/frame/frame.hpp" <<'SRC'
#include "engine/messages.hpp"
#include "gui/panels/panels.hpp"
SRC
  put "$t/src/gui/panels/panels.hpp" <<'SRC'
#include "gui/frame/frame.hpp"
#include "gui/widgets/theme.hpp"
SRC
  put "$t/src/main/main.cpp" <<'SRC'
#  include "app/cli_main.hpp"
SRC
}

# expect NAME WANT_RC TEXT...: the check over the tree NAME exits with WANT_RC
# and its output holds every TEXT (none at all for 0).
expect() {
  local name=$1 want=$2 out rc=0
  shift 2
  out=$("$check" "$work/$name" 2>&1) || rc=$?
  if [ $rc != "$want" ]; then
    echo "FAIL $name: exit $rc, want $want"
    printf '%s\n' "$out"
    failures=$((failures + 1))
    return
  fi
  if [ "$want" = 0 ] && [ -n "$out" ]; then
    echo "FAIL $name: a clean tree was reported"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  fi
  for text in "$@"; do
    if ! printf '%s\n' "$out" | grep -qF -- "$text"; then
      echo "FAIL $name: \"$text\" not reported"
      printf '%s\n' "$out"
      failures=$((failures + 1))
    fi
  done
}

clean_tree "$work/clean"
expect clean 0

clean_tree "$work/net_up"
put "$work/net_up/src/net/mqtt.hpp" <<'SRC'
#include "net/http.hpp"
#include "engine/messages.hpp"
SRC
expect net_up 1 "src/net/mqtt.hpp:2:" "engine/messages.hpp"

clean_tree "$work/widgets_up"
put "$work/widgets_up/src/gui/widgets/draw.cpp" <<'SRC'
#include "gui/widgets/theme.hpp"
#include "gui/frame/frame.hpp"
SRC
expect widgets_up 1 "src/gui/widgets/draw.cpp:2:" "gui/frame/frame.hpp"

clean_tree "$work/library_up"
put "$work/library_up/sorvalix/src/device/device.cpp" <<'SRC'
#include <sorvalix/text.hpp>
#include <core/error.hpp>
SRC
expect library_up 1 "sorvalix/src/device/device.cpp:2:" "core/error.hpp"

clean_tree "$work/new_module"
put "$work/new_module/src/extra/thing.cpp" <<'SRC'
#include "core/error.hpp"
SRC
expect new_module 1 "src/extra/thing.cpp" "extra"

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
