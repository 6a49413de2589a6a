// QVR_CHECKSUM on each road that reads it, each word: the module's roads (the
// parameter lists of DB2, Lotus, SAP IQ, Sybase, MySQL and Ensemblo, the SBT
// library's parameters, the save program's environment) give one answer, and
// the XBSA option keys the answer of their own two words; a word neither
// takes is refused on every road, never read as yes or no.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/save/save_options.h"
#include "backup/save/walk/walker.h"
#include "liblocal/core/qjsyspaths.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "oracle/qxora_parm_values.h"
#include "oracle/qxora_parms.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

namespace {

// A road's answer: the CRC written, not written, or the word refused.
enum Answer { On, Off, Refused };

const char *shown(Answer a)
{
    return a == On ? "on" : a == Off ? "off" : "refused";
}

int msgnum(tqv_error_t err)
{
    return err && err->err ? err->err->structext.id : 0;
}

// A module road: its own parameter table with the common one, the word set
// as its option file sets it, read back as the road reads it.
Answer module_road(const tqv_parm_def_t *const *table, const char *word, bool as_text)
{
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    EXPECT_EQ(tqv_parms_list_init(list, table), nullptr);
    EXPECT_EQ(tqv_parms_list_add(list, QXDA_Common_Parms_Defs), nullptr);
    Answer out = Refused;
    if (tqv_error_t e = word ? tqv_parms_list_overwrite(list, "QVR_CHECKSUM", word) : nullptr) {
        EXPECT_EQ(msgnum(e), 23804) << word;
        tqv_error_destroy(e);
    } else if (as_text) {
        // The Sybase driver's reading: the parameter's text.
        out = krix_parm_says_yes(krix_parm_text(list, "QVR_CHECKSUM")) ? On : Off;
    } else {
        int32_t on = 0;
        EXPECT_EQ(tqv_parms_list_get(list, "QVR_CHECKSUM", &on), nullptr);
        out = on ? On : Off;
    }
    tqv_parms_list_destroy(list);
    return out;
}

// The SBT library: the word in RMAN's parameter string, the stream's flag.
Answer sbt_road(const char *word)
{
    qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
    const std::string options = word ? std::string("QVR_CHECKSUM=") + word : std::string();
    Answer out = Refused;
    if (tqv_error_t e = qxora_parms_parse_options_string(parms, options.c_str())) {
        tqv_error_destroy(e);
    } else {
        tqv_error_t err = nullptr;
        out = qxora_parm_flag(parms, "QVR_CHECKSUM", &err) ? On : Off;
        EXPECT_EQ(err, nullptr);
    }
    qxora_parms_destroy(parms);
    return out;
}

// The save program: the environment's word, the options check and the
// wrappers an item starts with, over what the item before left.
Answer tree_road(const char *word)
{
    if (word)
        setenv("QVR_CHECKSUM", word, 1);
    else
        unsetenv("QVR_CHECKSUM");
    save_flags_t flags{};
    save_run_opts run{};
    Answer out = Refused;
    if (save_check_options(&flags, &run) == 0) {
        svstate_t state{};
        for (auto &w : state.sv_wrappers)
            w = &Compress_wrapper;
        state.sv_nwrappers = 3;
        set_default_wrappers(&state);
        const bool rest_clear = std::all_of(std::begin(state.sv_wrappers) + 1,
                                            std::end(state.sv_wrappers),
                                            [](const asdf_wrapper *w) { return !w; });
        EXPECT_TRUE(rest_clear) << (word ? word : "(absent)");
        if (state.sv_nwrappers == 1 && state.sv_wrappers[0] == &PosixCRC_wrapper)
            out = On;
        else if (state.sv_nwrappers == 0 && !state.sv_wrappers[0])
            out = Off;
        else
            ADD_FAILURE() << "wrappers neither the CRC alone nor none: " << state.sv_nwrappers;
    }
    unsetenv("QVR_CHECKSUM");
    return out;
}

class YesnoRoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("yesno");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        qxbsa_set_fallback_message_file((dir_ + "/fallback.messages").c_str());
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(dir_);
    }

    // XBSA: a server-independent session opened with the word.
    Answer xbsa_road(const char *word)
    {
        std::vector<std::string> entries = {"QVR_DFA_SI=TRUE",
                                            "QVR_DEBUG_FILE=" + dir_ + "/xbsa.messages",
                                            "QVR_PROCESS_ENVIRON=false"};
        if (word)
            entries.push_back(std::string("QVR_CHECKSUM=") + word);
        std::vector<char *> env;
        for (std::string &e : entries)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "%s", "DB2");
        SecurityToken token = "";
        BSA_Handle handle = 0;
        const int r = BSAInit(&handle, &token, &owner, env.data());
        Answer out = Refused;
        if (r == 0)
            out = reinterpret_cast<qxbsa_session_t *>(handle)->options.checksum ? On : Off;
        else {
            EXPECT_EQ(r, BSA_RC_INVALID_KEYWORD) << word;
            // The refusal names the entry, so the user sees which word.
            const std::string said = testutil::read_file(dir_ + "/xbsa.messages");
            EXPECT_NE(said.find(std::string("(QVR_CHECKSUM=") + word + ")"), std::string::npos)
                << said;
        }
        if (handle)
            BSATerminate(handle);
        return out;
    }

    std::string dir_, saved_root_;
};

TEST_F(YesnoRoads, EachWordOnEachRoadHasItsRoadsOneAnswer)
{
    struct Row {
        const char *word;
        Answer module;  // every road of the module's words
        Answer xbsa;    // the XBSA option keys: TRUE and FALSE alone
    } rows[] = {
        {"TRUE", On, On},
        {"true", On, On},
        {"True", On, On},
        {"YES", On, Refused},
        {"yes", On, Refused},
        {"ON", On, Refused},
        {"on", On, Refused},
        {"FALSE", Off, Off},
        {"false", Off, Off},
        {"NO", Off, Refused},
        {"no", Off, Refused},
        {"OFF", Off, Refused},
        {"off", Off, Refused},
        {"1", Refused, Refused},
        {"0", Refused, Refused},
        {"maybe", Refused, Refused},
        {"TRUEX", Refused, Refused},
        {nullptr, On, On},  // absent: the CRC is written
    };
    struct Road {
        const char *name;
        Answer (*read)(const char *word);
    };
    static const Road module_roads[] = {
        {"DB2", [](const char *w) { return module_road(QXDB2_Parms_Defs, w, false); }},
        {"Lotus", [](const char *w) { return module_road(QXLotus_Parms_Defs, w, false); }},
        {"SAP IQ", [](const char *w) { return module_road(QXIq_Bkup_Parms_Defs, w, false); }},
        {"MySQL", [](const char *w) { return module_road(QXMySQL_Parms_Defs, w, false); }},
        {"Ensemblo", [](const char *w) { return module_road(KRIX_ENSB_Parms_Defs, w, false); }},
        {"Sybase", [](const char *w) { return module_road(QXSybase_Bkup_Parms_Defs, w, true); }},
        {"SBT", sbt_road},
        {"file tree", tree_road},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.word ? std::string("QVR_CHECKSUM=") + r.word : "QVR_CHECKSUM absent");
        for (const Road &road : module_roads)
            EXPECT_STREQ(shown(road.read(r.word)), shown(r.module)) << road.name;
        EXPECT_STREQ(shown(xbsa_road(r.word)), shown(r.xbsa)) << "XBSA";
    }
    // The save program's environment set but empty is as absent.
    EXPECT_STREQ(shown(tree_road("")), shown(On));
}

}  // namespace
