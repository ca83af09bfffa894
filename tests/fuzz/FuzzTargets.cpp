/*
 * Ties each target name to its run and seed functions in one static table, and finds entries by
 * exact, case-sensitive name.
 */
#include "tests/fuzz/FuzzTargets.h"

#include "tests/fuzz/AnalyzeFuzz.h"
#include "tests/fuzz/FilterFuzz.h"
#include "tests/fuzz/MetadataStoreFuzz.h"

namespace kadrelfuzz {

const std::vector<FuzzTarget>& fuzzTargets() {
    static const std::vector<FuzzTarget> targets = {
        {"filter", fuzzTempoFilter, tempoFilterSeeds},
        {"metastore", fuzzMetadataStore, metadataStoreSeeds},
        {"analyze", fuzzAnalyze, analyzeSeeds},
    };
    return targets;
}

const FuzzTarget* findFuzzTarget(const std::string& name) {
    // The table is static, so the returned pointer outlives this call.
    for (const FuzzTarget& t : fuzzTargets())
        if (name == t.name) return &t;
    return nullptr;
}

}  // namespace kadrelfuzz
