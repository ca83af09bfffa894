/*
 * Keeps float blocks and analysis tables in lists that only grow, and lends blocks by setting a
 * flag on them. acquire turns a format into a BlockShape, searches the free blocks in three passes
 * from exact to loose, and allocates only when all three fail; release clears the flag, so a later
 * acquire can find the block again. Blocks and tables share appendEntry and entryAt, which keep
 * positions within 16 bits. No entry is erased before the pool's destructor, so lent pointers and
 * indices hold until then.
 */
#include "graph/BufferPool.h"

#include "graph/StreamFormat.h"

BufferBlock::BufferBlock(std::uint16_t count, std::uint32_t length)
    : bufferLength(length), bufferCount(count), buffers(new float*[count]), inUse(0) {
    // Null every slot first: if an allocation below throws, the handler runs delete[] on all
    // slots, including those not yet filled.
    for (std::uint16_t i = 0; i < count; ++i) {
        buffers[i] = nullptr;
    }
    try {
        for (std::uint16_t i = 0; i < count; ++i) {
            buffers[i] = new float[length];
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the buffers are freed here.
        // With count 3 and a failure on the second, slot 0 is freed and deleting the two null
        // slots does nothing.
        for (std::uint16_t i = 0; i < count; ++i) {
            delete[] buffers[i];
        }
        delete[] buffers;
        throw;
    }
}

BufferBlock::~BufferBlock() {
    for (std::uint16_t i = 0; i < bufferCount; ++i) {
        delete[] buffers[i];
    }
    delete[] buffers;
}

WindowTable::WindowTable(std::uint32_t tableLength, std::int32_t windowType)
    : length(tableLength), values(new float[tableLength]()), type(windowType) {}

WindowTable::~WindowTable() { delete[] values; }

SineTable::SineTable(std::uint32_t tableSize, std::uint32_t tableValueCount)
    : size(tableSize), valueCount(tableValueCount), values(new float[tableValueCount]()) {}

SineTable::~SineTable() { delete[] values; }

BufferPool::BufferPool() = default;

BufferPool::~BufferPool() {
    // Left to themselves, the members would be destroyed in reverse order of declaration, sine
    // tables first.
    blocks.clear();
    windowTables.clear();
    sineTables.clear();
}

namespace {

// Buffers x floats per buffer that a block must offer for a format.
struct BlockShape {
    std::uint16_t count;
    std::uint64_t length;
};

BlockShape shapeOf(const StreamFormat& format) {
    if (format.kind == FrameStream) {
        return {format.channelCount, format.frameSize};
    }
    // Interleaved samples share one buffer: 2 channels x blockLength 1024 give the shape {1,
    // 2048}. A product of zero or less becomes length 0, which acquire refuses.
    const std::int64_t length = static_cast<std::int64_t>(format.channelCount) *
                                static_cast<std::int64_t>(format.blockLength);
    return {1, length > 0 ? static_cast<std::uint64_t>(length) : 0};
}

// The three passes of the search, in the order they are tried.
bool fitsPass(const BufferBlock& block, const BlockShape& shape, int pass) {
    // For the shape {1, 2048}, pass 0 takes a 1 x 2048 block, pass 1 a 1 x 4096 block and pass 2 a
    // 2 x 4096 block.
    switch (pass) {
        case 0: return block.bufferLength == shape.length && block.bufferCount == shape.count;
        case 1: return block.bufferLength > shape.length && block.bufferCount == shape.count;
        default: return block.bufferLength > shape.length && block.bufferCount > shape.count;
    }
}

constexpr std::size_t MaxEntries = NoIndex;  // indices 0 .. 0xFFFE

template <typename Entry>
std::uint16_t appendEntry(std::vector<std::unique_ptr<Entry>>& list, std::unique_ptr<Entry> entry) {
    if (!entry || list.size() >= MaxEntries) {
        return NoIndex;
    }
    list.push_back(std::move(entry));
    return static_cast<std::uint16_t>(list.size() - 1);
}

template <typename Entry>
Entry* entryAt(const std::vector<std::unique_ptr<Entry>>& list, std::uint16_t index) {
    return index < list.size() ? list[index].get() : nullptr;
}

}  // namespace

PooledBlock BufferPool::acquire(const StreamFormat& format) {
    const BlockShape shape = shapeOf(format);
    // A zero shape is refused; so is a buffer longer than a block can describe.
    if (shape.count == 0 || shape.length == 0 || shape.length > UINT32_MAX) {
        return {nullptr, NoIndex};
    }
    // The pass is the outer loop, so a tight fit late in the list wins over a looser one near its
    // start.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            BufferBlock& block = *blocks[i];
            if (block.inUse == 0 && fitsPass(block, shape, pass)) {
                block.inUse = 1;
                return {&block, static_cast<std::uint16_t>(i)};
            }
        }
    }
    // Tested before allocating: if appendEntry refused the new block, it would destroy it and the
    // pointer returned below would dangle.
    if (blocks.size() >= MaxEntries) {
        return {nullptr, NoIndex};
    }
    auto created =
        std::make_unique<BufferBlock>(shape.count, static_cast<std::uint32_t>(shape.length));
    created->inUse = 1;
    // Taken before the move empties created. It stays valid when the vector grows, since only the
    // owning pointers move.
    BufferBlock* block = created.get();
    const std::uint16_t index = appendEntry(blocks, std::move(created));
    return {block, index};
}

void BufferPool::release(BufferBlock* block) {
    if (block != nullptr) {
        block->inUse = 0;
    }
}

std::uint16_t BufferPool::blockCount() const { return static_cast<std::uint16_t>(blocks.size()); }

BufferBlock* BufferPool::blockAt(std::uint16_t index) const { return entryAt(blocks, index); }

std::uint16_t BufferPool::windowTableCount() const {
    return static_cast<std::uint16_t>(windowTables.size());
}

WindowTable* BufferPool::windowTableAt(std::uint16_t index) const {
    return entryAt(windowTables, index);
}

std::uint16_t BufferPool::appendWindowTable(std::unique_ptr<WindowTable> table) {
    return appendEntry(windowTables, std::move(table));
}

std::uint16_t BufferPool::sineTableCount() const {
    return static_cast<std::uint16_t>(sineTables.size());
}

SineTable* BufferPool::sineTableAt(std::uint16_t index) const { return entryAt(sineTables, index); }

std::uint16_t BufferPool::appendSineTable(std::unique_ptr<SineTable> table) {
    return appendEntry(sineTables, std::move(table));
}
