// Job requests: the bytes each record puts on the channel (built by hand
// from the field layout), the order of the argument checks, and the job id
// and request id helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "testutil/jobpeer.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

using jobpeer::Bytes;
using jobpeer::Message;
using jobpeer::Peer;

// Sends job requests through a test peer's channel and compares what arrives at the other end,
// byte for byte, with bodies assembled by hand. The wire tests cover requests that succeed, while
// the check tests make calls that must fail and then confirm that the peer has nothing to read.
// The remaining tests call the id, attribute and request id helpers directly, without a channel.
// Two environment variables and the request id counter are shared by the whole process, so the
// tests that depend on them set or reset them first. Error texts are compared through one helper
// that turns an absent error or text into an empty string.
std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// One request and the message it must produce: the call, the expected message type and the
// complete expected body. The call takes the channel as an argument because each case runs on a
// peer of its own.
struct WireCase {
    const char *what;
    std::function<errinfo *(ssnchnl *)> send;
    uint32_t type;
    Bytes body;
};

TEST(JobRequestWire, RecordsGoOutInFieldOrder)
{
    // init_job falls back on these variables when it is given parent 0 and type -1, as one case
    // below does. Values inherited from the caller's shell would replace the 0 and 0xFFFFFFFF
    // expected there.
    unsetenv("QVR_JOB_PARENT_JOBID");
    unsetenv("QVR_JOB_TYPE_VALUE");
    // A text travels as a 32-bit length followed by its bytes, padded with zeros to a multiple of
    // four, so an absent text is the single word 0. The same padding makes the five stdin bytes
    // take eight after their length. Negative numbers go out in two's complement, such as -2 as
    // 0xFFFFFFFE. Most numbers within a record differ, so that exchanged fields show up.
    const std::vector<WireCase> cases = {
        {"create_job: absent texts go as empty strings",
         [](ssnchnl *c) {
             return create_job(c, 2, "h", "name", nullptr, "cmd", 1, "u", nullptr, 0, 7, 8, 9, 10);
         },
         30,
         Bytes()
             .u32(2)
             .str("h")
             .str("name")
             .u32(0)
             .str("cmd")
             .u32(1)
             .str("u")
             .u32(0)
             .u32(0)
             .u32(7)
             .u32(8)
             .u32(9)
             .u32(10)},
        {"init_job: type -1 without QVR_JOB_TYPE_VALUE stays all ones",
         [](ssnchnl *c) { return init_job(c, 0, -1, "h", "n", 0, 0, 0, 1026); }, 60,
         Bytes().u32(0).u32(0xFFFFFFFF).str("h").str("n").u32(0).u32(0).u32(0).u32(1026)},
        {"end_job: job id above 2^31 as unsigned",
         [](ssnchnl *c) { return end_job(c, 3000000000u, 5, 77); }, 70,
         Bytes().u32(3000000000u).u32(5).u32(77)},
        {"add_job", [](ssnchnl *c) { return add_job(c, 10, "h", "n", 9, 1, 2, 3); }, 180,
         Bytes().u32(10).str("h").str("n").u32(9).u32(1).u32(2).u32(3)},
        {"version query", [](ssnchnl *c) { return job_query_version(c, 0, 1025); }, 25,
         Bytes().u32(0).u32(1025)},
        {"parallelism request: request id first",
         [](ssnchnl *c) { return job_get_available_parallelism(c, 11, 12, 4, 1); }, 460,
         Bytes().u32(11).u32(12).u32(4).u32(1)},
        {"parallelism return", [](ssnchnl *c) { return job_return_dpss_parallelism(c, 11, 12, 3); },
         470, Bytes().u32(11).u32(12).u32(3)},
        {"stdin data: a padded byte block",
         [](ssnchnl *c) { return job_send_stdin(c, 4, "abcde", 5); }, 23,
         Bytes().u32(4).u32(5).raw({'a', 'b', 'c', 'd', 'e', 0, 0, 0})},
        {"terminate", [](ssnchnl *c) { return terminate_job(c, 6, -2, "why", 8); }, 40,
         Bytes().u32(6).u32(0xFFFFFFFE).str("why").u32(8)},
        {"job control", [](ssnchnl *c) { return job_control(c, 6, 3, 9); }, 280,
         Bytes().u32(6).u32(3).u32(9)},
        {"progress", [](ssnchnl *c) { return job_progress_message(c, 6, "half", 0); }, 160,
         Bytes().u32(6).str("half").u32(0)},
        {"latest job by name: absent selector, absent attributes",
         [](ssnchnl *c) { return get_latest_job_by_name(c, nullptr, "n", nullptr, 1, 5); }, 290,
         Bytes().u32(0).str("n").u32(0).u32(1).u32(5)},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new peer for each case means the message read below can only come from this case's
        // request.
        Peer p;
        ASSERT_NE(p.ch, nullptr);
        errinfo *e = c.send(p.ch);
        // The assertion stops the test here, since after a refused request there may be no message
        // for the read below.
        ASSERT_EQ(e, nullptr) << text_of(e);
        Message m;
        ASSERT_TRUE(p.read(&m));
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.kind, 0u);
        // Comparing whole bodies also catches a missing or surplus field at the end, which a
        // field-by-field read could miss.
        EXPECT_EQ(m.body, c.body.b);
    }
}

