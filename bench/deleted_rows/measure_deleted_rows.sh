#!/bin/bash
# A stored tree deleted with rm -rf on a real ntfs-3g volume while the real
# program watches it (run on demand as root, never by ctest):
#   bench/deleted_rows/measure_deleted_rows.sh [BIN_DIR] [FILES] [DEPTH] [WHEN]
# BIN_DIR holds Corvane, its libraries and totxtplugins.cfg (default
# build/bin). FILES text files (default 10000) are written DEPTH folders deep
# (default 4) and stored: WHEN "before" (default), written before the
# program starts and queued as its full scan queues them; "while", written
# while it runs, queued by its change journal. Then the tree is removed
# while a new file is written every second beside it. Prints how long the deleted files' rows
# took to leave the queue, how long each new file waited, the program's
# processor time, the rows seen with a wrong path (the volume root and the
# bare name) and the "given up" lines of the log.
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
COUNT=${2:-10000}
DEPTH=${3:-4}
WHEN=${4:-before}
WORK=$(mktemp -d)
MNT=$WORK/mnt
cleanup() {
    [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        fusermount -u "$MNT" 2>/dev/null && break
        sleep 1
    done
    rm -rf "$WORK" || true
}
trap cleanup EXIT
mkdir -p "$MNT" "$WORK/run/tmp"
mkdir -m 700 "$WORK/run/guard"
truncate -s 1G "$WORK/x.img"
mkntfs -F -f -q "$WORK/x.img"
ntfs-3g "$WORK/x.img" "$MNT"

write_tree() {
python3 - "$MNT/tree" "$COUNT" "$DEPTH" <<'PY'
import os, sys
root, count, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    parts = [f"d{(i >> (3 * k)) % 8}" for k in range(depth)]
    folder = os.path.join(root, *parts)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i}.txt"), "w") as f:
        f.write(f"text {i}\n")
PY
}
[ "$WHEN" = before ] && write_tree
mkdir -p "$MNT/new"
sync

cp "$BIN/Corvane" "$WORK/run/"
sed "s#^\./#$BIN/#" "$BIN/totxtplugins.cfg" > "$WORK/run/totxtplugins.cfg"
export LD_LIBRARY_PATH=$BIN TAMSEL_DB=$WORK/run/tamsel.db TMPDIR=$WORK/run/tmp TAMSEL_RUNTIME_DIR=$WORK/run/guard QT_QPA_PLATFORM=offscreen
export TAMSEL_VOLUMES="X=$WORK/x.img,$MNT" TAMSEL_ANNOUNCE_PERIOD=2000
cd "$WORK/run"
sql() { python3 -c "import sqlite3,sys; c=sqlite3.connect('$TAMSEL_DB', timeout=30); r=c.execute(sys.argv[1]).fetchall(); c.commit(); print(r[0][0] if r else '')" "$1"; }

# A first start makes the tables; then the type, the disk marked scanned
# and the tree's rows queued as a scan queues them.
./Corvane > console.log 2>&1 &
PID=$!
until grep -q "main start" sys.log 2>/dev/null; do sleep 0.2; done
until sql "select count(*) from disk_scan_cache" >/dev/null 2>&1; do sleep 0.2; done
kill $PID; wait $PID || true; PID=
python3 - "$TAMSEL_DB" "$MNT/tree" <<'PY'
import os, sqlite3, sys
db, root = sys.argv[1], sys.argv[2]
c = sqlite3.connect(db)
c.execute("INSERT INTO group_tag_type(parent_id, name, type, ext_name) VALUES(0, 'txt files', 2, 'txt')")
c.execute("INSERT INTO disk_scan_cache(disk, scanned) VALUES('X', 1) ON CONFLICT(disk) DO UPDATE SET scanned = 1")
for folder, _, files in os.walk(root):
    for name in files:
        c.execute("INSERT INTO file_item_cache(full_path, queue_time, reason, attributes, force_update)"
                  " VALUES(?, 1, 0, 0, 0)", (os.path.join(folder, name),))
