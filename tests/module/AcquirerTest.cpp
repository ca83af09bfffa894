// The two host interfaces of the filter object, called through the loaded module:
// the properties a host sets, the acquirer's kind, and the display texts that come
// from the resource module beside Kadrel.ax.
#include <cstdio>
#include <cstring>

#include "tests/metastore/TempFolder.h"
#include "tests/module/ModuleTestSupport.h"

namespace {

using moduletest::ModuleTest;

class AcquirerTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        acquirer = create<IMetadataAcquirer>(IID_IMetadataAcquirer);
        ASSERT_TRUE(acquirer);
        strings = query<IAcquirerStrings>(acquirer, IID_IAcquirerStrings);
        ASSERT_TRUE(strings);
    }

    ComPtr<IMetadataAcquirer> acquirer;
    ComPtr<IAcquirerStrings> strings;
};

TEST_F(AcquirerTest, SetPropertyResults) {
    const std::uint32_t zero = 0, seven = 7, big = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        std::int32_t kind;
        const void* value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"item key", 1, "x", 1},
        {"null item key", 1, nullptr, 0},
        {"empty item key", 1, "", 1},
        {"host number 0", 2, &zero, 0},
        {"host number 7", 2, &seven, 1},
        {"largest host number", 2, &big, 1},
        {"null host number", 2, nullptr, 0},
        {"kind 3", 3, "x", 0},
        {"kind 3, null", 3, nullptr, 0},
        {"kind 0", 0, &seven, 0},
        {"negative kind", -1, &seven, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(acquirer->SetProperty(c.kind, c.value), c.expected) << c.what;
}

TEST_F(AcquirerTest, KindIsAlwaysThree) {
    for (int round = 0; round < 2; ++round) {
        std::int32_t kind = -5;
        EXPECT_EQ(acquirer->GetKind(&kind), 1);
        EXPECT_EQ(kind, 3);
        acquirer->SetProperty(1, "some item");
    }
}

constexpr const char* kName = "Kadrel Tempo";
constexpr std::uint32_t kNameLength = 12;
constexpr unsigned char kGuard = 0xAA;

TEST_F(AcquirerTest, NameTextFollowsTheCallersCapacity) {
    ASSERT_EQ(std::strlen(kName), kNameLength);
    struct Case {
        std::uint32_t capacity;
        std::int32_t result;
        std::uint32_t sizeAfter;
        std::size_t textBytes;  // bytes of the name that must arrive
    };
    const Case cases[] = {
        {0, 0, kNameLength, 0},   {11, 0, kNameLength, 0},   // too small: nothing written, the length told
        {12, 1, 12, kNameLength},                            // exactly the text, no terminator
        {13, 1, 13, kNameLength}, {20, 1, 20, kNameLength},  // terminated and zero-filled to the end
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(c.capacity + 8, kGuard);
        std::uint32_t size = c.capacity;
        EXPECT_EQ(strings->GetDisplayString(1, reinterpret_cast<char*>(buffer.data()), &size), c.result) << c.capacity;
        EXPECT_EQ(size, c.sizeAfter) << c.capacity;
        EXPECT_EQ(std::memcmp(buffer.data(), kName, c.textBytes), 0) << c.capacity;
        for (std::size_t i = c.textBytes; i < buffer.size(); ++i) {
            const unsigned char expected = (c.result == 1 && i < c.capacity) ? 0 : kGuard;
            ASSERT_EQ(buffer[i], expected) << "capacity " << c.capacity << ", byte " << i;
        }
    }
}

TEST_F(AcquirerTest, DescriptionAndUnknownKinds) {
    char text[1024];
    std::memset(text, kGuard, sizeof text);
    std::uint32_t size = sizeof text;
    EXPECT_EQ(strings->GetDisplayString(2, text, &size), 1);
    ASSERT_NE(std::memchr(text, 0, sizeof text), nullptr) << "the description is not terminated";
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_STRNE(text, kName);

    for (std::int32_t kind : {0, 3, -1, 10001}) {
        std::memset(text, kGuard, sizeof text);
        size = sizeof text;
        EXPECT_EQ(strings->GetDisplayString(kind, text, &size), 0) << kind;
        EXPECT_EQ(static_cast<unsigned char>(text[0]), kGuard) << kind;
    }
}

TEST_F(AcquirerTest, MissingBufferOrSizeIsAFailure) {
    char text[32];
    std::uint32_t size = sizeof text;
    EXPECT_EQ(strings->GetDisplayString(1, nullptr, &size), 0);
    EXPECT_EQ(strings->GetDisplayString(1, text, nullptr), 0);
    EXPECT_EQ(strings->GetDisplayString(2, nullptr, nullptr), 0);
}

// Runs the strings probe on a module file and returns what it printed.
std::string probe(const std::string& modulePath) {
    const std::string command = std::string("'") + KADREL_STRINGS_PROBE + "' '" + modulePath + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot start the probe";
    std::string out;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    const int status = ::pclose(pipe);
    if (status != 0) out += "probe exit status " + std::to_string(status) + "\n";
    return out;
}

// Kadrel.ax alone, without Kadrel.CRL beside it, has no texts to give: each text is
// empty, which fits any capacity. The probe runs in a process of its own, where no
// other copy of the module is loaded to be found by name instead.
TEST(AcquirerStringsWithoutResources, TextsAreEmptyWhenTheResourceModuleIsMissing) {
    IsolatedHome home;
    TempFolder folder;
    const std::string copy = folder.file("Kadrel.ax");
    std::filesystem::copy_file(KADREL_MODULE_PATH, copy);
    ASSERT_FALSE(std::filesystem::exists(folder.file("Kadrel.CRL")));

    // Each line: kind, capacity, result, size after, bytes zeroed, text.
    EXPECT_EQ(probe(copy),
              "1 0 1 0 0 ''\n"
              "1 16 1 16 16 ''\n"
              "2 0 1 0 0 ''\n"
              "2 16 1 16 16 ''\n");
    // The same probe on the installed module sees the resource module's texts.
    const std::string installed = probe(KADREL_MODULE_PATH);
    EXPECT_NE(installed.find("1 16 1 16 4 'Kadrel Tempo'\n"), std::string::npos) << installed;
    EXPECT_NE(installed.find("1 0 0 12 0 ''\n"), std::string::npos) << installed;
}

}  // namespace
