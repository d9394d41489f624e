#!/bin/bash
# Peak resident memory of the real program while it stores a batch of texts
# at the 16 Mi-character cap (run on demand, never by ctest).
#   bench/store_memory/measure_store_memory.sh [BIN_DIR] [FILES] [KIND]
# BIN_DIR holds Corvane, its libraries and totxtplugins.cfg (default
# build/bin); FILES files of 16 Mi characters each are queued (default 30).
# KIND: "txt" (default), plain texts of that length, or "docx", compressed
# documents of about 1 MB whose text is as long.
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
COUNT=${2:-30}
KIND=${3:-txt}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/files" "$WORK/run/tmp"
mkdir -m 700 "$WORK/run/guard"

python3 - "$WORK/files" "$COUNT" "$KIND" <<'PY'
import random, sys, zipfile
folder, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
words = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do"]
random.seed(1)
chunk = (" ".join(random.choice(words) for _ in range(200000)) + "\n")
target = 16 * 1024 * 1024 + 1000
for i in range(count):
    if kind == "txt":
        with open(f"{folder}/big{i}.txt", "wb") as f:
            written = 0
            while written < target:
                f.write(chunk.encode())
                written += len(chunk)
        continue
    # One paragraph per 4,000 characters, deflated.
    body, written = [], 0
    while written < target:
        for start in range(0, len(chunk), 4000):
            piece = chunk[start:start + 4000].strip()
            body.append(f"<w:p><w:r><w:t xml:space=\"preserve\">{piece}</w:t></w:r></w:p>")
            written += len(piece)
            if written >= target:
                break
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
           '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
           + "".join(body) + "</w:body></w:document>")
    with zipfile.ZipFile(f"{folder}/big{i}.docx", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("word/document.xml", xml)
PY
ls -l "$WORK/files" | awk 'NR == 2 {print "file size:", $5, "bytes"}'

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
python3 - "$TAMSEL_DB" "$WORK/files" "$COUNT" "$KIND" <<'PY'
import sqlite3, sys
db, folder, count, kind = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
c = sqlite3.connect(db)
c.execute("INSERT INTO group_tag_type(parent_id, name, type, ext_name) VALUES(0, ?, 2, ?)", (kind + " files", kind))
for i in range(count):
    c.execute("INSERT INTO file_item_cache(full_path, queue_time, reason, attributes, force_update)"
              " VALUES(?, 1, 0, 0, 1)", (f"{folder}/big{i}.{kind}",))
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
