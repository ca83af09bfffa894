// Several registry calls as one change to the registry file.
//
// While a RegistryTransaction is alive, every registry call the same thread makes on the
// registry file it was begun on joins it: the calls see each other's writes, and other
// threads and processes see either all of them (after commit()) or none (after a failure
// or when the object goes away without commit()). Taking the file's write lock at the
// start also keeps every other writer waiting (up to the usual ten seconds) until it ends,
// so two transactions never interleave. Keep them short: a registration, not a session.
//
// A transaction begun while the thread already has one on the same file takes part in the
// outer one: its commit() does nothing, and only the outer one decides. Registry calls on
// another registry file (after XDG_CONFIG_HOME changed) do not join.
//
// [any thread], but an object belongs to the thread that made it.
#pragma once

#include <memory>
#include <string>

#include "platform/win/WinTypes.h"

class RegistryDatabase;

class RegistryTransaction {
public:
    // Opens the current registry file for writing (creating it when missing) and takes
    // its write lock. result() says whether that worked.
    RegistryTransaction();
    // Undoes everything since the start unless commit() succeeded.
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // ERROR_SUCCESS when the transaction is open; otherwise the platform error of the file
    // (RegistryLastErrorMessage() says why, until the thread's next registry call).
    LONG result() const { return result_; }

    // Makes every change since the start visible at once. Fails (and keeps nothing) when the
    // transaction never began or the file lost it on an earlier failure.
    LONG commit();

    // For the registry calls: the open transaction of the calling thread on `file`, or null.
    static RegistryDatabase* joined(const std::string& file);

private:
    std::string file_;
    std::unique_ptr<RegistryDatabase> db_;  // null when this one takes part in an outer one
    RegistryTransaction* outer_ = nullptr;
    LONG result_ = 0;
    bool done_ = false;
};
