#!/bin/bash
# Peak resident memory of the real program while it stores a batch of texts
# at the 16 Mi-character cap (run on demand, never by ctest).
#   bench/store_memory/measure_store_memory.sh [BIN_DIR] [FILES]
# BIN_DIR holds Corvane, its libraries and totxtplugins.cfg (default
# build/bin); FILES text files of 16 Mi characters each are queued (default 30).
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
COUNT=${2:-30}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/files" "$WORK/run/tmp"
mkdir -m 700 "$WORK/run/guard"

python3 - "$WORK/files" "$COUNT" <<'PY'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
words = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do"]
random.seed(1)
chunk = (" ".join(random.choice(words) for _ in range(200000)) + "\n").encode()
for i in range(count):
    with open(f"{folder}/big{i}.txt", "wb") as f:
        written = 0
        while written < 16 * 1024 * 1024 + 1000:
            f.write(chunk)
            written += len(chunk)
PY

cp "$BIN/Corvane" "$WORK/run/"
sed "s#^\./#$BIN/#" "$BIN/totxtplugins.cfg" > "$WORK/run/totxtplugins.cfg"
export LD_LIBRARY_PATH=$BIN TAMSEL_DB=$WORK/run/tamsel.db TMPDIR=$WORK/run/tmp TAMSEL_RUNTIME_DIR=$WORK/run/guard QT_QPA_PLATFORM=offscreen
export TAMSEL_VOLUMES= TAMSEL_ANNOUNCE_PERIOD=1000
cd "$WORK/run"

# A first start makes the tables; then the type and the queued rows.
./Corvane > console.log 2>&1 &
PID=$!
until grep -q "main start" sys.log 2>/dev/null; do sleep 0.2; done
until python3 -c "import sqlite3,sys; c=sqlite3.connect('$TAMSEL_DB'); c.execute('select 1 from file_item_cache')" 2>/dev/null; do sleep 0.2; done
kill $PID; wait $PID || true
python3 - "$TAMSEL_DB" "$WORK/files" "$COUNT" <<'PY'
import sqlite3, sys
db, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
c = sqlite3.connect(db)
c.execute("INSERT INTO group_tag_type(parent_id, name, type, ext_name) VALUES(0, 'txt files', 2, 'txt')")
for i in range(count):
    c.execute("INSERT INTO file_item_cache(full_path, queue_time, reason, attributes, force_update)"
              " VALUES(?, 1, 0, 0, 1)", (f"{folder}/big{i}.txt",))
c.commit()
PY

/usr/bin/time -v ./Corvane > console.log 2> time.log &
TIMED=$!
sleep 1
queued() { python3 -c "import sqlite3; print(sqlite3.connect('$TAMSEL_DB').execute('select count(*) from file_item_cache').fetchone()[0])" 2>/dev/null || echo busy; }
until [ "$(queued)" = "0" ]; do sleep 0.5; done
kill "$(pgrep -P $TIMED Corvane)"
wait $TIMED || true
python3 -c "import sqlite3; print('records stored, shortest and longest text:', sqlite3.connect('$TAMSEL_DB').execute('select count(*), min(length(content)), max(length(content)) from file_data').fetchone())"
grep -E "Maximum resident|Elapsed" time.log
