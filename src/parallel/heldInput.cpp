// SPDX-License-Identifier: MIT
#include "parallel/heldInput.h"

#include "parallel/memberFrame.h"

namespace qxungz {

namespace {

// Zeros after the last member are passed this many bytes at a time.
constexpr uint64_t ZEROS_STEP = uint64_t{1} << 20;

} // namespace

// For a growing input, the wait may end with fewer bytes than wanted, so callers compare the count
// they get back.
uint64_t bytesHeld(const ParallelInput &input, uint64_t wanted, bool &ended) {
    if (input.growth == nullptr) {
        ended = true;
        return input.size;
    }
    ended = false;
    const uint64_t held = input.growth->await(input.context, wanted, &ended);
    return held > input.size ? held : input.size;
}

uint64_t bytesHeld(const ParallelInput &input, uint64_t wanted) {
    bool ended = false;
    return bytesHeld(input, wanted, ended);
}

MembersReport whatFollowsMember(const ParallelInput &input, uint64_t offset, uint32_t members) {
    if (input.growth == nullptr) {
        return afterMember(input.data, input.size, offset, members);
    }
    bool ended = false;
    // Two bytes are enough to tell a member's magic from anything else.
    uint64_t held = bytesHeld(input, offset + 2, ended);
    uint64_t at = offset;
    for (;;) {
        while (at < held && input.data[at] == 0) {
            ++at;
        }
        if (at < held || ended) {
            break;
        }
        // Release comes before the wait, so a long run of zeros need not be held whole to make
        // room for more.
        if (input.release != nullptr) {
            input.release(input.context, at);
        }
        const uint64_t more = bytesHeld(input, at + ZEROS_STEP, ended);
        // Nothing new came and the end was not seen; looping again would spin.
        if (more == held && !ended) {
            return MembersReport{FOLLOWS_UNSEEN, members, offset, 0};
        }
        held = more;
    }
    // Only an ended input gets here: with offset 100 and held 612, all zeros, it reports 512
    // trailing zeros.
    if (at == held) {
        return at == offset ? MembersReport{MEMBERS_OK, members, offset, 0}
                            : MembersReport{MEMBERS_TRAILING_ZEROS, members, offset, at - offset};
    }
    // Even a valid magic after zeros counts as garbage.
    if (at != offset) {
        return MembersReport{MEMBERS_TRAILING_GARBAGE, members, offset, 0};
    }
    // The byte at offset is held and not zero, so the subtraction cannot wrap.
    if (!ended && held - offset < 2) {
        return MembersReport{FOLLOWS_UNSEEN, members, offset, 0}; // a magic byte, and nothing yet after it
    }
    return afterMember(input.data, held, offset, members);
}

void memberSettled(const ParallelInput &input, uint64_t offset) {
    if (input.growth != nullptr && input.growth->settled != nullptr) {
        input.growth->settled(input.context, offset);
    }
}

} // namespace qxungz
