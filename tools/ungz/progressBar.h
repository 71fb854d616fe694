// SPDX-License-Identifier: MIT
// One line on a terminal's stderr, redrawn in place as an input is read.
#pragma once

#include <cstdint>
#include <string>

namespace ungz {

constexpr uint64_t PROGRESS_THRESHOLD = 4u << 20;

class ProgressBar {
public:
    // totalKnown false: a pipe or device, shown as bytes and rate once past the threshold.
    ProgressBar(std::string label, uint64_t total, bool totalKnown, bool enabled);
    void update(uint64_t bytesRead);
    // Success leaves the last line standing; failure clears it so the error line stands alone.
    void finish(bool success);

private:
    void draw(uint64_t bytesRead, bool final);

    std::string label_;
    uint64_t total_;
    bool totalKnown_;
    bool enabled_;
    bool shown_ = false;
    double start_;
    double lastDraw_ = -1.0;
    uint64_t lastBytes_ = 0;
};

} // namespace ungz
