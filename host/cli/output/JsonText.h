// JSON as kadrel prints it and as its processes pass it to each other.
//
// File names are bytes, not text: a path need not be valid UTF-8, and JSON text can
// only carry UTF-8. So there are two forms:
// - printed JSON (`jsonText`): a text member whose bytes are not UTF-8 is shown with
//   U+FFFD in their place, so the output always parses and a person can read it, and
//   gets a member beside it, its name followed by "Bytes" ("path" → "pathBytes"),
//   holding the exact bytes percent-escaped (`exactBytesText`). Members that are valid
//   UTF-8 are printed as they are, with no such companion, so their output is the same
//   as it always was. A reader that needs the exact name (import) takes the "…Bytes"
//   member when there is one, and the text member otherwise (`exactMember`);
// - messages between the parent and its workers (`packMessage`, `unpackMessage`):
//   CBOR, which carries every string byte for byte.
// [any thread]; nothing keeps state.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadrel {

// What follows a member's name to name its exact form.
inline constexpr std::string_view kExactBytesSuffix = "Bytes";

// `bytes` with '%' and every byte outside '!' … '~' (space, controls, and every byte
// of a character that is not ASCII) written as "%XX", upper-case hexadecimal: plain
// ASCII text, and the same as the name where the name is plain ASCII.
inline std::string exactBytesText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && b != '%') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// The bytes `exactBytesText` made; empty for text it cannot have made (a '%' not
// followed by two hexadecimal digits).
inline std::optional<std::string> bytesFromExactText(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int h = digit(text[i + 1]), l = digit(text[i + 2]);
        if (h < 0 || l < 0) return std::nullopt;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return out;
}

namespace json_text_detail {

// Whether the JSON writer takes `text` as it is: the writer's own rule for UTF-8.
inline bool writesAsIs(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// Adds the exact form beside every text member of `value` (at any depth) that is not
// UTF-8; a member of that name already there is left as it is.
inline void addExactForms(nlohmann::json& value) {
    if (value.is_array()) {
        for (nlohmann::json& element : value) addExactForms(element);
        return;
    }
    if (!value.is_object()) return;
    std::vector<std::pair<std::string, std::string>> exact;
    for (auto& [name, member] : value.items()) {
        if (member.is_string() && !writesAsIs(member.get_ref<const std::string&>()))
            exact.emplace_back(name + std::string(kExactBytesSuffix),
                               exactBytesText(member.get_ref<const std::string&>()));
        else
            addExactForms(member);
    }
    for (auto& [name, text] : exact)
        if (!value.contains(name)) value[name] = std::move(text);
}

}  // namespace json_text_detail

// [any thread] `value` as JSON text; `indent` < 0 gives one line. Text that is not
// UTF-8 is printed as described above.
inline std::string jsonText(const nlohmann::json& value, int indent = -1) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        // Some text is not UTF-8 (rare): a copy carries the exact forms as well.
    }
    nlohmann::json withExact = value;
    json_text_detail::addExactForms(withExact);
    return withExact.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// [any thread] The exact bytes of the text member `name` of `object`: from its "…Bytes"
// form when there is one, else the text itself. Empty when the member is missing or
// not text, or its "…Bytes" form is not text that exactBytesText makes.
inline std::optional<std::string> exactMember(const nlohmann::json& object, const std::string& name) {
    const auto exact = object.find(name + std::string(kExactBytesSuffix));
    if (exact != object.end()) {
        if (!exact->is_string()) return std::nullopt;
        return bytesFromExactText(exact->get_ref<const std::string&>());
    }
    const auto text = object.find(name);
    if (text == object.end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

// [any thread] `value` in binary form, every string kept exactly.
inline std::string packMessage(const nlohmann::json& value) {
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(value);
    return std::string(bytes.begin(), bytes.end());
}

// [any thread] The value packMessage made; throws nlohmann::json::exception on bytes
// that are not such a message.
inline nlohmann::json unpackMessage(const std::string& message) { return nlohmann::json::from_cbor(message); }

}  // namespace kadrel
