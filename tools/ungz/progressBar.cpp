// SPDX-License-Identifier: MIT
#include "progressBar.h"

#include <cstdio>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ungz {

namespace {

constexpr double REDRAW_INTERVAL = 0.1;
constexpr size_t BAR_CELLS = 20;

double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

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

std::string formatDuration(double seconds) {
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

} // namespace

ProgressBar::ProgressBar(std::string label, uint64_t total, bool totalKnown, bool enabled)
    : label_(std::move(label)), total_(total), totalKnown_(totalKnown),
      enabled_(enabled && (!totalKnown || total > PROGRESS_THRESHOLD)), start_(now()) {}

void ProgressBar::update(uint64_t bytesRead) {
    lastBytes_ = bytesRead;
    if (!enabled_ || (!totalKnown_ && bytesRead <= PROGRESS_THRESHOLD)) {
        return;
    }
    const double time = now();
    if (shown_ && time - lastDraw_ < REDRAW_INTERVAL) {
        return;
    }
    lastDraw_ = time;
    draw(bytesRead, false);
}

void ProgressBar::finish(bool success) {
    if (!shown_) {
        return;
    }
    if (success) {
        draw(lastBytes_, true);
        std::fputs("\n", stderr);
    } else {
        std::fputs("\r\033[K", stderr);
    }
    std::fflush(stderr);
    shown_ = false;
}

void ProgressBar::draw(uint64_t bytesRead, bool final) {
    const double elapsed = now() - start_;
    const double rate = elapsed > 0.0 ? static_cast<double>(bytesRead) / elapsed : 0.0;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%.1f MB/s", rate / 1e6);

    std::string stats;
    double fraction = 0.0;
    if (totalKnown_) {
        fraction = total_ > 0 ? static_cast<double>(bytesRead) / static_cast<double>(total_) : 1.0;
        fraction = fraction > 1.0 ? 1.0 : fraction;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
        stats = std::string(percent) + "  " + formatBytes(bytesRead) + " / " + formatBytes(total_) + "  " + rateText;
        if (final) {
            stats += "  " + formatDuration(elapsed);
        } else if (rate > 0.0 && bytesRead < total_) {
            stats += "  " + formatDuration(static_cast<double>(total_ - bytesRead) / rate) + " left";
        }
    } else {
        stats = formatBytes(bytesRead) + "  " + rateText;
        if (final) {
            stats += "  " + formatDuration(elapsed);
        }
    }

    // Never wider than the terminal, or the carriage return would redraw only the wrapped tail.
    const size_t width = terminalColumns() - 1;
    size_t room = width > stats.size() ? width - stats.size() : 0;
    std::string bar;
    if (totalKnown_ && room >= 2 * BAR_CELLS) {
        const auto filled = static_cast<size_t>(fraction * static_cast<double>(BAR_CELLS));
        bar.append(1, '[').append(filled, '#').append(BAR_CELLS - filled, '.').append("] ");
        room -= bar.size();
    }
    std::string line;
    if (room >= 10) {
        const size_t labelRoom = room - 2;
        if (label_.size() <= labelRoom) {
            line.append(label_);
        } else {
            line.append("...").append(label_, label_.size() - (labelRoom - 3), std::string::npos);
        }
        line.append("  ");
    }
    line += bar;
    line += stats;
    if (line.size() > width) {
        line.resize(width);
    }
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace ungz
