// The host maker's plug-in model: the two interfaces a metadata-acquiring plug-in
// filter offers besides the media framework's own. Methods other than the three of
// IUnknown return 1 for success and 0 for failure.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"

// The plug-in category whose members the host runs while it acquires metadata.
inline constexpr const char* CATEGORY_MetaDataAcquirer = "CATEGORY_MetaDataAcquirer";

// {7E0B4D29-C6A1-4F53-8E3B-0A9F62D1C875}
inline constexpr IID IID_IMetadataAcquirer = {
    0x7E0B4D29, 0xC6A1, 0x4F53, {0x8E, 0x3B, 0x0A, 0x9F, 0x62, 0xD1, 0xC8, 0x75}};
// {C4A92E61-3B7D-4A08-B5F1-6D2E890C47AB}
inline constexpr IID IID_IAcquirerStrings = {
    0xC4A92E61, 0x3B7D, 0x4A08, {0xB5, 0xF1, 0x6D, 0x2E, 0x89, 0x0C, 0x47, 0xAB}};

// Property kinds of SetProperty.
inline constexpr std::int32_t ACQUIRER_PROPERTY_ITEM_KEY = 1;     // value: narrow string
inline constexpr std::int32_t ACQUIRER_PROPERTY_HOST_NUMBER = 2;  // value: std::uint32_t

// Display-string kinds of GetDisplayString.
inline constexpr std::int32_t ACQUIRER_STRING_NAME = 1;
inline constexpr std::int32_t ACQUIRER_STRING_DESCRIPTION = 2;

struct IMetadataAcquirer : IUnknown {
    // [host thread] Names the item being acquired (kind 1) or passes the host's number (kind 2).
    virtual std::int32_t SetProperty(std::int32_t kind, const void* value) = 0;
    // [host thread] The kind of acquirer; always 3 for a tempo acquirer.
    virtual std::int32_t GetKind(std::int32_t* out) = 0;
    // [host thread] After playback: writes the result for the named item into the database.
    virtual std::int32_t CommitMetadata() = 0;

protected:
    ~IMetadataAcquirer() = default;
};

struct IAcquirerStrings : IUnknown {
    // [host thread] Copies display text `kind` into buffer; *size is its capacity in bytes.
    // When the text does not fit, *size receives its length and the result is 0.
    virtual std::int32_t GetDisplayString(std::int32_t kind, char* buffer, std::uint32_t* size) = 0;

protected:
    ~IAcquirerStrings() = default;
};
