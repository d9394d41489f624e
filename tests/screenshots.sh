#!/usr/bin/env bash
# Starts the real program under Xvfb on a prepared database (categories,
# groups, tags, file types and a few hundred files with text and pictures)
# and saves screenshots of the main window: at its start size, on start, after
# a search, with a tag filter, on page 2, with a picture dialog open, and with
# the file dialog of "添加文件" open.
#
#   tests/screenshots.sh [BUILD_DIR=build] [OUT_DIR=BUILD_DIR/screenshots]
#
# Needs xvfb-run, xdotool and ImageMagick's import.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
out=${2:-$build/screenshots}
program=${PROGRAM:-Corvane}

for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$build/bin/$program" ] || { echo "missing: $build/bin/$program" >&2; exit 2; }
[ -x "$build/tests/sample_store" ] || { echo "missing: $build/tests/sample_store" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tmp"
mkdir -m 700 "$work/run"
"$build/tests/sample_store" "$work/store.db" "$work/files" 300

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
cd "$BUILD/bin"
TAMSEL_DB="$WORK/store.db" TMPDIR="$WORK/tmp" TAMSEL_RUNTIME_DIR="$WORK/run" TAMSEL_VOLUMES="" "./$PROGRAM" >"$WORK/program.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

wid=$(xdotool search --sync --onlyvisible --name '^Tamsel$' | head -1)
# The start size with its first page of cards.
sleep 4
import -window "$wid" "$OUT/00-start-size.png"
# "添加文件": Qt's file dialog, in Chinese.
xdotool mousemove --window "$wid" 765 69 click 1
sleep 3
import -window root -crop 1280x800+0+0 +repage "$OUT/06-add-files-dialog.png"
xdotool key Escape
sleep 1
xdotool windowmove "$wid" 0 0 windowsize "$wid" 1280 800
sleep 3

# Window coordinates of the controls at 1280 x 800 (left tree 220 px, search
# bar on top, tag palette on the right, page bar at the bottom).
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "${3:-1.5}"; }
shot() { import -window "$wid" "$OUT/$1.png"; }

shot 01-start

# A search by name and full text for a word of many files.
click 320 69 0.3
click 505 69 0.3
xdotool type --delay 40 '预算'
click 689 69 3
shot 02-search

# Back to all files, then the tag "重要" as filter.
click 635 69 2
click 1119 176 3
shot 03-tag-filter

# The tag filter off again, then page 2.
click 1119 176 2
click 355 773 3
shot 04-page-2

# The title bar's menu and its first picture dialog.
click 1187 17 1
xdotool key Down Return
sleep 2
dialog=$(xdotool search --sync --onlyvisible --name '^作者$' | head -1)
import -window root -crop 1280x800+0+0 +repage "$OUT/05-picture-dialog.png"
xdotool windowclose "$dialog" 2>/dev/null || xdotool key Escape
sleep 1

SESSION
chmod +x "$work/session.sh"

BUILD="$build" WORK="$work" OUT="$out" PROGRAM="$program" \
    xvfb-run -a -s "-screen 0 1440x900x24" "$work/session.sh"
echo "screenshots in $out:"
ls "$out"
