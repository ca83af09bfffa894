// A batch split over machines: acquire --shard and --from-list pick each machine's
// tracks, acquire --json --no-store measures them without a library, and import stores
// the results in one library as a one-machine acquire would have. (The same on a real
// batch cluster: tests/e2e/cluster.)

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

extern char** environ;

namespace e2e {
namespace {

using nlohmann::json;

RunResult tool(const std::vector<std::string>& argv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return runProgram(argv, env);
}

// Every stored value but the dates (the time of measuring differs), bit for bit, and
// the attributes as created, of the library of `ws`.
std::string libraryContent(Workspace& ws) {
    const RunResult r =
        tool({"sqlite3", ws.databaseFile().string(),
              "SELECT key, display_name, type_code, flags FROM attributes ORDER BY key;"
              "SELECT i.key, v.attribute_key, v.vt, v.payload FROM item_values v JOIN items i ON i.id = v.item_id "
              "WHERE v.attribute_key <> 'Last_Acquire_Date' ORDER BY i.key, v.attribute_key;"
              "SELECT i.key, v.vt FROM item_values v JOIN items i ON i.id = v.item_id "
              "WHERE v.attribute_key = 'Last_Acquire_Date' ORDER BY i.key;"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    return r.out;
}

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    for (const std::string& l : splitLines(text))
        if (!l.empty()) out.push_back(json::parse(l));
    return out;
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ShardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(ws.music() / "A");
        fs::create_directories(ws.music() / "B");
        const double tempos[] = {87, 100, 120, 128, 140, 96};
        for (std::size_t i = 0; i < std::size(tempos); ++i)
            writeDrumLoop(ws.music() / (i % 2 ? "A" : "B") / ("loop" + std::to_string(i) + ".wav"),
                          {tempos[i], 8, 22050, 1, 16});
        writeNoise(ws.music() / "A" / "noise.wav", 5);
        tracks = {};
        for (const auto& e : fs::recursive_directory_iterator(ws.music()))
            if (e.is_regular_file()) tracks.insert(e.path().string());
    }

    // Each shard's lines, measured without a library.
    std::vector<std::string> measureShards(int count, const std::vector<std::string>& source) {
        std::vector<std::string> files;
        for (int k = 0; k < count; ++k) {
            std::vector<std::string> args = {"acquire",
                                             "--json",
                                             "--no-store",
                                             "--jobs",
                                             "2",
                                             "--shard",
                                             std::to_string(k) + "/" + std::to_string(count)};
            args.insert(args.end(), source.begin(), source.end());
            const RunResult r = ws.kadrel(args);
            EXPECT_EQ(r.exitCode, 0) << r.describe();
            const fs::path file = ws.root() / ("shard-" + std::to_string(k) + ".jsonl");
            writeText(file, r.out);
            files.push_back(file.string());
        }
        return files;
    }

    Workspace ws;
    std::set<std::string> tracks;
};

TEST_F(ShardsTest, ShardsCoverTheBatchOnceAndImportEqualsOneMachinesAcquire) {
    const std::vector<std::string> files = measureShards(3, {ws.music().string()});
    // Measuring touched no library and saved no setting.
    EXPECT_FALSE(fs::exists(ws.databaseFolder()));
    EXPECT_FALSE(fs::exists(ws.registryFile()));

    std::multiset<std::string> measured;
    for (const std::string& f : files)
        for (const json& line : jsonLines(tool({"cat", f}).out)) {
            EXPECT_EQ(line.at("status"), "measured") << line.dump();
            measured.insert(line.at("key").get<std::string>());
            EXPECT_TRUE(line.at("dateText").get<std::string>().find('T') != std::string::npos);
            EXPECT_EQ(line.at("fingerprint").at("contentHash").get<std::string>().size(), 16u);
        }
    EXPECT_EQ(measured, std::multiset<std::string>(tracks.begin(), tracks.end()));

    std::vector<std::string> args = {"import"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult imported = ws.kadrel(args);
    ASSERT_EQ(imported.exitCode, 0) << imported.describe();
    EXPECT_NE(
        imported.out.find("imported 7 results; skipped 0 changed since, 0 set by hand; 0 not measured; 0 bad lines"),
        std::string::npos)
        << imported.out;

    Workspace one;
    const RunResult acquired = one.kadrel({"acquire", "--jobs", "2", ws.music().string()});
    ASSERT_EQ(acquired.exitCode, 0) << acquired.describe();
    const std::string expected = libraryContent(one);
    EXPECT_NE(expected.find("Kadrel_File_Inode"), std::string::npos);
    EXPECT_EQ(libraryContent(ws), expected);

    // The imported library is current: acquire measures nothing again.
    const RunResult again = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_NE(again.out.find("7 skipped"), std::string::npos) << again.describe();
}

TEST_F(ShardsTest, ListsNameTheTracksAndShardTheListedOnes) {
    std::string newlines, nuls;
    for (const std::string& t : tracks) {
        newlines += t + "\n";
        nuls += t + '\0';
    }
    writeText(ws.root() / "list.txt", newlines);
    writeText(ws.root() / "list.nul", nuls);
    for (const auto& list :
         std::vector<std::vector<std::string>>{{"--from-list", (ws.root() / "list.txt").string()},
                                               {"--from-list", (ws.root() / "list.nul").string(), "--null"}}) {
        std::multiset<std::string> measured;
        for (const std::string& f : measureShards(2, list))
            for (const json& line : jsonLines(tool({"cat", f}).out)) measured.insert(line.at("key").get<std::string>());
        EXPECT_EQ(measured, std::multiset<std::string>(tracks.begin(), tracks.end())) << list.back();
    }
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"acquire"},
             {"acquire", "--from-list", (ws.root() / "list.txt").string(), ws.music().string()},
             {"acquire", "--null", ws.music().string()},
             {"acquire", "--shard", "2/2", ws.music().string()},
             {"acquire", "--no-store", "--write-tags", ws.music().string()}}) {
        const RunResult r = ws.kadrel(bad);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
    }
    EXPECT_FALSE(fs::exists(ws.databaseFile()));
}

