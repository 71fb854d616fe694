// SPDX-License-Identifier: MIT
#include "progressBar.h"

#include "displayName.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace ungz {

namespace {

// Keeps one status line on stderr up to date while an input is decoded. Byte counts come in
// through the note methods and pass to maybeDraw, which applies the size threshold, the redraw
// interval and the foreground test; draw then derives rate and time, and progressLine fits the
// text to the terminal. shown_ says whether a line is standing there, and finish and clear do
// nothing without it. The counts are plain members, so one thread has to make these calls; other
// threads are followed through an atomic.
constexpr double REDRAW_INTERVAL = 0.1;
constexpr size_t BAR_CELLS = 20;
constexpr size_t LABEL_MINIMUM = 12; // a shortened name keeps at least this much, "..." included

double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Never returns 0, since draw subtracts one from the result and an unsigned 0 would wrap to a huge
// width.
size_t terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::string formatBytes(uint64_t bytes) {
    char text[32];
    const double megabytes = static_cast<double>(bytes) / 1e6;
    if (megabytes >= 10000.0) {
        std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", megabytes);
    }
    return text;
}

// Rounds before splitting, so 59.6 seconds become 1:00 and not 0:60; 3725 seconds give 1:02:05.
std::string formatDuration(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

// A background job that draws would erase the shell's prompt, or stop with stty tostop.
bool inForeground() { return tcgetpgrp(STDERR_FILENO) == getpgrp(); }

// With width 79, a 30-column label and 38 columns of stats, room is 39. That covers the 12-column
// minimum plus 24 for the bar, so the bar is drawn and the label is cut to the remaining 15.
std::string progressLine(const std::string &label, double fraction, bool totalKnown, uint64_t decoded, double rate,
                         const std::string &timeText, size_t width) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%.1f MB/s", rate / 1e6);
    // In the order they are given up when the terminal is narrow: last ones first.
    std::vector<std::string> stats;
    if (totalKnown) {
        stats.emplace_back(percent);
    }
    stats.push_back(formatBytes(decoded) + " out");
    stats.emplace_back(rateText);
    if (!timeText.empty()) {
        stats.push_back(timeText);
    }
    const size_t labelWidth = displayWidth(label);
    const size_t labelMinimum = labelWidth < LABEL_MINIMUM ? labelWidth : LABEL_MINIMUM;
    std::string statsText;
    for (const std::string &piece : stats) {
        std::string longer = statsText;
        longer.append(statsText.empty() ? "" : "  ").append(piece);
        // The 2 is the gap after the label. The first piece is taken even when too wide, and
        // fitHead cuts the line at the end.
        if (labelMinimum + 2 + longer.size() > width && !statsText.empty()) {
            break;
        }
        statsText = longer;
    }
    size_t room = width > statsText.size() + 2 ? width - statsText.size() - 2 : 0;
    std::string bar;
    // The bar fits when the name, shortened to its minimum if need be, still fits beside it.
    if (totalKnown && room >= labelMinimum + BAR_CELLS + 4) {
        // fraction must not exceed 1, or BAR_CELLS - filled would wrap; draw caps it. 0.42 fills 8
        // of the 20 cells.
        const auto filled = static_cast<size_t>(fraction * static_cast<double>(BAR_CELLS));
        bar.append(1, '[').append(filled, '#').append(BAR_CELLS - filled, '.').append("]  ");
        room -= bar.size();
    }
    // The tail of a name tells files apart better than its head.
    std::string line = fitTail(label, room);
    line += "  " + bar + statsText;
    return fitHead(line, width);
}

} // namespace

// A known total is held against the threshold here, once; an unknown one passes and is judged in
// maybeDraw by the bytes read so far.
ProgressBar::ProgressBar(const std::string &label, uint64_t total, bool totalKnown, bool enabled, bool foregroundOnly)
    : label_(displayName(label)), total_(total), totalKnown_(totalKnown),
      enabled_(enabled && (!totalKnown || total > PROGRESS_THRESHOLD)), foregroundOnly_(foregroundOnly), start_(now()) {
}

void ProgressBar::noteRead(uint64_t bytesRead) {
    read_ = bytesRead;
    maybeDraw();
}

void ProgressBar::noteDecoded(uint64_t bytesDecoded) {
    decoded_ = bytesDecoded;
    maybeDraw();
}

void ProgressBar::maybeDraw() {
    if (!enabled_ || (!totalKnown_ && read_ <= PROGRESS_THRESHOLD)) {
        return;
    }
    const double time = now();
    // The interval counts only while a line is standing, so the first draw, and the one after
    // clear, come at once.
    if (shown_ && time - lastDraw_ < REDRAW_INTERVAL) {
        return;
    }
    if (followed_ != nullptr) {
        // Taking the larger value keeps the count from going backwards. Relaxed order is enough
        // because only the number itself is used.
        const uint64_t stored = followed_->load(std::memory_order_relaxed);
        decoded_ = stored > decoded_ ? stored : decoded_;
    }
    lastDraw_ = time;
    if (foregroundOnly_ && !inForeground()) {
        return;
    }
    draw(false);
}

void ProgressBar::finish(bool success) {
    if (!shown_) {
        return;
    }
    // Draws regardless of the interval, so the line left standing has the last noted counts. In
    // the background, clear just drops the flag without writing.
    if (success && (!foregroundOnly_ || inForeground())) {
        draw(true);
        std::fputs("\n", stderr);
        std::fflush(stderr);
        shown_ = false;
    } else {
        clear();
    }
}

void ProgressBar::clear() {
    if (!shown_) {
        return;
    }
    shown_ = false;
    if (foregroundOnly_ && !inForeground()) {
        return;
    }
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressBar::draw(bool final) {
    const double elapsed = now() - start_;
    const double rate = elapsed > 0.0 ? static_cast<double>(decoded_) / elapsed : 0.0;
    double fraction = 1.0;
    if (totalKnown_ && total_ > 0) {
        fraction = static_cast<double>(read_) / static_cast<double>(total_);
        fraction = fraction > 1.0 ? 1.0 : fraction;
    }
    std::string timeText;
    if (final) {
        timeText = formatDuration(elapsed);
    } else if (totalKnown_ && read_ > 0 && read_ < total_) {
        const double inputRate = static_cast<double>(read_) / elapsed;
        timeText = formatDuration(static_cast<double>(total_ - read_) / inputRate) + " left";
    }
    // Never wider than the terminal, or the carriage return would redraw only the wrapped tail.
    const std::string line =
        progressLine(label_, fraction, totalKnown_, decoded_, rate, timeText, terminalColumns() - 1);
    // Erasing to the end of the line removes what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace ungz
