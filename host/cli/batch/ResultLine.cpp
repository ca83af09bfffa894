#include "host/cli/batch/ResultLine.h"

namespace kadrel {

LineRead readBoundedLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    bool tooLong = false, readAny = false;
    char chunk[4096];
    for (;;) {
        in.getline(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        readAny = readAny || got > 0;
        // Ended by its newline (counted, not stored), by the end of the input, or by a
        // full chunk (the fail bit alone), after which the line goes on.
        const bool ended = in.good() || in.eof();
        const std::size_t stored = in.good() ? got - 1 : got;
        if (!tooLong && line.size() + stored > limit) {
            tooLong = true;
            std::string().swap(line);
        }
        if (!tooLong) line.append(chunk, stored);
        if (ended || in.bad()) break;
        in.clear(in.rdstate() & ~std::ios::failbit);
    }
    if (!readAny && !in.good()) return LineRead::End;
    return tooLong ? LineRead::TooLong : LineRead::Line;
}

}  // namespace kadrel
