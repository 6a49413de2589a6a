// Small browse trees built through the engine's own entry allocation.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/msglog.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/resdb_fixture.h"

namespace browser_test {

inline std::vector<std::string> &posted()
{
    static std::vector<std::string> texts;
    return texts;
}

inline void collect_message(const char *text)
{
    posted().push_back(text ? text : "");
}

struct TreeFixture : ::testing::Test {
    // The job logs and temporary files of a case in a system root of its own.
    resdbt::Tree own_root;

    void SetUp() override
    {
        recover_state_reset();
        set_client_namespace(NS_FS);
        indexbr_get()->ops.mark = indexbr_mark;
        indexbr_get()->retrieve_mode = 0;
        posted().clear();
        msg_callback_set(collect_message);
    }
    void TearDown() override
    {
        msg_callback_set(nullptr);
        freeentries(&recover_state_get()->browse_root);
        set_client_namespace(NS_FS);
    }

    // The root "/" of the client name space ns.
    browse_entry *root(uint32_t ns = NS_FS)
    {
        set_client_namespace(ns);
        browse_entry *r = indexbr_new_entry();
        r->e_name = strdup("/");
        set_dir(r);
        recover_state_get()->browse_root = r;
        return r;
    }

    static void set_dir(browse_entry *ep)
    {
        if (ep->e_namespace == NS_FS)
            ep->e_type = ET_DIR;
        else if (app_entry_data *d = entry_appdata(ep))
            d->attrs |= NTATTR_DIRECTORY;
    }

    // An unlinked entry of the parent's name space.
    static browse_entry *make(const char *name, bool dir, time_t savetime = 0, uint32_t ns = 0)
    {
        if (ns)
            set_client_namespace(ns);
        browse_entry *ep = indexbr_new_entry();
        ep->e_name = strdup(name);
        if (dir)
            set_dir(ep);
        else if (ep->e_namespace == NS_FS)
            ep->e_type = ET_REGULAR;
        ep->e_savetime = savetime;
        return ep;
    }

    // A child added through the sorted insertion.
    static browse_entry *add(browse_entry *parent, const char *name, bool dir, time_t savetime = 0)
    {
        return dirsortadd(parent, make(name, dir, savetime));
    }

    static std::vector<std::string> child_names(const browse_entry *parent)
    {
        std::vector<std::string> names;
        for (const browse_entry *c = parent->e_child; c; c = c->e_next)
            names.push_back(c->e_name);
        return names;
    }
};

}  // namespace browser_test
