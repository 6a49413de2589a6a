// The connection tables' release mode, the reset that forgets every table
// without touching the library, and the shared-library clean-up of keep
// mode, seen through the tables, the library's start count and the calls
// the stand-in appliance logged.
#include <gtest/gtest.h>

#include "messages/msgrec.h"
#include "qvr/lib/fsys/dev_access.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace {

class ZvModes : public DirectStandins {
protected:
    // One stat of the record's storage unit over a table connection; fault
    // makes the stand-in's stat answer it once.
    errinfo *stat_once(zvinfo *z, const char *fault)
    {
        put("zv/faults", fault);
        const fsys_t h{DEV_TYPE_ZV, z};
        return zv_verify_device_path(&h);
    }
};

TEST_F(ZvModes, ReleaseModeFreesTheLastTableWithItsLastConnection)
{
    const struct {
        int release_mode;
        const char *fault;
        int code;  // of the stat
        int tables_after;
        int starts_dropped;  // library starts given back
    } rows[] = {
        {1, "fail zvp_stat 1 5040\n", 290040, 0, 1},
        {1, "", 0, 1, 0},
        {0, "fail zvp_stat 1 5040\n", 290040, 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.release_mode) + " " + row.fault);
        msg_free(zv_cleanup());
        ASSERT_EQ(zv_wrapper_init(255, 1, row.release_mode), nullptr);
        std::remove((dir_ + "/zv/calls.log").c_str());
        zvinfo z = record();
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
        const int64_t starts = libzvp.zvp_init_calls;
        errinfo *err = stat_once(&z, row.fault);
        EXPECT_EQ(code(err), row.code) << text(err);
        msg_free(err);
        EXPECT_EQ(zv_ctable_table_count(), row.tables_after);
        EXPECT_EQ(starts - libzvp.zvp_init_calls, row.starts_dropped);
        // Only the connection-limit answer closes the connection.
        EXPECT_EQ(zv_calls("zvp_disconnect ").size(), row.code ? 1u : 0u);
    }
}

TEST_F(ZvModes, ResetForgetsTablesWithoutClosingAndSetsDefaults)
{
    zvinfo z = record();
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 1, 0, 1, 0), nullptr);
    ASSERT_NE(z.cd, -1);  // a reserved connection
    const int64_t starts = libzvp.zvp_init_calls;
    const struct {
        int open, idle, want_open, want_idle;
    } rows[] = {{0, 5, 255, 5}, {4, 9, 4, 3}, {-1, -1, 4, 3}, {10, 0, 10, 0}};
    for (const auto &row : rows) {
        int open = -2, idle = -2;
        ASSERT_EQ(zv_wrapper_reset(row.open, row.idle, &open, &idle), nullptr);
        EXPECT_EQ(open, row.want_open) << row.open << " " << row.idle;
        EXPECT_EQ(idle, row.want_idle) << row.open << " " << row.idle;
    }
    EXPECT_EQ(zv_ctable_table_count(), 0);
    EXPECT_TRUE(zv_calls("zvp_disconnect ").empty());
    EXPECT_TRUE(zv_calls("zvp_close ").empty());
    EXPECT_EQ(libzvp.zvp_init_calls, starts);
    zv_ce *ce = nullptr;
    EXPECT_EQ(id(zv_connection_begin(&z, &z, &ce)), 84170);
    // A new table works on the running library.
    zvinfo again = record();
    ASSERT_EQ(zv_connection_init(&again, 0x1000000, 0, -1, 0, 0, 1, 0), nullptr);
    const fsys_t h{DEV_TYPE_ZV, &again};
    EXPECT_EQ(zv_verify_device_path(&h), nullptr);
    EXPECT_EQ(libzvp.zvp_init_calls, starts);
}

TEST_F(ZvModes, SharedCleanupStopsOnlyAKeptLibrary)
{
    for (const int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        msg_free(zv_cleanup());
        ASSERT_EQ(zv_wrapper_init(255, 1, 0), nullptr);
        zvinfo z = record();
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, keep, 0), nullptr);
        const int64_t starts = libzvp.zvp_init_calls;
        EXPECT_EQ(zv_libshared_cleanup(), nullptr);
        EXPECT_EQ(libzvp.zvp_init_calls, starts - keep);
        zv_ce *ce = nullptr;
        errinfo *err = zv_connection_begin(&z, &z, &ce);
        EXPECT_EQ(id(err), keep ? 84170 : 0) << text(err);
        if (!err) {
            EXPECT_EQ(zv_connection_end(&z, &z, ce, nullptr), nullptr);
        }
        msg_free(err);
        // The keep flag is gone: a second clean-up stops nothing.
        EXPECT_EQ(zv_libshared_cleanup(), nullptr);
        EXPECT_EQ(libzvp.zvp_init_calls, starts - keep);
    }
}

}  // namespace
