#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws MB/s per engine per file from qxbench's CSV files (PNG) and prints each one's Markdown
tables for docs/performance.md. The first CSV gives every engine; each further one adds only its
qxungz bars, so that optimisation steps show beside the peers.
Usage: bench/plot.py OUT.png LABEL=RESULT.csv [LABEL=RESULT.csv ...]"""
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ENGINES = ["qxungz", "zlib", "libdeflate", "libdeflate-reused", "libdeflate-32k", "isal"]


def load(path):
    rows = list(csv.DictReader(open(path)))
    bad = [f"{r['file']}/{r['engine']}" for r in rows if r["verified"] != "1"]
    if bad:
        sys.exit(f"{path}: unverified results: {', '.join(bad)}")
    return rows


def tables(label, rows):
    files = list(dict.fromkeys(r["file"] for r in rows))
    speed = {(r["file"], r["engine"]): float(r["mb_per_s"]) for r in rows}
    heap = {(r["file"], r["engine"]): int(r["peak_heap_bytes"]) for r in rows}
    engines = [e for e in ENGINES if any((f, e) in speed for f in files)]
    print(f"### {label}\n")
    header = ["file", "MB out"] + [f"{e} MB/s" for e in engines] + [f"ours/{e}" for e in engines[1:]]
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
    print("| " + " | ".join(geo) + " |\n")
    print("| engine | peak heap of one call, KiB (least .. most over the files) |")
    print("|---|---|")
    for e in engines:
        values = [heap[(f, e)] / 1024 for f in files]
        print(f"| {e} | {min(values):.1f} .. {max(values):.1f} |")
    print()


def main():
    if len(sys.argv) < 3 or any("=" not in a for a in sys.argv[2:]):
        sys.exit(__doc__)
    runs = [(a.split("=", 1)[0], load(a.split("=", 1)[1])) for a in sys.argv[2:]]
    files = list(dict.fromkeys(r["file"] for r in runs[0][1]))
    first_label, first_rows = runs[0]

    def speeds(rows, engine):
        return {r["file"]: float(r["mb_per_s"]) for r in rows if r["engine"] == engine}

    # Ours in every run first, then the peers from the first run.
    series = [(f"qxungz ({label})", speeds(rows, "qxungz")) for label, rows in runs]
    series += [(e, speeds(first_rows, e)) for e in ENGINES[1:] if speeds(first_rows, e)]

    figure, axes = plt.subplots(figsize=(13, 5.5))
    width = 0.8 / len(series)
    for i, (name, values) in enumerate(series):
        xs = [j + (i - (len(series) - 1) / 2) * width for j in range(len(files))]
        axes.bar(xs, [values.get(f, 0) for f in files], width, label=name)
    # Headroom for the legend above the tallest bars.
    axes.set_ylim(0, 1.15 * max(max(v.values()) for _, v in series))
    axes.set_xticks(range(len(files)))
    axes.set_xticklabels([f.removesuffix(".gz") for f in files], rotation=35, ha="right")
    axes.set_ylabel("MB/s of decoded output (median of 5)")
    axes.set_title("gzip decoding, compressed input in memory, output to a tmpfs file")
    axes.legend(ncol=len(series))
    axes.grid(axis="y", alpha=0.3)
    figure.tight_layout()
    figure.savefig(sys.argv[1], dpi=110)

    for label, rows in runs:
        tables(label, rows)


if __name__ == "__main__":
    main()
