// The metadata writer's checks before it reaches a server: missing
// arguments are refused without a session being made. What it saves, and
// its clean-up after refusals, are checked against the stand-in server
// (tqv_qx_sess_road_test.cpp).
#include "module/session/tqv_meta.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testutil/testfiles.h"

namespace {

TEST(Meta, MissingArgumentsAreRefusedBeforeAnySession)
{
    const std::string dir = testutil::make_temp_dir("meta");
    const std::string log_path = dir + "/log";
    std::fclose(std::fopen(log_path.c_str(), "w"));
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), TQV_LOG_NEWLINE, 5);
    tqv_meta_t m = tqv_meta_create(logger);
    struct {
        const char *server, *client, *ss;
        int msgnum;
    } cases[] = {{"", "c", "s", 23779}, {"s", "", "s", 23780}, {"s", "c", nullptr, 23781}};
    for (auto &c : cases) {
        tqv_error_t err = tqv_meta_open(m, c.server, c.client, nullptr, nullptr, 0, 0, 0, 0, c.ss,
                                        nullptr, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->area, TQV_AREA_META);
        EXPECT_EQ(err->code, TQV_ERR_MISSING_ARG);
        EXPECT_EQ(err->err->structext.id, c.msgnum);
        tqv_error_destroy(err);
        EXPECT_EQ(m->session, nullptr);  // nothing reached the server
        EXPECT_EQ(m->open, 0);
    }
    // Writing needs an open handle; closing a closed one does nothing.
    char data[] = "x";
    tqv_error_t err = tqv_meta_write(m, "/n", nullptr, 1, sizeof data, data);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, TQV_ERR_STATE);
    tqv_error_destroy(err);
    EXPECT_EQ(tqv_meta_close(m), nullptr);
    tqv_meta_destroy(m);
    tqv_error_t none = tqv_meta_close(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->err->structext.id, 23782);
    tqv_error_destroy(none);
    tqv_logger_destroy(logger);
    testutil::remove_tree(dir);
}

}  // namespace
