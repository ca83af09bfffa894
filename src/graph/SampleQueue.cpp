/*
 * Holds float samples in one ring per channel, with a single write cursor and a set of read
 * cursors shared by all channels. The copy methods work on the selected channel at the current
 * cursor and never move it, so a caller selects and copies each channel in turn and then advances
 * once for all of them. Reads and available use reader 0, while freeSpace follows the slowest
 * reader. The copies do not compare n with available or freeSpace; that is left to the caller, as
 * is any locking.
 */
#include "graph/SampleQueue.h"

#include <new>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace {

constexpr float Pcm16Scale = 3.0517578125e-05f;  // 2^-15

// Positions and lengths are 32-bit signed, so a larger capacity would turn negative in the casts
// that forEachRingSpan and freeSpace make.
constexpr std::uint32_t MaxCapacity =
    static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

// Runs one copy of n samples from ring position `start`, wrapping once at the
// end of the ring: span(ringSamples, k0, count) covers samples k0 .. k0+count-1
// of the copy, which lie side by side in the ring.
template <typename Span>
void forEachRingSpan(float* ring, std::uint32_t capacity, std::int32_t start, std::int32_t n,
                     Span span) {
    const std::int32_t size = static_cast<std::int32_t>(capacity);
    // With capacity 8, start 6 and n 5, first is 2: the first span covers ring[6..7] as samples
    // 0..1, the second ring[0..2] as samples 2..4. One wrap is enough because selectedRing refuses
    // an n above the capacity.
    const std::int32_t first = std::min(n, size - start);
    if (first > 0) {
        span(ring + start, 0, first);
    }
    if (n > first) {
        span(ring, std::max(first, 0), n - std::max(first, 0));
    }
}

// Calls body(j, k, at) for j = 0 .. count-1, with k = k0 + j the sample's
// place in the copy and at = k * stride, with the usual strides fixed at
// compile time so that the loops can run in vector lanes (each sample still
// gets exactly its own operations).
template <typename Body>
void forEachStrided(std::int32_t k0, std::int32_t count, std::uint16_t stride, Body body) {
    const auto run = [&](auto fixedStride) {
        const std::size_t step = fixedStride;
        for (std::int32_t j = 0; j < count; ++j) {
            body(j, k0 + j, static_cast<std::size_t>(k0 + j) * step);
        }
    };
    switch (stride) {
        case 1: run(std::integral_constant<std::size_t, 1>{}); break;
        case 2: run(std::integral_constant<std::size_t, 2>{}); break;
        default:
            // With k0 = 2 and stride 3, at runs 6, 9, 12. Counting from k0 and not from 0 keeps
            // the caller's side continuous when the copy resumes after the wrap.
            for (std::int32_t j = 0; j < count; ++j) {
                body(j, k0 + j, static_cast<std::size_t>(k0 + j) * stride);
            }
    }
}

}  // namespace

// The number of readers is fixed here. With a capacity of 0 the copies and cursor moves do nothing
// until resize succeeds.
SampleQueue::SampleQueue(std::uint16_t readerCountWanted)
    : readerCount(readerCountWanted),
      capacity(0),
      queueChannels(0),
      allocatedChannels(0),
      writer{0, 0},
      readers(readerCountWanted, QueueCursor{0, 0}),
      currentChannel(0) {}

SampleQueue::~SampleQueue() = default;

