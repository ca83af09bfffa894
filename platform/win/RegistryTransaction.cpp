/*
 * Links the live transactions of a thread into a chain, innermost first. A new one searches the
 * chain for an open transaction on its file and opens its own database only when there is none.
 */
#include "platform/win/RegistryTransaction.h"

#include "platform/win/RegistryDatabase.h"
#include "platform/win/RegistryDiagnostics.h"
#include "platform/win/RegistryFailure.h"
#include "platform/win/WinError.h"

namespace {

// The innermost live transaction of this thread.
thread_local RegistryTransaction* current = nullptr;

}  // namespace

RegistryTransaction::RegistryTransaction() : file_(RegistryFilePath()), outer_(current) {
    BeginRegistryCall();
    // current still names the outer transaction here, so the search cannot find this half-built
    // object.
    if (joined(file_) != nullptr) {
        result_ = ERROR_SUCCESS;
    } else {
        db_ = std::make_unique<RegistryDatabase>(file_);
        result_ = db_->open(RegistryDatabase::Mode::Write);
    }
    EndRegistryCall(result_);
    current = this;
}

RegistryTransaction::~RegistryTransaction() {
    // Correct only if transactions end in reverse order of their start, as scoped locals do.
    current = outer_;
    // The database rolls back what was not committed when it closes.
}

LONG RegistryTransaction::commit() {
    BeginRegistryCall();
    LONG result = result_;
    if (result == ERROR_SUCCESS && db_ != nullptr && !done_) {
        result = db_->transactionOpen() ? db_->commit() : db_->lostTransaction();
        done_ = result == ERROR_SUCCESS;
    }
    return EndRegistryCall(result);
}

RegistryDatabase* RegistryTransaction::joined(const std::string& file) {
    for (RegistryTransaction* t = current; t != nullptr; t = t->outer_) {
        // Passes over participants without a database, failed opens and committed transactions.
        if (t->db_ != nullptr && t->result_ == ERROR_SUCCESS && !t->done_ && t->file_ == file) {
            return t->db_.get();
        }
    }
    return nullptr;
}
