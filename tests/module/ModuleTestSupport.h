// What the module tests share: Kadrel.ax loaded the way a host loads it (dlopen and
// its four entry points, nothing linked), a private home for the registry and the
// database, a playback graph for a click track, and a reader for what a commit stored.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/metastore/MetadataStore.h"
#include "contract/MetadataAcquirer.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/NullRenderer.h"
#include "platform/dshow/PcmSource.h"
#include "platform/dshow/WaveFormat.h"
#include "tests/support/SyntheticAudio.h"
#include "tests/win/IsolatedHome.h"

namespace moduletest {

// {6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}: the one class the module serves.
inline constexpr CLSID kFilterClass = {0x6C3E2A10, 0x7F41, 0x4B8D, {0xA2, 0xC5, 0x19, 0xE0, 0xD4, 0xB7, 0xF3, 0x52}};
// A class the module knows nothing of.
inline constexpr CLSID kOtherClass = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xF0}};
// The key of the "Tempo" attribute: the filter's class identifier in plain hexadecimal.
inline constexpr const char* kTempoKey = "6C3E2A107F414B8DA2C519E0D4B7F352";
inline constexpr const char* kDateKey = "Last_Acquire_Date";

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainEntryFn = HRESULT (*)();

// A module file opened with dlopen and its four entry points. Closing it is only a
// hint to the loader: the module may stay mapped for the rest of the process.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& path) : path_(path) {
        handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            ADD_FAILURE() << "cannot load " << path << ": " << (why ? why : "?");
            return;
        }
        getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<PlainEntryFn>(::dlsym(handle_, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<PlainEntryFn>(::dlsym(handle_, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<PlainEntryFn>(::dlsym(handle_, "DllUnregisterServer"));
    }
    ~LoadedModule() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool complete() const { return getClassObject && canUnloadNow && registerServer && unregisterServer; }
    const std::string& path() const { return path_; }

    GetClassObjectFn getClassObject = nullptr;
    PlainEntryFn canUnloadNow = nullptr;
    PlainEntryFn registerServer = nullptr;
    PlainEntryFn unregisterServer = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

// Every module test: a fresh home (set before the module is touched) and the module.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.complete()) << "the module lacks an entry point"; }

    // The class factory for the filter, or an empty pointer (with a failure noted).
    ComPtr<IClassFactory> factory() {
        ComPtr<IClassFactory> f;
        EXPECT_EQ(module.getClassObject(kFilterClass, IID_IClassFactory, f.ReleaseAndGetVoidAddress()), S_OK);
        return f;
    }

    // A new filter object through the factory, as the interface asked for.
    template <typename T>
    ComPtr<T> create(REFIID iid) {
        ComPtr<T> object;
        ComPtr<IClassFactory> f = factory();
        if (f) {
            EXPECT_EQ(f->CreateInstance(nullptr, iid, object.ReleaseAndGetVoidAddress()), S_OK);
        }
        return object;
    }

    // Another interface of an object, or an empty pointer (with a failure noted).
    template <typename T, typename U>
    static ComPtr<T> query(const ComPtr<U>& object, REFIID iid) {
        ComPtr<T> other;
        EXPECT_EQ(object.As(iid, &other), S_OK);
        return other;
    }

    std::filesystem::path databaseFile() const { return home.dataHome() / "Norvik" / "Lorvane" / "QDAT_1.qdb"; }

    IsolatedHome home;
    LoadedModule module{KADREL_MODULE_PATH};
};

// Interleaved 16-bit stereo bytes of a steady click track at 44.1 kHz.
inline std::vector<BYTE> clickTrackBytes(double bpm, double seconds) {
    testaudio::TrackShape shape;
    shape.bpm = bpm;
    shape.seconds = seconds;
    return testaudio::toBytes(testaudio::toPcm16(testaudio::clickTrack(shape)));
}

inline ComPtr<IPin> pinOf(IBaseFilter* filter, const wchar_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.ReleaseAndGetAddressOf());
    return pin;
}

// Plays a 120 BPM click track (about 12 s) through `filter` the way a host does: a
// PCM source, the filter and a null renderer in a graph; pause, run, wait for the end,
// stop. The filter leaves the graph afterwards, ready to be committed.
inline ::testing::AssertionResult playClickTrack(IBaseFilter* filter, double seconds = 12.0) {
    HRESULT hr = S_OK;
    ComPtr<IGraphBuilder> graph;
    if (CFilterGraph::Create(IID_IGraphBuilder, graph.ReleaseAndGetVoidAddress()) != S_OK)
        return ::testing::AssertionFailure() << "no graph";
    ComPtr<IBaseFilter> source(
        new CPcmSourceFilter(MakePcmWaveFormat(2, 44100, 16),
                             std::make_unique<CMemoryPcmProvider>(clickTrackBytes(120.0, seconds)), 4410, &hr));
    ComPtr<IBaseFilter> renderer(new CNullRenderer(nullptr, &hr));
    if (FAILED(hr)) return ::testing::AssertionFailure() << "source or renderer failed: " << hr;
    if (graph->AddFilter(source.Get(), L"Source") != S_OK || graph->AddFilter(filter, L"Kadrel") != S_OK ||
        graph->AddFilter(renderer.Get(), L"Renderer") != S_OK)
        return ::testing::AssertionFailure() << "a filter cannot join the graph";

    const ComPtr<IPin> sourceOut = pinOf(source.Get(), L"Output");
    const ComPtr<IPin> filterIn = pinOf(filter, L"Input");
    const ComPtr<IPin> filterOut = pinOf(filter, L"Output");
    const ComPtr<IPin> rendererIn = pinOf(renderer.Get(), L"In");
    if (!sourceOut || !filterIn || !filterOut || !rendererIn)
        return ::testing::AssertionFailure() << "a pin is missing";
    if ((hr = graph->Connect(sourceOut.Get(), filterIn.Get())) != S_OK)
        return ::testing::AssertionFailure() << "input not connected: " << hr;
    if ((hr = graph->Connect(filterOut.Get(), rendererIn.Get())) != S_OK)
        return ::testing::AssertionFailure() << "output not connected: " << hr;

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(IID_IMediaControl, &control);
    graph.As(IID_IMediaEvent, &events);
    if (!control || !events) return ::testing::AssertionFailure() << "no playback control";
    if (control->Pause() != S_OK || control->Run() != S_OK) return ::testing::AssertionFailure() << "cannot start";
    LONG code = 0;
    hr = events->WaitForCompletion(60000, &code);
    control->Stop();
    graph->RemoveFilter(source.Get());
    graph->RemoveFilter(filter);
    graph->RemoveFilter(renderer.Get());
    if (hr != S_OK || code != EC_COMPLETE)
        return ::testing::AssertionFailure() << "playback did not complete: " << hr << ", event " << code;
    return ::testing::AssertionSuccess();
}

// What the database holds for one item, read back through the store component itself.
struct StoredItem {
    std::int32_t openResult = -1;
    std::int32_t readResult = -1;
    std::uint32_t itemCount = 0;
    VARIANT tempo{};
    VARIANT date{};
};

inline StoredItem readStored(const std::filesystem::path& database, const std::string& itemKey) {
    StoredItem item;
    ComPtr<IMetadataStore> store;
    if (CreateMetadataStore(nullptr, IID_IMetadataStore, store.ReleaseAndGetVoidAddress()) != S_OK) return item;
    item.openResult = store->Open(database.c_str(), 1);
    store->GetItemCount(&item.itemCount);
    const char* keys[] = {kTempoKey, kDateKey};
    VARIANT* values[] = {&item.tempo, &item.date};
    item.readResult = store->GetAttributeValues(itemKey.c_str(), 2, keys, values);
    store->Close();
    return item;
}

}  // namespace moduletest
