// SPDX-License-Identifier: MIT
#include "parallelSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <pthread.h>

#include "parallel/decodeSequentialFrom.h"
#include "parallel/workerPool.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

namespace qxtest {

// Runs an input through the sequential members loop or the parallel engine and returns the report
// with the bytes the sink kept, so that differences can set one run against the other. The sinks
// get their own object back through the context pointer and must outlive the run that uses them.
// Other functions build gzip members whose block layout is known and settings small enough for
// them. The pool's thread starter and threadsAllowed are shared by the whole process, so a test
// sets the count before each run, while a RefusingStarter lives.
qxungz::PieceRequest requestFromStart(const Bytes &stream, const uint8_t *history) {
    return qxungz::PieceRequest{stream.data(),
                                stream.size(),
                                qxungz::ResumePoint{0, 0, 0, qxungz::RESUME_AT_BLOCK, 0},
                                ~uint64_t{0},
                                history,
                                nullptr,
                                nullptr,
                                0};
}

uint32_t CollectingSink::collect(void *context, const uint8_t *data, uint32_t length) {
    auto &self = *static_cast<CollectingSink *>(context);
    // A write is taken whole or not at all: with refuseAt 100 and 90 bytes held, 10 more are kept,
    // but 11 are refused and the 90 stay as they were.
    if (self.refuseAt != 0 && self.bytes.size() + length > self.refuseAt) {
        return 1;
    }
    self.bytes.insert(self.bytes.end(), data, data + length);
    if (self.stopAfter != nullptr && self.bytes.size() > self.stopBytes) {
        self.stopAfter->store(1);
    }
    return 0;
}

uint32_t PlacingSink::write(void *context, const uint8_t *data, uint32_t length) {
    auto &self = *static_cast<PlacingSink *>(context);
    const std::lock_guard<std::mutex> held(self.lock);
    if (self.refuseAt != 0 && self.end + length > self.refuseAt) {
        return 1;
    }
    // Grows only: threads may already have stored pieces past end, and a plain resize to the new
    // end would cut them off.
    if (self.stored.size() < self.end + length) {
        self.stored.resize(self.end + length);
    }
    std::copy(data, data + length, self.stored.begin() + static_cast<std::ptrdiff_t>(self.end));
    self.end += length;
    return 0;
}

// Stores without moving end, so the bytes count as output only once write or advance has passed
// them. The lock is needed because a resize here can move the buffer under another thread's copy.
uint64_t PlacingSink::writeAt(void *context, const uint8_t *data, uint64_t length, uint64_t offset) {
    auto &self = *static_cast<PlacingSink *>(context);
    const std::lock_guard<std::mutex> held(self.lock);
    uint64_t taken = length;
    if (self.refuseAt != 0) {
        // Unlike write, this takes what still fits: with refuseAt 100, 20 bytes at offset 90 give
        // 10. The comparison comes first because the unsigned subtraction would wrap for an offset
        // past refuseAt.
        taken = offset >= self.refuseAt ? 0 : std::min(length, self.refuseAt - offset);
    }
    if (self.stored.size() < offset + taken) {
        self.stored.resize(offset + taken);
    }
    std::copy(data, data + taken, self.stored.begin() + static_cast<std::ptrdiff_t>(offset));
    return taken;
}

uint64_t PlacingSink::endOf(void *context) {
    auto &self = *static_cast<PlacingSink *>(context);
    const std::lock_guard<std::mutex> held(self.lock);
    return self.end;
}

// Sets end to a position counted from the start of the output, not by an amount; the next write in
// order goes on from there.
void PlacingSink::advance(void *context, uint64_t end) {
    auto &self = *static_cast<PlacingSink *>(context);
    const std::lock_guard<std::mutex> held(self.lock);
    self.end = end;
}

// The result points to this sink, which must stay in place for as long as the engine may use it.
qxungz::PositionalSink PlacingSink::positional() { return qxungz::PositionalSink{writeAt, endOf, advance, this}; }

Bytes PlacingSink::inOrder() {
    const std::lock_guard<std::mutex> held(lock);
    // end can lie past what was stored, so the copy is clamped: with end 500 and 300 bytes stored,
    // 300 are copied and the resize below adds 200 zeros.
    Bytes bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(end, stored.size())));
    bytes.resize(end); // past what was stored: zeros, which differ from any output that has them not
    return bytes;
}

