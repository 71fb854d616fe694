#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One line that says where and when a table of the benchmark was made, for the line above it:
# the processor, how many of them this process may use, the system, and the load at the start.
# Sourced by bench/run-all.sh and bench/parallel.sh:  machineLine
machineLine() {
    local cpu system load
    cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
    system=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME")
    load=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null)
    echo "${cpu:-$(uname -m)}, $(nproc) processors, ${system:-$(uname -s)}, kernel $(uname -r)," \
        "load average ${load:-?} at $(date -u '+%Y-%m-%d %H:%M') UTC"
}
