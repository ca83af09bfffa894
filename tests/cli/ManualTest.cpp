// The man page's text escapes and the completion's refusal of words it cannot carry.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/cli/manual/BashCompletion.h"
#include "host/cli/manual/ManPage.h"

namespace kadrel {
namespace {

// Help texts are plain text; roff would read a leading dot as a request (and drop the
// line), a backslash as an escape, and a bare hyphen as one that may break a line.
TEST(ManualTest, RoffTextPrintsHelpTextAsWritten) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain words", "plain words"},
        {"--write-tags", "\\-\\-write\\-tags"},
        {".hidden files", "\\&.hidden files"},
        {"'quoted' first", "\\&'quoted' first"},
        {"a\\b", "a\\eb"},
        {"mid. 'line'", "mid. 'line'"},
    };
    for (const Case& c : cases) EXPECT_EQ(roffText(c.in), c.out) << c.in;
}

// The completion puts names and words into shell code: one that holds anything a
// shell would act on is refused rather than written.
TEST(ManualTest, CompletionRefusesWordsTheShellWouldActOn) {
    for (const std::string word : {"it's", "$(true)", "a b", "semi;colon", ""}) {
        CliInfo cli{"kadrel", "kadrel: test", {}, {CliCommandInfo{"config", "", {}, {}}}};
        cli.commands[0].arguments.push_back(CliArgumentInfo{"setting", "", false, false, {"location", word}});
        EXPECT_THROW(bashCompletion(cli), std::invalid_argument) << word;
    }
    const CliInfo plain{"kadrel", "kadrel: test", {}, {CliCommandInfo{"show", "", {}, {}}}};
    EXPECT_NE(bashCompletion(plain).find("show)"), std::string::npos);
}

}  // namespace
}  // namespace kadrel
