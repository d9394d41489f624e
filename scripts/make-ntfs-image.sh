#!/usr/bin/env bash
# Builds a large NTFS image for the full-scan benchmark (bench/mft_scan):
# a sparse image made with mkntfs and filled through an ntfs-3g mount with a
# folder tree of user profiles, projects, photos and documents.
#
#   scripts/make-ntfs-image.sh IMAGE [FILES]     (default 220000 files; needs root and FUSE)
#
# Then, for example:
#   build/bench/mft_scan/mft_scan IMAGE
#   mkdir -p /tmp/m && ntfs-3g -o ro IMAGE /tmp/m && time find /tmp/m | wc -l; fusermount -u /tmp/m
#   time fls -r -p IMAGE | wc -l
set -euo pipefail
image=${1:?usage: make-ntfs-image.sh IMAGE [FILES]}
files=${2:-220000}
command -v mkntfs >/dev/null || { echo "mkntfs (package ntfs-3g) is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

# About 1.5 KiB of table per file, plus room.
size_mb=$(( files * 3 / 1024 + 512 ))
rm -f "$image"
truncate -s "${size_mb}M" "$image"
mkntfs -F -f -q -L Bench "$image" >/dev/null 2>&1
mnt=$(mktemp -d)
trap 'fusermount -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT
ntfs-3g -o big_writes "$image" "$mnt"

python3 - "$mnt" "$files" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261214)
words = ("report budget notes draft final summary invoice photo holiday backup config module test data "
         "client server render shader texture design plan minutes archive 报告 会议 照片 项目 資料 Отчёт").split()
exts = ["txt", "docx", "xlsx", "pdf", "jpg", "png", "cpp", "h", "py", "js", "json", "xml", "log", "md", "zip",
        "dll", "exe", "ini", "csv", "html"]
def name(ext=True):
    n = "_".join(rng.choice(words) for _ in range(rng.randint(1, 4)))
    if rng.random() < 0.3:
        n += " (%d)" % rng.randint(1, 99)
    return n + ("." + rng.choice(exts) if ext else "")
made = 0
folders = 0
users = ["Alice", "Bob", "Chen Wei", "Dmitri", "Eve"]
tops = [os.path.join("Users", u, d) for u in users for d in ("Documents", "Pictures", "Downloads", "Projects")]
tops += ["Program Files", "Program Files (x86)", "ProgramData", "Windows/System32", "Games", "Archive"]
while made < total:
    # One folder of 1 to 60 files, 1 to 6 levels below a top folder.
    parts = [rng.choice(tops)] + [name(False) for _ in range(rng.randint(1, 6))]
    folder = os.path.join(root, *parts)
    os.makedirs(folder, exist_ok=True)
    folders += 1
    for _ in range(rng.randint(1, 60)):
        path = os.path.join(folder, name())
        if os.path.exists(path):
            continue
        with open(path, "wb") as f:
            if rng.random() < 0.2:
                f.write(b"x" * rng.randint(1, 400))
        made += 1
        if made >= total:
            break
    if rng.random() < 0.05:
        os.makedirs(os.path.join(folder, "empty " + name(False)), exist_ok=True)
print("%d files in %d folders" % (made, folders))
PY
sync
