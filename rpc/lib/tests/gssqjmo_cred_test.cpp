// Credential acquisition and the daemon credentials of a service process,
// with an in-process authentication server issuing the sessions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/fresh_process.h"

namespace {

const unsigned char kKey[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
int g_issued = 0;

unsigned char *key_copy()
{
    auto *k = static_cast<unsigned char *>(std::malloc(sizeof kKey));
    std::memcpy(k, kKey, sizeof kKey);
    return k;
}

gssqjmov1_internal_name *daemon(uint32_t id, uint32_t instance)
{
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_DAEMON;
    n->u.daemon.daemon_id = id;
    n->u.daemon.instance = instance;
    n->u.daemon.host = strdup("daemonhost");
    return n;
}

// Slot 6: the session id encodes program and version.
errinfo *issue_daemon(const gssqjmov1_internal_name *d, const char *, uint64_t *sid,
                      unsigned char **key, size_t *key_length, gssqjmov1_internal_name **name,
                      uint32_t *qop)
{
    ++g_issued;
    *sid = (uint64_t{d->u.daemon.daemon_id} << 32) | d->u.daemon.instance;
    *key = key_copy();
    *key_length = sizeof kKey;
    *name = daemon(d->u.daemon.daemon_id, d->u.daemon.instance);
    *qop = 2;
    return nullptr;
}

// Slot 2: the acceptor's look-up of the same session.
errinfo *daemon_session(uint64_t sid, gssqjmov1_internal_name **peer, uint32_t *qop,
                        unsigned char **key, size_t *key_length)
{
    *peer = daemon(static_cast<uint32_t>(sid >> 32), static_cast<uint32_t>(sid));
    *qop = 2;
    *key = key_copy();
    *key_length = sizeof kKey;
    return nullptr;
}

int code_of(errinfo *e)
{
    int c = e ? e->code : -1;
    msg_free(e);
    return c;
}

gssqjmov1_acquire_parms parms_for(uint32_t program, uint32_t version)
{
    gssqjmov1_acquire_parms p{};
    p.daemon_id = program;
    p.instance = version;
    return p;
}

TEST(GssqjmoCred, ParameterErrorsComeBeforeAnyService)
{
    gssqjmov1_acquire_parms p{};
    p.name_form = 1;  // host form without a machine
    gssqjmov1_cred_handle *cred = nullptr;
    EXPECT_EQ(code_of(gssqjmov1_acquire_cred(nullptr, 1, &cred, nullptr, &p)) % 1000, EINVAL);
    p.machine = "h";
    p.name_form = 4;
    EXPECT_EQ(code_of(gssqjmov1_acquire_cred(nullptr, 1, &cred, nullptr, &p)) % 1000, EINVAL);
    EXPECT_EQ(code_of(gssqjmov1_acquire_cred(nullptr, 3, &cred, nullptr, &p)) % 1000, EINVAL);
    EXPECT_EQ(cred, nullptr);
    // No service reachable: the fetch fails naming the local host.
    p.name_form = 1;
    errinfo *e = gssqjmov1_acquire_cred(nullptr, 1, &cred, nullptr, &p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 1000, 22);
    EXPECT_NE(std::strstr(e->text, "Could not get session key from"), nullptr) << e->text;
    msg_free(e);
    EXPECT_EQ(cred, nullptr);
}

TEST(GssqjmoCred, ServerCredentialsPerProgramAndDaemonContext)
{
    // The process keeps each program's credential until it ends.
    if (!testutil::in_fresh_process())
        return;
    set_auth_server_funcs(nullptr, daemon_session, nullptr, nullptr, issue_daemon, nullptr,
                          nullptr);
    gssqjmov1_acquire_parms p = parms_for(390113, 2);
    gssqjmov1_cred_handle *cred = nullptr;
    errinfo *e = gssqjmov1_get_server_cred(&p, &cred, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 125007);
    EXPECT_NE(std::strstr(e->text, "390113"), nullptr) << e->text;
    msg_free(e);
    ASSERT_EQ(gssqjmov1_get_server_cred(&p, &cred, 1), nullptr);
    ASSERT_NE(cred, nullptr);
    EXPECT_EQ(cred->token.type, GSSQJMOV1_CRED_DAEMON_SESSION);
    EXPECT_EQ(g_issued, 1);
    // Found again in the thread's list, and from another thread via the
    // process list without a new session.
    gssqjmov1_cred_handle *again = nullptr;
    ASSERT_EQ(gssqjmov1_get_server_cred(&p, &again, 0), nullptr);
    EXPECT_EQ(again, cred);
    EXPECT_EQ(gssqjmov1_find_daemon_cred(get_rpc_t_varp()->gss_cred_list, 390113, 0), cred);
    gssqjmov1_acquire_parms other = parms_for(390113, 5);
    ASSERT_EQ(gssqjmov1_get_server_cred(&other, &again, 1), nullptr);
    EXPECT_EQ(g_issued, 2);
    EXPECT_EQ(gssqjmov1_find_daemon_cred(get_rpc_t_varp()->gss_cred_list, 390113, 5), again);
    EXPECT_EQ(gssqjmov1_find_daemon_cred(get_rpc_t_varp()->gss_cred_list, 390113, 0), cred);
    EXPECT_EQ(gssqjmov1_find_daemon_cred(get_rpc_t_varp()->gss_cred_list, 390114, 0), nullptr);

    // A daemon context: the use counter sequences both proofs.
    gssqjmov1_cred_handle *mine = nullptr;
    ASSERT_EQ(gssqjmov1_copy_cred(&mine, cred), nullptr);
    gssqjmov1_context *ictx = nullptr, *actx = nullptr;
    gssqjmov1_buffer_desc tok{}, reply{}, last{};
    uint32_t life = 0, major = 0, flags = 0;
    ASSERT_EQ(gssqjmov1_init_sec_context(mine, &ictx, nullptr, nullptr, &tok, &life, &major,
                                         &flags),
              nullptr);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(mine->token.u.daemon_session.use_counter, 1u);
    gssqjmov1_svc_request req{};
    ASSERT_EQ(gssqjmov1_accept_sec_context(&actx, &req, nullptr, &tok, &reply, &life, &major,
                                           &flags),
              nullptr);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(flags, GSSQJMOV1_F_MUTUAL);
    ASSERT_EQ(gssqjmov1_init_sec_context(mine, &ictx, nullptr, &reply, &last, &life, &major,
                                         &flags),
              nullptr);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(mine->token.u.daemon_session.use_counter, 2u);
    qj_authgen_id id{};
    ASSERT_EQ(gssqjmov1_inquire_context(actx, &id), nullptr);
    EXPECT_STREQ(id.user, "daemon:390113:2");
    EXPECT_STREQ(id.localuser, "root");
    EXPECT_STREQ(id.host, "daemonhost");
    free_qj_authgen_id(&id);
    // The copy is independent of the original.
    EXPECT_EQ(cred->token.u.daemon_session.use_counter, 0u);
    gssqjmov1_delete_sec_context(&ictx);
    gssqjmov1_delete_sec_context(&actx);
    gssqjmov1_release_buffer(&tok);
    gssqjmov1_release_buffer(&reply);
    gssqjmov1_release_cred(&mine);
    set_auth_server_funcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The thread's copies go with the thread; the main thread releases them here.
    rpc_t_varp *tv = get_rpc_t_varp();
    gssqjmov1_release_cred_list(tv->gss_cred_list);
    tv->gss_cred_list = nullptr;
    cryptoiface_thread_cleanup(nullptr);
}

}  // namespace
