// A Sybase parameter list with the settings every run needs, and the
// option steps run over it, for the option tests. Test-only, one per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_setopts.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"

// The error's number (0 for none); the error is freed.
inline int syb_error_number(errinfo *e)
{
    const int n = e ? static_cast<int>(e->structext.id) : 0;
    err_free(e);
    return n;
}

class SybParmsTest : public ::testing::Test {
protected:
    // Also called per row of a table: a fresh list each time.
    void SetUp() override
    {
        TearDown();
        parms_ = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXSybase_Bkup_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms_, QXDA_Common_Parms_Defs), nullptr);
        set("SYBASE", "/opt/sybase");
        set("SYBASE_USER", "sa");
        set("QVR_SERVER", "localhost");
    }
    void TearDown() override
    {
        if (parms_)
            tqv_parms_list_destroy(parms_);
        parms_ = nullptr;
    }
    void set(const char *name, const char *value)
    {
        ASSERT_EQ(tqv_parms_list_overwrite(parms_, name, value), nullptr) << name;
    }
    void set_list(const char *name, const std::vector<std::string> &values)
    {
        val *list = nullptr;
        for (const std::string &v : values)
            vallist_add(&list, v.c_str());
        ASSERT_EQ(tqv_parms_list_overwrite(parms_, name, list), nullptr) << name;
        vallist_free(list);
    }
    // The run's save-set name and backup paths, each only when given.
    void set_names(const char *saveset, const std::vector<std::string> &paths)
    {
        if (saveset)
            set("QVR_SAVESET_NAME", saveset);
        if (!paths.empty())
            set_list("QVR_BACKUP_PATHS", paths);
    }
    std::string text(const char *name)
    {
        char *v = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_string(parms_, name, &v))
            tqv_error_destroy(e);
        std::string out = v ? v : "";
        std::free(v);
        return out;
    }
    // set_save_options, then the checks; the first error's number.
    int fill(syb_options *o)
    {
        char program[] = "krixsave";
        char *argv[] = {program, nullptr};
        if (int n = syb_error_number(set_save_options(o, 1, argv, parms_)))
            return n;
        return syb_error_number(syb_validate_options(o));
    }
    tqv_parms_list_t *parms_ = nullptr;
};