c.commit()
PY

./Corvane > console.log 2>&1 &
PID=$!
if [ "$WHEN" = while ]; then
    # The journal is read once a probe file is stored (a new one every 2 s:
    # one written before the watcher started is never told); then the tree
    # is written.
    n=0
    until [ "$(sql "select count(*) from file_data where full_path like '$MNT/new/first%'")" != "0" ]; do
        echo probe > "$MNT/new/first$n.txt"
        n=$((n + 1))
        sleep 2
    done
    write_tree
fi
until [ "$(sql "select count(*) from file_data where full_path like '$MNT/tree/%'")" = "$COUNT" ]; do sleep 1; done
until [ "$(sql "select count(*) from file_item_cache")" = "0" ]; do sleep 0.5; done
# The journal is read: a probe file is stored.
echo probe > "$MNT/new/probe.txt"
until [ "$(sql "select count(*) from file_data where full_path = '$MNT/new/probe.txt'")" = "1" ]; do sleep 0.2; done
echo "stored: $COUNT files, $DEPTH folders deep, written $WHEN the start"
GIVEN_UP_BEFORE=$(grep -c "given up" sys.log || true)
cpu() { awk '{print $14 + $15}' /proc/$PID/stat; }
CPU_BEFORE=$(cpu)

python3 - "$TAMSEL_DB" "$MNT" "$COUNT" <<'PY' &
# Watches the queue: rows of the tree, rows at the volume root with a bare
# file name, and each new file's wait.
import os, re, sqlite3, sys, time
db, mnt, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
c = sqlite3.connect(db, timeout=30)
wrong, seen_tree, waits = set(), set(), []
bare = re.compile(re.escape(mnt) + r"/f\d+\.txt$")
start = time.time()
last_tree = None
n = 0
pending = {}
while True:
    now = time.time()
    if n < 1000 and (not pending or now - start >= n):
        path = f"{mnt}/new/n{n}.txt"
        with open(path, "w") as f:
            f.write("new\n")
        pending[path] = time.time()
        n += 1
    rows = c.execute("select id, full_path from file_item_cache").fetchall()
    tree = [r for r in rows if r[1].startswith(mnt + "/tree/")]
    seen_tree.update(r[0] for r in tree)
    wrong.update(r[0] for r in rows if bare.match(r[1]))
    if tree:
        last_tree = now
    for path in list(pending):
        if c.execute("select 1 from file_data where full_path = ?", (path,)).fetchone():
            waits.append(time.time() - pending.pop(path))
    # Done once the tree's rows have left and no row is left at all.
    if not tree and not rows and not pending and now - start > 5 and (seen_tree or now - start > 30):
        break
    time.sleep(0.1)
print(f"rows of the deleted tree seen queued: {len(seen_tree)}; last seen "
      f"{(last_tree - start) if last_tree else 0:.1f} s after the rm began")
print(f"rows with a wrong path (volume root + name): {len(wrong)}")
if waits:
    waits.sort()
    print(f"new files: {len(waits)}, wait min {waits[0]:.1f} s, median {waits[len(waits)//2]:.1f} s, max {waits[-1]:.1f} s")
PY
WATCH=$!
sleep 0.5
RM_START=$(date +%s.%N)
rm -rf "$MNT/tree"
RM_END=$(date +%s.%N)
calc() { python3 -c "print(round($1, 1))"; }
echo "rm -rf took $(calc "$RM_END - $RM_START") s"
wait $WATCH
DONE=$(date +%s.%N)
echo "queue empty $(calc "$DONE - $RM_START") s after the rm began"
echo "program processor time meanwhile: $(calc "($(cpu) - $CPU_BEFORE) / $(getconf CLK_TCK)") s"
echo "\"given up\" lines added: $(( $(grep -c "given up" sys.log || true) - GIVEN_UP_BEFORE ))"
