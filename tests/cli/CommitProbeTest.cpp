// The reason given for a commit that failed, from a look at the library database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "contract/KadrelIdentity.h"
#include "host/cli/library/CommitProbe.h"
#include "host/cli/library/Library.h"

namespace kadrel {
namespace {

namespace fs = std::filesystem;

// A private registry and data folder for this process, removed afterwards.
class CommitProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kadrel-probe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        database_ = Library::databasePath();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A library that holds one track, as a commit leaves it.
    void makeLibrary() {
        Library library(true);
        ASSERT_EQ(std::system(("sqlite3 '" + database_ + "' \"INSERT INTO attributes VALUES ('" + TempoAttributeKey +
                               "', 'Tempo', 5, 0), ('Last_Acquire_Date', 'Last_Acquire_Date', 4, 0)\"")
                                  .c_str()),
                  0);
    }
    void sql(const std::string& statement) {
        ASSERT_EQ(std::system(("sqlite3 '" + database_ + "' \"" + statement + "\"").c_str()), 0);
    }

    fs::path root_;
    std::string database_;
};

TEST_F(CommitProbeTest, NamesWhatIsWrongWithTheDatabase) {
    struct Case {
        const char* name;
        const char* change;  // SQL run on the library, if any
        bool garbage;        // the file overwritten with bytes that are no database
        const char* words;
    };
    const Case cases[] = {
        {"sound", nullptr, false, "could not store the tempo in the library database "},
        {"tempo kept as dates", "UPDATE attributes SET type_code = 4 WHERE display_name = 'Tempo'", false,
         "keeps the attribute \"Tempo\" with type code 4, not 5 (numbers)"},
        {"date kept as numbers", "UPDATE attributes SET type_code = 5 WHERE key = 'Last_Acquire_Date'", false,
         "keeps the attribute \"Last_Acquire_Date\" with type code 5, not 4 (dates)"},
        {"not a database", nullptr, true, "is damaged ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs::path(database_).parent_path());
        makeLibrary();
        if (c.change) sql(c.change);
        if (c.garbage) {
            fs::remove(database_ + "-wal");
            fs::remove(database_ + "-shm");
            std::ofstream(database_, std::ios::binary | std::ios::trunc) << std::string(8192, 'Z');
        }
        const CommitFailure why = explainCommitFailure();
        EXPECT_NE(why.reason.find(c.words), std::string::npos) << why.reason;
        EXPECT_NE(why.reason.find(database_), std::string::npos) << why.reason;
        EXPECT_FALSE(why.locked);
    }
}

}  // namespace
}  // namespace kadrel
