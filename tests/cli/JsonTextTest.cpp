// Printed JSON carries every name exactly: text for people, and the exact bytes beside
// any name that is not UTF-8.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/cli/output/JsonText.h"

namespace kadrel {
namespace {

using nlohmann::json;

TEST(JsonTextTest, NamesThatAreNotUtf8GetTheirExactBytesBesideThem) {
    struct Case {
        std::string name;
        bool utf8;
    };
    const Case cases[] = {
        {"/m/plain name.flac", true},       {"/m/caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xb5 100%.flac", true},
        {"/m/Caf\xe9.wav", false},  // Latin-1
        {"/m/Caf\xe8.wav", false},  // its neighbour: must stay another name
        {"/m/50% \xff\xfe\x01.wav", false}, {"/m/cut \xe6\x97", false},
        {"/m/overlong \xc0\xaf", false},    {"/m/surrogate \xed\xa0\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At the top, and inside an array of objects as show prints them.
        const json value = {{"path", c.name}, {"items", json::array({{{"key", c.name}, {"tempo", 120.0}}})}};
        const std::string printed = jsonText(value);
        const json read = json::parse(printed);  // always valid JSON
        const json& item = read.at("items").at(0);
        EXPECT_EQ(exactMember(read, "path"), c.name);
        EXPECT_EQ(exactMember(item, "key"), c.name);
        EXPECT_EQ(read.contains("pathBytes"), !c.utf8);
        EXPECT_EQ(item.contains("keyBytes"), !c.utf8);
        if (c.utf8)
            EXPECT_EQ(printed, value.dump());  // unchanged from what was always printed
        else
            EXPECT_NE(read.at("path").get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD for people
    }
    // Two names that differ only in bytes that are not UTF-8 print as two exact forms.
    EXPECT_NE(json::parse(jsonText({{"path", "/m/Caf\xe9.wav"}})).at("pathBytes"),
              json::parse(jsonText({{"path", "/m/Caf\xe8.wav"}})).at("pathBytes"));
}

TEST(JsonTextTest, ExactFormsReadBackOnlyWhenWellEscaped) {
    EXPECT_EQ(exactBytesText("/a b/%\xe9~"), "/a%20b/%25%E9~");
    EXPECT_EQ(bytesFromExactText("/a%20b/%25%e9~"), std::string("/a b/%\xe9~"));
    for (const char* bad : {"%", "%4", "a%G0", "%%41"}) EXPECT_FALSE(bytesFromExactText(bad)) << bad;
    // A line whose exact form is damaged names nothing, even with good text beside it.
    EXPECT_FALSE(exactMember(json{{"key", "/m/a"}, {"keyBytes", "%zz"}}, "key"));
    EXPECT_FALSE(exactMember(json{{"key", "/m/a"}, {"keyBytes", 7}}, "key"));
    EXPECT_FALSE(exactMember(json{{"key", 7}}, "key"));
}

}  // namespace
}  // namespace kadrel
