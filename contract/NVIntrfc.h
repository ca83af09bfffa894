// The host maker's support library: the five functions a plug-in module imports.
// Every function returns 0 on success and another value on failure. All strings
// are narrow (UTF-8 on this machine).
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

enum tagNVINTRFCRESULT : std::int32_t {
    NVINTRFC_OK = 0,
    NVINTRFC_FAILED = 1,
    NVINTRFC_INVALID_ARGUMENT = 2,
    NVINTRFC_NOT_FOUND = 3,
    NVINTRFC_BUFFER_TOO_SMALL = 4,
    NVINTRFC_CLASS_NOT_AVAILABLE = 5,
    NVINTRFC_NO_INTERFACE = 6,
    NVINTRFC_OUT_OF_MEMORY = 7,
    NVINTRFC_REGISTRY_ERROR = 8,
    NVINTRFC_WRONG_TYPE = 9,  // the value exists but is not a string
};

#define NVINTRFC_API extern "C" __attribute__((visibility("default")))

// Creates a host component by class identifier and returns the interface asked
// for, holding one reference for the caller. Only the metadata store is known.
NVINTRFC_API tagNVINTRFCRESULT NVCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                REFIID iid, void** out);

// Records the module as a member of a plug-in category in the catalogue.
NVINTRFC_API tagNVINTRFCRESULT NVRegisterServer(HINSTANCE module, REFCLSID clsid,
                                                const char* friendlyName, const char* category,
                                                const char* reserved1, const char* reserved2);

// Removes the module's membership of a plug-in category.
NVINTRFC_API tagNVINTRFCRESULT NVUnregisterServer(REFCLSID clsid, const char* category,
                                                  const char* reserved1, const char* reserved2);

// Reads a string value. 0 means it exists and stands in buffer, terminated;
// *size receives the bytes it needs, terminator included. NVINTRFC_NOT_FOUND only
// when the key or the value is absent; NVINTRFC_WRONG_TYPE for a value of another
// type; NVINTRFC_REGISTRY_ERROR when the registry cannot be read (locked past its
// timeout, damaged; NVGetLastRegistryError says why).
NVINTRFC_API tagNVINTRFCRESULT NVGetRegistryStringValueData(HKEY root, const char* subkey,
                                                            const char* valueName, char* buffer,
                                                            DWORD bufferSize, DWORD* size);

// Stores a string value, creating the key when needed.
NVINTRFC_API tagNVINTRFCRESULT NVSetRegistryStringValueData(HKEY root, const char* subkey,
                                                            const char* valueName,
                                                            const char* value);
