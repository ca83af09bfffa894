// The plug-in catalogue of the support library, as hosts read it.
//
// NVRegisterServer and NVUnregisterServer (contract/NVIntrfc.h) keep the catalogue
// in the current user's registry:
//
//   HKEY_CURRENT_USER\SOFTWARE\Norvik Tech\Lorvane 2\Plugins\<category>\<{clsid}>
//       (default)  the member's friendly name
//       "Module"   full path of the module file that registered it (absent when the
//                  module handle given to NVRegisterServer named no loaded file)
//
// <category> is the category name as given ("CATEGORY_MetaDataAcquirer") and <{clsid}>
// the class identifier in its braced upper-case form. Registering again replaces the
// entry, so a member appears once. Names compare without regard to ASCII case.
#pragma once

#include "contract/NVIntrfc.h"

// Registry path of the catalogue below HKEY_CURRENT_USER.
inline constexpr const char* NVCATALOGUE_KEY = "SOFTWARE\\Norvik Tech\\Lorvane 2\\Plugins";

// Capacities of an entry's text fields, terminator included.
inline constexpr DWORD NVCATALOGUE_NAME_SIZE = 260;
inline constexpr DWORD NVCATALOGUE_PATH_SIZE = 4096;

struct NVCATALOGUEENTRY {
    CLSID clsid;
    char friendlyName[NVCATALOGUE_NAME_SIZE];
    char modulePath[NVCATALOGUE_PATH_SIZE];  // empty when the entry names no module file
};

// [any thread] Member `index` of `category`, counting from 0 in class-identifier order;
// subkeys that are not braced class identifiers are skipped. NVINTRFC_NOT_FOUND past the
// last member or for a category that has none; NVINTRFC_BUFFER_TOO_SMALL when a name or
// path does not fit in the entry (nothing is cut short); NVINTRFC_REGISTRY_ERROR when the
// registry cannot be read (NVGetLastRegistryError says why).
NVINTRFC_API tagNVINTRFCRESULT NVGetCategoryMember(const char* category, DWORD index,
                                                   NVCATALOGUEENTRY* entry);
