// kadrel acquire on files that are not what they claim, that go away, or whose names
// are awkward: each bad file gets one clear line, the batch goes on, and nothing
// stored before is lost.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "tests/e2e/TrackGate.h"
#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

// A 10-second 120 BPM loop as WAV bytes, canonical 44-byte header first.
std::string goodWav(const Workspace& ws) {
    const fs::path p = ws.root() / "template.wav";
    writeDrumLoop(p, {120, 10, 44100, 2, 16});
    return readBytes(p);
}

void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header's format fields, kept consistent with each other as a writer would.
std::string withFormat(std::string b, std::uint16_t channels, std::uint32_t rate) {
    put16(b, 22, channels);
    put32(b, 24, rate);
    put32(b, 28, rate * channels * 2u);
    put16(b, 32, static_cast<std::uint16_t>(channels * 2u));
    return b;
}

std::string withDataSize(std::string b, std::uint32_t size) {
    put32(b, 4, size + 36);
    put32(b, 40, size);
    return b;
}

TEST(BadInputTest, EachBadFileGetsOneLineAndTheBatchGoesOn) {
    Workspace ws;
    fs::create_directories(ws.music() / "old");
    writeDrumLoop(ws.music() / "old" / "kept.wav", {120, 8, 22050, 1, 16});
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    const std::map<std::string, StoredItem> before = ws.stored();

    const std::string wav = goodWav(ws);
    const std::uint32_t dataSize = static_cast<std::uint32_t>(wav.size() - 44);
    struct Case {
        const char* name;
        std::string bytes;
        const char* words;             // what its one line on stderr says
        std::optional<double> stored;  // the tempo it gets, if any
    };
    const std::vector<Case> cases = {
        {"truncated.wav", wav.substr(0, 44 + dataSize / 4), ": warning: truncated", -1.0},
        {"data-beyond-end.wav", withDataSize(wav, dataSize * 10), ": warning: truncated", 120.0},
        {"no-channels.wav", withFormat(wav, 0, 44100), ": the audio stream has no channels", std::nullopt},
        {"zero-hz.wav", withFormat(wav, 2, 0), "sample rate", std::nullopt},
        {"one-hz.wav", withFormat(wav, 2, 1), ": warning: a sample rate of 1 Hz is too low", -1.0},
        {"65535-channels.wav", withFormat(wav, 65535, 44100), "channels", std::nullopt},
        {"zero-length.wav", "", ": the file is empty", std::nullopt},
    };
    const fs::path bad = ws.music() / "bad";
    fs::create_directories(bad);
    for (const Case& c : cases) writeBytes(bad / c.name, c.bytes);
    // A folder named like a track is walked like any other; so is the named one.
    fs::create_directories(bad / "folder.wav");
    writeDrumLoop(bad / "folder.wav" / "inside.wav", {120, 8, 22050, 1, 16});
    writeDrumLoop(bad / "zz-after-the-bad-ones.wav", {120, 8, 22050, 1, 16});

    RunResult r = ws.kadrel({"acquire", "--jobs", "2", ws.music().string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    const std::map<std::string, StoredItem> after = ws.stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (bad / c.name).string();
        const std::vector<std::string> lines = linesWith(r.errLines(), path);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind(path + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.words), std::string::npos) << lines[0];
        const std::optional<double> tempo = after.count(path) ? after.at(path).tempo : std::nullopt;
        EXPECT_EQ(tempo, c.stored);
    }
    EXPECT_TRUE(linesWith(r.errLines(), (bad / "folder.wav").string() + ":").empty()) << r.err;
    EXPECT_EQ(after.at((bad / "folder.wav" / "inside.wav").string()).tempo, 120.0);
    EXPECT_EQ(after.at((bad / "zz-after-the-bad-ones.wav").string()).tempo, 120.0);
    for (const auto& [key, item] : before) {
        EXPECT_EQ(after.at(key).tempo, item.tempo) << key;
        EXPECT_EQ(after.at(key).acquired, item.acquired) << key;
    }
    EXPECT_EQ(ws.integrityCheck(), "ok");
}

TEST(BadInputTest, FileThatVanishesMidBatchIsReportedAndTheRestStored) {
    Workspace ws;
    std::vector<std::string> tracks;
    for (int i = 0; i < 12; ++i) {
        const fs::path p = ws.music() / ("track-" + std::to_string(10 + i) + ".wav");
        writeDrumLoop(p, {120, 8, 22050, 1, 16});
        tracks.push_back(p.string());
    }
    const std::string victim = tracks.back();
    ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);  // so that stderr holds track lines only
    // One worker takes the tracks in order, and the gate lets only the first one
    // start: once it is done, the last cannot have been opened yet.
    TrackGate gate(ws.root());
    auto run =
        ws.startKadrel({"acquire", "--jobs", "1", "--sample-frames", "16", ws.music().string()}, {gate.variable()});
    gate.let(1);
    ASSERT_TRUE(run->readLine());
    fs::remove(victim);
    gate.open();
    const RunResult r = run->wait();

    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.errLines(), std::vector<std::string>{victim + ": no such file (it was removed after the batch began)"})
        << r.describe();
    const std::map<std::string, double> tempos = ws.storedTempos();
    EXPECT_EQ(tempos.size(), tracks.size() - 1);
    EXPECT_FALSE(tempos.count(victim));
}