// "-" reads the list from standard input, newline- or NUL-separated; the tracks
// not in it are left alone.
TEST_F(ShardsTest, ListFromStandardInputNamesTheTracks) {
    const std::vector<std::string> listed(tracks.begin(), std::next(tracks.begin(), 3));
    std::string newlines, nuls;
    for (const std::string& t : listed) {
        newlines += t + "\n";
        nuls += t + '\0';
    }
    writeText(ws.root() / "list.txt", newlines);
    writeText(ws.root() / "list.nul", nuls);
    for (const auto& [input, options] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"list.txt", {}}, {"list.nul", {"--null"}}}) {
        SCOPED_TRACE(input);
        std::vector<std::string> args = {"acquire", "--json", "--no-store", "--from-list", "-"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = ws.kadrel(args, {}, ws.root() / input);
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        std::multiset<std::string> measured;
        for (const json& line : jsonLines(r.out)) measured.insert(line.at("key").get<std::string>());
        EXPECT_EQ(measured, std::multiset<std::string>(listed.begin(), listed.end())) << r.out;
    }
}

TEST_F(ShardsTest, ImportSkipsChangedAndHandSetItemsAndReportsBadLinesKeepingTheRest) {
    const std::vector<std::string> files = measureShards(1, {ws.music().string()});
    std::vector<std::string> lines = splitLines(tool({"cat", files[0]}).out);
    ASSERT_EQ(lines.size(), 7u);
    const fs::path changed = ws.music() / "A" / "loop1.wav";
    const fs::path handSet = ws.music() / "A" / "loop3.wav";
    const fs::path gone = ws.music() / "A" / "loop5.wav";
    // Replaced by other content of the same size and time: only the content shows it.
    const fs::file_time_type when = fs::last_write_time(changed);
    std::string bytes = readBytes(changed);
    bytes[bytes.size() - 3] ^= 0x55;
    writeBytes(changed, bytes);
    fs::last_write_time(changed, when);
    fs::remove(gone);
    ASSERT_EQ(ws.kadrel({"set", "99", handSet.string()}).exitCode, 0);

    // A damaged line in the middle, a line of another kind, and one cut off at the end.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 2) text += "{\"path\": \"/x\", \"status\": \"measured\", \"tempo\": 128.5}\n";
        if (i == 4)
            text += R"({"path":"/x/y.wav","status":"failed","error":"damaged"})"
                    "\n\n";
        text += (i + 1 == lines.size() ? lines[i].substr(0, lines[i].size() / 2) : lines[i]) + "\n";
    }
    writeText(files[0], text);
    const RunResult r = ws.kadrel({"import", files[0]});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.out.find("imported 4 results; skipped 1 changed since, 1 set by hand; 1 not measured; 2 bad lines"),
              std::string::npos)
        << r.describe();
    EXPECT_EQ(linesWith(r.errLines(), files[0] + ":3: ").size(), 1u) << r.err;
    EXPECT_EQ(linesWith(r.errLines(), files[0] + ":10: not JSON").size(), 1u) << r.err;
    EXPECT_EQ(linesWith(r.errLines(), changed.string() + ": skipped").size(), 1u) << r.err;

    const std::map<std::string, StoredItem> stored = ws.stored();
    EXPECT_EQ(stored.count(changed.string()), 0u);
    EXPECT_EQ(stored.at(handSet.string()).tempo, 99.0);
    // A result whose file is not here is taken on trust.
    EXPECT_TRUE(stored.at(gone.string()).tempo);
    // The cut-off line is the noise or a loop: six of the seven tracks had whole lines.
    EXPECT_EQ(stored.size(), 5u);
    EXPECT_EQ(ws.integrityCheck(), "ok");
}

