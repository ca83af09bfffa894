// Kadrel's identity, in one place: the filter's class, its names, the files it ships
// as, its display-string ids and the two attributes it stores. The module registers
// and writes these; hosts find the module and read its results by them.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"

// {6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}: the one class the module serves.
inline constexpr CLSID CLSID_KadrelTempoFilter = {
    0x6C3E2A10, 0x7F41, 0x4B8D, {0xA2, 0xC5, 0x19, 0xE0, 0xD4, 0xB7, 0xF3, 0x52}};

// The factory row's and the filter mapper's name, and the catalogue's friendly name.
inline constexpr const wchar_t* KadrelFilterName = L"Kadrel";
inline constexpr const char* KadrelFriendlyName = "Norvik Kadrel Filter";

// The module file, and the resource module installed beside it.
inline constexpr const char* KadrelModuleFileName = "Kadrel.ax";
inline constexpr const char* KadrelResourceFileName = "Kadrel.CRL";

// Ids of the display strings in the resource module's string table.
inline constexpr unsigned KadrelNameStringId = 10001;
inline constexpr unsigned KadrelDescriptionStringId = 10002;

// The kind IMetadataAcquirer::GetKind reports for a tempo acquirer.
inline constexpr std::int32_t KadrelAcquirerKind = 3;

// "Tempo": keyed by the filter's class identifier in 32 hexadecimal digits (the form
// FormatGuidHex gives), stored as doubles (type code 5).
inline constexpr const char* TempoAttributeKey = "6C3E2A107F414B8DA2C519E0D4B7F352";
inline constexpr const char* TempoAttributeName = "Tempo";
inline constexpr std::int32_t TempoAttributeType = 5;
// "Last_Acquire_Date": key and display name are the same; stored as dates (type code 4).
inline constexpr const char* AcquireDateAttributeKey = "Last_Acquire_Date";
inline constexpr std::int32_t AcquireDateAttributeType = 4;
