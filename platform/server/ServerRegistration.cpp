#include "platform/server/ServerRegistration.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "platform/com/GuidString.h"
#include "platform/win/Modules.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryTransaction.h"

namespace {

// A null text gives an empty string. Each unit from 0x80 up becomes one question mark, so "Café"
// is stored as "Caf?".
std::string narrow(LPCWSTR text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

std::string braced(REFGUID g) {
    char buffer[GUID_STRING_LENGTH];
    FormatGuidBraced(g, buffer, GUID_STRING_LENGTH);
    return buffer;
}

// Stores a string value in root\path, creating the key.
LONG setString(HKEY root, const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyA(root, path.c_str(), &key);
    if (r != ERROR_SUCCESS) return r;
    // A null name sets the key's default value. The size includes the terminating zero, which
    // REG_SZ data is expected to carry, and the key is closed whether or not the write succeeded.
    r = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return r;
}

// The COM class entry of one row: "CLSID\{...}" and its "InprocServer32".
LONG writeClassKey(const CFactoryTemplate& row, const std::string& modulePath) {
    const std::string key = "CLSID\\" + braced(*row.m_ClsID);
    LONG r = setString(HKEY_CLASSES_ROOT, key, nullptr, narrow(row.m_Name));
    if (r == ERROR_SUCCESS)
        r = setString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, modulePath);
    if (r == ERROR_SUCCESS)
        r = setString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", "Both");
    return r;
}

class FilterMapper final : public IFilterMapper2 {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Only IUnknown can be queried for; the mapper interface itself is obtained from
        // CreateFilterMapper.
        if (!IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG Release() override {
        const LONG left = --m_cRef;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT RegisterFilter(const AMOVIESETUP_FILTER* setup) override {
        if (setup == nullptr || setup->clsID == nullptr) return E_POINTER;
        const std::string key = "Filters\\" + braced(*setup->clsID);
        LONG r = DeleteKeyTree(HKEY_CLASSES_ROOT, key.c_str());
        if (r == ERROR_SUCCESS)
            r = setString(HKEY_CLASSES_ROOT, key, nullptr, narrow(setup->strName));
        char merit[16];
        std::snprintf(merit, sizeof merit, "%08X", static_cast<unsigned>(setup->dwMerit));
        if (r == ERROR_SUCCESS) r = setString(HKEY_CLASSES_ROOT, key, "Merit", merit);
        for (unsigned p = 0; r == ERROR_SUCCESS && p < setup->nPins; ++p)
            r = writePin(key, p, setup->lpPin[p]);
        return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
    }

    HRESULT UnregisterFilter(REFCLSID clsid) override {
        const std::string key = "Filters\\" + braced(clsid);
        HKEY probe = nullptr;
        LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &probe);
        if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
        RegCloseKey(probe);
        return HRESULT_FROM_WIN32(
            static_cast<DWORD>(DeleteKeyTree(HKEY_CLASSES_ROOT, key.c_str())));
    }

private:
    ~FilterMapper() = default;

    static std::string twoDigits(unsigned n) {
        char b[16];
        std::snprintf(b, sizeof b, "%02u", n);
        return b;
    }

    static LONG writePin(const std::string& filterKey, unsigned index, const AMOVIESETUP_PIN& pin) {
        const std::string key = filterKey + "\\Pins\\" + twoDigits(index);
        const std::string flags[] = {pin.bRendered ? "1" : "0", pin.bOutput ? "1" : "0",
                                     pin.bZero ? "1" : "0", pin.bMany ? "1" : "0"};
        LONG r = setString(HKEY_CLASSES_ROOT, key, "Name", narrow(pin.strName));
        const char* names[] = {"Rendered", "Output", "ZeroInstances", "ManyInstances"};
        for (int i = 0; r == ERROR_SUCCESS && i < 4; ++i)
            r = setString(HKEY_CLASSES_ROOT, key, names[i], flags[i]);
        if (r == ERROR_SUCCESS)
            r = setString(HKEY_CLASSES_ROOT, key, "ConnectsToFilter",
                          braced(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL));
        if (r == ERROR_SUCCESS)
            r = setString(HKEY_CLASSES_ROOT, key, "ConnectsToPin", narrow(pin.strConnectsToPin));
        for (unsigned t = 0; r == ERROR_SUCCESS && t < pin.nMediaTypes; ++t) {
            const std::string typeKey = key + "\\Types\\" + twoDigits(t);
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            r = setString(HKEY_CLASSES_ROOT, typeKey, "MajorType",
                          braced(type.clsMajorType ? *type.clsMajorType : GUID_NULL));
            if (r == ERROR_SUCCESS)
                r = setString(HKEY_CLASSES_ROOT, typeKey, "SubType",
                              braced(type.clsMinorType ? *type.clsMinorType : GUID_NULL));
        }
        return r;
    }

    std::atomic<LONG> m_cRef{0};
};

bool isNotFound(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

}  // namespace

HRESULT CreateFilterMapper(IFilterMapper2** out) {
    if (out == nullptr) return E_POINTER;
    auto* mapper = new (std::nothrow) FilterMapper();
    *out = mapper;
    if (mapper == nullptr) return E_OUTOFMEMORY;
    mapper->AddRef();
    return S_OK;
}

LONG DeleteKeyTree(HKEY root, const char* path) {
    HKEY key = nullptr;
    // Opened relative to root, which in the recursive calls is the parent key, so path is then
    // just the subkey's name.
    LONG r = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    char name[REGISTRY_MAX_KEY_NAME + 1];
    for (;;) {
        // Reset on every pass, because the enumeration overwrites it with the length of the name
        // it returned.
        DWORD size = sizeof name;
        // The index stays 0 because each deletion moves the remaining subkeys down. With subkeys
        // a, b and c, a rising index would delete a, then find c at index 1 and miss b.
        r = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r == ERROR_SUCCESS) r = DeleteKeyTree(key, name);
        if (r != ERROR_SUCCESS) {
            RegCloseKey(key);
            return r;
        }
    }
    RegCloseKey(key);
    // RegDeleteKeyA refuses a key that still has subkeys, hence the loop before it. A key that has
    // disappeared in the meantime still counts as deleted.
    r = RegDeleteKeyA(root, path);
    return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

namespace {

HRESULT registerRows(BOOL registering, const char* modulePath) {
    HRESULT hr = S_OK;
    if (registering) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i)
            hr = HRESULT_FROM_WIN32(static_cast<DWORD>(writeClassKey(g_Templates[i], modulePath)));
        if (FAILED(hr)) return hr;
    }

