// kadrel show: what the library database holds, as a table, JSON, CSV or an M3U8
// playlist; with --failed, the known bad files (ShowFailed.cpp). [main process]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/command/TypedOptions.h"
#include "host/cli/library/TempoRange.h"

namespace CLI {
class App;
}

namespace kadrel {

struct ExportFormat;

// show --format: the table, JSON, or one of the export formats (output/Export.h).
struct ShowFormat {
    enum Kind { Table, Json, Export };
    Kind kind = Table;
    const ExportFormat* exported = nullptr;  // Export: which one
};
enum class ShowOrder { Named, Tempo, Path, Date };  // Named: path order, or as named

struct ShowOptions {
    std::vector<std::string> keys;  // item keys, files or folders; empty: every item
    bool json = false;              // the same as format Json
    ShowFormat format;
    std::string where;               // a query (library/Query.h): only the items it matches
    std::optional<TempoSpan> tempo;  // only tempos in it (after the range)
    bool unsettled = false;
    bool handSet = false;
    bool missing = false;  // only items whose file is gone
    bool failed = false;   // the known bad files instead (KnownBad.h)
    ShowOrder sort = ShowOrder::Named;
    std::optional<TempoRange> range;  // in place of the saved range
};

void addShowOptions(CLI::App& command, ShowOptions& options);
int runShow(const ShowOptions& options);
// show --failed: the known bad files with their reasons.
int runShowFailed(const ShowOptions& options);

}  // namespace kadrel