// The records no request of this library sends itself, encoded and decoded
// by their filters alone.
TEST(JobRequestWire, ChannelMessageRecordsKeepFieldOrderBothWays)
{
    // The values probe sign and width: -3 must become 0xFFFFFFFD, 3000000000 does not fit a signed
    // 32-bit field, and the 64-bit value has eight different bytes, so swapped halves would be
    // noticed.
    ssnchnl_job_chnl_msg chnl{-3, 4, 5, 0x0102030405060708ull, 9};
    ssnchnl_job_signal_msg sig{3000000000u, -15};
    ssnchnl_job_msg_to_child child{7, -1};
    // Runs one filter over a 64-byte buffer, more than any of these records needs, and returns
    // just the bytes written. A filter that fails yields an empty vector, which then differs from
    // the expected bytes.
    auto encode = [](auto filter, auto *record) {
        std::vector<uint8_t> out(64);
        XDR x;
        __qjmo_xdrmem_create(&x, reinterpret_cast<char *>(out.data()),
                             static_cast<uint32_t>(out.size()), XDR_ENCODE);
        const bool ok = filter(&x, record);
        // The position is the encoded length and has to be read before the stream is destroyed.
        out.resize(ok ? XDR_GETPOS(&x) : 0);
        XDR_DESTROY(&x);
        return out;
    };
    const std::vector<uint8_t> chnl_bytes = encode(xdr_ssnchnl_job_chnl_msg, &chnl);
    // Three 32-bit words, one 64-bit value and a last word make 24 bytes, the length the decoding
    // loop below starts from.
    EXPECT_EQ(chnl_bytes,
              Bytes().u32(0xFFFFFFFD).u32(4).u32(5).u64(0x0102030405060708ull).u32(9).b);
    EXPECT_EQ(encode(xdr_ssnchnl_job_signal_msg, &sig), Bytes().u32(3000000000u).u32(0xFFFFFFF1).b);
    EXPECT_EQ(encode(xdr_ssnchnl_job_msg_to_child, &child), Bytes().u32(7).u32(0xFFFFFFFF).b);
    // Decoded back, every field returns; one byte short is refused.
    for (size_t keep : {chnl_bytes.size(), chnl_bytes.size() - 1}) {
        // The input is cut to 24 or 23 bytes. With 23, only three bytes remain for the last word,
        // so the filter must report failure instead of reading past the end.
        std::vector<uint8_t> in(chnl_bytes.begin(), chnl_bytes.begin() + static_cast<long>(keep));
        XDR x;
        __qjmo_xdrmem_create(&x, reinterpret_cast<char *>(in.data()),
                             static_cast<uint32_t>(in.size()), XDR_DECODE);
        ssnchnl_job_chnl_msg back{};
        const bool ok = xdr_ssnchnl_job_chnl_msg(&x, &back);
        XDR_DESTROY(&x);
        EXPECT_EQ(ok, keep == chnl_bytes.size()) << keep;
        // The fields are compared only after a successful decode, because a refused one may have
        // filled just part of the record.
        if (ok) {
            EXPECT_TRUE(back.a == -3 && back.b == 4 && back.c == 5 &&
                        back.d == 0x0102030405060708ull && back.e == 9);
        }
    }
}

