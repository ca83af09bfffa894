// The one byte range of a file that a browser asks for when it plays or seeks a track
// (an HTTP Range header, RFC 9110): "bytes=FIRST-LAST", "bytes=FIRST-" or
// "bytes=-SUFFIX", judged against the file's size. [any thread]
#pragma once

#include <cstdint>
#include <string_view>

namespace kadrel::web {

struct ByteRange {
    enum class Kind {
        Whole,          // no Range header: the whole file, 200
        Part,           // first..last (inclusive), 206 with Content-Range
        Unsatisfiable,  // 416 with "bytes */SIZE": bad syntax, several ranges, or past the end
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive; only for Part

    std::uint64_t length() const { return last - first + 1; }
};

// The range `header` asks for in a file of `size` bytes; an empty header is the whole
// file. A last byte past the end is cut to the end, as the standard says; a first byte
// at or past the end, a range of an empty file, several ranges and anything that is
// not "bytes=..." are unsatisfiable.
ByteRange byteRangeOf(std::string_view header, std::uint64_t size);

}  // namespace kadrel::web
