// DllRegisterServer and DllUnregisterServer through the loaded module: the COM class
// entry, the filter mapper's entry and the plug-in catalogue entry, read back the way
// a host reads them.
#include <map>
#include <optional>

#include "contract/Catalogue.h"
#include "platform/com/GuidString.h"
#include "platform/dshow/MediaType.h"
#include "platform/win/Registry.h"
#include "tests/module/ModuleTestSupport.h"

namespace {

using moduletest::kFilterClass;
using moduletest::ModuleTest;

// The buffer lives on the stack, so the text is copied into the returned string before the
// function ends.
std::string braced(REFGUID g) {
    char text[GUID_STRING_LENGTH];
    FormatGuidBraced(g, text, GUID_STRING_LENGTH);
    return text;
}

const std::string kClassKey = "CLSID\\" + braced(kFilterClass);
const std::string kFilterKey = "Filters\\" + braced(kFilterClass);

// Any failure to open counts as absent, not only a missing key. The handle is closed at once, so a
// check leaves nothing open that could affect a later delete.
bool keyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Every string value of a key, by name ("" for the default value); nullopt when the
// key is missing.
std::optional<std::map<std::string, std::string>> valuesOf(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::map<std::string, std::string> values;
    // Indexes run from 0 until the enumeration returns anything but success, which is how the end
    // of the list shows.
    for (DWORD i = 0;; ++i) {
        char name[256];
        char data[4096];
        // The sizes go in as buffer capacities and come back as the lengths returned, so they must
        // be set afresh on each pass.
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS)
            break;
        // A value of another type gets a placeholder instead of being read as text, so it fails
        // the comparison but still shows up by name.
        values[name] = type == REG_SZ ? std::string(data) : "<not a string>";
    }
    RegCloseKey(key);
    return values;
}

// A missing key and a key without subkeys both give an empty list. Callers that need to tell them
// apart use keyExists.
std::vector<std::string> subkeysOf(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        // The extra byte holds the terminating zero after a name of the greatest length.
        char name[REGISTRY_MAX_KEY_NAME + 1];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

// The members of the host's acquirer category.
std::vector<NVCATALOGUEENTRY> acquirers() {
    std::vector<NVCATALOGUEENTRY> members;
    for (DWORD i = 0;; ++i) {
        NVCATALOGUEENTRY entry{};
        const tagNVINTRFCRESULT r = NVGetCategoryMember(CATEGORY_MetaDataAcquirer, i, &entry);
        if (r == NVINTRFC_NOT_FOUND) break;
        // EXPECT is used because an ASSERT returns without a value and cannot stand in a function
        // that returns a vector. The break below then ends the loop, which could otherwise run on
        // if every index gave the same error.
        EXPECT_EQ(r, NVINTRFC_OK) << "member " << i;
        if (r != NVINTRFC_OK) break;
        members.push_back(entry);
    }
    return members;
}

// Creates the missing parent keys too, so a deep path needs one call. A null name writes the
// default value. A failed ASSERT here leaves only this helper, not the test that called it.
void writeString(const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key), static_cast<LONG>(ERROR_SUCCESS));
    // The size of a REG_SZ value includes the terminating zero, hence the added one.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(key);
}