void SampleQueue::resize(std::uint16_t channels, std::uint32_t newCapacity) {
    // An allocation that is large enough is kept along with its samples and cursors. A queue of 2
    // channels by 4096 asked for 1 by 1024 switches to 1 channel but keeps the capacity of 4096.
    if (allocatedChannels >= channels && capacity >= newCapacity) {
        queueChannels = channels;
        return;
    }
    // Refused before anything is touched, so the queue keeps its old size and contents; a failed
    // allocation below empties it instead.
    if (newCapacity > MaxCapacity) {
        return;
    }
    // The old rings go first and the new ones are built in place, so a large queue
    // never needs twice its size for a moment. A queue that cannot be allocated is
    // left empty, with no capacity, and takes no samples.
    rings.clear();
    rings.shrink_to_fit();
    // Zeroed before allocating, so that an exception halfway leaves fields that describe an empty
    // queue. The real sizes are stored once all rings exist.
    queueChannels = 0;
    allocatedChannels = 0;
    capacity = 0;
    try {
        rings.resize(channels);
        for (std::vector<float>& ring : rings) ring.assign(newCapacity, 0.0f);
    } catch (const std::bad_alloc&) {
        rings.clear();
        // With queueChannels at 0 this only resets the cursors.
        clear();
        return;
    }
    queueChannels = channels;
    allocatedChannels = channels;
    capacity = newCapacity;
    // The new rings were built filled with 0.0 already; only the cursors go back.
    resetCursors();
}

void SampleQueue::resetCursors() {
    writer = QueueCursor{0, 0};
    std::fill(readers.begin(), readers.end(), QueueCursor{0, 0});
}

void SampleQueue::clear() {
    resetCursors();
    // Rings beyond queueChannels may still be allocated after a reduction in channels; they keep
    // their old samples.
    for (std::uint16_t c = 0; c < queueChannels && c < rings.size(); ++c) {
        std::fill(rings[c].begin(), rings[c].end(), 0.0f);
    }
}

std::int32_t SampleQueue::available() const {
    if (readers.empty()) {
        return 0;
    }
    // Counts are running totals that do not wrap with the ring, so a full queue and an empty one
    // stay distinct. A reader advanced past the writer gives a negative result.
    return static_cast<std::int32_t>(writer.count - readers[0].count);
}

std::int32_t SampleQueue::freeSpace() const {
    std::int64_t slowest = writer.count;
    if (!readers.empty()) {
        // With capacity 1024, 1000 samples written and readers at 700 and 400, the slowest is 400,
        // so 600 are in use and 424 are free. Without readers the whole capacity counts as free.
        slowest = readers[0].count;
        for (const QueueCursor& reader : readers) {
            slowest = std::min(slowest, reader.count);
        }
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(capacity) -
                                     (writer.count - slowest));
}

void SampleQueue::moveCursor(QueueCursor& cursor, std::int32_t n) const {
    // Without this the remainder below would divide by zero.
    if (capacity == 0) {
        return;
    }
    cursor.count += n;
    const std::int64_t size = capacity;
    std::int64_t position = static_cast<std::int64_t>(cursor.position) + n;
    // A single move is at most one 32-bit step, so the remainder lands in range.
    position %= size;
    // The remainder keeps the sign of a backward move: at position 2 in a ring of 8, a move of -5
    // gives -3, which becomes 5.
    if (position < 0) {
        position += size;
    }
    cursor.position = static_cast<std::int32_t>(position);
}

// The other readers stay where they are and still count in freeSpace. n is not checked against
// available.
void SampleQueue::advanceRead(std::int32_t n) {
    if (!readers.empty()) {
        moveCursor(readers[0], n);
    }
}

void SampleQueue::advanceWrite(std::int32_t n) { moveCursor(writer, n); }

// The channel is not checked until a copy uses it; one out of range makes that copy do nothing.
void SampleQueue::selectChannel(std::uint16_t channel) { currentChannel = channel; }

float* SampleQueue::selectedRing(std::int32_t n) {
    // A request that does not fit is dropped whole, never shortened. Testing n <= 0 first keeps a
    // negative n from becoming a huge unsigned value.
    if (n <= 0 || static_cast<std::uint32_t>(n) > capacity || currentChannel >= queueChannels ||
        currentChannel >= rings.size()) {
        return nullptr;
    }
    return rings[currentChannel].data();
}

