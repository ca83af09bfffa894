// Several writers on one registry file at once: processes and threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Registry.h"
#include "tests/win/IsolatedHome.h"

namespace {

// 4 writers with 40 values each make 160 values in the shared key.
constexpr int kWriters = 4;
constexpr int kValuesPerWriter = 40;
constexpr const char* kShared = "SOFTWARE\\Shared";

// The letter between the numbers keeps names distinct at any count: w1v12 and w11v2 would both be
// w112 without it.
std::string valueName(int writer, int index) {
    std::string name = "w";
    name += std::to_string(writer);
    name += 'v';
    name += std::to_string(index);
    return name;
}

// These keys lie below the shared key, so creating them competes with the value writes on the same
// parent.
std::string ownKey(int writer) {
    std::string path = kShared;
    path += "\\writer";
    path += std::to_string(writer);
    return path;
}

// One writer's work: its own values in a shared key, each through a fresh handle, plus a
// key of its own. Returns the number of calls that failed.
int writeMany(int writer) {
    int failures = 0;
    for (int i = 0; i < kValuesPerWriter; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, kShared, &key) != ERROR_SUCCESS) {
            ++failures;
            continue;
        }
        const std::string name = valueName(writer, i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>(name.size() + 1)) != ERROR_SUCCESS) {
            ++failures;
        }
        RegCloseKey(key);
    }
    HKEY own = nullptr;
    const std::string ownPath = ownKey(writer);
    if (RegCreateKeyA(HKEY_CURRENT_USER, ownPath.c_str(), &own) != ERROR_SUCCESS)
        ++failures;
    else
        RegCloseKey(own);
    return failures;
}

// Every value every writer stored, read back and checked.
void expectEverythingStored() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kShared, 0, KEY_READ, &key), static_cast<LONG>(ERROR_SUCCESS));
    std::set<std::string> found;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD nameSize = sizeof name;
        char data[64];
        DWORD dataSize = sizeof data;
        const LONG result =
            RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &dataSize);
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(result, static_cast<LONG>(ERROR_SUCCESS));
        EXPECT_STREQ(name, data);
        found.insert(name);
    }
    std::set<std::string> expected;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValuesPerWriter; ++i) expected.insert(valueName(w, i));
        const std::string ownPath = ownKey(w);
        HKEY own = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, ownPath.c_str(), 0, KEY_READ, &own),
                  static_cast<LONG>(ERROR_SUCCESS))
            << ownPath;
        if (own != nullptr) RegCloseKey(own);
    }
    EXPECT_EQ(found, expected);
    RegCloseKey(key);
}

TEST(RegistryConcurrency, ProcessesWritingAtOnceLoseNothing) {
    IsolatedHome home;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running destructors. A normal return would destroy its copy
        // of home and delete the folder while the other writers still use it. The count is reduced
        // to 0 or 1 because an exit status keeps only 8 bits.
        if (child == 0) _exit(writeMany(w) == 0 ? 0 : 1);
        children.push_back(child);
    }
    // Each child must have ended before the check, or values still on their way would count as
    // lost.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer process failed";
    }
    expectEverythingStored();
}

TEST(RegistryConcurrency, ThreadsWritingAtOnceLoseNothing) {
    IsolatedHome home;
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector never moves.
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) threads.emplace_back([w, &failures] { failures[w] = writeMany(w); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    expectEverythingStored();
}

}  // namespace
