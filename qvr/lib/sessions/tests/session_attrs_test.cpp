// Session attributes and their text form, session state, deviceless state and server info.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/server_cred.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace {

// None of the numbers expected in this file is 0, so a null error, which gives 0 here, fails the
// comparison without being dereferenced.
int msgnum(const errinfo *e)
{
    return e ? e->structext.id : 0;
}
// Reads the id as raw memory, which C++ allows through unsigned char for any object. One byte is
// enough, because the tests fill each id with a single repeated value.
unsigned char first_byte(const qjui_t &id)
{
    return *reinterpret_cast<const unsigned char *>(&id);
}

// Owns an attribute list and frees it on each way out of a scope, including the early return of a
// failed ASSERT. Builders get the address of head. A List must not be copied, since both copies
// would free the same nodes.
struct List {
    attr *head = nullptr;
    ~List() { attrlist_free(head); }
};

TEST(SessionVersion, TextsParseIntoTheirWords)
{
    // Numbers before "Build" fill major, minor, third and fourth in turn, the number after it is
    // the build, and absent ones are 0: "9.2.Build.7" gives 9, 2, 0, 0 and build 7. Leading words
    // are passed over and trailing text is ignored, as the "Product Server" row shows.
    struct Case {
        const char *text;
        int major, minor, third, fourth, build;
    } cases[] = {
        {"19.8.0.3.Build.112", 19, 8, 0, 3, 112},
        {"9.2.Build.7", 9, 2, 0, 0, 7},
        {"8.1.4.Build.22", 8, 1, 4, 0, 22},
        {"7.6.5.4", 7, 6, 5, 4, 0},
        {"Product Server 19.8.0.3.Build.112 extra", 19, 8, 0, 3, 112},
        {"v19 r2", 19, 2, 0, 0, 0},
        {"release 19 and 2", 0, 0, 0, 0, 0},  // four words: the third has no number
        {"no numbers", 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        qvr_version_t v{};
        // A marker: the text says nothing about the operating system, so the parser must leave
        // this field alone.
        v.os_type = 42;
        qvr_parse_version(c.text, &v);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.third, c.third) << c.text;
        EXPECT_EQ(v.fourth, c.fourth) << c.text;
        EXPECT_EQ(v.build, c.build) << c.text;
        EXPECT_EQ(v.os_type, 42) << c.text;
    }
}

TEST(SessionAttrs, ListsRoundTrip)
{
    // The rows cover the modes 0 to 3 and the values most easily lost in a text form: a save time
    // beyond 32 bits (5000000000), the level -2, the largest 64-bit retention, zeros, and a null
    // server.
    struct Case {
        int mode;
        uint32_t ns;
        const char *index, *ssname;
        int64_t savetime;
        int level;
        int64_t retention;
        uint64_t esize;
        int store;
        const char *server, *cid;
        int64_t browse;
    } cases[] = {
        {0, 1, "host1", "/data", 1800000000, 0, 1900000000, 4096, 1, "srv", "id-1", 0},
        {2, 0, "host2", "/x", 5000000000LL, -2, INT64_MAX, 0, 2, "srv2", "id-2", 0},
        {3, 7, "h3", "/y", 0, 1, 0, 1, 0, nullptr, "id-3", 1850000000},
        {1, 0, "h4", "/z", 17, 9, 1234, 0, 0, "s", "c", 99},
    };
    for (const Case &c : cases) {
        List l;
        ASSERT_EQ(qvr_info2attrs(c.mode, c.ns, c.index, c.ssname, c.savetime, c.level, c.retention,
                                 c.esize, c.store, c.server, c.cid, c.browse, &l.head),
                  nullptr);
        // These start without values, so the call has to set each one, even where the list has no
        // attribute for it, such as the null server.
        int mode, level, store;
        uint32_t ns;
        const char *index, *ssname, *server, *cid;
        int64_t savetime, retention, browse;
        uint64_t esize;
        ASSERT_EQ(qvr_attrs2info(&mode, &ns, &index, &ssname, &savetime, &level, &retention, &esize,
                                 &store, &server, &cid, &browse, l.head),
                  nullptr);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(ns, c.ns) << c.index;
        EXPECT_STREQ(index, c.index);
        EXPECT_STREQ(ssname, c.ssname);
        EXPECT_EQ(savetime, c.savetime);
        EXPECT_EQ(level, c.level) << c.index;
        EXPECT_EQ(retention, c.retention);
        EXPECT_EQ(esize, c.esize);
        EXPECT_EQ(store, c.store);
        if (c.server)
            EXPECT_STREQ(server, c.server);
        else
            EXPECT_EQ(server, nullptr);
        EXPECT_STREQ(cid, c.cid);
        EXPECT_EQ(browse, c.browse) << c.index;
    }
}

