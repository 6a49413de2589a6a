// A stand-in for the index behind the engine's lookup handler: browse paths to
// records, filled and grafted as the engine's shared lookup steps say, in small.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"

namespace browser_test {
struct IndexRecord {
    uint64_t type;
    time_t savetime;
    std::string link;
};

// The index as the handler sees it: browse path (without trailing "/") to record.
inline std::map<std::string, IndexRecord> &Index()
{
    static std::map<std::string, IndexRecord> index;
    return index;
}
inline int Lookups = 0;
// When set, a directory's lookup also lists its children (partial) from the index.
inline bool ListDirectories = false;

inline void unlink_from_parent(browse_entry *ep)
{
    if (!ep->e_parent)
        return;
    for (browse_entry **link = &ep->e_parent->e_child; *link; link = &(*link)->e_next)
        if (*link == ep) {
            *link = ep->e_next;
            break;
        }
    entry_reset_hint(ep->e_parent);
    ep->e_parent = nullptr;
}

// A lookup handler over Index(), following the engine's shared steps in small.
inline browse_entry *index_lookup(const char *path, browse_entry *ep)
{
    Lookups++;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto it = Index().find(p);
    if (it == Index().end()) {
        if (!ep->e_child) {
            unlink_from_parent(ep);
            freeentry(ep);
        }
        return nullptr;
    }
    ep->e_type = it->second.type;
    ep->e_savetime = it->second.savetime;
    free(ep->e_link);
    ep->e_link = it->second.link.empty() ? nullptr : strdup(it->second.link.c_str());
    if (ListDirectories && it->second.type == ET_DIR && !ep->e_child) {
        std::string prefix = p == "/" ? "/" : p + "/";
        for (const auto &[key, rec] : Index()) {
            if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
                key.find('/', prefix.size()) != std::string::npos)
                continue;
            browse_entry *child = indexbr_new_entry();
            child->e_name = strdup(key.c_str() + prefix.size());
            child->e_type = rec.type;
            child->e_flags |= E_PARTIAL;
            dirsortadd(ep, child);
        }
    }
    if (!ep->e_parent && p != "/") {
        browse_entry *placed = graft_ep(p.c_str(), ep);
        if (!placed)
            freeentry(ep);
        return placed;
    }
    return ep;
}

struct BrowsePath : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        Index().clear();
        Lookups = 0;
        ListDirectories = false;
        indexbr_state *st = indexbr_get();
        st->ops.new_entry = indexbr_new_entry;
        st->ops.lookupname = index_lookup;
        st->lookup_mode = 0;
        recover_state_get()->browse_time = 1000;
        Index()["/"] = {ET_DIR, 10, ""};
    }
    void TearDown() override
    {
        TreeFixture::TearDown();
        indexbr_get()->ops.lookupname = nullptr;
    }
    static void dir(const std::string &p) { Index()[p] = {ET_DIR, 10, ""}; }
    static void file(const std::string &p, time_t t = 10) { Index()[p] = {ET_REGULAR, t, ""}; }
    static void symlink(const std::string &p, const std::string &to)
    {
        Index()[p] = {ET_SYMLINK, 10, to};
    }
};

}  // namespace browser_test