class RegistrationTest : public ModuleTest {
protected:
    // A full path of the loaded module's own file.
    bool namesTheModule(const std::string& path) const {
        std::error_code ignored;
        // Compares the files themselves rather than the spelling of their paths, so a link to the
        // module also matches. With the error code argument, a path that does not exist gives
        // false instead of throwing.
        return std::filesystem::path(path).is_absolute() && std::filesystem::equivalent(path, module.path(), ignored);
    }
};

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneOfEachEntry) {
    ASSERT_EQ(module.registerServer(), S_OK);
    // The second call runs over a complete registration; the exact lists and counts below would
    // show a duplicate or a leftover.
    ASSERT_EQ(module.registerServer(), S_OK);

    // The COM class entry.
    EXPECT_EQ(subkeysOf(HKEY_CLASSES_ROOT, "CLSID"), std::vector<std::string>{braced(kFilterClass)});
    using Values = std::map<std::string, std::string>;
    // The whole map is compared, so an extra value fails as well as a wrong one, and a missing key
    // (nullopt) never equals a map.
    EXPECT_EQ(valuesOf(kClassKey), (Values{{"", "Kadrel"}}));
    EXPECT_EQ(subkeysOf(HKEY_CLASSES_ROOT, kClassKey), std::vector<std::string>{"InprocServer32"});
    const auto server = valuesOf(kClassKey + "\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->size(), 2u);
    EXPECT_EQ(server->count("ThreadingModel") ? server->at("ThreadingModel") : "", "Both");
    // Without a default value this is empty, which namesTheModule refuses because it is not an
    // absolute path.
    const std::string file = server->count("") ? server->at("") : "";
    EXPECT_TRUE(namesTheModule(file)) << file;

    // The catalogue entry.
    const std::vector<NVCATALOGUEENTRY> members = acquirers();
    // Must stop the test on failure, since the lines below index the first member.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(members[0].clsid, kFilterClass));
    EXPECT_STREQ(members[0].friendlyName, "Norvik Kadrel Filter");
    EXPECT_TRUE(namesTheModule(members[0].modulePath)) << members[0].modulePath;

    // The filter mapper's entry: merit one below "do not use", two pins of any audio.
    EXPECT_EQ(subkeysOf(HKEY_CLASSES_ROOT, "Filters"), std::vector<std::string>{braced(kFilterClass)});
    // The merit is stored as eight hexadecimal digits in a string: 0x00200000 less one gives
    // "001FFFFF".
    EXPECT_EQ(valuesOf(kFilterKey), (Values{{"", "Kadrel"}, {"Merit", "001FFFFF"}}));
    EXPECT_EQ(subkeysOf(HKEY_CLASSES_ROOT, kFilterKey + "\\Pins"), (std::vector<std::string>{"00", "01"}));
    const std::string none = braced(GUID_NULL);
    const Values input = {{"Name", "Input"},          {"Rendered", "0"},      {"Output", "0"},
                          {"ZeroInstances", "0"},     {"ManyInstances", "0"}, {"ConnectsToFilter", none},
                          {"ConnectsToPin", "Output"}};
    // The output pin differs from the input pin in three values only; the rest are shared through
    // the copy.
    Values output = input;
    output["Name"] = "Output";
    output["Output"] = "1";
    output["ConnectsToPin"] = "Input";
    const Values anyAudio = {{"MajorType", braced(MEDIATYPE_Audio)}, {"SubType", none}};
    int pin = 0;
    // The cast gives both pointers the same type, which the braced list needs to deduce its
    // element type.
    for (const Values* expected : {&input, static_cast<const Values*>(&output)}) {
        // The counter supplies the last digit: the first pass reads Pins\00 for the input, the
        // second Pins\01 for the output.
        const std::string key = kFilterKey + "\\Pins\\0" + std::to_string(pin++);
        EXPECT_EQ(valuesOf(key), *expected) << key;
        EXPECT_EQ(subkeysOf(HKEY_CLASSES_ROOT, key + "\\Types"), std::vector<std::string>{"00"}) << key;
        EXPECT_EQ(valuesOf(key + "\\Types\\00"), anyAudio) << key;
    }
}

TEST_F(RegistrationTest, UnregisteringRemovesEverythingItAddedAndNothingElse) {
    // Neighbours that belong to other programs, and a deeper key below the class entry.
    const std::string otherClass = "CLSID\\" + braced(moduletest::kOtherClass);
    writeString(otherClass + "\\InprocServer32", nullptr, "/elsewhere/other.so");
    writeString("Filters\\" + braced(moduletest::kOtherClass), "Merit", "00200000");
    ASSERT_EQ(NVRegisterServer(nullptr, moduletest::kOtherClass, "Another Acquirer", CATEGORY_MetaDataAcquirer, nullptr,
                               nullptr),
              NVINTRFC_OK);
    ASSERT_EQ(module.registerServer(), S_OK);
    // Written after registering, so the class entry holds a subkey that registration did not
    // create. Unregistering has to delete the whole tree for the class key to disappear.
    writeString(kClassKey + "\\InprocServer32\\Extra\\Deeper", "Note", "left by an installer");
    // The neighbour and the module are both listed here, so the single member found later proves
    // that one was removed.
    ASSERT_EQ(acquirers().size(), 2u);

    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kFilterKey));
    const std::vector<NVCATALOGUEENTRY> members = acquirers();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(members[0].clsid, moduletest::kOtherClass));

    // The neighbour's values must match exactly, while its filter key below is only checked for
    // existence.
    EXPECT_EQ(valuesOf(otherClass + "\\InprocServer32"),
              (std::map<std::string, std::string>{{"", "/elsewhere/other.so"}}));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Filters\\" + braced(moduletest::kOtherClass)));
}

TEST_F(RegistrationTest, UnregisteringWhatWasNeverRegisteredSucceeds) {
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_TRUE(acquirers().empty());

    // And again after a full round trip.
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(module.unregisterServer(), S_OK);
    // The call before this one already removed the entries, so this one must succeed with nothing
    // left to delete.
    EXPECT_EQ(module.unregisterServer(), S_OK);
    // Passes whether the parent key is gone or merely empty, as only the entries below it matter
    // here.
    EXPECT_TRUE(subkeysOf(HKEY_CLASSES_ROOT, "CLSID").empty());
    EXPECT_TRUE(subkeysOf(HKEY_CLASSES_ROOT, "Filters").empty());
    EXPECT_TRUE(acquirers().empty());
}

}  // namespace