// Checks the attributes themselves and not a round trip, because the two directions have different
// limits: a name is cut to 1536 bytes when written and to 1024 when read.
TEST(SessionAttrs, LargestRetentionAndLongNamesKeepTheirForms)
{
    List l;
    const std::string name(2000, 'n');
    ASSERT_EQ(qvr_info2attrs(0, 1, "h", name.c_str(), 0, -2, INT64_MAX, 0, 0, nullptr, "c", 0,
                             &l.head),
              nullptr);
    const attr *rec = attrlist_find(l.head, "auth recycle 64-bit");
    ASSERT_TRUE(rec && rec->values && rec->values->next);
    // The first value is held down to the largest signed 32-bit number, while the second carries
    // the full 64-bit retention.
    EXPECT_STREQ(rec->values->text, "2147483647");
    EXPECT_STREQ(rec->values->next->text, "9223372036854775807");
    EXPECT_STREQ(attrlist_getvalue(l.head, "auth expiry 64-bit"), "9223372036854775807");
    EXPECT_EQ(std::strlen(attrlist_getvalue(l.head, "auth ssname long")), 1536u);
    // Level -2 is written as no attribute at all. The round trip above still reads -2 back, so the
    // absence stands for that level.
    EXPECT_EQ(attrlist_find(l.head, "auth level"), nullptr);

    // A 1500-byte name read back is cut to 1024; a cut never splits a character.
    List r;
    attrlist_set(&r.head, "auth ssname long", std::string(1500, 'a').c_str());
    const char *ss = nullptr;
    // Outputs the caller does not want may be null. Here just the save set name is asked for.
    ASSERT_EQ(qvr_attrs2info(nullptr, nullptr, nullptr, &ss, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, r.head),
              nullptr);
    EXPECT_EQ(std::strlen(ss), 1024u);
    List u;
    // The two bytes of the accented letter are the 1024th and 1025th. A cut at 1024 would keep
    // half of it, so the whole letter goes and 1023 bytes remain.
    std::string wide = std::string(1023, 'a') + "\xc3\xa9" + std::string(10, 'b');
    attrlist_set(&u.head, "auth ssname long", wide.c_str());
    qvr_attrs2info(nullptr, nullptr, nullptr, &ss, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, u.head);
    EXPECT_EQ(std::strlen(ss), 1023u);
}

