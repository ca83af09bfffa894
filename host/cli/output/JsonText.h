// JSON as kadrel prints it and as its processes pass it to each other.
//
// File names are bytes, not text: a path need not be valid UTF-8, and JSON text can
// only carry UTF-8. So there are two forms:
// - printed JSON (`jsonText`): bytes that are not UTF-8 are shown as U+FFFD, so the
//   output always parses; the database and the tags still use the exact bytes;
// - messages between the parent and its workers (`packMessage`, `unpackMessage`):
//   CBOR, which carries every string byte for byte.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kadrel {

// [any thread] `value` as JSON text; `indent` < 0 gives one line.
inline std::string jsonText(const nlohmann::json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// [any thread] `value` in binary form, every string kept exactly.
inline std::string packMessage(const nlohmann::json& value) {
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(value);
    return std::string(bytes.begin(), bytes.end());
}

// [any thread] The value packMessage made; throws nlohmann::json::exception on bytes
// that are not such a message.
inline nlohmann::json unpackMessage(const std::string& message) {
    return nlohmann::json::from_cbor(message);
}

}  // namespace kadrel
