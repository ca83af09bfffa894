// The host's metadata database component as plug-ins see it: a COM-style table
// of methods, created through NVCreateInstance. Keys, names and paths are narrow
// (UTF-8) strings; values are automation variants. Results are 0 for success
// unless a method says otherwise. One object is used by one thread at a time.
// The SQLite implementation, its failure codes and its database layout:
// host/metastore/MetadataStore.h.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/win/Variant.h"

// {9A41C7E2-58B3-4E0F-8D16-C2A7B03F6E91}
inline constexpr CLSID CLSID_MetadataStore = {
    0x9A41C7E2, 0x58B3, 0x4E0F, {0x8D, 0x16, 0xC2, 0xA7, 0xB0, 0x3F, 0x6E, 0x91}};
// {2F8D5B36-A0C4-47E1-9B72-E5C1083DA6F4}
inline constexpr IID IID_IMetadataStore = {
    0x2F8D5B36, 0xA0C4, 0x47E1, {0x9B, 0x72, 0xE5, 0xC1, 0x08, 0x3D, 0xA6, 0xF4}};

// Results of Open that mean the database is open.
inline constexpr std::int32_t METASTORE_OPENED = 0;            // an existing database
inline constexpr std::int32_t METASTORE_CREATED = 20;          // a new file with a new schema
inline constexpr std::int32_t METASTORE_SCHEMA_UPGRADED = 21;  // an older schema brought up to date

// Attribute type codes.
inline constexpr std::int32_t METASTORE_TYPE_DATE = 4;
inline constexpr std::int32_t METASTORE_TYPE_DOUBLE = 5;
inline constexpr std::int32_t METASTORE_TYPE_INT64 = 6;  // VT_I8 values
inline constexpr std::int32_t METASTORE_TYPE_TEXT = 8;   // VT_BSTR values (UTF-8 bytes)

struct IMetadataStore : IUnknown {
    // Number of items that hold at least one value.
    virtual std::int32_t GetItemCount(std::uint32_t* count) = 0;
    // Key of item `index` (in key order) into buffer; *size is its capacity in
    // bytes and receives the length needed, terminator included.
    virtual std::int32_t GetItemKey(std::uint32_t index, char* buffer, std::uint32_t* size) = 0;
    // Opens or creates the database file. Mode 1: read and write.
    virtual std::int32_t Open(const char* path, std::int32_t mode) = 0;
    virtual std::int32_t Close() = 0;
    // *found becomes non-zero when the attribute exists.
    virtual std::int32_t HasAttribute(const char* key, std::int32_t* found) = 0;
    virtual std::int32_t AddAttribute(const char* key, const char* displayName,
                                      std::int32_t typeCode, std::int32_t flags) = 0;
    // Stores count values for an item, all in one transaction. Flags 1: replace.
    virtual std::int32_t SetAttributeValues(const char* itemKey, std::uint32_t count,
                                            const char* const* keys, const VARIANT* values,
                                            std::int32_t flags) = 0;
    // Removes an item and all its values.
    virtual std::int32_t DeleteItem(const char* itemKey) = 0;
    // Display name and type code of an attribute; *size as for GetItemKey.
    virtual std::int32_t GetAttributeInfo(const char* key, char* displayName, std::uint32_t* size,
                                          std::int32_t* typeCode) = 0;
    // Reads count values of an item; a value the item lacks comes back VT_EMPTY.
    virtual std::int32_t GetAttributeValues(const char* itemKey, std::uint32_t count,
                                            const char* const* keys, VARIANT* const* values) = 0;

protected:
    ~IMetadataStore() = default;
};