TEST(JobRequestWire, InitAndAddTakeTheirDefaultsFromTheEnvironment)
{
    // A null in either environment column means the variable is unset for that row. The other two
    // columns hold what init_job must send: an unknown type name leaves the type at -1, which is
    // all ones on the wire, while "save job" becomes 2.
    struct Case {
        const char *parent_env, *type_env;
        uint32_t parent_sent, type_sent;
    } cases[] = {
        {"4711", nullptr, 4711, 0xFFFFFFFF},
        {nullptr, "save job", 0, 2},
        {nullptr, "no such job", 0, 0xFFFFFFFF},
        // An id out of range is no parent at all.
        {"4294967296", nullptr, 0, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parent_env ? c.parent_env : "-") + " / " +
                     (c.type_env ? c.type_env : "-"));
        // Each round sets or clears both variables, so no value survives from the row before.
        c.parent_env ? setenv("QVR_JOB_PARENT_JOBID", c.parent_env, 1)
                     : unsetenv("QVR_JOB_PARENT_JOBID");
        c.type_env ? setenv("QVR_JOB_TYPE_VALUE", c.type_env, 1) : unsetenv("QVR_JOB_TYPE_VALUE");
        Peer p;
        ASSERT_EQ(init_job(p.ch, 0, -1, "h", "n", 0, 0, 0, 1), nullptr);
        Message m;
        ASSERT_TRUE(p.read(&m));
        // Two words, two one-letter texts of eight bytes each and four more words: 8 + 16 + 16 =
        // 40 bytes.
        ASSERT_EQ(m.body.size(), 40u);
        Bytes want;
        want.u32(0).u32(c.type_sent).str("h").str("n").u32(c.parent_sent).u32(0).u32(0).u32(1);
        EXPECT_EQ(m.body, want.b);
        // add_job takes the parent only; an explicit parent wins.
        ASSERT_EQ(add_job(p.ch, 1, "h", "n", 0, 0, 0, 2), nullptr);
        ASSERT_TRUE(p.read(&m));
        // In add_job's record the first word fills bytes 0 to 3 and the two texts bytes 4 to 19,
        // so the parent occupies 20 to 23 with its low byte last. For 4711, which is 0x1267, byte
        // 23 is 0x67.
        EXPECT_EQ(m.body[23], static_cast<uint8_t>(c.parent_sent & 0xff));
        ASSERT_EQ(add_job(p.ch, 1, "h", "n", 33, 0, 0, 2), nullptr);
        ASSERT_TRUE(p.read(&m));
        EXPECT_EQ(m.body[23], 33);
    }
    // The environment belongs to the process, so it is cleared again for tests that run later.
    unsetenv("QVR_JOB_PARENT_JOBID");
    unsetenv("QVR_JOB_TYPE_VALUE");
}

