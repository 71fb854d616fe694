// SPDX-License-Identifier: MIT
#include "displayName.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace ungz {

namespace {

// Length of the valid UTF-8 sequence at text[at] (its code point in point), or 0.
size_t utf8Sequence(const std::string &text, size_t at, uint32_t &point) {
    // Unsigned, because char may be signed and a lead byte such as 0xC3 would then compare as
    // negative.
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only points past
    // 0x10FFFF, so neither is accepted. For C3 A9 the lead gives 3, and the loop below makes 3 <<
    // 6 | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<uint8_t>(text[at + next]);
        if ((byte & 0xC0u) != 0x80u) {
            return 0;
        }
        point = point << 6 | (byte & 0x3Fu);
    }
    // Rejects what the lead byte alone cannot: E0 80 AF decodes to 0x2F, below the minimum of
    // 0x800 for three bytes, and ED A0 80 to the surrogate 0xD800. The point is already set by
    // then, so callers must check the length first.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isControl(uint32_t point) { return point < 0x20 || (point >= 0x7F && point < 0xA0); }

// The marks and embeddings that reorder what a terminal shows: a stored name with one could show
// "evil<U+202E>txt.exe" as "evilexe.txt".
bool reordersText(uint32_t point) {
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

void appendEscape(std::string &out, uint8_t byte) {
    const char *named = nullptr;
    switch (byte) {
    case '\a':
        named = "\\a";
        break;
    case '\b':
        named = "\\b";
        break;
    case '\t':
        named = "\\t";
        break;
    case '\n':
        named = "\\n";
        break;
    case '\v':
        named = "\\v";
        break;
    case '\f':
        named = "\\f";
        break;
    case '\r':
        named = "\\r";
        break;
    default:
        break;
    }
    if (named != nullptr) {
        out += named;
        return;
    }
    char octal[8];
    // Always three digits, so a digit that follows in the name cannot be read as part of the
    // escape: 0x1B becomes \033.
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte));
    out += octal;
}

// Each character of text: where it starts and its width.
struct Character {
    size_t start;
    size_t width;
};

// Splits text so that a cut at any start never falls inside a valid sequence. A byte that is not
// valid UTF-8 counts as one character of one column.
std::vector<Character> characters(const std::string &text) {
    // In a single-byte locale wcwidth is not asked, and each character counts as one column.
    const bool wide = MB_CUR_MAX > 1;
    std::vector<Character> found;
    for (size_t at = 0; at < text.size();) {
        uint32_t point = 0;
        size_t length = utf8Sequence(text, at, point);
        size_t width = 1;
        if (length == 0) {
            length = 1;
        } else if (wide && point >= 0x80) {
            const int columns = wcwidth(static_cast<wchar_t>(point));
            // wcwidth gives -1 for a point it holds unprintable, which would become a huge size_t.
            // A width of 0, as for combining marks, is kept.
            width = columns < 0 ? 1 : static_cast<size_t>(columns);
        }
        found.push_back(Character{at, width});
        at += length;
    }
    return found;
}

} // namespace

std::string displayName(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        uint32_t point = 0;
        const size_t length = utf8Sequence(name, at, point);
        // The length is tested first because the point means nothing when it is 0. Only one byte
        // is then escaped, so decoding resumes at the next one. U+0085, stored as C2 85, becomes
        // \302\205.
        if (length == 0 || isControl(point) || reordersText(point)) {
            // A C1 control or a reordering mark is escaped byte by byte, as its UTF-8 form.
            const size_t bytes = length == 0 ? 1 : length;
            for (size_t next = 0; next < bytes; ++next) {
                appendEscape(out, static_cast<uint8_t>(name[at + next]));
            }
            at += bytes;
            continue;
        }
        out.append(name, at, length);
        at += length;
    }
    return out;
}

size_t displayWidth(const std::string &text) {
    size_t width = 0;
    for (const Character &character : characters(text)) {
        width += character.width;
    }
    return width;
}

// Keeps the end of the text, adding characters from the last one backwards. "archive.gz" in 8
// columns leaves room for 5 after the dots and gives "...ve.gz". The result can be narrower than
// asked, when a wide character does not fit in the last column.
std::string fitTail(const std::string &text, size_t columns) {
    if (displayWidth(text) <= columns) {
        return text;
    }
    const std::vector<Character> all = characters(text);
    // With 3 columns or fewer the dots would take all the room, so they are left out; this also
    // keeps the subtraction below from wrapping.
    const std::string ellipsis = columns > 3 ? "..." : "";
    const size_t room = columns - ellipsis.size();
    size_t width = 0;
    size_t start = text.size();
    for (size_t index = all.size(); index-- > 0;) {
        if (width + all[index].width > room) {
            break;
        }
        width += all[index].width;
        start = all[index].start;
    }
    return ellipsis + text.substr(start);
}

// Cuts before the first character that would pass the limit and adds no dots: "archive.gz" in 4
// columns gives "arch". Zero-width marks after the last character that fits stay with it.
std::string fitHead(const std::string &text, size_t columns) {
    size_t width = 0;
    for (const Character &character : characters(text)) {
        if (width + character.width > columns) {
            return text.substr(0, character.start);
        }
        width += character.width;
    }
    return text;
}

} // namespace ungz
