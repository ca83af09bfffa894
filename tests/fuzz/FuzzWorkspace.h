// The private folder a fuzz entry works in, and how an entry reports a broken
// rule so that the fuzzer keeps the input that showed it.
#pragma once

#include <cstddef>
#include <string>

namespace kadrelfuzz {

// Makes, on the first call, a fresh folder under $TMPDIR (or /tmp) that lives
// until the process ends, and points XDG_CONFIG_HOME and XDG_DATA_HOME into it,
// so no run touches the user's registry or database. Returns its path.
// [first call before any other thread starts]
const std::string& workspace();

// A sub-folder of the workspace, emptied (or created) for one input.
std::string freshFolder(const std::string& name);

// Writes bytes to a file; false when it cannot.
bool writeFile(const std::string& path, const void* data, std::size_t size);

// With KADREL_FUZZ_TRACE set in the environment the entries print each call
// they make and its result to stderr, to read what a reproducer does.
bool tracing();
void trace(const std::string& line);

// A rule the code under test broke: prints the target and what went wrong to
// stderr and aborts, which the fuzzer records as a crash with its input.
[[noreturn]] void violation(const char* target, const std::string& what);

}  // namespace kadrelfuzz
