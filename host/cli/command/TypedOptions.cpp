/*
 * Turns the texts of --range, --shard and --tempo into typed values while CLI11 parses the command
 * line. Each add function passes its parse function to one shared helper, which registers a
 * callback. The callback stores the parsed value, or rethrows the parse's std::invalid_argument as
 * a usage failure in the command's name.
 */
#include "host/cli/command/TypedOptions.h"

#include <stdexcept>

#include "host/cli/library/DecimalNumber.h"
#include "host/cli/library/Failure.h"

namespace kadrel {

namespace {

// An option whose text `parse` turns into `target`, a parse error becoming the
// command's usage failure.
template <typename Value, typename Parse>
CLI::Option* addParsedOption(CLI::App& app, const std::string& name, std::optional<Value>& target,
                             const std::string& help, const std::string& command, Parse parse) {
    // The callback runs after this function has returned, so it copies `command` and `parse` but
    // keeps `target` by reference: the optional must stay alive and in place until parsing is
    // over.
    return app.add_option_function<std::string>(
        name,
        [&target, command, parse](const std::string& text) {
            if (text.empty()) {
                target.reset();
                return;
            }
            try {
                target = parse(text);
            } catch (const std::invalid_argument& e) {
                throw CommandFailure(command, FailureKind::Usage, e.what());
            }
        },
        help);
}

}  // namespace

TempoRange parseRangeOption(const std::string& text) {
    std::string why;
    const std::optional<TempoRange> range = TempoRange::parse(text, &why);
    if (!range) throw std::invalid_argument("--range " + text + ": " + why);
    return *range;
}

TempoSpan parseTempoSpan(const std::string& text) {
    const std::size_t dash = text.find('-');
    // Without a dash, substr(0, npos) takes the whole text: "94.5" gives low and high "94.5",
    // while "120-128" splits into "120" and "128".
    TempoSpan span{text.substr(0, dash), ""};
    span.high = dash == std::string::npos ? span.low : text.substr(dash + 1);
    const std::optional<double> lo = parseDecimal(span.low), hi = parseDecimal(span.high);
    const std::string form = "give LO-HI with LO not above HI, e.g. 120-128 or 94.5-100, or one tempo";
    // When neither bound parses, the message names the low one.
    if (!lo || !hi)
        throw std::invalid_argument("--tempo " + text + ": " + notADecimal(lo ? span.high : span.low) + "; " + form);
    // Equal bounds pass, as a single tempo needs.
    if (*lo > *hi) throw std::invalid_argument("--tempo " + text + ": " + form);
    return span;
}

CLI::Option* addRangeOption(CLI::App& app, std::optional<TempoRange>& target, const std::string& help,
                            const std::string& command) {
    return addParsedOption(app, "--range", target, help, command, parseRangeOption);
}

CLI::Option* addShardOption(CLI::App& app, std::optional<Shard>& target, const std::string& help,
                            const std::string& command) {
    return addParsedOption(app, "--shard", target, help, command, parseShard);
}

CLI::Option* addTempoSpanOption(CLI::App& app, std::optional<TempoSpan>& target, const std::string& help,
                                const std::string& command) {
    return addParsedOption(app, "--tempo", target, help, command, parseTempoSpan);
}

}  // namespace kadrel
