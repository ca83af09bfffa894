// A file name's extension, as the decoders and the folder walk compare it.
// [any thread]; nothing keeps state.
#pragma once

#include <string>

namespace kadrel {

// The file name's extension in lower case (ASCII letters only), without the
// dot; empty when the name has none.
std::string lowerExtension(const std::string& path);

}  // namespace kadrel
