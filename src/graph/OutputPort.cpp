/*
 * Holds the block a node writes its output into and gives it back to the pool once the linked
 * inputs are done. A block passes through acquireBlock, publishBlock and then each reader's
 * markConsumed, which calls checkConsumed to see whether it can be released. A link is stored at
 * both ends, and removing it at one end calls the other; guard ends the returning call at once, so
 * the list is edited in one place.
 */
#include "graph/OutputPort.h"

#include <algorithm>

#include "graph/BufferPool.h"
#include "graph/InputPort.h"
#include "graph/ProcessingNode.h"

namespace {

// Whether a held block still offers room for what the format describes.
bool blockFits(const BufferBlock& block, const StreamFormat& format) {
    if (format.kind == FrameStream) {
        return format.frameSize <= block.bufferLength && format.channelCount <= block.bufferCount;
    }
    // A larger block fits too: one of 4096 floats passes for 2 channels x blockLength 1024, which
    // needs 2048.
    const std::int64_t needed = static_cast<std::int64_t>(format.channelCount) *
                                static_cast<std::int64_t>(format.blockLength);
    return needed <= static_cast<std::int64_t>(block.bufferLength);
}

}  // namespace

OutputPort::OutputPort(StreamKind portKind, ProcessingNode* portOwner, std::uint16_t portIndex)
    : kind(portKind),
      format(portKind),
      block(nullptr),
      blockIndex(NoIndex),
      index(portIndex),
      bit(portBit(portIndex)),
      owner(portOwner),
      guard(0),
      linkCount(0),
      published(0) {}

OutputPort::~OutputPort() {
    unlinkAll();
    if (block != nullptr) {
        releaseBlock();
    }
}

void OutputPort::noteLinkChange() {
    if (owner != nullptr) {
        owner->outputLinkChangedBits =
            static_cast<std::uint16_t>(owner->outputLinkChangedBits | bit);
    }
}

void OutputPort::dropLinks() {
    links.clear();
    links.shrink_to_fit();
    linkCount = 0;
}

NodeStatus OutputPort::link(InputPort* input) {
    if (input->kind != kind) {
        return StatusKindMismatch;
    }
    if (std::find(links.begin(), links.end(), input) != links.end()) {
        return StatusAlreadyLinked;
    }
    if (links.size() >= NoIndex) {
        return StatusNoRoom;
    }
    links.push_back(input);
    linkCount = static_cast<std::uint16_t>(links.size());
    // setSource unlinks the input from its earlier source. That is never this port, as the
    // duplicate test above has returned by then; otherwise the entry just added would be removed
    // again.
    input->setSource(this);
    noteLinkChange();
    return StatusOk;
}

NodeStatus OutputPort::unlink(InputPort* input) {
    if (guard != 0) {
        return StatusOk;
    }
    guard = 1;
    const auto found = std::find(links.begin(), links.end(), input);
    if (found == links.end()) {
        guard = 0;
        return StatusNotLinked;
    }
    // If the input began the removal, its own guard makes this call return at once and it clears
    // its source itself. Otherwise detach calls unlink back, which returns on guard, leaving the
    // entry for the erase below.
    input->detach(this);
    links.erase(std::find(links.begin(), links.end(), input));
    linkCount = static_cast<std::uint16_t>(links.size());
    if (links.empty()) {
        dropLinks();
    }
    noteLinkChange();
    guard = 0;
    return StatusOk;
}

void OutputPort::unlinkAll() {
    if (guard != 0) {
        return;
    }
    guard = 1;
    // The list keeps its length during this walk, because the unlink each detach calls returns on
    // guard without erasing.
    for (std::size_t i = 0; i < links.size(); ++i) {
        links[i]->detach(this);
    }
    dropLinks();
    noteLinkChange();
    guard = 0;
}

void OutputPort::unlinkNode(ProcessingNode* node) {
    if (guard != 0 || node == nullptr) {
        return;
    }
    guard = 1;
    // Matching entries are set to null and erased after the loop, since erasing here would
    // invalidate the iteration.
    for (InputPort*& entry : links) {
        for (std::uint16_t j = 0; InputPort* candidate = node->inputPort(j); ++j) {
            if (candidate == entry) {
                entry->detach(this);
                entry = nullptr;
                noteLinkChange();
                break;
            }
            // The walk normally ends at the first null from inputPort. This stop at 0xFFFE keeps
            // the 16-bit j from wrapping to 0 and looping forever.
            if (j == NoIndex - 1) {
                break;
            }
        }
    }
    links.erase(std::remove(links.begin(), links.end(), nullptr), links.end());
    linkCount = static_cast<std::uint16_t>(links.size());
    if (links.empty()) {
        dropLinks();
    }
    guard = 0;
}

std::int32_t OutputPort::acquireBlock() {
    // A held block that still fits is kept, which saves a search of the pool; one that is too
    // small goes back first.
    if (block != nullptr && !blockFits(*block, format)) {
        releaseBlock();
    }
    if (block == nullptr) {
        BufferPool* pool = theBufferPool();
        if (pool != nullptr) {
            // A refusal leaves block null and blockIndex at NoIndex, yet the method still returns
            // 0; heldBlock shows whether a block was obtained.
            const PooledBlock lent = pool->acquire(format);
            block = lent.block;
            blockIndex = lent.index;
        }
    }
    return 0;
}

void OutputPort::releaseBlock() {
    BufferPool* pool = theBufferPool();
    if (pool != nullptr) {
        pool->release(block);
    }
    block = nullptr;
    blockIndex = NoIndex;
    published = 0;
}

void OutputPort::publishBlock() {
    published = 1;
    // Each reader must start with consumed at 0, or checkConsumed would count the new block as
    // already read.
    for (InputPort* input : links) {
        input->consumed = 0;
    }
}

std::int32_t OutputPort::checkConsumed() {
    // After a format change the block is given up even if readers have not finished with it, and
    // the port counts as not busy.
    if (format.hasChanged()) {
        for (InputPort* input : links) {
            input->consumed = 0;
        }
        if (block != nullptr) {
            releaseBlock();
        }
        return 0;
    }
    if (published == 0) {
        return 0;
    }
    // With two readers, the first markConsumed ends here with 1 and the second falls through to
    // the release. With no links, a published block is released at once.
    for (InputPort* input : links) {
        if (input->consumed == 0) {
            return 1;
        }
    }
    releaseBlock();
    for (InputPort* input : links) {
        input->consumed = 0;
    }
    return 0;
}

bool OutputPort::isBusy() { return checkConsumed() != 0; }

NodeStatus OutputPort::heldBlock(BufferBlock*& held) {
    held = block;
    return block != nullptr ? StatusOk : StatusNoBlock;
}

std::int32_t OutputPort::triggerReaders() {
    // By index, so a reader that changes the links while it runs cannot make
    // this walk past the end.
    for (std::size_t i = 0; i < links.size(); ++i) {
        InputPort* input = links[i];
        if (input->owner != nullptr) {
            input->owner->trigger();
        }
    }
    return 0;
}
