// Several registry calls as one change: what other processes see before and after commit,
// what is left when a transaction ends without one, and transactions inside transactions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/win/Registry.h"
#include "platform/win/RegistryTransaction.h"
#include "tests/win/IsolatedHome.h"

namespace {

constexpr LONG kOk = ERROR_SUCCESS;
constexpr const char* kKey = "SOFTWARE\\Batch\\Inner";

// Stores text as the value "v" of path, creating the key if it is missing, and returns the first
// failing code. No transaction is passed in: a write joins whatever transaction the calling thread
// has open, which is what these tests rely on.
LONG writeValue(const char* path, const char* text) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyA(HKEY_CURRENT_USER, path, &key);
    if (r != kOk) return r;
    r = RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::char_traits<char>::length(text) + 1));
    RegCloseKey(key);
    return r;
}

// Gives nullopt for a missing key, a missing value, and equally for data longer than the 64-byte
// buffer, so keep test values short.
std::optional<std::string> readValue(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != kOk) return std::nullopt;
    char data[64] = {};
    DWORD size = sizeof data;
    const LONG r = RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (r != kOk) return std::nullopt;
    return std::string(data);
}

// What another thread reads from the registry now (it has its own connection to the
// file, as another process has).
std::optional<std::string> readElsewhere(const char* path) {
    std::optional<std::string> seen;
    std::thread reader([&] { seen = readValue(path); });
    // The caller waits here with its transaction still open, so a read that blocked on that
    // transaction would hang the test. The join also makes seen ready to return.
    reader.join();
    return seen;
}

TEST(RegistryTransaction, OthersSeeTheChangesOnlyOnceCommitted) {
    IsolatedHome home;
    // Written before the transaction opens, so it is already committed and gives the other thread
    // an old value to find.
    ASSERT_EQ(writeValue(kKey, "before"), kOk);
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.result(), kOk);
    ASSERT_EQ(writeValue(kKey, "during"), kOk);
    ASSERT_EQ(writeValue("SOFTWARE\\Batch\\Second", "new"), kOk);
    EXPECT_EQ(readValue(kKey), "during") << "the thread sees its own changes";
    EXPECT_EQ(readElsewhere(kKey), "before");
    EXPECT_EQ(readElsewhere("SOFTWARE\\Batch\\Second"), std::nullopt);
    ASSERT_EQ(transaction.commit(), kOk);
    EXPECT_EQ(readElsewhere(kKey), "during");
    EXPECT_EQ(readElsewhere("SOFTWARE\\Batch\\Second"), "new");
}

TEST(RegistryTransaction, EndingWithoutCommitKeepsNothing) {
    IsolatedHome home;
    ASSERT_EQ(writeValue("SOFTWARE\\Kept", "old"), kOk);
    // Declared outside the block so that the handle outlives the transaction in which its key was
    // made.
    HKEY inside = nullptr;
    {
        RegistryTransaction transaction;
        ASSERT_EQ(transaction.result(), kOk);
        ASSERT_EQ(writeValue(kKey, "lost"), kOk);
        // Undoing has to work in both directions: the key created above must vanish and this
        // deleted one must come back with "old".
        ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Kept"), kOk);
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &inside), kOk);
    }
    EXPECT_EQ(readValue(kKey), std::nullopt);
    EXPECT_EQ(readValue("SOFTWARE\\Kept"), "old");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(inside, "v", nullptr, nullptr, nullptr, &size), static_cast<LONG>(ERROR_KEY_DELETED))
        << "a key made inside the undone transaction is gone for its handle too";
    RegCloseKey(inside);
}

TEST(RegistryTransaction, AnInnerTransactionTakesPartInTheOuterOne) {
    // Each round gets a fresh home; otherwise the key committed in the first round would still be
    // there when the second expects nothing.
    for (const bool outerCommits : {true, false}) {
        IsolatedHome home;
        {
            RegistryTransaction outer;
            ASSERT_EQ(outer.result(), kOk);
            {
                RegistryTransaction inner;
                ASSERT_EQ(inner.result(), kOk);
                ASSERT_EQ(writeValue(kKey, "inner"), kOk);
                ASSERT_EQ(inner.commit(), kOk);
            }
            // By now inner has been committed and destroyed, so neither step may publish the value
            // while outer is open.
            EXPECT_EQ(readElsewhere(kKey), std::nullopt) << "the inner commit decides nothing";
            if (outerCommits) {
                ASSERT_EQ(outer.commit(), kOk);
            }
        }
        EXPECT_EQ(readValue(kKey), outerCommits ? std::optional<std::string>("inner") : std::nullopt)
            << "outer commits: " << outerCommits;
    }
}

TEST(RegistryTransaction, AfterCommitCallsAreTheirOwnTransactionsAgain) {
    IsolatedHome home;
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.result(), kOk);
    ASSERT_EQ(transaction.commit(), kOk);
    // The transaction object is still in scope, so the other thread can see this write only if
    // commit itself ended the transaction, without waiting for the destructor.
    ASSERT_EQ(writeValue(kKey, "after"), kOk);
    EXPECT_EQ(readElsewhere(kKey), "after");
}

}  // namespace
