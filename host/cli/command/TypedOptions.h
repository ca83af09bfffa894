// Options whose text has a type, turned into that type while the command line is
// parsed, so that a command receives the value and never the text: a tempo range
// "LO-HI" (library/TempoRange.h), a shard "K/N" (batch/Shard.h), a tempo span for
// show --tempo, and a word out of a fixed set as an enum. A text that does not parse
// stops the parse with a CommandFailure of kind Usage whose reason is what the
// command itself said before ("--range abc: a range is written LO-HI, e.g. 90-180"),
// with the command that says it, so the message and the exit status 2 stay as they
// were. An empty text is taken as not given. [main process]
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/batch/Shard.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

// show --tempo: LO-HI or one tempo, each kept as written (the query matches the tempo
// as shown, by the texts given).
struct TempoSpan {
    std::string low;
    std::string high;  // the same as `low` for one tempo
};

// The parses behind the options; each throws std::invalid_argument with the reason.
TempoRange parseRangeOption(const std::string& text);
TempoSpan parseTempoSpan(const std::string& text);

// --range LO-HI, for `command` ("acquire", "show", "set").
CLI::Option* addRangeOption(CLI::App& app, std::optional<TempoRange>& target, const std::string& help,
                            const std::string& command);
// --shard K/N.
CLI::Option* addShardOption(CLI::App& app, std::optional<Shard>& target, const std::string& help,
                            const std::string& command);
// --tempo LO-HI or one tempo.
CLI::Option* addTempoSpanOption(CLI::App& app, std::optional<TempoSpan>& target, const std::string& help,
                                const std::string& command);

// An option that takes one of `words`, each standing for a value of `target`'s type;
// the help shows the words (TEXT:{a,b,c}) and the parser refuses any other.
template <typename Value>
CLI::Option* addWordOption(CLI::App& app, const std::string& name, Value& target,
                           const std::vector<std::pair<std::string, Value>>& words, const std::string& help) {
    std::vector<std::string> names;
    for (const auto& word : words) names.push_back(word.first);
    return app
        .add_option_function<std::string>(
            name,
            [&target, words](const std::string& text) {
                for (const auto& [word, value] : words)
                    if (word == text) target = value;
            },
            help)
        ->check(CLI::IsMember(names));
}

}  // namespace kadrel
