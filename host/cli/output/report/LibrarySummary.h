// What a listing of the library tells about it as a whole: the items per state and the
// tempo histogram's bins. output/Summary.h counts them by the rules show lists by; the
// report page shows them as given, and computes none of them itself.
// [any thread]; a plain value.
#pragma once

#include <cstddef>
#include <vector>

namespace kadrel {

struct LibrarySummary {
    std::size_t items = 0;
    std::size_t withTempo = 0;  // a settled (or hand-set) tempo to show
    std::size_t unsettled = 0;  // the last acquire did not settle
    std::size_t handSet = 0;
    std::size_t missing = 0;  // the file is gone
    // The histogram: one bin per whole BPM of the shown tempo, from binLow on, over the
    // tempo range (the folded octave, 73 to 145, unless the user set one) widened to
    // every tempo present.
    long binLow = 0;
    std::vector<std::size_t> bins;
};

}  // namespace kadrel
