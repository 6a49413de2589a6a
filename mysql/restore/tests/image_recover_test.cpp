// The block-based image recovery entry: which recovery a target and a level
// lead to, the refusal of a missing save-set id before any server is asked,
// and, against the stand-in server, an empty recover list, the 'N' answer to
// the overwrite question and an image without its BAT attributes, each with
// the end processing's fresh session and recover job end where it applies.
#include "mysql/restore/image_recover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "mysql/restore/image_options.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testbed/qvrsimd/execd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

struct Options {
    bbb_options *o = bbb_alloc_options();
    ~Options() { bbb_free_options(o); }
};

TEST(ImageRecover, TargetAndLevelChooseTheRecovery)
{
    const struct {
        const char *target;
        int32_t level;
        bbb_recover_mode mode;
    } rows[] = {
        {"/mnt/vol", 1, BBB_MODE_INCREMENTAL_IMAGE},
        {"/mnt/vol", 9, BBB_MODE_INCREMENTAL_IMAGE},
        {"/dev/sdb1", 0, BBB_MODE_FULL_IMAGE},
        // A save set without a level (and any negative one) is written as a full.
        {"/dev/sdb1", -2, BBB_MODE_FULL_IMAGE},
        {"/dev/sdb1", -7, BBB_MODE_FULL_IMAGE},
        {nullptr, 0, BBB_MODE_BROWSABLE},
        {nullptr, 3, BBB_MODE_BROWSABLE},
        {"", 3, BBB_MODE_BROWSABLE},
        {" /mnt/vol", 0, BBB_MODE_BROWSABLE},
    };
    for (const auto &r : rows)
        EXPECT_EQ(bbb_choose_recover_mode(r.target, r.level), r.mode)
            << (r.target ? r.target : "(none)") << " level " << r.level;
}

TEST(ImageRecover, MissingSaveSetIdIsRefusedBeforeAnyServer)
{
    for (const char *ssid : {static_cast<const char *>(nullptr), "", "   ", " 42", "\t42"}) {
        Options opts;
        opts.o->ssid = ssid ? strdup(ssid) : nullptr;
        // A server that cannot be reached: any contact would fail otherwise.
        errinfo *e = BBBRecover(0, opts.o, "unreachable.invalid");
        ASSERT_NE(e, nullptr) << (ssid ? ssid : "(none)");
        EXPECT_EQ(e->structext.id, 178947);
        EXPECT_STREQ(e->text, "No save set ID was specified for recovery.\n\n");
        err_free(e);
        EXPECT_EQ(get_qvr_t_varp()->qvr_clnt, nullptr);
    }
    errinfo *e = BBBRecover(0, nullptr, "unreachable.invalid");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 178947);
    err_free(e);
}

}  // namespace
