// Shared pieces of the store-side tests: a per-test registry and data folder, the
// "Location" setting, and a store opened the way the system opens one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "contract/IMetadataStore.h"
#include "contract/NVIntrfc.h"
#include "platform/win/PlatformTesting.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"
#include "contract/StoreLocation.h"
#include "tests/metastore/TempFolder.h"

// Points XDG_CONFIG_HOME (the registry) and XDG_DATA_HOME (the application-data folder)
// at fresh folders for the test, and puts them and the shell lookup back afterwards.
class IsolatedUser : public ::testing::Test {
protected:
    void SetUp() override {
        saveAndSet("XDG_CONFIG_HOME", savedConfig_, home.file("config"));
        saveAndSet("XDG_DATA_HOME", savedData_, home.file("data"));
    }
    void TearDown() override {
        PlatformSetSystemModuleAvailable("SHFolder.dll", true);
        restore("XDG_CONFIG_HOME", savedConfig_);
        restore("XDG_DATA_HOME", savedData_);
    }

    static void setLocation(const std::string& folder) {
        ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, folder.c_str()),
                  NVINTRFC_OK);
    }

    // "Location" as a number, a value of the wrong type.
    static void setNumberLocation(DWORD number) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, StoreSettingKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  static_cast<LONG>(ERROR_SUCCESS));
        ASSERT_EQ(
            RegSetValueExA(key, StoreSettingValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            static_cast<LONG>(ERROR_SUCCESS));
        RegCloseKey(key);
    }

    // Every byte of the registry file, to show that nothing in it changed.
    static std::string registryBytes() {
        std::ifstream in(RegistryFilePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The "Location" setting, or nothing when it is missing.
    static std::optional<std::string> location() {
        char buffer[4096];
        DWORD size = 0;
        if (NVGetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, buffer, sizeof buffer,
                                         &size) != NVINTRFC_OK)
            return std::nullopt;
        return std::string(buffer);
    }

    std::string dataFolder() const { return home.file("data"); }

    TempFolder home;

private:
    static void saveAndSet(const char* name, std::optional<std::string>& saved, const std::string& value) {
        if (const char* old = std::getenv(name)) saved = old;
        ::setenv(name, value.c_str(), 1);
    }
    static void restore(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> savedConfig_;
    std::optional<std::string> savedData_;
};

struct StoreReleaser {
    void operator()(IMetadataStore* store) const {
        store->Close();
        store->Release();
    }
};
using OpenedStore = std::unique_ptr<IMetadataStore, StoreReleaser>;

// A store of the support library opened on `path`; null when it cannot be opened.
inline OpenedStore openStoreAt(const std::string& path) {
    void* object = nullptr;
    if (NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, &object) != 0) return nullptr;
    OpenedStore store(static_cast<IMetadataStore*>(object));
    const std::int32_t opened = store->Open(path.c_str(), 1);
    if (opened != 0 && opened != 20 && opened != 21) return nullptr;
    return store;
}
