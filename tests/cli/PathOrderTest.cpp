#include "host/cli/files/PathOrder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kadrel::readingOrderLess;

TEST(PathOrder, ListsPathsAsAPersonReadsThem) {
    struct Case {
        const char* first;
        const char* second;
    } cases[] = {
        {"/m/Album/01.flac", "/m/Album (Disc 2)/01.flac"},  // the folder's own name decides
        {"/m/Track 2.mp3", "/m/Track 10.mp3"},              // numbers as numbers
        {"/m/openMSX.ogg", "/m/Planet Blupi.ogg"},          // without case
        {"/m/a/z.mp3", "/m/b/a.mp3"},                       // folder by folder
        {"/m/x2.mp3", "/m/x02.mp3"},                        // equal numbers: fewer zeros first
        {"/m/ABC.mp3", "/m/abc.mp3"},                       // equal but for case: by bytes
        {"/m/a", "/m/a/b"},                                 // a folder before what it holds
        {"/m/9.mp3", "/m/99999999999999999999999.mp3"},     // numbers longer than any integer
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(readingOrderLess(c.first, c.second)) << c.first << " before " << c.second;
        EXPECT_FALSE(readingOrderLess(c.second, c.first)) << c.second << " after " << c.first;
    }
}

TEST(PathOrder, IsATotalOrderThatSortsTheSameEveryTime) {
    std::vector<std::string> paths = {"b/10", "b/9", "B/9", "a (2)/1", "a/1", "a/01", "a/1x", "a1", "", "/", "a//b"};
    for (const std::string& p : paths) EXPECT_FALSE(readingOrderLess(p, p)) << p;
    for (const std::string& p : paths)
        for (const std::string& q : paths) {
            if (p == q) continue;
            EXPECT_NE(readingOrderLess(p, q), readingOrderLess(q, p)) << p << " / " << q;
        }
    std::vector<std::string> once = paths, twice = paths;
    std::reverse(twice.begin(), twice.end());
    std::sort(once.begin(), once.end(), readingOrderLess);
    std::sort(twice.begin(), twice.end(), readingOrderLess);
    EXPECT_EQ(once, twice);
}

}  // namespace
