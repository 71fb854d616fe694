#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tables of one bench/run-all.sh run, in Markdown: per build the ratios per file with their
geometric mean, the peak heap, instructions per byte, and the targets with whether each is met.

usage: report.py [--label TEXT] [--runs N] RESULTS_DIR
"""
import argparse
import csv
import math
import os
import sys

KIB = 1024
HEAP_LIMIT = 128 * KIB

# Per build: the peer the targets are stated against, T1 (geometric mean) and T2 (every file),
# and T3 (instructions per output byte on text at -6, in all or without the CRC functions).
BUILDS = [
    ("x86-64", "x86-64 Linux", "libdeflate", 1.0, 0.9, ("all", 8.0)),
    ("i686", "i686 Linux (-m32)", "libdeflate", 1.0, 0.9, ("nocrc", 12.0)),
    ("win32", "Win32 DLL under wine", "zlib", 2.0, 1.8, None),
]
CLOCKS = {"x86-64": "CPU time", "i686": "CPU time", "win32": "wall time (performance counter)"}


def load(path):
    if not os.path.exists(path):
        return None
    rows = list(csv.DictReader(open(path)))
    return rows


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def met(ok):
    return "**met**" if ok else "**not met**"


def results_table(rows, title):
    files = list(dict.fromkeys(r["file"] for r in rows))
    engines = list(dict.fromkeys(r["engine"] for r in rows))
    peers = [e for e in engines if e != "qxungz"]
    by = {(r["file"], r["engine"]): r for r in rows}
    bad = [f"{f}/{e}" for (f, e), r in by.items() if r["verified"] != "1"]
    lines = [f"#### {title}", ""]
    if bad:
        lines += [f"Unverified: {', '.join(bad)}", ""]
    header = ["file", "MB out", "qxungz MB/s"] + [f"{e} MB/s" for e in peers] + [f"ours/{e}" for e in peers]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    ratios = {e: [] for e in peers}
    for f in files:
        ours = by.get((f, "qxungz"))
        cells = [f.removesuffix(".gz"), f"{int(ours['decoded_bytes']) / 1e6:.1f}", f"{float(ours['mb_per_s']):.0f}"]
        cells += [f"{float(by[(f, e)]['mb_per_s']):.0f}" if (f, e) in by else "" for e in peers]
        for e in peers:
            ratio = float(by[(f, e)]["qxungz_speed_ratio"]) if (f, e) in by else 0
            if ratio > 0:
                ratios[e].append((ratio, f))
            cells.append(f"{ratio:.2f}x" if ratio > 0 else "")
        lines.append("| " + " | ".join(cells) + " |")
    means = [f"**{geomean([r for r, _ in ratios[e]]):.2f}x**" for e in peers]
    lines.append("| " + " | ".join(["**geometric mean**", "", ""] + [""] * len(peers) + means) + " |")
    lines.append("")
    heaps = ", ".join(
        f"{e} {min(int(by[(f, e)]['peak_heap_bytes']) for f in files if (f, e) in by) / KIB:.1f} .. "
        f"{max(int(by[(f, e)]['peak_heap_bytes']) for f in files if (f, e) in by) / KIB:.1f}"
        for e in engines)
    lines += [f"Peak heap of one call, KiB (least .. most over the files): {heaps}.", ""]
    return lines, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--label", default="")
    parser.add_argument("--runs", default="")
    parser.add_argument("results")
    args = parser.parse_args()
    d = args.results

    counts = load(os.path.join(d, "callgrind.csv")) or []
    perByte = {}
    for r in counts:
        n = int(r["decoded"])
        crc = int(r["crc_instructions"])
        # A peer whose CRC work runs in functions without a symbol name (only a thin exported
        # wrapper is named, or nothing) cannot be split.
        named = r["engine"] == "qxungz" or crc > int(r["instructions"]) // 1000
        nocrc = (int(r["instructions"]) - crc) / n if named else None
        perByte[(r["bits"], r["engine"])] = (int(r["instructions"]) / n, nocrc)

    out = [f"### Library {args.label}" + (f", {args.runs} timed rounds" if args.runs else ""), ""]
    standing = []
    for name, title, peer, t1, t2, t3 in BUILDS:
        rows = load(os.path.join(d, f"{name}.csv"))
        if rows is None:
            continue
        lines, ratios = results_table(rows, f"{title}: qxUnGz over each peer ({CLOCKS[name]})")
        out += lines
        large = load(os.path.join(d, f"{name}-large.csv"))
        if large:
            out += results_table(large, f"{title}, the whole tars (not in the targets)")[0]
        theirs = ratios.get(peer, [])
        mean = geomean([r for r, _ in theirs])
        worst = min(theirs) if theirs else (float("nan"), "")
        heap = [int(r["peak_heap_bytes"]) for r in rows if r["engine"] == "qxungz"]
        rowsT = [f"#### Targets, {title}", "", "| target | wanted | measured | |", "|---|---|---|---|"]
        rowsT.append(f"| T1 | geometric mean ≥ {t1:.1f}× {peer} | {mean:.2f}× | {met(mean >= t1)} |")
        rowsT.append(f"| T2 | every file ≥ {t2:.1f}× {peer} | least {worst[0]:.2f}× ({worst[1].removesuffix('.gz')}) "
                     f"| {met(worst[0] >= t2)} |")
        bits = "64" if name == "x86-64" else "32"
        if t3 is not None:
            kind, limit = t3
            value = perByte.get((bits, "qxungz"))
            if value is None:
                rowsT.append(f"| T3 | ≤ {limit:.0f} instructions per byte | not counted | |")
            else:
                measured = value[0] if kind == "all" else value[1]
                what = "in all" if kind == "all" else "without the CRC functions"
                rowsT.append(f"| T3 | ≤ {limit:.0f} instructions per output byte {what}, text at -6 | {measured:.2f} "
                             f"| {met(measured <= limit)} |")
        else:
            rowsT.append("| T3 | — (no callgrind under wine) | | |")
        rowsT.append(f"| T4 | peak heap ≤ 128 KiB per call, fixed | {min(heap) / KIB:.1f} .. {max(heap) / KIB:.1f} KiB "
                     f"| {met(max(heap) <= HEAP_LIMIT)} |")
        if name == "x86-64" and "isal" in ratios:
            rowsT.append(f"| next mark | ISA-L | {geomean([r for r, _ in ratios['isal']]):.2f}× geometric mean | |")
        standing += rowsT + [""]
    out += standing
    if perByte:
        out += ["#### Instructions per output byte, text.txt at -6 (callgrind)", "",
                "| build | engine | in all | without the CRC functions |", "|---|---|---|---|"]
        for (bits, engine), (total, nocrc) in sorted(perByte.items(), key=lambda kv: (kv[0][0] == "32", kv[0][1] != "qxungz", kv[0][1])):
            build = "x86-64" if bits == "64" else "i686"
            split = f"{nocrc:.2f}" if nocrc is not None else "(CRC not named in its symbols)"
            out.append(f"| {build} | {engine} | {total:.2f} | {split} |")
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())
