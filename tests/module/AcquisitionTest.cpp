// A whole acquisition through the loaded module, as a media-library host runs one:
// register, make the filter through the factory, name the item, play a track through
// it in a graph, commit, and find "Tempo" and "Last_Acquire_Date" in the database.
#include <cmath>

#include "contract/NVIntrfc.h"
#include "platform/win/Variant.h"
#include "tests/module/ModuleTestSupport.h"

namespace {

using moduletest::ModuleTest;
using moduletest::playClickTrack;
using moduletest::readStored;
using moduletest::StoredItem;

DATE localNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    DATE date = 0;
    SystemTimeToVariantTime(&now, &date);
    return date;
}

constexpr double kSecond = 1.0 / 86400.0;

class AcquisitionTest : public ModuleTest {
protected:
    // A filter made through the module's factory, with its acquirer interface.
    struct Filter {
        ComPtr<IBaseFilter> filter;
        ComPtr<IMetadataAcquirer> acquirer;
    };
    Filter makeFilter() {
        Filter f;
        f.filter = create<IBaseFilter>(IID_IBaseFilter);
        if (f.filter) f.acquirer = query<IMetadataAcquirer>(f.filter, IID_IMetadataAcquirer);
        return f;
    }
};

TEST_F(AcquisitionTest, PlayedTrackIsCommittedToTheDatabase) {
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::string item = "/music/Some Artist/01 - First Track.flac";
    Filter f = makeFilter();
    ASSERT_TRUE(f.acquirer);
    ASSERT_EQ(f.acquirer->SetProperty(1, item.c_str()), 1);
    ASSERT_TRUE(playClickTrack(f.filter.Get()));

    const DATE before = localNow();
    EXPECT_EQ(f.acquirer->CommitMetadata(), 1);
    const DATE after = localNow();
    EXPECT_EQ(f.acquirer->CommitMetadata(), 0) << "a second commit has no chain left to commit";

    ASSERT_TRUE(std::filesystem::exists(databaseFile()));
    const StoredItem stored = readStored(databaseFile(), item);
    EXPECT_EQ(stored.openResult, 0);
    ASSERT_EQ(stored.readResult, 0);
    EXPECT_EQ(stored.itemCount, 1u);
    EXPECT_EQ(stored.tempo.vt, VT_R8);
    EXPECT_EQ(stored.tempo.dblVal, 120.0);
    EXPECT_EQ(stored.date.vt, VT_DATE);
    EXPECT_GE(stored.date.date, before - kSecond);
    EXPECT_LE(stored.date.date, after + kSecond);

    // Nothing of the module outlives the filter.
    f = Filter{};
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

TEST_F(AcquisitionTest, CommitWithoutPlaybackStoresNothing) {
    Filter f = makeFilter();
    ASSERT_TRUE(f.acquirer);
    ASSERT_EQ(f.acquirer->SetProperty(1, "/music/unplayed.flac"), 1);
    EXPECT_EQ(f.acquirer->CommitMetadata(), 0);
    EXPECT_EQ(f.acquirer->CommitMetadata(), 0);
    EXPECT_FALSE(std::filesystem::exists(databaseFile())) << "a commit with nothing to commit opened the database";
}

TEST_F(AcquisitionTest, LocationSettingChoosesTheDatabaseFolder) {
    const std::filesystem::path library = home.root() / "shared library";
    std::filesystem::create_directories(library);
    ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, "SOFTWARE\\Norvik Tech\\Lorvane 2", "Location",
                                           library.c_str()),
              NVINTRFC_OK);
    Filter f = makeFilter();
    ASSERT_TRUE(f.acquirer);
    ASSERT_EQ(f.acquirer->SetProperty(1, "track"), 1);
    ASSERT_TRUE(playClickTrack(f.filter.Get()));
    EXPECT_EQ(f.acquirer->CommitMetadata(), 1);

    EXPECT_FALSE(std::filesystem::exists(databaseFile()));
    const StoredItem stored = readStored(library / "QDAT_1.qdb", "track");
    ASSERT_EQ(stored.readResult, 0);
    EXPECT_EQ(stored.tempo.vt, VT_R8);
    EXPECT_EQ(stored.tempo.dblVal, 120.0);
}

// The item key a commit writes to is whatever SetProperty last left: a key of 259
// characters is kept whole; a null key or one of 260 characters leaves no key, and
// the commit then fails and stores nothing.
TEST_F(AcquisitionTest, ItemKeyDecidesWhereTheCommitWrites) {
    const std::string longest(259, 'k');
    const std::string tooLong = std::string(259, 'k') + "z";
    struct Case {
        const char* what;
        std::vector<const char*> keys;  // given in this order
        std::vector<std::int32_t> results;
        std::int32_t commit;
        const char* storedKey;  // null: nothing stored
    };
    const Case cases[] = {
        {"259 characters", {longest.c_str()}, {1}, 1, longest.c_str()},
        {"a key, then none", {"x", nullptr}, {1, 0}, 0, nullptr},
        {"a key, then 260 characters", {longest.c_str(), tooLong.c_str()}, {1, 0}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedHome caseHome;
        Filter f = makeFilter();
        ASSERT_TRUE(f.acquirer);
        for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(f.acquirer->SetProperty(1, c.keys[i]), c.results[i]);
        ASSERT_TRUE(playClickTrack(f.filter.Get()));
        EXPECT_EQ(f.acquirer->CommitMetadata(), c.commit);

        const std::filesystem::path database = caseHome.dataHome() / "Norvik" / "Lorvane" / "QDAT_1.qdb";
        const StoredItem stored = readStored(database, c.storedKey ? c.storedKey : "x");
        if (c.storedKey == nullptr) {
            EXPECT_EQ(stored.itemCount, 0u);
            continue;
        }
        EXPECT_EQ(stored.itemCount, 1u);
        ASSERT_EQ(stored.readResult, 0);
        EXPECT_EQ(stored.tempo.vt, VT_R8);
        EXPECT_EQ(stored.tempo.dblVal, 120.0);
        EXPECT_EQ(readStored(database, longest.substr(0, 258)).tempo.vt, VT_EMPTY) << "the key was cut";
    }
}

}  // namespace