MembersRun placedRun(const qxungz::MembersReport &report, PlacingSink &sink) {
    MembersRun run{report, sink.inOrder()};
    // After any other outcome, pieces stored ahead of the failure may remain past end, so the
    // sizes are compared only for these three.
    const bool kept = report.status == qxungz::MEMBERS_OK || report.status == qxungz::MEMBERS_TRAILING_ZEROS ||
                      report.status == qxungz::MEMBERS_TRAILING_GARBAGE;
    if (kept && sink.stored.size() != sink.end) {
        run.report.status = -2; // bytes stored past the output's end
    }
    return run;
}

std::atomic<uint32_t> threadsAllowed{0};

namespace {

int refusingStarter(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *), void *argument) {
    if (threadsAllowed.load() == 0) {
        // pthread_create returns its error rather than setting errno, and EAGAIN is its answer
        // when resources for a thread are lacking.
        return EAGAIN;
    }
    threadsAllowed.fetch_sub(1);
    return pthread_create(thread, attributes, run, argument);
}

} // namespace

RefusingStarter::RefusingStarter() { qxungz::poolThreadStarter = refusingStarter; }
// Puts back pthread_create, not the starter found at construction, so two of these must not
// overlap. threadsAllowed keeps whatever count is left.
RefusingStarter::~RefusingStarter() { qxungz::poolThreadStarter = pthread_create; }

MembersRun runSequential(const Bytes &input, uint64_t refuseAt) {
    TestSource source(input);
    CollectingSink sink{{}, refuseAt, nullptr, 0};
    const qxungz::MembersReport report =
        qxungz::decodeMembers(&source.record, qxungz::OutputSink{CollectingSink::collect, &sink});
    return MembersRun{report, sink.bytes};
}

