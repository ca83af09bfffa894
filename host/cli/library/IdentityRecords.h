// The identity records: the file identity (files/FileIdentity.h) that the library
// keeps for each item, so that acquire can tell whether the stored tempo was measured
// on the file that is there now. [main process]
#pragma once

#include <optional>
#include <string>

#include "host/cli/files/FileIdentity.h"
#include "host/cli/library/Library.h"

namespace kadrel {

// The identity recorded for an item, in the host's own attributes
// "Kadrel_File_Device", "Kadrel_File_Inode", "Kadrel_File_Size",
// "Kadrel_File_Modified_Ns" and "Kadrel_File_Changed_Ns" (64-bit integers; the
// unsigned ones keep their bits). Empty for an item stored before identities
// were recorded.
std::optional<FileIdentity> recordedIdentity(Library& library, const std::string& key);
// Whether the item's recorded identity is `identity` and it holds the integer `other`
// too: one read of the library.
bool recordedWith(Library& library, const std::string& key, const FileIdentity& identity, const std::string& other);
// Records it, all five in one transaction. Throws LibraryError.
void recordIdentity(Library& library, const std::string& key, const FileIdentity& identity);

}  // namespace kadrel
