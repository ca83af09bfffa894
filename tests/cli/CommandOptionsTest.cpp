// Option texts that have a type, parsed through the commands' own option functions as
// kadrel's parser meets them: a good text arrives as its value, a bad one stops the
// parse with the command's usage failure (exit status 2) and the reason it always gave.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "host/cli/command/Acquire.h"
#include "host/cli/command/Analyze.h"
#include "host/cli/command/Set.h"
#include "host/cli/command/Show.h"
#include "host/cli/library/Failure.h"
#include "host/cli/output/Export.h"

namespace kadrel {
namespace {

// One command's options on an app of their own, parsed from `args` (after the command).
template <typename Options>
Options parsed(void (*add)(CLI::App&, Options&), const std::vector<std::string>& args) {
    // The add function binds the parser to this local object by reference, so it has to exist
    // before the parse and outlive it. A refused text leaves as an exception and no options are
    // returned, which the tests of bad texts rely on.
    CLI::App program;
    CLI::App* command = program.add_subcommand("command");
    Options options;
    add(*command, options);
    // CLI11 takes a vector of arguments in reverse and reads it from the back. {"--sort", "date"}
    // therefore becomes {"date", "--sort", "command"}, with the subcommand's name pushed last so
    // that it is read first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.push_back("command");
    program.parse(reversed);
    return options;
}

TEST(CommandOptionsTest, GoodTextsArriveAsTheirValues) {
    const AcquireOptions acquire = parsed(addAcquireOptions, {"--range", "85-170", "--shard", "2/5", "a.wav"});
    // Stops the test before the lines below dereference an empty optional.
    ASSERT_TRUE(acquire.range && acquire.shard);
    EXPECT_EQ(acquire.range->low(), 85);
    EXPECT_EQ(acquire.shard->index, 2u);
    EXPECT_EQ(acquire.shard->count, 5u);
    const AcquireOptions none = parsed(addAcquireOptions, {"--range", "", "--shard", "", "a.wav"});
    EXPECT_FALSE(none.range || none.shard);  // an empty text is as good as none, as it always was

    struct Span {
        std::string text, low, high;
    };
    // The ends are compared as strings, so they must keep the digits as typed. A single tempo
    // fills both ends: "94.5" gives low and high "94.5", and equal ends such as 90-90 are
    // accepted.
    for (const Span& c : {Span{"120-128", "120", "128"}, Span{"94.5", "94.5", "94.5"}, Span{"90-90", "90", "90"}}) {
        const ShowOptions show = parsed(addShowOptions, {"--tempo", c.text});
        ASSERT_TRUE(show.tempo) << c.text;
        EXPECT_EQ(show.tempo->low, c.low) << c.text;
        EXPECT_EQ(show.tempo->high, c.high) << c.text;
    }

    // With no arguments at all the parse must still succeed and leave the defaults in place.
    const ShowOptions plain = parsed(addShowOptions, {});
    EXPECT_EQ(plain.format.kind, ShowFormat::Table);
    EXPECT_EQ(plain.sort, ShowOrder::Named);
    const ShowOptions sorted = parsed(addShowOptions, {"--format", "json", "--sort", "date"});
    EXPECT_EQ(sorted.format.kind, ShowFormat::Json);
    EXPECT_EQ(sorted.sort, ShowOrder::Date);
    // Walks the export table itself, so a format added there is covered without a change here.
    for (const ExportFormat& f : exportFormats()) {
        const ShowOptions exported = parsed(addShowOptions, {"--format", f.name, "--sort", "tempo"});
        EXPECT_EQ(exported.format.kind, ShowFormat::Export) << f.name;
        // Compares addresses: the option has to point at the table's own entry, not at a copy. For
        // the same reason the loop variable must stay a reference.
        EXPECT_EQ(exported.format.exported, &f) << f.name;
        EXPECT_EQ(exported.sort, ShowOrder::Tempo);
    }
}

TEST(CommandOptionsTest, BadTextsStopTheParseWithTheCommandsOwnReason) {
    struct Case {
        // Held as a function so that the parse runs inside the try block below and not while the
        // table is being built.
        std::function<void()> parse;
        std::string command, reason;
    };
    // Each helper returns a parse that runs later. The inner lambda copies args because the
    // helper's own parameter is gone by the time the case is run.
    const auto acquire = [](std::vector<std::string> args) { return [args] { parsed(addAcquireOptions, args); }; };
    const auto show = [](std::vector<std::string> args) { return [args] { parsed(addShowOptions, args); }; };
    const auto set = [](std::vector<std::string> args) { return [args] { parsed(addSetOptions, args); }; };
    const auto analyze = [](std::vector<std::string> args) { return [args] { parsed(addAnalyzeOptions, args); }; };
    // The reasons are compared whole, so a change of wording in a parser has to be made here too.
    // Where one end of a span is malformed, only that end is quoted: 120-1e2 complains about
    // "1e2". Shard indexes run from 0 to N-1, which makes 2/2 one too high, and 100-150 fails
    // because twice 100 is 200. The analyze case expects an empty command name, unlike the others.
    const Case cases[] = {
        {acquire({"--range", "abc"}), "acquire", "--range abc: a range is written LO-HI, e.g. 90-180"},
        {acquire({"--range", "1-2"}), "acquire", "--range 1-2: LO must lie between 20 and 200 BPM"},
        {acquire({"--range", "100-150"}), "acquire",
         "--range 100-150: a range is one octave: HI must be twice LO (e.g. 85-170 or 90-180)"},
        {acquire({"--shard", "2/2"}), "acquire", "--shard 2/2: shards are numbered 0 to 1"},
        {acquire({"--shard", "0/0"}), "acquire", "--shard 0/0: there must be at least one shard"},
        {acquire({"--shard", "1/2x"}), "acquire", "--shard takes K/N, two whole numbers such as 0/4; \"1/2x\" is not"},
        {acquire({"--shard", "-1/2"}), "acquire", "--shard takes K/N, two whole numbers such as 0/4; \"-1/2\" is not"},
        {show({"--tempo", "abc"}), "show",
         "--tempo abc: \"abc\" is not a decimal number such as 120 or 94.5; give LO-HI with LO not above HI, e.g. "
         "120-128 or 94.5-100, or one tempo"},
        {show({"--tempo", "120-1e2"}), "show",
         "--tempo 120-1e2: \"1e2\" is not a decimal number such as 120 or 94.5; give LO-HI with LO not above HI, e.g. "
         "120-128 or 94.5-100, or one tempo"},
        {show({"--tempo", "130-120"}), "show",
         "--tempo 130-120: give LO-HI with LO not above HI, e.g. 120-128 or 94.5-100, or one tempo"},
        {show({"--range", "90.-180"}), "show",
         "--range 90.-180: \"90.\" is not a decimal number such as 120 or 94.5; a range is written LO-HI, e.g. 90-180"},
        {set({"--range", "90-80"}), "set",
         "--range 90-80: a range is one octave: HI must be twice LO (e.g. 85-170 or 90-180)"},
        {analyze({"--plot", "-", "a.wav"}), "", "--plot needs a file to write the page to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Only CommandFailure is caught. Any other exception escapes to GoogleTest, which reports
        // the test as failed, so a refusal of the wrong type cannot pass.
        try {
            c.parse();
            // Reached only if the bad text was accepted; without it such a case would pass
            // silently.
            ADD_FAILURE() << "parsed";
        } catch (const CommandFailure& e) {
            EXPECT_EQ(e.command(), c.command);
            EXPECT_EQ(e.failure().reason, c.reason);
            // The exit status is worked out from the failure itself, so this also checks that the
            // failure is of the usage kind.
            EXPECT_EQ(exitStatusFor(e.failure()), kExitUsage);
        }
    }
}

// A word outside the set is the parser's own refusal, naming the words it takes.
TEST(CommandOptionsTest, WordOptionsTakeOnlyTheirWords) {
    // The upper-case "JSON" row shows that the words are matched with regard to case.
    for (const auto& [option, bad, words] :
         {std::tuple{"--format", "xml", "{table,json,csv,m3u}"}, std::tuple{"--sort", "size", "{tempo,path,date}"},
          std::tuple{"--format", "JSON", "{table,json,csv,m3u}"}}) {
        try {
            parsed(addShowOptions, {option, bad});
            ADD_FAILURE() << option << " " << bad << " parsed";
        } catch (const CLI::ValidationError& e) {
            // The expected message is put together from the row, for example "--sort: size not in
            // {tempo,path,date}", so the order of the words counts as well.
            EXPECT_EQ(std::string(e.what()), std::string(option) + ": " + bad + " not in " + words);
        }
    }
}

}  // namespace
}  // namespace kadrel
