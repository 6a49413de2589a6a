// A dedup node for the tests that start the stand-in agent through the
// parameter reader: the node's resource for the stand-in server, and the
// session attributes that lead the reader to that server, that node and the
// agent program. Header only; needs the rap library, and DVAGENT (the
// stand-in agent's path) defined where session_attrs is used.
#pragma once

#include <string>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"

namespace ddupt {

// The password as a node resource holds it: scrambled with the legacy key.
inline std::string scrambled(const char *plain)
{
    val *v = val_new(plain);
    setrapcryptkey(Rap_builtin_legacy_key);
    rap_crypt(v);
    std::string s = v->text;
    vallist_free(v);
    return s;
}

// A one-entry list with the "QVR De-duplication Node" resource `name`
// (the caller hands it to StandIn::put, which frees it). Without a
// password none is stored: a directory database keeps no scrambled bytes.
inline reslist *node_resource(const char *name, const char *user = "dvuser",
                              const char *password = "pw", const char *domain = "/dom")
{
    attr *a = resdbt::attrs_of("QVR De-duplication Node",
                               {{"name", name}, {"remote user", user}, {"Domain", domain}});
    if (password)
        attrlist_set(&a, "password", scrambled(password).c_str());
    return reslist_new(nullptr, a);
}

#if defined(DVAGENT)
// The directory of the stand-in agent, as "De-duplication command path".
inline std::string agent_dir()
{
    const std::string p = DVAGENT;
    return p.substr(0, p.rfind('/'));
}

// Adds what a save's reader needs to *list: the stand-in server, the
// client's name, its node and where the agent program lies.
inline void add_session_attrs(attr **list, const char *client, const char *node)
{
    attrlist_set(list, "server", "localhost");
    attrlist_set(list, "name", client);
    attrlist_set(list, "De-duplication node", node);
    attrlist_set(list, "De-duplication command path", agent_dir().c_str());
}
#endif

}  // namespace ddupt
