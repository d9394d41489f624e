#!/usr/bin/env python3
"""Whole-process full scan against sleuthkit's `fls -r -p` on the same image.

    compare.py MFT_SCAN IMAGE [RUNS] [-- MFT_SCAN-OPTIONS]

Runs `MFT_SCAN IMAGE` and `fls -r -p IMAGE` (output to /dev/null) in turn,
RUNS times each (default 7) after one warm-up of each, so the image is in the
page cache, and prints the medians of wall time, records per second and peak
memory, the ratio fls/ours taken pair by pair, and the bytes per entry of both
(ours: the scan's own peak above the process's base, as mft_scan prints it;
fls: its whole peak over the names it lists).
"""

import re
import statistics
import subprocess
import sys
import time


def run(cmd):
    """Wall seconds, peak RSS in KiB and standard output of one run.

    The peak comes from GNU time, a small process: a child forked from this
    interpreter would count the interpreter's own memory as its peak."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed with %d" % (cmd[0], proc.returncode))
    peak = int(proc.stderr.decode().strip().splitlines()[-1])
    return wall, peak, proc.stdout


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    if len(args) < 2:
        sys.exit(__doc__)
    ours_bin, image = args[0], args[1]
    runs = int(args[2]) if len(args) > 2 else 7

    ours = [ours_bin] + extra + [image]
    fls = ["fls", "-r", "-p", image]
    # fls writes every path; its own output pipe is not what is timed.
    fls_sh = ["sh", "-c", 'exec fls -r -p "$0" >/dev/null', image]

    _, _, text = run(ours)
    text = text.decode()
    records = int(re.search(r"\((\d+) MFT records\)", text).group(1))
    entries = int(re.search(r"entries\s+(\d+)", text).group(1))
    fls_names = run(fls)[2].count(b"\n")
    run(fls_sh)

    walls, peaks, per_entry, fls_walls, fls_peaks, ratios = [], [], [], [], [], []
    for _ in range(runs):
        wall, peak, text = run(ours)
        walls.append(wall)
        peaks.append(peak)
        per_entry.append(float(re.search(r"MiB: (\d+) bytes per entry", text.decode()).group(1)))
        fls_wall, fls_peak, _ = run(fls_sh)
        fls_walls.append(fls_wall)
        fls_peaks.append(fls_peak)
        ratios.append(fls_wall / wall)

    med = statistics.median
    print("image            %s: %d MFT records, %d entries; fls lists %d names" % (image, records, entries, fls_names))
    print("runs             %d of each, in turn, after one warm-up; medians (min-max)" % runs)
    print("                 %-22s %-22s" % ("ours (mft_scan)", "fls -r -p"))
    print("wall             %-22s %-22s" % ("%.3f s (%.3f-%.3f)" % (med(walls), min(walls), max(walls)),
                                            "%.3f s (%.3f-%.3f)" % (med(fls_walls), min(fls_walls), max(fls_walls))))
    print("records/s        %-22s %-22s" % ("%.2f M" % (records / med(walls) / 1e6),
                                            "%.2f M" % (records / med(fls_walls) / 1e6)))
    print("peak memory      %-22s %-22s" % ("%.1f MiB" % (med(peaks) / 1024), "%.1f MiB" % (med(fls_peaks) / 1024)))
    print("bytes per entry  %-22s %-22s" % ("%.0f above base" % med(per_entry),
                                            "%.0f whole process" % (med(fls_peaks) * 1024 / max(fls_names, 1))))
    print("ratio fls/ours   %.1fx faster (pairwise median; %.1f-%.1f)" % (med(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