    // Initialising COM and freeing unused libraries have nothing to do on this machine.
    IFilterMapper2* mapper = nullptr;
    hr = CreateFilterMapper(&mapper);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
        if (setup == nullptr) continue;
        hr = mapper->UnregisterFilter(*g_Templates[i].m_ClsID);
        if (isNotFound(hr)) hr = S_OK;
        if (SUCCEEDED(hr) && registering) hr = mapper->RegisterFilter(setup);
    }
    mapper->Release();

    if (!registering && SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            const std::string key = "CLSID\\" + braced(*g_Templates[i].m_ClsID);
            hr = HRESULT_FROM_WIN32(
                static_cast<DWORD>(DeleteKeyTree(HKEY_CLASSES_ROOT, key.c_str())));
        }
    }
    return hr;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL registering) {
    char modulePath[MAX_PATH];
    // Needs the handle recorded on attach; with a null handle Windows would return the path of the
    // host executable instead.
    const DWORD length = GetModuleFileNameA(g_hInst, modulePath, sizeof modulePath);
    // A result equal to the buffer size means the path was cut off. With MAX_PATH at 260, the
    // longest path accepted is 259 characters.
    if (length == 0 || length >= sizeof modulePath) {
        const DWORD error = GetLastError();
        // An error code of 0 would convert to S_OK and pass for success, so a fixed error takes
        // its place.
        return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_FILENAME_EXCED_RANGE);
    }

    // The filter entries are deleted and written again on every registration, key by key;
    // as one transaction, a registration running at the same time in another process waits
    // for this one instead of deleting keys under it, and a host reading the registry sees
    // the old entries or the new ones, never a half-written or half-deleted set.
    RegistryTransaction transaction;
    if (transaction.result() != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.result()));
    HRESULT hr = registerRows(registering, modulePath);
    // A failed commit becomes the overall result even though every row was processed.
    if (SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.commit()));
    return hr;
}