TEST(JobRequestChecks, FirstFailingCheckWinsAndNothingIsSent)
{
    // One peer serves all cases: as none of them may send anything, its channel must still be
    // empty after each.
    Peer p;
    ssnchnl *ch = p.ch;
    // A valid list for the cases whose fault lies in another argument, so that the list check
    // cannot be the one that answers.
    attr *list = attrlist_build("a", "b", nullptr, nullptr);
    // Several calls are wrong in more than one way on purpose; the expected text shows which check
    // comes first. The order differs between functions: create_job looks at the channel before the
    // host, while terminate_job looks at the job id before the channel. The notify type 6 is
    // binary 110, so its bit 0 is clear.
    struct Case {
        const char *what;
        std::function<errinfo *()> call;
        const char *text;
    } cases[] = {
        {"create_job without anything",
         [&] {
             // Host and command are both missing here, and the answer names the host.
             return create_job(ch, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0,
                               0, 0, 0);
         },
         "A hostname was not specified. Enter a valid hostname.\n"},
        {"create_job without a channel",
         [&] {
             // The same empty arguments without a channel give the channel's error, so that check
             // precedes the one for the host.
             return create_job(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               0, 0, 0, 0, 0);
         },
         "Invalid or NULL session channel"},
        {"create_job without a command",
         [&] {
             // With channel, host and name in place, the missing command is what gets reported.
             return create_job(ch, 0, "h", "n", nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0,
                               0);
         },
         "A command was not specified. Enter a valid command.\n"},
        {"terminate_job checks the id before the channel",
         [&] { return terminate_job(nullptr, 0, 0, nullptr, 0); }, "Please pass a valid jobid"},
        {"job_get_last_heard checks the id before the channel",
         [&] { return job_get_last_heard(nullptr, 0, 0); }, "Please pass a valid jobid"},
        {"terminate_job_by_query checks the query first",
         [&] { return terminate_job_by_query(nullptr, nullptr, 0, 0, nullptr, 0); },
         "Please pass a valid query"},
        {"job_add_attrs checks the list before the id",
         [&] { return job_add_attrs(ch, 0, nullptr, 0); }, "Empty attribute list; Provide data"},
        {"job_update_completion checks the id before the list",
         [&] { return job_update_completion(ch, 0, nullptr, 0); }, "Please pass a valid jobid"},
        {"job_control with code 0", [&] { return job_control(ch, 5, 0, 0); }, "Invalid arguments"},
        {"init_job without a name", [&] { return init_job(ch, 0, 1, "h", nullptr, 0, 0, 0, 0); },
         "A job name was not specified. Enter a valid job name.\n"},
        {"query without a query", [&] { return resdb_query_jobdb(ch, nullptr, list, 1, 0); },
         "NULL query; Provide valid list"},
        {"attribute list", [&] { return job_send_attrlist(ch, 1, 0, nullptr, 0); },
         "NULL attribute list; Provide valid list"},
        {"notify with operation 3", [&] { return job_update_notify(ch, 3, 1, 1, list, 0); },
         "Unsupported operation '3' specified.\n"},
        {"notify without bit 0", [&] { return job_update_notify(ch, 1, 6, 1, list, 0); },
         "Unsupported type '0x6' specified.\n"},
        {"monitor without a client", [&] { return job_monitor(ch, 1, "/", "", "full", 0); },
         "The client name is missing. Provide valid input."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        errinfo *e = c.call();
        // A call that wrongly succeeds gives an empty text here and so fails the comparison.
        EXPECT_EQ(text_of(e), c.text);
        err_free(e);
        EXPECT_FALSE(p.readable(0));
    }
    attrlist_free(list);
}

TEST(JobRequestChecks, DecryptedQueryIsRefusedOnAPlainChannel)
{
    Peer p;
    // The query itself is valid, so the refusal can only be about the channel.
    attr *query = attrlist_build("job id", "5", nullptr, nullptr);
    errinfo *e = resdb_query_decrypt_jobdb(p.ch, query, nullptr, 1, 3);
    EXPECT_NE(text_of(e).find("without encryption"), std::string::npos) << text_of(e);
    err_free(e);
    EXPECT_FALSE(p.readable(0));
    // The plain query still goes.
    ASSERT_EQ(resdb_query_jobdb(p.ch, query, nullptr, 1, 3), nullptr);
    Message m;
    // This is the first message the peer reads, so its type 230 also confirms that the refused
    // query left nothing ahead of it.
    ASSERT_TRUE(p.read(&m));
    EXPECT_EQ(m.type, 230u);
    attrlist_free(query);
}

TEST(JobIds, TextIsUnsignedAndReadBackWithARangeCheck)
{
    // The limit is the largest 32-bit value: 4294967295 is accepted, while 4294967296 is refused
    // and does not wrap to 0. "-1" is refused too, although strtoul would turn it into a huge
    // positive number. The twenty-digit text exceeds even 64 bits.
    struct Case {
        const char *text;
        bool ok;
        uint32_t id;
    } cases[] = {
        {"42", true, 42},
        {" 7", true, 7},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The 99 makes a missing write visible: a refused text must set the id to 0, not leave it
        // untouched.
        uint32_t id = 99;
        EXPECT_EQ(str_to_jobid(c.text, &id), c.ok);
        EXPECT_EQ(id, c.id);
    }
    uint32_t id = 0;
    EXPECT_FALSE(str_to_jobid(nullptr, &id));

    char buf[JOBID_STR_SIZE];
    // 3000000000 is above the signed 32-bit maximum of 2147483647, so signed formatting would
    // print a negative number.
    ASSERT_TRUE(jobid_to_str(3000000000u, buf, sizeof buf));
    EXPECT_STREQ(buf, "3000000000");
    ASSERT_TRUE(str_to_jobid(buf, &id));
    EXPECT_EQ(id, 3000000000u);
    // Filled without a terminator, so the comparison below works only if the call writes its own.
    // Four bytes hold three digits and the terminator, which cuts 3000 to "300". The call still
    // returns true, so success does not mean that the whole id fitted.
    char small[4] = {'x', 'x', 'x', 'x'};
    ASSERT_TRUE(jobid_to_str(3000, small, sizeof small));
    EXPECT_STREQ(small, "300");
    // With size 0 there is no room even for the terminator, and the call returns false.
    EXPECT_FALSE(jobid_to_str(3000, small, 0));
}

TEST(JobHelpers, JobControlAttributeAndEnvironmentForm)
{
    // The number base follows the prefix, as in C: "0x10" is 16 and "010" is octal 8. Trailing
    // letters spoil the whole value, so "12abc" gives 0 and not 12. A null value stands for an
    // absent list.
    struct Case {
        const char *value;
        int want;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"12abc", 0}, {"12", 12}, {nullptr, 0}};
    for (const Case &c : cases) {
        attr *list = c.value ? attrlist_build("QVR_JOB_CTRL", c.value, nullptr, nullptr) : nullptr;
        EXPECT_EQ(get_job_ctrl(list), c.want) << (c.value ? c.value : "missing");
        attrlist_free(list);
    }
    attr *list = nullptr;
    // Setting 0 on an empty list adds no attribute; get_job_ctrl reads an absent one as 0 anyway.
    set_job_ctrl(&list, 0);
    EXPECT_EQ(list, nullptr);
    set_job_ctrl(&list, -5);
    EXPECT_EQ(get_job_ctrl(list), -5);
    attrlist_free(list);

    // Two attributes of one name, as a peer's list may hold them.
    attr *in = attr_new("a", "1");
    in->next = attr_new("b", nullptr);
    in->next->next = attr_new("a", "3");
    // The result names each attribute with a leading asterisk and keeps one entry per name, so the
    // three attributes going in become two.
    attr *env = convert_attrlist_for_job_env(in);
    EXPECT_STREQ(attrlist_getvalue(env, "*a"), "3");  // the later one of the same name
    // An attribute without a value is kept. Finding it and reading its value are checked
    // separately, because a null value alone would look the same as a missing attribute.
    EXPECT_NE(attrlist_find(env, "*b"), nullptr);
    EXPECT_EQ(attrlist_getvalue(env, "*b"), nullptr);
    EXPECT_EQ(attr_count(env), 2u);
    // Both lists are freed on their own, so the converted one must not share entries with its
    // source.
    attrlist_free(in);
    attrlist_free(env);
}

TEST(JobRequestIds, UniqueAcrossThreadsAndNeverZero)
{
    // Resets the process-wide counter, so the next id is 1 whatever ran before.
    destroy_job_request_id();
    EXPECT_EQ(job_make_requestid(), 1u);
    EXPECT_EQ(job_make_requestid(), 2u);
    // Each thread appends to its own vector, so no lock is needed. The outer vector keeps its size
    // while they run, which keeps the captured references valid.
    std::vector<std::vector<uint32_t>> got(4);
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&g] {
            for (int i = 0; i < 2000; ++i)
                g.push_back(job_make_requestid());
        });
    for (auto &t : threads)
        t.join();
    // The set drops duplicates, so its size reaches 4 x 2000 = 8000 only if no id was handed out
    // twice. Its smallest entry must be 3, as 1 and 2 were taken before the threads started.
    std::set<uint32_t> all;
    for (const auto &g : got)
        all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_EQ(*all.begin(), 3u);
}

}  // namespace
