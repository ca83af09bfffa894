#include "tests/fuzz/AnalyzeFuzz.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "host/cli/command/Analyze.h"
#include "host/cli/library/Failure.h"
#include "host/cli/play/ModuleHost.h"
#include "tests/fuzz/FuzzWorkspace.h"
#include "tests/support/SyntheticAudio.h"

namespace kadrelfuzz {

namespace {

// analyze loads the module beside the program for every input and lets it go when
// nothing of it is alive. A fuzzer keeps reading the coverage counters of every module
// it has seen, so the module must stay mapped: this process holds it for good.
void keepModuleLoaded() {
    static void* const held = ::dlopen(kadrel::bundledModulePath().c_str(), RTLD_NOW | RTLD_NODELETE);
    (void)held;
}

}  // namespace

int fuzzAnalyze(const std::uint8_t* data, std::size_t size) {
    keepModuleLoaded();
    const std::string folder = freshFolder("analyze");
    kadrel::AnalyzeOptions options;
    options.file = folder + "/track";
    options.json = true;
    options.trace = true;
    if (!writeFile(options.file, data, size)) violation("analyze", "cannot write " + options.file);
    const int status = kadrel::runAnalyze(options);
    if (status != kadrel::kExitOk && status != kadrel::kExitFailed)
        violation("analyze", "the command ended with status " + std::to_string(status));
    return 0;
}

namespace {

std::vector<std::uint8_t> WavBytes(const std::vector<std::uint8_t>& data, unsigned rate, unsigned channels,
                                   unsigned bits) {
    const std::string path = freshFolder("seeds") + "/seed.wav";
    if (!testaudio::writeWav(path, data, rate, channels, bits)) violation("analyze", "cannot write a seed");
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::vector<std::uint8_t>> analyzeSeeds() {
    testaudio::TrackShape shape;
    shape.seconds = 0.25;
    shape.sampleRate = 8000;
    shape.channels = 1;
    const std::vector<float> clicks = testaudio::clickTrack(shape);
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(WavBytes(testaudio::toBytes(testaudio::toPcm16(clicks)), 8000, 1, 16));
    seeds.push_back(WavBytes(testaudio::toPcm8(clicks), 8000, 1, 8));
    seeds.push_back(WavBytes({}, 44100, 2, 16));
    std::vector<std::uint8_t> cut = WavBytes(std::vector<std::uint8_t>(400, 0x40), 11025, 2, 16);
    cut.erase(cut.end() - 300, cut.end());  // cut inside the data
    seeds.push_back(cut);
    seeds.push_back({});
    return seeds;
}

}  // namespace kadrelfuzz