// Makes the runs of `ws` use a copy of the program and what it loads from beside
// itself, without the library named `missing`.
void useProgramWithout(Workspace& ws, const std::string& missing) {
    const fs::path copy = ws.root() / "program";
    fs::create_directories(copy);
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(kadrelProgram()).parent_path())) {
        const std::string name = e.path().filename().string();
        const bool loaded = name.ends_with(".ax") || name.ends_with(".CRL") || name.ends_with(".so");
        if (e.is_regular_file() && (e.path() == kadrelProgram() || (loaded && name != missing)))
            fs::copy_file(e.path(), copy / name);
    }
    ws.useProgram(copy / fs::path(kadrelProgram()).filename());
}

// An installation that lost the FFmpeg decoder library still reads plain WAV
// files, which need no decoding, and says of every other file why it cannot.
TEST(BadInputTest, WithoutTheFfmpegLibraryOnlyPlainWavFilesAreRead) {
    Workspace ws;
    useProgramWithout(ws, "libkadrel_ffmpeg.so");
    const fs::path wav = ws.music() / "loop.wav";
    const fs::path flac = ws.music() / "loop.flac";
    writeDrumLoop(wav, {120, 10, 44100, 2, 16});
    convert(wav, flac);
    ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);

    const RunResult r = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    ASSERT_EQ(r.errLines().size(), 1u) << r.describe();
    EXPECT_TRUE(r.errLines()[0].starts_with(flac.string() + ": cannot decode this file: cannot load the FFmpeg "
                                                            "decoder library: "))
        << r.describe();
    EXPECT_NE(r.errLines()[0].find("libkadrel_ffmpeg.so"), std::string::npos) << r.describe();
    const std::map<std::string, double> tempos = ws.storedTempos();
    EXPECT_EQ(tempos.size(), 1u);
    EXPECT_EQ(tempos.count(wav.string()), 1u);
}

// Without the tag library the tempo is still stored; the tag is not written,
// and the run says why.
TEST(BadInputTest, WithoutTheTagLibraryTempoIsStoredAndTheTagFailureNamed) {
    Workspace ws;
    useProgramWithout(ws, "libkadrel_taglib.so");
    const fs::path wav = ws.root() / "loop.wav";
    const fs::path flac = ws.music() / "loop.flac";
    writeDrumLoop(wav, {120, 10, 44100, 2, 16});
    convert(wav, flac);
    const std::string before = readBytes(flac);

    const RunResult r = ws.kadrel({"acquire", "--write-tags", flac.string()});
    EXPECT_NE(r.err.find(flac.string() + ": tag not written: cannot load the tag library: "), std::string::npos)
        << r.describe();
    EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.describe();
    EXPECT_EQ(ws.storedTempos().at(flac.string()), 120.0);
    EXPECT_EQ(readBytes(flac), before);
}

// Names with spaces, quotes, a leading dash and bytes that are not UTF-8 are stored
// under their exact bytes, whether walked or named.
TEST(BadInputTest, AwkwardFileNamesWork) {
    Workspace ws;
    // Each name, and how text output shows it (bytes that are not UTF-8 as "\xNN").
    const std::vector<std::pair<std::string, std::string>> names = {
        {"with  two spaces.wav", "with  two spaces.wav"},
        {"it's \"quoted\".wav", "it's \"quoted\".wav"},
        {"-dash.wav", "-dash.wav"},
        {"caf\xE9 \xFF\xFE.wav", "caf\\xE9 \\xFF\\xFE.wav"},
        {"back\\slash $HOME *.wav", "back\\slash $HOME *.wav"}};
    std::vector<std::string> paths;
    for (const auto& [name, shownAs] : names) {
        writeDrumLoop(ws.music() / name, {120, 8, 22050, 1, 16});
        paths.push_back((ws.music() / name).string());
    }

    RunResult walked = ws.kadrel({"acquire", ws.music().string()});
    ASSERT_EQ(walked.exitCode, 0) << walked.describe();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const std::string printed = (ws.music() / names[i].second).string();
        EXPECT_EQ(linesWith(walked.outLines(), printed + "  120 BPM  (").size(), 1u) << walked.out;
        RunResult shown = ws.kadrel({"show", paths[i]});
        EXPECT_EQ(shown.exitCode, 0) << shown.describe();
        EXPECT_EQ(linesWith(shown.outLines(), printed).size(), 1u) << shown.out;
    }

    std::vector<std::string> named = {"acquire", "--json", "--force", "--"};
    named.insert(named.end(), paths.begin(), paths.end());
    RunResult r = ws.kadrel(named);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    ASSERT_EQ(r.outLines().size(), paths.size()) << r.out;
    for (const std::string& line : r.outLines()) {
        const json j = json::parse(line);
        EXPECT_EQ(j.at("status"), "stored");
        EXPECT_EQ(j.at("tempo"), 120.0);
    }
    EXPECT_EQ(ws.storedTempos().size(), paths.size());

    RunResult analyzed = ws.kadrel({"analyze", "--json", paths[3]});
    ASSERT_EQ(analyzed.exitCode, 0) << analyzed.describe();
    EXPECT_EQ(json::parse(analyzed.out).at("tempo"), 120);
}

}  // namespace
}  // namespace e2e
