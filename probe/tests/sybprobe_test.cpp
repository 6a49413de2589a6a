// The Sybase probe's refusal of a call without its parameter lists.
#include <gtest/gtest.h>

#include "messages/errtype.h"
#include "module/parm/krix_cfg_app.h"
#include "probe/sybprobe.h"

namespace {

// Without the probe list, the backup list or its parameters nothing is
// asked of any server: the answer is an error, never a due or not-due code.
TEST(SybProbeParms, AMissingListIsAnError)
{
    da_parms_list_t empty{};
    const struct {
        bool probe_list;
        da_parms_list_t *app;
    } rows[] = {{false, &empty}, {true, nullptr}, {true, &empty}};
    tqv_parms_list_t *probe = tqv_parms_list_create(nullptr, 0);
    ASSERT_NE(probe, nullptr);
    char arg0[] = "krixprobe";
    char *argv[] = {arg0, nullptr};
    for (const auto &row : rows) {
        int code = 5;
        char *state = reinterpret_cast<char *>(1);
        errinfo *e = sybprobe_run(nullptr, row.probe_list ? probe : nullptr, row.app, &code, &state,
                                  1, argv);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<int>(e->structext.id), 73758);
        EXPECT_STREQ(e->text, "None of the parameters required for the probe was set.");
        EXPECT_EQ(code, -1);
        EXPECT_EQ(state, nullptr);
    }
    tqv_parms_list_destroy(probe);
}

}  // namespace