TEST(SessionAttrs, BadInputGivesCleanErrors)
{
    List l;
    // Mode 9 lies outside the modes 0 to 3 that round-trip above. It must be refused before
    // anything is added, so the caller's list is still null.
    errinfo *e = qvr_info2attrs(9, 1, "h", "/", 0, -2, 0, 0, 0, nullptr, nullptr, 0, &l.head);
    EXPECT_EQ(msgnum(e), 4168);
    err_free(e);
    EXPECT_EQ(l.head, nullptr);

    // An unknown mode word is reported as an error and not mapped to some default mode.
    attrlist_set(&l.head, "auth mode", "dance");
    int mode = 5;
    e = qvr_attrs2info(&mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, l.head);
    EXPECT_EQ(msgnum(e), 140179);
    err_free(e);

    // Name space: an unknown name with a number (also one that starts with a
    // digit), with a letter, by name, and a number alone.
    struct Ns {
        // The columns are the attribute's first and second value, the return value and the number
        // expected. A number in second place settles the matter even if the name is unknown, "x7"
        // is no number and fails, and "BACKUP" alone is looked up as 1.
        const char *first, *second;
        int ok;
        uint32_t ns;
    } ns_cases[] = {{"nosuchspace", "7", 1, 7},
                    {"5th", "7", 1, 7},
                    {"nosuchspace", "x7", 0, 0},
                    {"BACKUP", nullptr, 1, 1},
                    {"12", nullptr, 1, 12}};
    for (const Ns &c : ns_cases) {
        List n;
        attrlist_set(&n.head, "auth index name space", c.first);
        // attrlist_add puts a second value on the attribute just set, so each row ends up with one
        // or two values.
        if (c.second)
            attrlist_add(&n.head, "auth index name space", c.second);
        // A marker: a failed lookup has to store 0, not leave the 99.
        uint32_t got = 99;
        EXPECT_EQ(attr2idxns(&got, n.head), c.ok) << c.first;
        EXPECT_EQ(got, c.ns) << c.first;
    }
}

TEST(SessionAttrs, TextFormRoundTripsAndBoundsTheBuffer)
{
    List l;
    // The list has a value with a space in it and an attribute with two values, both of which
    // depend on the text form keeping its separators apart.
    attrlist_set(&l.head, "auth mode", "save");
    attrlist_set(&l.head, "auth index", "client one");
    attrlist_add(&l.head, "auth index name space", "backup");
    attrlist_add(&l.head, "auth index name space", "1");
    char buf[512];
    ASSERT_EQ(attrs_storebuf(l.head, buf, sizeof buf), nullptr);
    List back;
    ASSERT_EQ(buf_to_attrs(buf, &back.head), nullptr);
    EXPECT_TRUE(attrlist_equal(l.head, back.head)) << buf;

    // Sixteen bytes cannot hold this list: "auth index" and "client one" alone take 20. The call
    // must report that instead of returning a shortened text.
    char small[16];
    errinfo *e = attrs_storebuf(l.head, small, sizeof small);
    EXPECT_EQ(msgnum(e), 129153);
    err_free(e);
    attr *none = nullptr;
    // A null text is an error, not an empty list.
    e = buf_to_attrs(nullptr, &none);
    EXPECT_NE(e, nullptr);
    err_free(e);
}

