// The connection pool under the SQL plugin: exclusive leases, the wait for a free
// connection, and a closed pool.
#include <thread>

#include "db_fixture.h"
#include "host/plugins/sql/pool.h"

using namespace vek;
using namespace vek::testing;

namespace {
class Pool : public DbTest {};
}  // namespace

TEST_F(Pool, BorrowersWaitForAFreeConnectionThenTimeOut) {
    auto pool = sql::ConnectionPool::create(root_ + "/pool.db", {1, std::chrono::milliseconds(100)});
    auto first = pool->acquire();
    ASSERT_TRUE(first) << first.error();
    auto second = pool->acquire();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), sql::kPoolTimedOut);

    // The returned connection is the one the next borrower gets.
    auto* raw = (*first)->get();
    { auto gone = std::move(*first); }
    auto again = pool->acquire();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->get(), raw);
}

TEST_F(Pool, ClosedPoolRefusesNewBorrowersAndLetsLeasesFinish) {
    auto pool = sql::ConnectionPool::create(root_ + "/pool.db", {2, std::chrono::milliseconds(100)});
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    pool->close();
    auto refused = pool->acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sql::kPoolClosed);
    auto done = (*lease)->exec("CREATE TABLE t (a)");
    EXPECT_TRUE(done) << done.error();
}

TEST_F(Pool, WaitingBorrowerGetsTheReturnedConnection) {
    auto pool = sql::ConnectionPool::create(root_ + "/pool.db", {1, std::chrono::seconds(20)});
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    std::optional<Result<sql::PooledConnection>> waited;
    std::thread waiter([&] { waited.emplace(pool->acquire()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    { auto gone = std::move(*lease); }
    waiter.join();
    ASSERT_TRUE(waited && *waited) << waited->error();
}

TEST_F(Pool, UnopenableFileIsADatabaseError) {
    auto pool = sql::ConnectionPool::create(root_ + "/missing/dir/x.db");
    auto lease = pool->acquire();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), "error returned from database: (code: 14) unable to open database file");
}

TEST_F(Pool, ReturnedConnectionGetsItsSettingsBack) {
    // Whatever changed a setting on a lease (the authorizer stops statements from doing it),
    // the next borrower of the same connection finds the settings every connection opens with.
    auto pool = sql::ConnectionPool::create(root_ + "/pool.db", {1, std::chrono::seconds(5)});
    sqlite3* raw = nullptr;
    {
        auto lease = pool->acquire();
        ASSERT_TRUE(lease) << lease.error();
        raw = (*lease)->get();
        ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr), SQLITE_OK);
    }
    auto again = pool->acquire();
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ((*again)->get(), raw);
    int fkey = -1;
    int defensive = -1;
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &fkey);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(fkey, 1);
    EXPECT_EQ(defensive, 1);
}
