// Registrations running at once, in processes and in threads, and hosts reading the
// registration meanwhile: every registration succeeds, and a reader never finds an entry
// half deleted or half written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/GuidString.h"
#include "platform/server/ServerRegistration.h"
#include "platform/win/Registry.h"
#include "tests/win/IsolatedHome.h"

namespace {

const CLSID kClass = {0x2F0B9C41, 0x5D7E, 0x4A13, {0x9B, 0x21, 0x6E, 0x44, 0x0C, 0x8D, 0x3A, 0x57}};
const CLSID kMajor = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const AMOVIESETUP_MEDIATYPE kTypes[] = {{&kMajor, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, kTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kTypes},
};
const AMOVIESETUP_FILTER kSetup = {&kClass, L"Stress", 0x1FFFFF, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {{L"Stress", &kClass, nullptr, nullptr, &kSetup}};
int g_cTemplates = 1;

namespace {

constexpr int kRegistrars = 6;
constexpr int kRoundsEach = 8;

std::string braced(REFGUID g) {
    char text[GUID_STRING_LENGTH];
    FormatGuidBraced(g, text, GUID_STRING_LENGTH);
    return text;
}

const std::string kClassKey = "CLSID\\" + braced(kClass) + "\\InprocServer32";
const std::string kFilterKey = "Filters\\" + braced(kClass);

// The string values a reader expects below the filter's key, as (key, value) → data.
const std::map<std::pair<std::string, std::string>, std::string> kFilterValues = {
    {{kFilterKey, "Merit"}, "001FFFFF"},
    {{kFilterKey + "\\Pins\\00", "Name"}, "Input"},
    {{kFilterKey + "\\Pins\\01", "Output"}, "1"},
    {{kFilterKey + "\\Pins\\01\\Types\\00", "MajorType"}, braced(kMajor)},
};

enum class Read { Found, Missing, Replaced };

// One value of HKEY_CLASSES_ROOT, read as a host reads it: open the key, query the value.
// Replaced when a registration swapped the key between the two calls.
Read readValue(const std::string& path, const char* name, std::string* data) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS) return Read::Missing;
    char buffer[512] = {};
    DWORD size = sizeof buffer;
    r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r == static_cast<LONG>(ERROR_KEY_DELETED)) return Read::Replaced;
    if (r != ERROR_SUCCESS) return Read::Missing;
    *data = buffer;
    return Read::Found;
}

// What a reader found wrong in one look at a registered server; empty when all is there.
std::string checkEntry() {
    std::string data;
    if (readValue(kClassKey, "ThreadingModel", &data) != Read::Found || data != "Both")
        return "class key without its threading model";
    for (const auto& [where, expected] : kFilterValues) {
        const Read r = readValue(where.first, where.second.c_str(), &data);
        if (r == Read::Replaced) continue;
        if (r == Read::Missing) return where.first + " without " + where.second;
        if (data != expected) return where.first + " " + where.second + " = " + data;
    }
    return {};
}

int registerRounds() {
    int failures = 0;
    for (int i = 0; i < kRoundsEach; ++i)
        if (AMovieDllRegisterServer2(TRUE) != S_OK) ++failures;
    return failures;
}

// Runs `work` in `count` child processes, calling `meanwhile` until they have all ended
// (in this process, after the forks, so no child inherits a lock a thread was holding);
// true when every child returned 0.
template <typename Work, typename Meanwhile>
bool inProcesses(int count, Work work, Meanwhile meanwhile) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) _exit(work() == 0 ? 0 : 1);
        children.push_back(child);
    }
    bool allZero = static_cast<int>(children.size()) == count;
    while (!children.empty()) {
        meanwhile();
        for (auto it = children.begin(); it != children.end();) {
            int status = 0;
            const pid_t ended = waitpid(*it, &status, WNOHANG);
            if (ended == 0) {
                ++it;
                continue;
            }
            allZero = allZero && ended == *it && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            it = children.erase(it);
        }
    }
    return allZero;
}

std::vector<std::string> subkeys(const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[REGISTRY_MAX_KEY_NAME + 1];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

TEST(RegistrationConcurrency, FirstRegistrationsInManyProcessesAllSucceed) {
    IsolatedHome home;
    EXPECT_TRUE(inProcesses(kRegistrars, registerRounds, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    })) << "a registration failed";
    EXPECT_EQ(checkEntry(), "");
    EXPECT_EQ(subkeys(kFilterKey + "\\Pins"), (std::vector<std::string>{"00", "01"}));
}

TEST(RegistrationConcurrency, FirstRegistrationsInManyThreadsAllSucceed) {
    IsolatedHome home;
    std::vector<int> failures(kRegistrars, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kRegistrars; ++t) threads.emplace_back([t, &failures] { failures[t] = registerRounds(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(kRegistrars, 0));
    EXPECT_EQ(checkEntry(), "");
}

TEST(RegistrationConcurrency, ReadersNeverSeeAnEntryHalfWritten) {
    IsolatedHome home;
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    std::string firstProblem;
    int looks = 0;
    const bool registered = inProcesses(kRegistrars, registerRounds, [&] {
        if (!firstProblem.empty()) return;
        firstProblem = checkEntry();
        ++looks;
    });
    EXPECT_TRUE(registered) << "a registration failed";
    EXPECT_EQ(firstProblem, "") << "after " << looks << " looks";
}

}  // namespace
