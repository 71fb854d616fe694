#!/usr/bin/env python3
"""Reads qxbench's CSV and draws MB/s per engine per file (PNG), and prints the Markdown table
for docs/performance.md. Usage: bench/plot.py RESULT.csv OUT.png"""
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ENGINES = ["qxungz", "zlib", "libdeflate", "isal"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows = list(csv.DictReader(open(sys.argv[1])))
    files = list(dict.fromkeys(r["file"] for r in rows))
    speed = {(r["file"], r["engine"]): float(r["mb_per_s"]) for r in rows}
    heap = {(r["file"], r["engine"]): int(r["peak_heap_bytes"]) for r in rows}
    engines = [e for e in ENGINES if any((f, e) in speed for f in files)]

    figure, axes = plt.subplots(figsize=(12, 5.5))
    width = 0.8 / len(engines)
    for i, engine in enumerate(engines):
        xs = [j + (i - (len(engines) - 1) / 2) * width for j in range(len(files))]
        axes.bar(xs, [speed.get((f, engine), 0) for f in files], width, label=engine)
    axes.set_xticks(range(len(files)))
    axes.set_xticklabels([f.removesuffix(".gz") for f in files], rotation=35, ha="right")
    axes.set_ylabel("MB/s of decoded output (median)")
    axes.set_title("gzip decoding, in memory to tmpfs")
    axes.legend()
    axes.grid(axis="y", alpha=0.3)
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=110)

    header = ["file", "MB decoded"] + [f"{e} MB/s" for e in engines] + [f"ours/{e}" for e in engines[1:]]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    logs = {e: [] for e in engines[1:]}
    for f in files:
        decoded = next(int(r["decoded_bytes"]) for r in rows if r["file"] == f)
        cells = [f, f"{decoded / 1e6:.1f}"] + [f"{speed[(f, e)]:.0f}" for e in engines]
        for e in engines[1:]:
            ratio = speed[(f, "qxungz")] / speed[(f, e)]
            logs[e].append(math.log(ratio))
            cells.append(f"{ratio:.2f}x")
        print("| " + " | ".join(cells) + " |")
    geo = ["**geometric mean**", ""] + [""] * len(engines)
    geo += [f"**{math.exp(sum(v) / len(v)):.2f}x**" for v in logs.values()]
    print("| " + " | ".join(geo) + " |")

    print()
    print("| file | " + " | ".join(f"{e} peak heap KiB" for e in engines) + " |")
    print("|" + "---|" * (len(engines) + 1))
    for f in files:
        print(f"| {f} | " + " | ".join(f"{heap[(f, e)] / 1024:.1f}" for e in engines) + " |")


if __name__ == "__main__":
    main()