TEST(SessionAttrs, SessionCountsAndSmallWords)
{
    // A value reads as id, sessions in use and sessions authorized: "2:3/4" leaves one free and
    // "2:4/4" none. 268435458 is 2^28 + 2, so bits 28 to 30 hold 1. 1073741826 is 2^30 + 2, so
    // they hold 4, and the session is open to version 5. Text that cannot be read counts as no
    // free session.
    struct Dev {
        const char *value;
        int version;
        int free;
    } devs[] = {
        {"2:3/4", 205, 1},        {"2:4/4", 205, 0},
        {"2:3/4", 5, 0},          {"268435458:1/2", 205, 1},  // bit 28: still a versioned id
        {"1073741826:1/2", 5, 1},                             // bits 28-30 = 4: version 5
        {"garbage", 205, 0},
    };
    for (const Dev &d : devs) {
        List l;
        attrlist_set(&l.head, "active/authorized sessions", d.value);
        EXPECT_EQ(mm_session_available(l.head, d.version), d.free) << d.value;
    }
    // Unknown input does not fail in either direction: a null word gives 0, and the number 3 gives
    // "Unknown".
    EXPECT_EQ(str_to_cr_mode("directory"), 2);
    EXPECT_EQ(str_to_cr_mode("FILE"), 1);
    EXPECT_EQ(str_to_cr_mode(nullptr), 0);
    EXPECT_STREQ(cr_mode_to_str(3), "Unknown");
    // Checkpoint restart of the walker: off without a hook or a context;
    // with one, the context's own answer.
    struct walker_ctx {
        int cr;
    } on{5}, off{0};
    EXPECT_EQ(sv_cr_enabled(&on), 0);
    // A lambda without captures converts to the plain function pointer that is needed here. The
    // walker's answer of 5 must come out as 1. This hook reads its argument without a check, so
    // the null context below has to be answered before the hook is called.
    sv_cr_enabled_set_hook([](const void *w) { return static_cast<const walker_ctx *>(w)->cr; });
    EXPECT_EQ(sv_cr_enabled(&on), 1);
    EXPECT_EQ(sv_cr_enabled(&off), 0);
    EXPECT_EQ(sv_cr_enabled(nullptr), 0);
    // The hook is process-wide, so it is removed before other tests run.
    sv_cr_enabled_set_hook(nullptr);
    EXPECT_EQ(sv_cr_enabled(&on), 0);
    int64_t a = 0, b = 0;
    // Both ends are needed: "5" without a colon gives 0, and so does a null text.
    EXPECT_EQ(str_to_timerange("5:10", &a, &b), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(str_to_timerange("5", &a, &b), 0);
    EXPECT_EQ(str_to_timerange(nullptr, &a, &b), 0);
    EXPECT_EQ(mm_wait_for_available_session(nullptr, nullptr, 5, nullptr, nullptr, 1), 0);
}

TEST(SessionState, CreationValuesAndServerCopies)
{
    // State belongs to the thread, so a new thread shows the values at creation, whatever earlier
    // tests did to their own. A failed ASSERT in here leaves just the lambda, and join still waits
    // for it.
    std::thread([] {
        qvr_t *t = get_qvr_t_varp();
        EXPECT_EQ(t->qvr_cid, -1);
        EXPECT_EQ(t->rm_enabled, 1);
        EXPECT_EQ(t->sc.sc_store_index, 1);
        // An id with all bytes 0xFF marks a session that has no save set yet.
        const auto *ssid = reinterpret_cast<const unsigned char *>(&t->sc.qvr_ssid);
        for (size_t i = 0; i < sizeof t->sc.qvr_ssid; i++)
            EXPECT_EQ(ssid[i], 0xFF);
        EXPECT_EQ(t->qvr_clnt, nullptr);
        ASSERT_NE(t->read_stats, nullptr);
        EXPECT_EQ(t->read_stats->first_use, 1);
        ASSERT_NE(t->backup_ctx, nullptr);
        EXPECT_EQ(t->backup_ctx->word1, 3);

        EXPECT_EQ(set_qvr_server_qvrvarp(nullptr, "alpha"), 1);
        // With neither a source session nor a name there is nothing to set. The call gives 0, and
        // "alpha" from the line before stays.
        EXPECT_EQ(set_qvr_server_qvrvarp(nullptr, ""), 0);
        EXPECT_STREQ(get_qvr_server(), "alpha");
        qvr_t other{};
        EXPECT_EQ(set_qvr_server_qvrvarp(&other, "beta"), 1);
        EXPECT_STREQ(get_qvr_server(), "beta");
        // Copying our own server onto itself must not read freed memory.
        EXPECT_EQ(set_qvr_server_qvrvarp(t, nullptr), 1);
        EXPECT_STREQ(get_qvr_server(), "beta");

        // A non-zero error records the time at which it was seen, and 0 wipes that time again.
        set_ndmp_header_error(5);
        EXPECT_NE(get_ndmp_hdr_err_time(), 0);
        set_ndmp_header_error(0);
        EXPECT_EQ(get_ndmp_hdr_err_time(), 0);
        // With no host in the slot the call gives 0.
        char *none = nullptr;
        EXPECT_EQ(set_qvr_t_varp_for_recv_mmd(&none, 1, 1), 0);
        // An existing client is kept: no new connection.
        t->rm_clnt = reinterpret_cast<CLIENT *>(&other);
        t->rm_clnt_borrowed = 1;
        // The .invalid domain is reserved and never resolves, so an attempt to connect would fail.
        // The result 1 therefore shows that the client already in place was accepted.
        char host[] = "nowhere.invalid";
        char *slot = host;
        EXPECT_EQ(set_qvr_t_varp_for_recv_mmd(&slot, 1, 1), 1);
        EXPECT_EQ(t->rm_clnt, reinterpret_cast<CLIENT *>(&other));
        t->rm_clnt = nullptr;
    }).join();
}

// One save set each for "dl" (deviceless, id bytes 0x5A) and "plain", saved
// at 1000, in the stand-in media database.
void store_deviceless_savesets()
{
    ss_lst *head = nullptr;
    for (const char *client : {"dl", "plain"}) {
        // The nodes and strings come from the heap because ss_lst_free_all is given the whole list
        // at the end. calloc leaves the fields not set here at zero.
        auto *n = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        n->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        // strcmp gives 0 on a match, so "dl" takes the second value, 0x5A, and "plain" takes 0x3C.
        std::memset(&n->ss->ss_ssid, std::strcmp(client, "dl") ? 0x3C : 0x5A, sizeof(qjui_t));
        n->ss->ss_host = strdup(client);
        n->ss->ss_name = strdup("/");
        n->ss->ss_time = 1000;
        if (!std::strcmp(client, "dl"))
            attrlist_set(&n->ss->ss_al, "Deviceless backup", "Yes");
        // Each node goes in at the front, so "plain" ends up ahead of "dl".
        n->next = head;
        head = n;
    }
    const qjui_t none{};
    errinfo *e = insert_sslist(head, &none);
    // EXPECT and not ASSERT, so the list is freed even if the insert fails.
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    ss_lst_free_all(head);
}

// A server-independent session asks nobody: the daemon's parameters are a
// copy of the caller's attributes with the local defaults over them, its
// binding names the server given (or none) and carries no credentials.
TEST(SessionState, ServerIndependentParametersAndBindingAreLocal)
{
    std::thread([] {
        // The flag is set on a thread made for this test, so other tests do not see it.
        get_qvr_t_varp()->server_independent = 1;
        List in;
        attrlist_set(&in.head, "client", "c1");
        // A pool other than the default shows which side wins: "Archive" must come back as
        // "Default", while "client" passes through unchanged.
        attrlist_set(&in.head, "volume pool", "Archive");
        qjmoauth_parms *p = nullptr;
        ASSERT_EQ(qvr_server_parms("srv", nullptr, "qvrmmd", in.head, 0, nullptr, &p), nullptr);
        ASSERT_NE(p, nullptr);
        const struct {
            const char *name, *value;
        } expected[] = {{"client", "c1"},
                        {"store index entries", "Yes"},
                        {"immedate mode", "No"},
                        {"volume pool", "Default"}};
        for (const auto &e : expected) {
            const attr *a = attrlist_find(p->attrs, e.name);
            // An attribute that is not there becomes a null text, which EXPECT_STREQ reports as a
            // mismatch without reading it.
            EXPECT_STREQ(a && a->values ? a->values->text : nullptr, e.value) << e.name;
        }
        // The result has a list of its own, so freeing it on the next line leaves the caller's
        // list intact.
        EXPECT_NE(p->attrs, in.head);
        free_qjmoauth_parms(p);

        // The cast gives both elements the same type, which the braced list needs.
        for (const char *server : {"srv", static_cast<const char *>(nullptr)}) {
            qj_authgen_cred_list *creds = nullptr;
            qjmosvc_parms *b = nullptr;
            ASSERT_EQ(qvr_server_cred(server, nullptr, "qvrmmd", in.head, 0, nullptr, nullptr,
                                      QVR_CRED_METHODS, &creds, &b),
                      nullptr);
            EXPECT_EQ(creds, nullptr);
            ASSERT_NE(b, nullptr);
            // Two null pointers count as equal here, so the second pass requires the host to be
            // null.
            EXPECT_STREQ(b->host, server);
            // Unlike the parameters above, the binding carries the caller's attributes without the
            // local defaults.
            EXPECT_TRUE(attrlist_equal(b->attrs, in.head));
            free_qjmosvc_parms(b);
        }
    }).join();
}

TEST(Deviceless, StateFollowsTheSessionAndRefusesBadRequests)
{
    // The server is started on the test's own thread and outlives the inner one, because join
    // returns before it is destroyed.
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    std::thread([] {
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        store_deviceless_savesets();
        // The save sets were stored with time 1000. init_clnt_deviceless_backup below is given
        // just the client name and 0, so the time has to be in the session already.
        get_qvr_t_varp()->sc.sc_savetime = 1000;
        EXPECT_EQ(get_deviceless_operation_type(), DEVICELESS_OP_NONE);
        // Before there is any deviceless state an operation type cannot be set, although 0 is
        // accepted later.
        errinfo *e = set_deviceless_operation_type(0);
        EXPECT_EQ(msgnum(e), 110336);
        err_free(e);

        // Finding the save set for "dl" turns the mode on, marks the session as created and puts
        // the id in two places, the deviceless record and the session's own qvr_ssid. The checks
        // below look at both.
        EXPECT_EQ(init_clnt_deviceless_backup("dl", 0), nullptr);
        EXPECT_EQ(is_deviceless_backup(), 1);
        EXPECT_EQ(is_deviceless_session_created(), 1);
        qjui_t id{};
        ASSERT_EQ(get_deviceless_saveset(&id), 1);
        EXPECT_EQ(first_byte(id), 0x5A);
        EXPECT_EQ(first_byte(get_qvr_t_varp()->sc.qvr_ssid), 0x5A);

        // Type 2 is refused, and the type in force stays 0.
        e = set_deviceless_operation_type(2);
        EXPECT_EQ(msgnum(e), 110302);
        err_free(e);
        EXPECT_EQ(get_deviceless_operation_type(), 0u);

        // An empty name or a leading blank is refused as a name. "plain" has a save set but lacks
        // the "Deviceless backup" attribute, and "gone" has no save set at all, so each cause has
        // its own message.
        struct Bad {
            const char *client;
            int msg;
        } bad[] = {{" host", 110304}, {"", 110304}, {"plain", 110305}, {"gone", 31991}};
        for (const Bad &b : bad) {
            // 0x11 differs from both stored ids (0x5A and 0x3C), so any write to the session's id
            // during a refused request would show.
            std::memset(&get_qvr_t_varp()->sc.qvr_ssid, 0x11, sizeof(qjui_t));
            e = fetch_and_set_deviceless_ssid(b.client, 1000);
            EXPECT_EQ(msgnum(e), b.msg) << b.client;
            err_free(e);
            EXPECT_EQ(first_byte(get_qvr_t_varp()->sc.qvr_ssid), 0x11) << b.client;
        }

        // No server client or session id: nothing can be sent.
        List l;
        attrlist_set(&l.head, "name", "x");
        for (errinfo *r :
             {update_deviceless_backup_progress(1, 2, 3, 4, l.head, 0),
              update_deviceless_backup_saveset_attr(l.head), abort_deviceless_backup_session()}) {
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r->text, "No current connection");
            err_free(r);
        }
        // There is still no connection, yet the message is about the null list, so the arguments
        // are checked first.
        e = update_deviceless_backup_saveset_attr(nullptr);
        EXPECT_EQ(msgnum(e), 110307);
        err_free(e);

        // Under operation type 1 the save set attributes are refused with 110308, again ahead of
        // the connection check.
        ASSERT_EQ(set_deviceless_operation_type(1), nullptr);
        e = update_deviceless_backup_saveset_attr(l.head);
        EXPECT_EQ(msgnum(e), 110308);
        err_free(e);
        EXPECT_EQ(is_valid_deviceless_backup_session(1, 7, &id), 0);

        // The session end switches the mode off but keeps the record.
        set_deviceless_backup(0);
        EXPECT_EQ(is_deviceless_backup(), 0);
        // With the mode off the report fails with 110306. Earlier, with the mode on, the same call
        // got as far as "No current connection".
        e = update_deviceless_backup_progress(1, 0, 0, 0, nullptr, 0);
        EXPECT_EQ(msgnum(e), 110306);
        err_free(e);
        // Turning the mode on again works without a new lookup, because the record was kept.
        set_deviceless_backup(1);
        EXPECT_EQ(is_deviceless_backup(), 1);
        // Undoes the media database setup made at the start of the thread.
        mif_t_reset();
        mmdb_control(0);
    }).join();
}

