// Writes a made-up library of N items through the host's Library, the way acquire leaves
// it: tempo, date, settled, confidence and the track's tags for every item, in the
// library database the environment names (XDG_DATA_HOME). Every `present`-th item gets an
// empty file at its path under FOLDER, so listing finds it there; the others are missing.
//
// Usage: listing_library_fixture N FOLDER PRESENT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "contract/KadrelIdentity.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/Library.h"

namespace {

constexpr std::size_t kItemsPerTransaction = 2000;

// `n` with at least `width` digits.
std::string zeroPadded(std::size_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

// The item's path: 100 items a folder, as albums are.
std::filesystem::path itemPath(const std::filesystem::path& folder, std::size_t n) {
    return folder / ("Album " + zeroPadded(n / 100, 5)) /
           (zeroPadded(n % 100 + 1, 2) + " Song number " + std::to_string(n) + ".flac");
}

void writeItem(kadrel::Library& library, const std::string& key, std::size_t n) {
    const double tempo = n % 17 == 0 ? -1.0 : static_cast<double>(73 + n % 73);
    library.setNumbers(key, {{TempoAttributeKey, tempo}});
    library.setAcquired(key, 46000.5 + static_cast<double>(n % 1000) / 1000.0);
    library.setNumbers(key, {{kadrel::kSettledKey, tempo < 0 ? 0.0 : 1.0},
                             {kadrel::kConfidenceKey, 20.0 + static_cast<double>(n % 30)}});
    kadrel::TrackInfo tags;
    tags.artist = "Artist " + std::to_string(n % 500);
    tags.title = "Song number " + std::to_string(n);
    tags.album = "Album " + std::to_string(n / 100);
    tags.genre = n % 2 ? "Drum & Bass" : "House";
    tags.track = std::to_string(n % 100 + 1);
    tags.seconds = 180.0 + static_cast<double>(n % 120);
    library.setTrackTags(key, tags, n % 3 == 0 ? std::to_string(73 + n % 73) : std::string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s N FOLDER PRESENT\n", argv[0]);
        return 2;
    }
    const std::size_t items = std::strtoul(argv[1], nullptr, 10);
    const std::filesystem::path folder = argv[2];
    const std::size_t present = std::strtoul(argv[3], nullptr, 10);
    try {
        kadrel::Library library(true);
        for (std::size_t n = 0; n < items; ++n) {
            if (n % kItemsPerTransaction == 0) library.beginBatch();
            const std::filesystem::path path = itemPath(folder, n);
            if (present > 0 && n % present == 0) {
                std::filesystem::create_directories(path.parent_path());
                std::ofstream{path};
            }
            writeItem(library, path.string(), n);
            if ((n + 1) % kItemsPerTransaction == 0 || n + 1 == items) library.commitBatch();
        }
        library.checkpoint();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "listing_library_fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
