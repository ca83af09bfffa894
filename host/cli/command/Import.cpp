// kadrel import FILE.jsonl...: stores results that `acquire --json --no-store` measured
// elsewhere (shards of a batch on other machines) in this machine's library database,
// written the way acquire writes them: "Tempo" and "Last_Acquire_Date" as the module's
// commit stores them, then the host's own attributes (the file identity, settled,
// confidence, and the track's tags where the line has them). Each file goes in one transaction: a file whose writes fail leaves the
// library as it was.
//
// A line is passed over, and counted, when its item is set by hand, or when the file
// is reachable here and is not the file that was measured (stillTheFileMeasured): it is
// left for acquire to measure again. A line that cannot be read (damaged, longer than
// kMaxResultLineBytes, a value no commit stores) is reported with its number; the
// file's other lines are stored. Names are taken byte for byte from a line's
// "pathBytes" and "keyBytes" where it has them (JsonText.h).

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "contract/KadrelIdentity.h"
#include "host/cli/batch/AcquireRules.h"
#include "host/cli/command/Import.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/Fingerprint.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/MovedItems.h"
#include "host/cli/library/PathMap.h"
#include "host/cli/library/IdentityRecords.h"
#include "host/cli/batch/ResultLine.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

namespace {

struct ImportCounts {
    std::size_t stored = 0, changed = 0, handSet = 0, notMeasured = 0, bad = 0;

    ImportCounts& operator+=(const ImportCounts& o) {
        stored += o.stored;
        changed += o.changed;
        handSet += o.handSet;
        notMeasured += o.notMeasured;
        bad += o.bad;
        return *this;
    }
};

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Stores one result from the line at `where` ("FILE:LINE"); counts it as stored,
// skipped or bad.
void storeResult(Library& library, MeasuredResult r, const PathMap& map, const std::string& where,
                 ImportCounts& counts) {
    r.key = map.apply(r.key);
    r.path = map.apply(r.path);
    const std::optional<StoredTrack> before = library.find(r.key);
    if (before && before->isHandSet()) {
        ++counts.handSet;
        return;
    }
    // A file that is here must be the one measured; one that is not (a library merged
    // on a machine without the music) is taken on trust, and no identity is recorded,
    // so a later acquire here judges it by its date.
    const std::optional<FileFingerprint> here = fingerprintOf(r.path);
    // Taken on trust, a name printed lossily would make an item of no file, and merge
    // every name that prints the same.
    if (!here && r.nameMayBeLossy) {
        ++counts.bad;
        std::fprintf(stderr,
                     "%s: the name shows U+FFFD without its exact bytes, and no file of that name is here (an "
                     "earlier kadrel printed names that are not UTF-8 so): measure it again\n",
                     where.c_str());
        return;
    }
    if (here && !stillTheFileMeasured(*here, r.fingerprint, r.identity)) {
        ++counts.changed;
        std::fprintf(stderr, "%s: skipped: the file is not the one measured (changed or replaced since)\n",
                     printable(r.path).c_str());
        return;
    }
    library.setNumbers(r.key, {{TempoAttributeKey, r.tempo}});
    library.setAcquired(r.key, r.date);
    if (here) {
        recordIdentity(library, r.key, here->identity);
        recordContentHash(library, r.key, here->portable);  // as acquire records it
    }
    const std::optional<StoredTrack> stored = library.find(r.key);
    if (!stored) throw LibraryError("the tempo was stored but cannot be read back from " + library.path());
    std::optional<AlternativeTempo> alternative;
    if (r.alternative) alternative = AlternativeTempo{*r.alternative, *r.alternativeRatio};
    recordAcquired(library, *stored, r.confidence, alternative);
    if (r.tags) library.setTrackTags(r.key, *r.tags, r.bpmTag);
    ++counts.stored;
}

// One file, in one transaction. False when it could not be read or stored at all.
bool importFile(Library& library, const std::string& file, const PathMap& map, ImportCounts& total) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read it: %s\n", printable(file).c_str(), std::strerror(errno));
        return false;
    }
    ImportCounts counts;
    library.beginBatch();
    try {
        std::string line;
        for (std::size_t number = 1;; ++number) {
            const LineRead read = readBoundedLine(in, line);
            if (read == LineRead::End) break;
            if (read == LineRead::TooLong) {
                ++counts.bad;
                std::fprintf(stderr, "%s:%zu: longer than %zu bytes, which no result line is\n",
                             printable(file).c_str(), number, kMaxResultLineBytes);
                continue;
            }
            if (blank(line)) continue;
            std::optional<MeasuredResult> r;
            try {
                r = readResultLine(line);
            } catch (const std::invalid_argument& e) {
                ++counts.bad;
                std::fprintf(stderr, "%s:%zu: %s\n", printable(file).c_str(), number, printable(e.what()).c_str());
                continue;
            }
            if (!r)
                ++counts.notMeasured;
            else
                storeResult(library, std::move(*r), map, printable(file) + ":" + std::to_string(number), counts);
        }
        if (in.bad()) throw std::runtime_error(std::string("reading it failed: ") + std::strerror(errno));
        library.commitBatch();
    } catch (const std::exception& e) {
        library.rollbackBatch();
        std::fprintf(stderr, "%s: nothing of it was imported: %s\n", printable(file).c_str(),
                     printable(e.what()).c_str());
        return false;
    }
    total += counts;
    return true;
}

}  // namespace

void addImportOptions(CLI::App& im, ImportOptions& import) {
    im.add_option("files", import.files, "Result files, one JSON object per line")->required();
    im.add_option("--path-map", import.pathMaps,
                  "OLD=NEW: keys and paths under folder OLD are taken as under NEW (repeatable)")
        ->allow_extra_args(false);
}

int runImport(const ImportOptions& o) {
    PathMap map;
    try {
        for (const std::string& m : o.pathMaps) map.add(m);
    } catch (const std::invalid_argument& e) {
        throw CommandFailure("import", FailureKind::Usage, e.what());
    }
    Library library(true);
    ImportCounts counts;
    std::size_t failedFiles = 0;
    for (const std::string& file : o.files)
        if (!importFile(library, file, map, counts)) ++failedFiles;
    library.checkpoint();
    std::printf("imported %zu result%s; skipped %zu changed since, %zu set by hand; %zu not measured; %zu bad line%s",
                counts.stored, counts.stored == 1 ? "" : "s", counts.changed, counts.handSet, counts.notMeasured,
                counts.bad, counts.bad == 1 ? "" : "s");
    if (failedFiles) std::printf("; %zu file%s not imported", failedFiles, failedFiles == 1 ? "" : "s");
    std::printf("\n");
    return counts.bad || failedFiles ? kExitFailed : kExitOk;
}

CommandBinding importBinding() { return commandOf(addImportOptions, runImport); }

}  // namespace kadrel
