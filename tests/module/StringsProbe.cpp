// A host in a process of its own for one question: what display texts does the module
// file named on the command line give? It loads the module, makes the filter through
// the class factory and prints one line per request:
//   <kind> <capacity> <result> <size after> <zero bytes in the buffer> '<text>'
// Exit status 2 when the module cannot be loaded or makes no filter.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/MetadataAcquirer.h"

namespace {

constexpr CLSID kFilterClass = {0x6C3E2A10, 0x7F41, 0x4B8D, {0xA2, 0xC5, 0x19, 0xE0, 0xD4, 0xB7, 0xF3, 0x52}};

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

void ask(IAcquirerStrings* strings, std::int32_t kind, std::uint32_t capacity) {
    std::vector<char> buffer(capacity + 1, '\x55');
    std::uint32_t size = capacity;
    const std::int32_t result = strings->GetDisplayString(kind, buffer.data(), &size);
    unsigned zeros = 0;
    for (std::uint32_t i = 0; i < capacity; ++i) zeros += buffer[i] == 0 ? 1 : 0;
    const std::string text = result == 1 ? std::string(buffer.data(), strnlen(buffer.data(), capacity)) : "";
    std::printf("%d %u %d %u %u '%s'\n", kind, capacity, result, size, zeros, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
        return 2;
    }
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    IAcquirerStrings* strings = nullptr;
    if (getClassObject == nullptr ||
        getClassObject(kFilterClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK ||
        factory->CreateInstance(nullptr, IID_IAcquirerStrings, reinterpret_cast<void**>(&strings)) != S_OK) {
        std::fprintf(stderr, "%s makes no filter\n", argv[1]);
        return 2;
    }
    for (std::int32_t kind : {1, 2})
        for (std::uint32_t capacity : {0u, 16u}) ask(strings, kind, capacity);
    strings->Release();
    factory->Release();
    return 0;
}
