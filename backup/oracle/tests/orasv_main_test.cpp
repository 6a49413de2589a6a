// The Oracle run's refusals before any logger, agent record or RMAN exists.
#include <gtest/gtest.h>

#include <string>

#include "backup/oracle/orasv_main.h"
#include "module/app/krix_apptype.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/no_execd_wait.h"

namespace {

TEST(OraSvMain, RefusesAChainThatIsNoOracleRun)
{
    const NoExecdWait no_wait;
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
    da_parms_list_t no_list{};
    no_list.app_type = KRIX_APP_ORACLE;
    da_parms_list_t db2{};
    db2.app_type = KRIX_APP_DB2;
    db2.parms = list;
    struct Row {
        da_parms_list_t *chain;
        int msgnum;
        const char *text;
    } const rows[] = {
        {nullptr, 72267, "The parameter list cannot be empty"},
        {&no_list, 72267, "The parameter list cannot be empty"},
        {&db2, 72268, "The application type is not set to Oracle"},
    };
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    for (const Row &row : rows) {
        errinfo *err = liborasv_main(1, argv, row.chain);
        ASSERT_NE(err, nullptr) << row.text;
        EXPECT_EQ(static_cast<int>(err->structext.id), row.msgnum);
        EXPECT_EQ(err->code, 53000);
        EXPECT_EQ(std::string(err->text ? err->text : ""), row.text);
    }
    tqv_parms_list_destroy(list);
}

}  // namespace
