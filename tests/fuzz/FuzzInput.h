// FuzzInput reads a fuzzer's byte string as a sequence of small decisions, and
// FuzzScript writes such a string, so seed inputs can be composed in the same
// layout the targets decode.
//
// Reading never fails: once the bytes run out every read gives 0 (and an empty
// byte run), so each input, however short, decodes to one definite sequence of
// calls. Multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kadrelfuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    std::size_t remaining() const { return size_ - position_; }

    std::uint8_t u8() { return empty() ? 0 : data_[position_++]; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::uint64_t u64() {
        const std::uint64_t low = u32();
        return low | (static_cast<std::uint64_t>(u32()) << 32);
    }
    // Up to `count` bytes, fewer when the input ends first.
    std::vector<std::uint8_t> bytes(std::size_t count) {
        const std::size_t n = count < remaining() ? count : remaining();
        std::vector<std::uint8_t> out(data_ + position_, data_ + position_ + n);
        position_ += n;
        return out;
    }
    // Exactly `count` bytes: what the input has, then zeros.
    std::vector<std::uint8_t> paddedBytes(std::size_t count) {
        std::vector<std::uint8_t> out = bytes(count);
        out.resize(count, 0);
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class FuzzScript {
public:
    FuzzScript& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    FuzzScript& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    FuzzScript& u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
    }
    FuzzScript& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    FuzzScript& raw(const std::vector<std::uint8_t>& v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    FuzzScript& text(const std::string& v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kadrelfuzz
