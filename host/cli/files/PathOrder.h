// The order in which `kadrel` lists paths: the way a person reads a file manager.
//
// Paths are compared folder by folder (so "Album/" and everything in it comes
// before "Album (Disc 2)/"), each component case-insensitively (ASCII letters),
// with runs of digits compared as numbers ("Track 2" before "Track 10"). Paths
// that are equal under those rules are ordered by their bytes, so the order is
// total and the same on every run. Bytes beyond ASCII compare by value.
// [any thread]; nothing keeps state.
#pragma once

#include <string_view>

namespace kadrel {

// True when `a` is listed before `b`. A strict weak order (a total one, in fact).
bool readingOrderLess(std::string_view a, std::string_view b);

}  // namespace kadrel
