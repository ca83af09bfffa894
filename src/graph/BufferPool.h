// BufferBlock, WindowTable, SineTable and BufferPool: the process-wide store of
// the float blocks that output ports borrow, and of the shared analysis tables.
//
// theBufferPool() is the one pool of the process. The first InputPort built
// while none exists creates it; it is destroyed, with every block and table in
// it, when the last use of the graph resources goes (see GraphLock.h).
//
// Threads: the pool has no lock of its own. It is used only under the
// GraphLock (inside node construction, run steps and port destruction).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/NodeStatus.h"

class StreamFormat;

// A pooled block: bufferCount buffers of bufferLength floats each, allocated
// once and never resized. The pool never clears their contents.
class BufferBlock {
public:
    BufferBlock(std::uint16_t count, std::uint32_t length);
    virtual ~BufferBlock();
    BufferBlock(const BufferBlock&) = delete;
    BufferBlock& operator=(const BufferBlock&) = delete;

    std::uint32_t bufferLength;  // floats in each buffer
    std::uint16_t bufferCount;   // number of buffers
    float** buffers;             // bufferCount pointers, each to bufferLength floats
    std::int32_t inUse;          // 1 while lent out
};

// Window values of one (length, type) pair; owned by the pool. The values are
// allocated (zeroed) by the constructor and filled by whoever builds the table.
class WindowTable {
public:
    WindowTable(std::uint32_t length, std::int32_t type);
    virtual ~WindowTable();
    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;

    std::uint32_t length;  // number of values
    float* values;         // length floats, owned
    std::int32_t type;     // window type
};

// Sine values for one transform size; owned by the pool. valueCount floats are
// allocated (zeroed) by the constructor and filled by whoever builds the table.
class SineTable {
public:
    SineTable(std::uint32_t size, std::uint32_t valueCount);
    virtual ~SineTable();
    SineTable(const SineTable&) = delete;
    SineTable& operator=(const SineTable&) = delete;

    std::uint32_t size;        // transform size N
    std::uint32_t valueCount;  // floats in values
    float* values;             // valueCount floats, owned
};

// What acquire lends: the block (null when refused) and its index in the
// pool's block list (NoIndex when refused).
struct PooledBlock {
    BufferBlock* block;
    std::uint16_t index;
};

// The three lists only grow; an entry's index is its position and stays valid
// for the life of the pool. A list holds at most 0xFFFF entries (its count is
// 16 bits and NoIndex names no entry); beyond that, appending is refused.
class BufferPool {
public:
    BufferPool();
    // Destroys every block, then every window table, then every sine table.
    virtual ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Lends a free block that fits the format: SampleStream needs 1 buffer of
    // channelCount x blockLength floats, FrameStream channelCount buffers of
    // frameSize floats. Looks for an exact fit, then a longer buffer of the same
    // count, then longer and more buffers; else creates an exact block. A zero
    // shape (or a full list) is refused: {null, NoIndex}. [graph lock held]
    PooledBlock acquire(const StreamFormat& format);
    // Marks the block free; contents and index stay. Null does nothing.
    void release(BufferBlock* block);

    std::uint16_t blockCount() const;
    BufferBlock* blockAt(std::uint16_t index) const;  // null when out of range

    std::uint16_t windowTableCount() const;
    WindowTable* windowTableAt(std::uint16_t index) const;  // null when out of range
    // Takes ownership; returns the new entry's index, or NoIndex (and destroys
    // the table) when the list is full or the table is null.
    std::uint16_t appendWindowTable(std::unique_ptr<WindowTable> table);

    std::uint16_t sineTableCount() const;
    SineTable* sineTableAt(std::uint16_t index) const;  // null when out of range
    // As appendWindowTable.
    std::uint16_t appendSineTable(std::unique_ptr<SineTable> table);

private:
    std::vector<std::unique_ptr<BufferBlock>> blocks;
    std::vector<std::unique_ptr<WindowTable>> windowTables;
    std::vector<std::unique_ptr<SineTable>> sineTables;
};

// The process's pool, or null while none exists. [graph lock held]
BufferPool* theBufferPool();
// The process's pool, created first if none exists. Called by InputPort's
// constructor. The caller must hold a use of the graph resources (GraphLock.h);
// without one nothing is created and the result is null. [graph lock held]
BufferPool* provideBufferPool();
