// The split of a batch into shards and the track lists that feed it.
#include "host/cli/batch/Shard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/cli/batch/RequestList.h"
#include "host/cli/batch/TrackList.h"

namespace {

using namespace kadrel;

// The published FNV-1a 64 test values: a different hash would split a batch differently
// on a machine built from another version, and shards would overlap or leave gaps.
TEST(Shard, HashIsFnv1aOfTheKeyBytes) {
    EXPECT_EQ(itemKeyHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(itemKeyHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(itemKeyHash("foobar"), 0x85944171f73967e8ull);
    // Bytes above 0x7f count as unsigned on every machine.
    EXPECT_EQ(itemKeyHash("\xff"), (0xcbf29ce484222325ull ^ 0xffull) * 1099511628211ull);
}

TEST(Shard, EveryKeyLiesInExactlyOneShard) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i)
        keys.push_back("/music/Artist " + std::to_string(i % 37) + "/" + std::to_string(i) + ".flac");
    for (const std::uint64_t n : {1ull, 2ull, 4ull, 7ull, 64ull}) {
        std::multiset<std::string> seen;
        std::size_t smallest = keys.size();
        for (std::uint64_t k = 0; k < n; ++k) {
            std::size_t here = 0;
            for (const std::string& key : keys)
                if (Shard{k, n}.holds(key)) seen.insert(key), ++here;
            smallest = std::min(smallest, here);
        }
        EXPECT_EQ(seen, std::multiset<std::string>(keys.begin(), keys.end())) << n << " shards";
        // Not a measure of quality: a hash that put nearly everything in one shard fails.
        EXPECT_GT(smallest, keys.size() / n / 2) << n << " shards";
    }
}

TEST(Shard, ParsesKOfNAndRefusesTheRest) {
    const Shard s = parseShard("3/4");
    EXPECT_EQ(s.index, 3u);
    EXPECT_EQ(s.count, 4u);
    for (const char* bad : {"", "4/4", "0/0", "1", "/4", "1/", "-1/4", "1/4x", " 1/4", "1/-4", "a/b", "1//4",
                            "99999999999999999999/100000000000000000000"})
        EXPECT_THROW(parseShard(bad), std::invalid_argument) << bad;
}

class ListFile : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string path = ::testing::TempDir() + "kadrel-list-" + std::to_string(::getpid());
};

TEST_F(ListFile, NamesEndInNewlinesOrNulBytes) {
    write("/m/a.flac\n\n/m/b c.flac\r\n/m/last.flac");
    EXPECT_EQ(readTrackList(path, false), (std::vector<std::string>{"/m/a.flac", "/m/b c.flac\r", "/m/last.flac"}));
    write(std::string("/m/new\nline.flac\0/m/b.flac\0\0", 28));
    EXPECT_EQ(readTrackList(path, true), (std::vector<std::string>{"/m/new\nline.flac", "/m/b.flac"}));
    std::remove(path.c_str());
    EXPECT_THROW(readTrackList(path, false), std::runtime_error);
}

TEST(RequestList, ShardKeepsTracksAndProblemsByTheirKey) {
    WalkResult all;
    for (int i = 0; i < 40; ++i) all.tracks.push_back("/m/" + std::to_string(i) + ".flac");
    all.problems = {{"/m/unreadable", "no"}, {"/m/gone", "no"}};
    std::multiset<std::string> tracks, problems;
    for (std::uint64_t k = 0; k < 3; ++k) {
        WalkResult part = all;
        keepShard(part, Shard{k, 3}, "");
        tracks.insert(part.tracks.begin(), part.tracks.end());
        for (const WalkProblem& p : part.problems) problems.insert(p.path);
    }
    EXPECT_EQ(tracks, std::multiset<std::string>(all.tracks.begin(), all.tracks.end()));
    EXPECT_EQ(problems, (std::multiset<std::string>{"/m/gone", "/m/unreadable"}));
    // With --key the key decides, not the path.
    WalkResult one;
    one.tracks = {"/m/x.flac"};
    const Shard holding{itemKeyHash("my-key") % 5, 5};
    keepShard(one, holding, "my-key");
    EXPECT_EQ(one.tracks.size(), 1u);
    keepShard(one, Shard{(holding.index + 1) % 5, 5}, "my-key");
    EXPECT_TRUE(one.tracks.empty());
}

}  // namespace