// Since the cursor stays put, advancing by less than n afterwards makes successive reads overlap.
// Only each stride-th element is written: n = 4 with stride 2 fills 0, 2, 4 and 6, so passing
// destination + 1 for the second channel interleaves two.
void SampleQueue::readSamples(float* destination, std::int32_t n, std::uint16_t stride,
                              const float* window) {
    float* ring = selectedRing(n);
    if (ring == nullptr || readers.empty() || destination == nullptr) {
        return;
    }
    forEachRingSpan(ring, capacity, readers[0].position, n,
                    [&](const float* samples, std::int32_t k0, std::int32_t count) {
                        if (window != nullptr) {
                            forEachStrided(k0, count, stride,
                                           [&](std::int32_t j, std::int32_t k, std::size_t at) {
                                               // The window is indexed by k, the place in the whole
                                               // copy, so it needs n entries whatever the stride
                                               // and runs on smoothly across the wrap.
                                               destination[at] = samples[j] * window[k];
                                           });
                        } else {
                            forEachStrided(k0, count, stride,
                                           [&](std::int32_t j, std::int32_t, std::size_t at) {
                                               destination[at] = samples[j];
                                           });
                        }
                    });
}

// Replaces what the ring holds from the write cursor on. An n above freeSpace overwrites samples
// that a reader has not reached yet.
void SampleQueue::writeSamples(const float* source, std::int32_t n, std::uint16_t stride,
                               const float* window) {
    float* ring = selectedRing(n);
    if (ring == nullptr || source == nullptr) {
        return;
    }
    forEachRingSpan(ring, capacity, writer.position, n,
                    [&](float* samples, std::int32_t k0, std::int32_t count) {
                        if (window != nullptr) {
                            forEachStrided(k0, count, stride,
                                           [&](std::int32_t j, std::int32_t k, std::size_t at) {
                                               samples[j] = source[at] * window[k];
                                           });
                        } else {
                            forEachStrided(k0, count, stride,
                                           [&](std::int32_t j, std::int32_t, std::size_t at) {
                                               samples[j] = source[at];
                                           });
                        }
                    });
}

void SampleQueue::writePcm16(const std::int16_t* source, std::int32_t n, std::uint16_t stride,
                             const float* window) {
    float* ring = selectedRing(n);
    if (ring == nullptr || source == nullptr) {
        return;
    }
    forEachRingSpan(
        ring, capacity, writer.position, n,
        [&](float* samples, std::int32_t k0, std::int32_t count) {
            if (window != nullptr) {
                forEachStrided(
                    k0, count, stride, [&](std::int32_t j, std::int32_t k, std::size_t at) {
                        // Scaling maps -32768 to -1.0 and 16384 to 0.5 before the window's weight
                        // is counted.
                        samples[j] = static_cast<float>(source[at]) * window[k] * Pcm16Scale;
                    });
            } else {
                forEachStrided(k0, count, stride,
                               [&](std::int32_t j, std::int32_t, std::size_t at) {
                                   samples[j] = static_cast<float>(source[at]) * Pcm16Scale;
                               });
            }
        });
}

// Adds to the ring for overlapping blocks: with n = 4 and an advance of 2 between calls, samples 2
// and 3 of one block are summed with 0 and 1 of the next. Reading does not erase the ring, so a
// stretch that is being reused must be overwritten before it is added to.
void SampleQueue::accumulateSamples(const float* source, std::int32_t n, std::uint16_t stride,
                                    const float* window) {
    float* ring = selectedRing(n);
    if (ring == nullptr || source == nullptr) {
        return;
    }
    forEachRingSpan(ring, capacity, writer.position, n,
                    [&](float* samples, std::int32_t k0, std::int32_t count) {
                        if (window != nullptr) {
                            forEachStrided(k0, count, stride,
                                           [&](std::int32_t j, std::int32_t k, std::size_t at) {
                                               samples[j] += source[at] * window[k];
                                           });
                        } else {
                            forEachStrided(k0, count, stride,
                                           [&](std::int32_t j, std::int32_t, std::size_t at) {
                                               samples[j] += source[at];
                                           });
                        }
                    });
}
