// SPDX-License-Identifier: MIT
// One line on a terminal's stderr, redrawn in place as an input is decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ungz {

constexpr uint64_t PROGRESS_THRESHOLD = 4u << 20;

class ProgressBar {
public:
    // totalKnown false: a pipe or device, shown as decoded bytes and rate once past the threshold.
    // foregroundOnly: drawn only while ungz is in the terminal's foreground process group.
    ProgressBar(const std::string &label, uint64_t total, bool totalKnown, bool enabled, bool foregroundOnly);
    void noteRead(uint64_t bytesRead);
    void noteDecoded(uint64_t bytesDecoded);
    // Decoded bytes also counted by other threads (which store them at their offsets): read at
    // each redraw, on the thread that notes reads.
    void followDecoded(const std::atomic<uint64_t> *stored) { followed_ = stored; }
    // Success leaves the last line standing; failure clears it so the error line stands alone.
    void finish(bool success);
    // Clears the line before a message, which then stands on its own line.
    void clear();

private:
    void maybeDraw();
    void draw(bool final);

    std::string label_;
    uint64_t total_;
    bool totalKnown_;
    bool enabled_;
    bool foregroundOnly_;
    bool shown_ = false;
    double start_;
    double lastDraw_ = -1.0;
    uint64_t read_ = 0;
    uint64_t decoded_ = 0;
    const std::atomic<uint64_t> *followed_ = nullptr;
};

} // namespace ungz
