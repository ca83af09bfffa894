// SampleQueue: float ring buffers with one writer and a fixed set of readers.
//
// Layout: `queueChannels` rings (of `allocatedChannels` allocated), each of
// `capacity` floats. All rings share the cursors: to fill several rings, select
// each in turn, copy the same number of samples into each, then move the
// writer once; reading works the same way through the first reader.
//
// The copy operations never move a cursor; the caller moves it afterwards with
// advanceRead / advanceWrite. ring[k] is the k-th sample from the cursor (the
// first reader for readSamples, the writer for the others) in the selected
// ring, with wrap-around. A copy wraps at most once: n must lie in
// [0, capacity], and a copy outside that range, or on a ring that is not in
// use, does nothing. Check available() before reading and freeSpace() before
// writing.
//
// Threads: no lock. A queue belongs to one node and is used only while that
// node is driven. [streaming thread]
#pragma once

#include <cstdint>
#include <vector>

// One writer or reader position.
struct QueueCursor {
    std::int32_t position;  // index into the rings, in [0, capacity) after a move
    std::int64_t count;     // samples moved since the last clear; may go negative
};

class SampleQueue {
public:
    // Cursors at 0, no rings, capacity 0: resize before use.
    explicit SampleQueue(std::uint16_t readerCount);
    virtual ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // When at least `channels` rings of at least `capacity` floats exist, only
    // queueChannels changes (contents and cursors stay). Otherwise allocates
    // exactly `channels` rings of `capacity` floats and clears. A capacity
    // beyond the cursors' 32-bit range is refused (nothing changes).
    void resize(std::uint16_t channels, std::uint32_t capacity);
    // All cursors to position 0, count 0; the rings in use filled with 0.0.
    void clear();
    // Writer count minus the first reader's count.
    std::int32_t available() const;
    // capacity minus (writer count minus the smallest reader count); negative
    // when a reader was moved back further than the space left.
    std::int32_t freeSpace() const;
    // Move the first reader, or the writer, by n (may be negative). No effect
    // while capacity is 0.
    void advanceRead(std::int32_t n);
    void advanceWrite(std::int32_t n);
    // The ring used by the following copies.
    void selectChannel(std::uint16_t channel);

    // destination[k * stride] = ring[k] * window[k]
    void readSamples(float* destination, std::int32_t n, std::uint16_t stride, const float* window);
    // ring[k] = source[k * stride] * window[k]
    void writeSamples(const float* source, std::int32_t n, std::uint16_t stride,
                      const float* window);
    // ring[k] = source[k * stride] * window[k] * 2^-15 (so -32768 becomes -1.0)
    void writePcm16(const std::int16_t* source, std::int32_t n, std::uint16_t stride,
                    const float* window);
    // ring[k] = ring[k] + source[k * stride] * window[k]
    void accumulateSamples(const float* source, std::int32_t n, std::uint16_t stride,
                           const float* window);
    // (A null window leaves the factor window[k] out.)

    std::uint16_t readerCount;              // read cursors, fixed at construction
    std::uint32_t capacity;                 // samples per ring
    std::uint16_t queueChannels;            // rings in use
    std::uint16_t allocatedChannels;        // rings allocated (>= queueChannels)
    std::vector<std::vector<float>> rings;  // allocatedChannels rings of capacity floats
    QueueCursor writer;                     // where the next samples are written
    std::vector<QueueCursor> readers;       // readerCount cursors; reads use readers[0]
    std::uint16_t currentChannel;           // ring used by the copies

private:
    // All cursors to position 0, count 0; the rings as they are.
    void resetCursors();
    float* selectedRing(std::int32_t n);
    void moveCursor(QueueCursor& cursor, std::int32_t n) const;
};
