// The support library's helpers over the registry stand-in. Internal.
#pragma once

#include <string>

#include "contract/NVIntrfc.h"

// The support library's result for a registry error code.
tagNVINTRFCRESULT SupportResultFromRegistry(LONG error);

// True for the roots the support library serves: HKEY_CURRENT_USER and HKEY_CLASSES_ROOT.
bool SupportAcceptsRoot(HKEY root);

// Reads string value `name` of an open key into `buffer` of `size` bytes, terminated.
// NVINTRFC_NOT_FOUND when the value is missing, NVINTRFC_WRONG_TYPE when it is not a
// string; NVINTRFC_BUFFER_TOO_SMALL,
// with *needed set, when it does not fit or there is no buffer.
tagNVINTRFCRESULT SupportReadString(HKEY key, const char* name, char* buffer, DWORD size, DWORD* needed);

// Creates `subkey` below `root` when needed and stores string value `name` in it.
tagNVINTRFCRESULT SupportWriteString(HKEY root, const std::string& subkey, const char* name, const std::string& value);
