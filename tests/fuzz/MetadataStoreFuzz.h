// Fuzz entry for the metadata store component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadrelfuzz {

// Decodes one input into a sequence of calls on two MetadataStore objects
// (Open, Close, HasAttribute, AddAttribute, SetAttributeValues,
// GetAttributeValues, GetItemCount, GetItemKey, DeleteItem, GetAttributeInfo)
// with arbitrary keys, counts, tags, values and buffer sizes, plus damage done
// to the database files between calls, all in a folder emptied for the input.
// A model of what each file holds checks every result: the code a call must
// return, the values and keys read back, the buffer sizes reported, and that
// the last-error text is empty exactly after a success. Aborts on the first
// difference. Returns 0. [one thread]
int fuzzMetadataStore(const std::uint8_t* data, std::size_t size);

// Inputs in that layout: attributes and values written and read back through
// both objects, buffers too small and exact, deletion, reopening, a damaged file.
std::vector<std::vector<std::uint8_t>> metadataStoreSeeds();

}  // namespace kadrelfuzz
