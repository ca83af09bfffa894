// Why the module's commit of a tempo failed. The module only answers "not stored"; the
// host then looks at the library database itself, through the metadata store, the way
// the commit would have used it: can it be opened, do the two attributes hold the types
// the commit writes, and can the write lock be had. The probe changes nothing.
// [worker process]; it opens a connection of its own and closes it again.
#pragma once

#include <string>

namespace kadrel {

struct CommitFailure {
    std::string reason;   // one clause, naming the database file
    bool locked = false;  // another program held the write lock past the busy timeout (it
                          // may have let it go while the probe waited for it)
};

CommitFailure explainCommitFailure();

}  // namespace kadrel