TEST(ServerInfo, RetentionIdKeepsOnlyTheTextsFirst128)
{
    List l;
    // Longer than the limit, so the cut shows: the id must hold exactly 128 letters between two
    // colons, and a run of 129 must not occur anywhere in it.
    const std::string text(200, 'r');
    ASSERT_EQ(qvr_generate_retention_id(&l.head, text.c_str()), nullptr);
    const std::string id = attrlist_getvalue(l.head, "retention id");
    EXPECT_NE(id.find(":" + std::string(128, 'r') + ":"), std::string::npos) << id;
    EXPECT_EQ(id.find(std::string(129, 'r')), std::string::npos);
    errinfo *e = qvr_purge_client("c");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "No current connection");
    err_free(e);
}

}  // namespace

// A dump shows every attribute but never a password's or user name's value,
// whatever the case of the name, and never changes the caller's list.
TEST(SessionAttrs, DumpsMaskPasswordsAndUserNames)
{
    List l;
    // The rows mix upper and lower case and put the telling word inside longer names such as
    // "device Password". Two ordinary attributes check that other values stay readable.
    struct Case {
        const char *name, *value;
        bool masked;
    } cases[] = {
        {"password", "s3cr3t-pass", true},       {"NDMP Username", "backup-op", true},
        {"device Password", "dev-pass-9", true}, {"username", "alice-user", true},
        {"save set name", "/db/main", false},    {"pool", "Default-pool", false},
    };
    for (const Case &c : cases)
        attrlist_set(&l.head, c.name, c.value);
    // Adds another value to "username", since the mask has to cover each value and not just the
    // first.
    attrlist_add(&l.head, "username", "second-user");
    char *text = nullptr;
    size_t size = 0;
    // The stream writes to memory that grows as needed. text and size may be used only after the
    // fclose below, and the buffer is then the caller's to free.
    FILE *fp = open_memstream(&text, &size);
    ASSERT_NE(fp, nullptr);
    qvr_dump_attrs(fp, l.head);
    fclose(fp);
    const std::string out(text, size);
    std::free(text);
    for (const Case &c : cases) {
        EXPECT_NE(out.find(c.name), std::string::npos) << c.name;
        // Two truth values are compared: the value must be absent from the dump exactly when the
        // row says masked. The next check reads the list again to show that the mask was not
        // written into it.
        EXPECT_EQ(out.find(c.value) == std::string::npos, c.masked) << c.name << "\n" << out;
        EXPECT_STREQ(attrlist_getvalue(l.head, c.name), c.value) << c.name;
    }
    EXPECT_EQ(out.find("second-user"), std::string::npos);
    EXPECT_NE(out.find("*******"), std::string::npos);
}