MembersRun runParallel(const Bytes &input, const qxungz::ParallelSettings &settings, uint64_t refuseAt) {
    CollectingSink sink{{}, refuseAt, nullptr, 0};
    const qxungz::ParallelInput memory{input.data(), input.size(), nullptr, nullptr, nullptr};
    const qxungz::MembersReport report =
        qxungz::decodeMembersParallel(memory, qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
    return MembersRun{report, sink.bytes};
}

MembersRun runParallelPlaced(const Bytes &input, const qxungz::ParallelSettings &settings, uint64_t refuseAt) {
    PlacingSink sink;
    sink.refuseAt = refuseAt;
    const qxungz::PositionalSink positional = sink.positional();
    // The caller's settings are const, and the pointer set here is to a local, so a copy carries
    // it for this one run. Writes in order and pieces stored at offsets end up in the same sink.
    qxungz::ParallelSettings placing = settings;
    placing.positional = &positional;
    const qxungz::ParallelInput memory{input.data(), input.size(), nullptr, nullptr, nullptr};
    const qxungz::MembersReport report =
        qxungz::decodeMembersParallel(memory, qxungz::OutputSink{PlacingSink::write, &sink}, placing);
    return placedRun(report, sink);
}

namespace {

// Holds references only, so it is valid just while runParallelWithRest is running.
struct RestHost {
    const Bytes &input;
    std::vector<uint64_t> &offsets;
};

qxungz::MembersReport decodeRestFromCopy(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
    const RestHost &host = *static_cast<const RestHost *>(context);
    host.offsets.push_back(offset);
    // The copy begins at offset, and decodeMembers is not told of it: it takes the copy's first
    // byte for the start of its input.
    TestSource source(Bytes(host.input.begin() + static_cast<std::ptrdiff_t>(offset), host.input.end()));
    return qxungz::decodeMembers(&source.record, sink);
}

} // namespace

MembersRun runParallelWithRest(const Bytes &input, const qxungz::ParallelSettings &settings,
                               std::vector<uint64_t> &offsets) {
    CollectingSink sink{{}, 0, nullptr, 0};
    RestHost host{input, offsets};
    const qxungz::ParallelInput memory{input.data(), input.size(), nullptr, decodeRestFromCopy, &host};
    const qxungz::MembersReport report =
        qxungz::decodeMembersParallel(memory, qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
    return MembersRun{report, sink.bytes};
}

// Content grows only when a block is complete, so the loop ends right after the block marked final
// and no tokens are left over. With 400 tokens a block, the first 5 blocks give 400 bytes each and
// later ones 320 literals and 80 copies, 800 bytes; 378 blocks reach 300400 bytes.
Bytes shortBlocks(uint32_t seed, size_t tokensPerBlock) {
    const Bytes letters = randomBytes(300000, seed);
    std::vector<Token> tokens;
    BitWriter writer;
    Bytes content;
    for (size_t i = 0; content.size() < 300000; ++i) {
        // Copies reach back 1000 to 1699 bytes, so the first 2000 tokens are literals, which
        // leaves enough output behind the first copy.
        if (i < 2000 || i % 5 != 4) {
            tokens.push_back(literal(static_cast<uint8_t>('a' + letters[i] % 26)));
        } else {
            tokens.push_back(copy(6, 1000 + static_cast<uint32_t>(i % 700)));
        }
        if (tokens.size() == tokensPerBlock) {
            // Expanded against the content of earlier blocks, which copies reach into, and
            // appended before the block is written, since the final flag depends on the new size.
            const Bytes produced = expandTokens(tokens, content);
            content.insert(content.end(), produced.begin(), produced.end());
            writeDynamicBlock(writer, content.size() >= 300000, fullDynamicHeader(), tokens);
            tokens.clear();
        }
    }
    return gzipMember(writer.finish(), content);
}

Bytes withFalseStarts(size_t size, uint32_t seed) {
    BitWriter headers;
    writeDynamicHeader(headers, false, fullDynamicHeader());
    const Bytes header = headers.finish();
    const Bytes letters = randomBytes(size, seed);
    Bytes payload;
    for (size_t at = 0; payload.size() < size; ++at) {
        if (payload.size() % 1024 == 0) {
            payload.insert(payload.end(), header.begin(), header.end());
        }
        // One letter at a time, so that the size meets each multiple of 1024 exactly; a header
        // goes in there and the letter after it moves the size on.
        payload.push_back(static_cast<uint8_t>('a' + letters[at] % 26));
    }
    // A header inserted near the end can carry the payload past size.
    payload.resize(size);
    return payload;
}

// Content of 600000 bytes in blocks of 9000 makes 66 full blocks and a final one of 6000. The
// final block is written inside the loop, so content must hold at least one byte; blockSize must
// be from 1 to 65535, the most a stored block's length field can hold.
Bytes inStoredBlocks(const Bytes &content, size_t blockSize) {
    BitWriter writer;
    for (size_t at = 0; at < content.size(); at += blockSize) {
        const size_t end = std::min(content.size(), at + blockSize);
        writeStoredBlock(
            writer, end == content.size(),
            Bytes(content.begin() + static_cast<ptrdiff_t>(at), content.begin() + static_cast<ptrdiff_t>(end)));
    }
    return gzipMember(writer.finish(), content);
}

// Starts from the defaults, so fields not set here keep theirs, and callers may change the result
// further. With 4 threads and chunks of 4096, a piece's output bound is 12288 and 5 chunks run
// ahead.
qxungz::ParallelSettings tinySettings(uint32_t threads, uint64_t chunkSize) {
    qxungz::ParallelSettings settings = qxungz::defaultParallelSettings(threads);
    settings.chunkSize = chunkSize;
    settings.largestChunk = chunkSize; // the grid as given
    settings.finderDistance = chunkSize;
    settings.outputBound = 3 * chunkSize;
    settings.chunksAhead = threads + 1;
    settings.leaveWhatCannotGain = false; // every member through the chain
    settings.smallestMember = 0;          // from two chunks on
    return settings;
}

// Checks each field in turn without stopping at the first difference, so one message shows them
// all, the expected value first.
std::string differences(const MembersRun &expected, const MembersRun &actual) {
    std::string found;
    const qxungz::MembersReport &a = expected.report;
    const qxungz::MembersReport &b = actual.report;
    if (a.status != b.status) {
        found += " status " + std::to_string(a.status) + " != " + std::to_string(b.status);
    }
    if (a.members != b.members) {
        found += " members " + std::to_string(a.members) + " != " + std::to_string(b.members);
    }
    if (a.offset != b.offset) {
        found += " offset " + std::to_string(a.offset) + " != " + std::to_string(b.offset);
    }
    if (a.trailingLength != b.trailingLength) {
        found += " trailing " + std::to_string(a.trailingLength) + " != " + std::to_string(b.trailingLength);
    }
    if (expected.output != actual.output) {
        // Given both ends, mismatch stops at the shorter output: if 80 bytes match the start of an
        // expected 100, the position reported is 80.
        const auto mismatch =
            std::mismatch(expected.output.begin(), expected.output.end(), actual.output.begin(), actual.output.end());
        found += " output of " + std::to_string(expected.output.size()) + " and " +
                 std::to_string(actual.output.size()) + " bytes differs at " +
                 std::to_string(mismatch.first - expected.output.begin());
    }
    return found;
}

} // namespace qxtest