// A file whose writes fail part way keeps nothing; the next file is imported all the
// same. The failure: a library in which the confidence attribute holds other values.
TEST_F(ShardsTest, ImportKeepsNothingOfAFileWhoseWritesFail) {
    const std::vector<std::string> files = measureShards(1, {ws.music().string()});
    std::vector<json> lines = jsonLines(tool({"cat", files[0]}).out);
    ASSERT_GE(lines.size(), 3u);
    ASSERT_EQ(ws.kadrel({"import", "/dev/null"}).exitCode, 0);  // makes the database
    ASSERT_EQ(tool({"sqlite3", ws.databaseFile().string(),
                    "INSERT INTO attributes VALUES ('Kadrel_Confidence', 'Kadrel_Confidence', 6, 0)"})
                  .exitCode,
              0);
    lines[0].erase("confidence");
    lines[2].erase("confidence");
    writeText(ws.root() / "first.jsonl", lines[0].dump() + "\n" + lines[1].dump() + "\n");
    writeText(ws.root() / "second.jsonl", lines[2].dump() + "\n");
    const RunResult r =
        ws.kadrel({"import", (ws.root() / "first.jsonl").string(), (ws.root() / "second.jsonl").string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(linesWith(r.errLines(), "first.jsonl: nothing of it was imported").size(), 1u) << r.err;
    EXPECT_NE(r.out.find("imported 1 result;"), std::string::npos) << r.out;
    const std::map<std::string, StoredItem> stored = ws.stored();
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.count(lines[2].at("key").get<std::string>()), 1u);
}

TEST_F(ShardsTest, PathMapFindsTheMusicUnderItsNewFolder) {
    const std::vector<std::string> files = measureShards(2, {ws.music().string()});
    const fs::path moved = ws.root() / "mounted" / "music";
    fs::create_directories(moved.parent_path());
    fs::rename(ws.music(), moved);  // keeps the files' times and content
    std::vector<std::string> args = {"import", "--path-map", ws.music().string() + "=" + moved.string() + "/"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = ws.kadrel(args);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::set<std::string> keys;
    for (const auto& [key, item] : ws.stored()) keys.insert(key);
    std::set<std::string> expected;
    for (const std::string& t : tracks) expected.insert(moved.string() + t.substr(ws.music().string().size()));
    EXPECT_EQ(keys, expected);
    // Their identities were recorded here: the next acquire finds them current.
    const RunResult again = ws.kadrel({"acquire", moved.string()});
    EXPECT_NE(again.out.find("7 skipped"), std::string::npos) << again.describe();
}

// Names are bytes: two files whose names differ only in bytes that are not UTF-8 stay
// two items, each of its own file, through measuring elsewhere and importing; a UTF-8
// name is printed and read back as it is.
TEST_F(ShardsTest, NamesThatAreNotUtf8ArriveAsItemsOfTheirOwnFiles) {
    const fs::path latin1 = ws.music() / "Caf\xe9.wav", neighbour = ws.music() / "Caf\xe8.wav";
    const fs::path utf8 = ws.music() / "caf\xc3\xa9 \xe6\x97\xa5 100%.wav";
    const std::map<fs::path, double> tempos = {{latin1, 100}, {neighbour, 128}, {utf8, 120}};
    for (const auto& [path, tempo] : tempos) writeDrumLoop(path, {tempo, 8, 22050, 1, 16});
    const RunResult measured =
        ws.kadrel({"acquire", "--json", "--no-store", latin1.string(), neighbour.string(), utf8.string()});
    ASSERT_EQ(measured.exitCode, 0) << measured.describe();
    for (const json& line : jsonLines(measured.out)) {
        if (line.at("key") == utf8.string()) {
            EXPECT_FALSE(line.contains("keyBytes") || line.contains("pathBytes")) << line;
        }
    }
    writeText(ws.root() / "names.jsonl", measured.out);

    // The same lines as an earlier kadrel printed them, the names that are not UTF-8
    // with U+FFFD only: refused, rather than stored as one item of no file.
    std::string lossy;
    for (json line : jsonLines(measured.out)) {
        line.erase("keyBytes");
        line.erase("pathBytes");
        lossy += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    writeText(ws.root() / "lossy.jsonl", lossy);
    const RunResult refused = ws.kadrel({"import", (ws.root() / "lossy.jsonl").string()});
    EXPECT_EQ(refused.exitCode, 1) << refused.describe();
    EXPECT_NE(
        refused.out.find("imported 1 result; skipped 0 changed since, 0 set by hand; 0 not measured; 2 bad lines"),
        std::string::npos)
        << refused.describe();
    EXPECT_EQ(linesWith(refused.errLines(), "shows U+FFFD without its exact bytes").size(), 2u) << refused.err;

    const RunResult imported = ws.kadrel({"import", (ws.root() / "names.jsonl").string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.describe();
    EXPECT_NE(imported.out.find("imported 3 results; skipped 0 changed since"), std::string::npos) << imported.out;
    const std::map<std::string, StoredItem> stored = ws.stored();
    ASSERT_EQ(stored.size(), tempos.size());
    for (const auto& [path, tempo] : tempos) {
        SCOPED_TRACE(path.string());
        ASSERT_EQ(stored.count(path.string()), 1u);
        EXPECT_EQ(stored.at(path.string()).tempo, tempo);
        EXPECT_EQ(stored.at(path.string()).file, "present");
    }
    const RunResult pruned = ws.kadrel({"prune", "--dry-run"});
    EXPECT_NE(pruned.out.find("no items whose files are gone"), std::string::npos) << pruned.describe();
    // Imported with their identities: acquire finds all three current.
    const RunResult again = ws.kadrel({"acquire", latin1.string(), neighbour.string(), utf8.string()});
    EXPECT_NE(again.out.find("3 skipped"), std::string::npos) << again.describe();
}

// Edited here after it was measured, where the content hash does not read, and its
// modification time put back: the change time shows it. Import leaves it out, and the
// next acquire measures it.
TEST_F(ShardsTest, ImportLeavesAFileEditedSinceItWasMeasuredForAcquire) {
    const std::vector<std::string> files = measureShards(1, {ws.music().string()});
    const fs::path changed = ws.music() / "A" / "loop1.wav";
    const fs::file_time_type when = fs::last_write_time(changed);
    std::string bytes = readBytes(changed);
    ASSERT_GT(bytes.size(), 3 * 64 * 1024u);
    bytes[bytes.size() / 2] ^= 0x55;
    writeBytes(changed, bytes);
    fs::last_write_time(changed, when);

    const RunResult r = ws.kadrel({"import", files[0]});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.out.find("imported 6 results; skipped 1 changed since"), std::string::npos) << r.out;
    EXPECT_EQ(linesWith(r.errLines(), changed.string() + ": skipped").size(), 1u) << r.err;
    EXPECT_EQ(ws.stored().count(changed.string()), 0u);
    const RunResult again = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_NE(again.out.find("6 skipped"), std::string::npos) << again.describe();
    EXPECT_EQ(linesWith(again.outLines(), changed.string() + "  100 BPM  (").size(), 1u) << again.out;
}

// Lines no acquire writes are refused one by one with their numbers: a tempo outside
// what a commit stores, and a line far longer than any result, which is not kept whole.
TEST_F(ShardsTest, ImportRefusesHostileLinesByNumberAndKeepsTheRest) {
    const std::vector<std::string> files = measureShards(1, {(ws.music() / "A" / "loop1.wav").string()});
    const std::string good = splitLines(tool({"cat", files[0]}).out).at(0);
    json outOfRange = json::parse(good);
    outOfRange["key"] = outOfRange["path"] = (ws.music() / "A" / "nowhere.wav").string();
    outOfRange["tempo"] = 1000.0;
    const std::string huge = R"({"path":")" + std::string(8 << 20, 'x') + "\"}";
    writeText(files[0], outOfRange.dump() + "\n" + huge + "\n" + good + "\n");
    const RunResult r = ws.kadrel({"import", files[0]});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.out.find("imported 1 result; skipped 0 changed since, 0 set by hand; 0 not measured; 2 bad lines"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(linesWith(r.errLines(), files[0] + ":1: \"tempo\" 1000.0 is not a tempo as stored").size(), 1u) << r.err;
    EXPECT_EQ(linesWith(r.errLines(), files[0] + ":2: longer than 65536 bytes").size(), 1u) << r.err;
    const std::map<std::string, StoredItem> stored = ws.stored();
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.count((ws.music() / "A" / "loop1.wav").string()), 1u);
}

}  // namespace
}  // namespace e2e
