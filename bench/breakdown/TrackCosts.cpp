// Where one track's CPU goes, phase by phase, for the tracks named on the
// command line: the same steps an acquire worker takes (open the file, make a
// filter of the module, play the track through it until the filter says the
// tempo has settled, commit, let the filter go), each timed on its own, with the
// library open all the while as a worker holds it; and besides them the parts of
// playing: decoding what was played (from memory the processor has not cached, as
// a worker reads it), and the signal path's two nodes run over the same audio.
//
// Usage: track_costs [--repeat N] [--whole] FILE...
//   --repeat N  runs per track; the smallest time of each phase counts (default 3)
//   --whole     play every track to its end (acquire --whole-tracks)
// The module is the registered one (run `kadrel acquire` once first, with the
// same XDG_CONFIG_HOME and XDG_DATA_HOME). Prints one tab-separated line per
// track, times in milliseconds of process CPU.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contract/KadrelProgress.h"
#include "contract/MetadataAcquirer.h"
#include "filter/TempoChain.h"
#include "host/cli/library/Library.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/play/ModuleTrack.h"
#include "host/cli/play/TrackPlayer.h"
#include "host/cli/decode/AudioDecoder.h"
#include "platform/com/ComPtr.h"

using namespace kadrel;

namespace {

// Acquire reads each file's bytes once, from memory the processor has not cached.
// The play has just read them, so before the decode is timed they are pushed out
// of the caches by going over more memory than the caches hold.
void evictCaches() {
    static std::vector<std::uint8_t> sweep(std::size_t{64} << 20);
    volatile std::uint8_t* bytes = sweep.data();
    for (std::size_t i = 0; i < sweep.size(); i += 64) bytes[i] = static_cast<std::uint8_t>(bytes[i] + 1);
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Costs {
    double open = 0, setup = 0, play = 0, commit = 0, teardown = 0;  // the worker's steps
    double decode = 0, analysis = 0, tracker = 0;                    // parts of playing
    double audioSeconds = 0;
    void keepSmallest(const Costs& o) {
        open = std::min(open, o.open);
        setup = std::min(setup, o.setup);
        play = std::min(play, o.play);
        commit = std::min(commit, o.commit);
        teardown = std::min(teardown, o.teardown);
        decode = std::min(decode, o.decode);
        analysis = std::min(analysis, o.analysis);
        tracker = std::min(tracker, o.tracker);
    }
};

// The tempo chain as the filter builds it, with or without the tracker.
struct Chain {
    explicit Chain(bool withTracker) {
        TempoChainParts parts;
        parts.withTracker = withTracker;
        chain = BuildTempoChain(std::move(parts));
    }
    void push(const std::vector<std::int16_t>& pcm, std::uint16_t channels, float rate, long pieceFrames) {
        const std::size_t frames = pcm.size() / channels;
        for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(pieceFrames)) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(pieceFrames, frames - at));
            chain.adapter->setChannelCount(channels);
            chain.adapter->setSampleRate(rate);
            chain.adapter->pushPcm16(pcm.data() + at * channels, n);
        }
    }
    TempoChain chain;
};

bool runOnce(ModuleHost& host, const std::string& path, bool whole, Costs& c) {
    double t = cpuMs();
    AudioDecoder decoder;
    if (auto why = decoder.open(path)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), why->c_str());
        return false;
    }
    c.open = cpuMs() - t;

    t = cpuMs();
    ComPtr<IBaseFilter> filter = host.createFilter();
    ComPtr<IMetadataAcquirer> acquirer;
    filter.As(IID_IMetadataAcquirer, &acquirer);
    if (!acquirer || !acquirer->SetProperty(ACQUIRER_PROPERTY_ITEM_KEY, path.c_str())) return false;
    c.setup = cpuMs() - t;

    // Stop once settled, as acquire does: the module's filter says when.
    ComPtr<IKadrelProgress> progress;
    filter.As(IID_IKadrelProgress, &progress);
    const PlayWatch watch = whole ? PlayWatch{} : untilSettled(progress.Get());
    const PcmFormat format = decoder.format();
    const long piece = framesPerSample(format, 0);
    t = cpuMs();
    const PlayResult played = playTrack(filter.Get(), decoder, 0, watch);
    c.play = cpuMs() - t;
    if (!played.ok) return false;
    c.audioSeconds = played.audioSeconds;
    const std::uint64_t frames = decoder.framesDelivered();

    t = cpuMs();
    if (!acquirer->CommitMetadata()) return false;
    c.commit = cpuMs() - t;
    t = cpuMs();
    acquirer.Reset();
    progress.Reset();
    filter.Reset();
    c.teardown = cpuMs() - t;

    // The parts of playing: the same frames decoded alone, then run through
    // the chain without and with the tracker.
    AudioDecoder again;
    if (again.open(path) || format.bitsPerSample != 16) return false;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * format.channels);
    evictCaches();
    t = cpuMs();
    std::size_t got = 0;
    while (got < frames) {
        const std::size_t n = again.readFrames(reinterpret_cast<std::uint8_t*>(pcm.data() + got * format.channels),
                                               std::min<std::size_t>(65536, frames - got));
        if (n == 0) break;
        got += n;
    }
    c.decode = cpuMs() - t;
    pcm.resize(got * format.channels);
    const auto rate = static_cast<float>(format.sampleRate);
    // Each chain three times, the fastest run counting: the tracker's share
    // is a small difference of two larger figures.
    const auto chainMs = [&](bool withTracker) {
        double best = 0;
        for (int r = 0; r < 3; ++r) {
            const double start = cpuMs();
            {
                Chain chain(withTracker);
                chain.push(pcm, format.channels, rate, piece);
            }
            const double spent = cpuMs() - start;
            best = r == 0 ? spent : std::min(best, spent);
        }
        return best;
    };
    c.analysis = chainMs(false);
    c.tracker = chainMs(true) - c.analysis;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    bool whole = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--whole")
            whole = true;
        else
            files.push_back(std::filesystem::absolute(a).string());
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: track_costs [--repeat N] [--whole] FILE...\n");
        return 2;
    }
    double t = cpuMs();
    std::string modulePath;
    try {
        modulePath = readRegistration().modulePath;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "track_costs: %s\n", e.what());
        return 1;
    }
    if (modulePath.empty()) {
        std::fprintf(stderr, "track_costs: no module is registered (run kadrel acquire once)\n");
        return 1;
    }
    ModuleHost host(modulePath);
    // A worker keeps its connection to the library open for its life, from the first
    // track's lookups on, so that a commit is never the library's last connection
    // (which would copy the log into the file and remove it every time).
    std::unique_ptr<Library> library;
    try {
        library = std::make_unique<Library>(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "track_costs: %s\n", e.what());
        return 1;
    }
    const double load = cpuMs() - t;
    std::printf("# module load %.3f ms (once per worker)\n", load);
    std::printf("file\taudio_s\topen\tsetup\tplay\tcommit\tteardown\tdecode\tanalysis\ttracker\n");
    int failed = 0;
    for (const std::string& path : files) {
        Costs best;
        bool ok = true;
        for (int r = 0; r < repeat && ok; ++r) {
            Costs c;
            ok = runOnce(host, path, whole, c);
            if (r == 0)
                best = c;
            else
                best.keepSmallest(c);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: could not be measured\n", path.c_str());
            ++failed;
            continue;
        }
        std::printf("%s\t%.2f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\n", path.c_str(), best.audioSeconds,
                    best.open, best.setup, best.play, best.commit, best.teardown, best.decode, best.analysis,
                    best.tracker);
    }
    return failed == 0 ? 0 : 1;
}
