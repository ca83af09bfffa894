// Registration of a module's classes: the COM class keys under HKEY_CLASSES_ROOT
// and the filter mapper's entries made from each row's filter setup data.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/server/FactoryTemplate.h"

// The standard server registration for every row of g_Templates. Registering
// writes "CLSID\{...}" = row name with "InprocServer32" = the module's full path and
// "ThreadingModel" = "Both", then (re)adds each filter's mapper entry; unregistering
// removes the mapper entries, then the class keys with all their subkeys. A missing
// entry is not an error. Returns the result of the last step taken.
// All of it is one registry transaction (platform/win/RegistryTransaction.h): readers
// see the entries before or after, and concurrent registrations take turns; on a failure
// nothing of it is kept.
HRESULT AMovieDllRegisterServer2(BOOL registering);

// The framework's filter mapper: where filters are listed with their merit, pins
// and media types. On this machine it keeps them in the registry under
// HKEY_CLASSES_ROOT "Filters\{clsid}":
//   default value  the filter's name
//   "Merit"        eight hexadecimal digits
//   "Pins\NN"      one key per pin (NN = 00, 01, ...) with values "Name", "Rendered",
//                  "Output", "ZeroInstances", "ManyInstances" ("0"/"1"),
//                  "ConnectsToFilter" (braced class id), "ConnectsToPin", and one key
//                  "Types\NN" per media type with "MajorType" and "SubType".
struct IFilterMapper2 : IUnknown {
    // Adds or replaces the entry of a filter.
    virtual HRESULT RegisterFilter(const AMOVIESETUP_FILTER* setup) = 0;
    // Removes the entry; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
    virtual HRESULT UnregisterFilter(REFCLSID clsid) = 0;

protected:
    ~IFilterMapper2() = default;
};

// Creates the filter mapper with one reference for the caller.
HRESULT CreateFilterMapper(IFilterMapper2** out);

// Deletes a key with all its subkeys, depth first: subkeys are enumerated from
// index 0 and deleted until none remains, then the key itself. A missing key counts
// as success. Returns the first platform error met.
LONG DeleteKeyTree(HKEY root, const char* path);
