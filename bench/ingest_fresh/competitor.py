#!/usr/bin/env python3
"""The competitor of the fresh-volume ingestion benchmark: walk a folder, read
every .txt file and insert path and text into SQLite with an FTS5 index, all
in one transaction."""
import os
import sqlite3
import sys


def main():
    root, db_path = sys.argv[1], sys.argv[2]
    db = sqlite3.connect(db_path)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT)")
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS files_text USING fts5(content, tokenize='trigram')")
    count = 0
    with db:
        for folder, _dirs, names in os.walk(root):
            for name in names:
                if not name.lower().endswith(".txt"):
                    continue
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
                cur = db.execute("INSERT INTO files(path, content) VALUES(?, ?)", (path, text))
                db.execute("INSERT INTO files_text(rowid, content) VALUES(?, ?)", (cur.lastrowid, text))
                count += 1
    db.close()
    print(count)


if __name__ == "__main__":
    main()
