#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tables of one bench/run-all.sh run, in Markdown, under one line that names the library's
revision and the machine (--machine: where and when).

usage: report.py [--label TEXT] [--runs N] [--machine TEXT] RESULTS_DIR
                 per build the ratios per file with their geometric mean, the peak heap,
                 instructions per byte, and the targets with whether each is met
       report.py --compare [--label TEXT] [--machine TEXT] RESULTS_DIR
                 the A/B timer's B/A speed per file and build
       report.py --check RESULTS_DIR
                 fails unless every file verified with every engine of each build and qxUnGz's
                 heap was counted (the smoke run)
"""
import argparse
import csv
import math
import os
import sys

KIB = 1024
HEAP_LIMIT = 128 * KIB
BUILDS = ["x86-64", "i686", "win32"]
TITLES = {"x86-64": "x86-64 Linux", "i686": "i686 Linux (-m32)", "win32": "Win32 DLL under wine"}
CLOCKS = {"x86-64": "CPU time", "i686": "CPU time", "win32": "wall time (performance counter)"}
# libdeflate's ways of being driven; at its best, per file, is the fastest of them.
LIBDEFLATE = ["libdeflate", "libdeflate-reused", "libdeflate-32k"]
ENGINES = {"x86-64": ["qxungz", "zlib"] + LIBDEFLATE + ["isal"], "i686": ["qxungz", "zlib"] + LIBDEFLATE,
           "win32": ["qxungz", "zlib"]}
# Per build: geometric mean and every file against libdeflate at its best (Linux), and the
# instructions per output byte on text at -6, in all or without the CRC functions.
LINUX_TARGETS = {"x86-64": (1.0, 0.95, ("all", 8.0)), "i686": (1.0, 0.95, ("nocrc", 12.0))}


def load(path):
    return list(csv.DictReader(open(path))) if os.path.exists(path) else None


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def met(ok):
    return "**met**" if ok else "**not met**"


def ratios_of(rows):
    """{(file, engine): ours/this speed ratio} of the timed rows."""
    return {(r["file"], r["engine"]): float(r["qxungz_speed_ratio"]) for r in rows
            if r["verified"] == "1" and float(r["qxungz_speed_ratio"]) > 0}


def best_libdeflate(ratios, files):
    """Per file: (ours over libdeflate at its best, the way that was), where any was timed."""
    best = {}
    for f in files:
        ways = [(ratios[(f, e)], e) for e in LIBDEFLATE if (f, e) in ratios]
        if ways:
            best[f] = min(ways)
    return best


def heap_range(rows, engine):
    values = [int(r["peak_heap_bytes"]) for r in rows if r["engine"] == engine]
    return (min(values) / KIB, max(values) / KIB) if values else None


def results_table(rows, title):
    files = list(dict.fromkeys(r["file"] for r in rows))
    engines = list(dict.fromkeys(r["engine"] for r in rows))
    peers = [e for e in engines if e != "qxungz"]
    by = {(r["file"], r["engine"]): r for r in rows}
    ratios = ratios_of(rows)
    bad = [f"{f}/{e}" for (f, e), r in by.items() if r["verified"] != "1"]
    lines = [f"#### {title}", ""]
    if bad:
        lines += [f"Unverified: {', '.join(bad)}", ""]
    header = ["file", "MB out"] + [f"{e} MB/s" for e in engines] + [f"ours/{e}" for e in peers]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for f in files:
        cells = [f.removesuffix(".gz"), f"{int(by[(f, engines[0])]['decoded_bytes']) / 1e6:.1f}"]
        cells += [f"{float(by[(f, e)]['mb_per_s']):.0f}" if (f, e) in by else "" for e in engines]
        cells += [f"{ratios[(f, e)]:.2f}x" if (f, e) in ratios else "" for e in peers]
        lines.append("| " + " | ".join(cells) + " |")
    means = [f"**{geomean([ratios[(f, e)] for f in files if (f, e) in ratios]):.2f}x**" for e in peers]
    lines.append("| " + " | ".join(["**geometric mean**", ""] + [""] * len(engines) + means) + " |")
    lines.append("")
    heaps = ", ".join(f"{e} {low:.1f} .. {high:.1f}" for e in engines for low, high in [heap_range(rows, e)])
    lines += [f"Peak heap of one call, KiB (least .. most over the files): {heaps}.", ""]
    return lines


def linux_targets(name, rows, per_byte):
    t1, t2, (kind, limit) = LINUX_TARGETS[name]
    files = list(dict.fromkeys(r["file"] for r in rows))
    ratios = ratios_of(rows)
    best = best_libdeflate(ratios, files)
    title = TITLES[name]
    out = [f"#### Targets, {title}", "", "| target | wanted | measured | |", "|---|---|---|---|"]
    if best:
        mean = geomean([r for r, _ in best.values()])
        worst_file, (worst, way) = min(best.items(), key=lambda kv: kv[1][0])
        out.append(f"| T1 | geometric mean ≥ {t1:.2f}× libdeflate at its best | {mean:.2f}× | {met(mean >= t1)} |")
        out.append(f"| T2 | every file ≥ {t2:.2f}× libdeflate at its best | least {worst:.2f}× "
                   f"({worst_file.removesuffix('.gz')}, against {way}) | {met(worst >= t2)} |")
        for e in LIBDEFLATE:
            values = [ratios[(f, e)] for f in files if (f, e) in ratios]
            if values:
                out.append(f"| | against {e} alone | {geomean(values):.2f}× (least {min(values):.2f}×) | |")
    bits = "64" if name == "x86-64" else "32"
    value = per_byte.get((bits, "qxungz"))
    what = "in all" if kind == "all" else "without the CRC functions"
    if value is None:
        out.append(f"| T3 | ≤ {limit:.0f} instructions per output byte {what}, text at -6 | not counted | |")
    else:
        measured = value[0] if kind == "all" else value[1]
        out.append(f"| T3 | ≤ {limit:.0f} instructions per output byte {what}, text at -6 | {measured:.2f} "
                   f"| {met(measured <= limit)} |")
    out += heap_target(rows)
    if "isal" in {e for _, e in ratios}:
        out.append(f"| next mark | ISA-L | {geomean([v for (_, e), v in ratios.items() if e == 'isal']):.2f}× "
                   "geometric mean | |")
    return out + [""]


def heap_target(rows):
    low, high = heap_range(rows, "qxungz")
    return [f"| T4 | peak heap ≤ 128 KiB per call, fixed | {low:.1f} .. {high:.1f} KiB | {met(high * KIB <= HEAP_LIMIT)} |"]


def win32_targets(rows, i686_rows):
    """The DLL's lead over zlib for Win32 against libdeflate-i686's lead over zlib-i686."""
    files = list(dict.fromkeys(r["file"] for r in rows))
    ratios = ratios_of(rows)
    lead = {f: ratios[(f, "zlib")] for f in files if (f, "zlib") in ratios}
    out = [f"#### Targets, {TITLES['win32']}", "", "| target | wanted | measured | |", "|---|---|---|---|"]
    mean = geomean(list(lead.values()))
    theirs = None
    if i686_rows:
        i686 = ratios_of(i686_rows)
        best = best_libdeflate(i686, files)
        # Both ratios are ours-i686 over the peer in the same rounds: their quotient is the peer's lead.
        leads = [i686[(f, "zlib")] / best[f][0] for f in files if f in best and (f, "zlib") in i686]
        theirs = geomean(leads) if leads else None
    if theirs is None:
        out.append(f"| T1 | lead over zlib-Win32 ≥ libdeflate-i686's over zlib-i686 | {mean:.2f}× (i686 not run) | |")
    else:
        out.append(f"| T1 | lead over zlib-Win32 ≥ libdeflate-i686's over zlib-i686, same run | {mean:.2f}× against "
                   f"{theirs:.2f}× ({mean / theirs:.2f} of it) | {met(mean >= theirs)} |")
    if lead:
        worst_file, worst = min(lead.items(), key=lambda kv: kv[1])
        out.append(f"| | least file | {worst:.2f}× ({worst_file.removesuffix('.gz')}) | |")
    out.append("| T3 | — (no callgrind under wine) | | |")
    return out + heap_target(rows) + [""]


def instructions(results):
    per_byte = {}
    for r in load(os.path.join(results, "callgrind.csv")) or []:
        n = int(r["decoded"])
        crc = int(r["crc_instructions"])
        # A peer whose CRC work runs in functions without a symbol name cannot be split.
        named = r["engine"] == "qxungz" or crc > int(r["instructions"]) // 1000
        per_byte[(r["bits"], r["engine"])] = (int(r["instructions"]) / n, (int(r["instructions"]) - crc) / n
                                              if named else None)
    return per_byte


def report(args):
    per_byte = instructions(args.results)
    out = [f"### Library {args.label}" + (f", {args.runs} timed rounds" if args.runs else "")
           + (f", on {args.machine}" if args.machine else ""), ""]
    standing = []
    runs = {name: load(os.path.join(args.results, f"{name}.csv")) for name in BUILDS}
    for name in BUILDS:
        rows = runs[name]
        if rows is None:
            continue
        out += results_table(rows, f"{TITLES[name]}: qxUnGz over each peer ({CLOCKS[name]})")
        large = load(os.path.join(args.results, f"{name}-large.csv"))
        if large:
            out += results_table(large, f"{TITLES[name]}, the whole tars (not in the targets)")
        standing += win32_targets(rows, runs["i686"]) if name == "win32" else linux_targets(name, rows, per_byte)
    out += standing
    if per_byte:
        out += ["#### Instructions per output byte, text.txt at -6 (callgrind)", "",
                "| build | engine | in all | without the CRC functions |", "|---|---|---|---|"]
        for (bits, engine), (total, nocrc) in sorted(per_byte.items(),
                                                     key=lambda kv: (kv[0][0] == "32", kv[0][1] != "qxungz", kv[0][1])):
            split = f"{nocrc:.2f}" if nocrc is not None else "(CRC not named in its symbols)"
            out.append(f"| {'x86-64' if bits == '64' else 'i686'} | {engine} | {total:.2f} | {split} |")
        out.append("")
    print("\n".join(out))


def compare(args):
    out = ["### A/B" + (f": {args.label}" if args.label else "") + (f", on {args.machine}" if args.machine else ""), "",
           "B's speed over A's, the median of the per-round ratios (both libraries in one process).", ""]
    runs = {name: load(os.path.join(args.results, f"compare-{name}.csv")) for name in BUILDS}
    runs = {name: rows for name, rows in runs.items() if rows}
    files = list(dict.fromkeys(r["file"] for rows in runs.values() for r in rows))
    out += ["| file | " + " | ".join(TITLES[n] for n in runs) + " |", "|---|" + "---|" * len(runs)]
    ratios = {n: {r["file"]: float(r["qxungz_speed_ratio"]) for r in rows if r["engine"] == "A"}
              for n, rows in runs.items()}
    for f in files:
        out.append(f"| {f.removesuffix('.gz')} | " + " | ".join(f"{ratios[n].get(f, 0):.3f}" for n in runs) + " |")
    out.append("| **geometric mean** | " + " | ".join(
        f"**{geomean([v for v in ratios[n].values() if v > 0]):.3f}**" for n in runs) + " |")
    out.append("")
    for n, rows in runs.items():
        a, b = heap_range(rows, "A"), heap_range(rows, "B")
        out.append(f"Peak heap of one call, {TITLES[n]}: A {a[0]:.1f} .. {a[1]:.1f} KiB, B {b[0]:.1f} .. {b[1]:.1f} KiB.")
    print("\n".join(out))
    unverified = [f"{n} {r['file']} {r['engine']}" for n, rows in runs.items() for r in rows if r["verified"] != "1"]
    if unverified:
        print("unverified: " + ", ".join(unverified), file=sys.stderr)
        return 1
    return 0


def check(args):
    problems = []
    counted = []
    for name in BUILDS:
        for kind, engines in (("", ENGINES[name]), ("compare-", ["A", "B"])):
            path = os.path.join(args.results, f"{kind}{name}.csv")
            rows = load(path)
            if rows is None:
                continue
            counted.append(f"{kind}{name}")
            files = sorted({r["file"] for r in rows})
            if not files:
                problems.append(f"{path}: no files")
            for f in files:
                seen = {r["engine"] for r in rows if r["file"] == f and r["verified"] == "1"}
                if seen != set(engines):
                    problems.append(f"{kind}{name} {f}: verified engines {sorted(seen)}, want {sorted(engines)}")
                for e in engines[:1] if not kind else engines:
                    heap = [int(r["peak_heap_bytes"]) for r in rows if r["file"] == f and r["engine"] == e]
                    if not heap or not 32 * KIB <= heap[0] <= HEAP_LIMIT:
                        problems.append(f"{kind}{name} {f}: {e} peak heap {heap} outside 32..128 KiB")
    if not counted:
        problems.append(f"no results in {args.results}")
    if problems:
        print("smoke run: " + "; ".join(problems), file=sys.stderr)
        return 1
    print(f"smoke run: every file verified by every engine, qxUnGz's heap counted ({', '.join(counted)})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--label", default="")
    parser.add_argument("--runs", default="")
    parser.add_argument("--machine", default="", help="where and when, for the line above the tables")
    parser.add_argument("--compare", action="store_true")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("results")
    args = parser.parse_args()
    if args.check:
        return check(args)
    if args.compare:
        return compare(args)
    report(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
