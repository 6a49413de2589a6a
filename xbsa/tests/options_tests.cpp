// XBSA session options: their effects, environments, secrets kept out of traces, dry-run dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "module/parm/tqv_nameval.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "xbsa/qxbsa_argtrace.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_util.h"
#include "testutil/secret_scan.h"
#include "testutil/test_clock.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// Most tests here open a session through the fixture's init(), which takes KEY=value entries and
// leaves the handle in handle_, then compare return codes, the stored options and the text of the
// message file. A test that opens several sessions terminates the current one and zeroes handle_
// before the next init(). Tests that look for an absent secret also look for some harmless text,
// since an empty trace would otherwise pass. Process environment variables, deadlines, the dry-run
// directory and the clock outlive a session, so the tests that change them put them back at their
// end.
bool has_entry(char **v, const std::string &entry)
{
    // A null vector counts as empty. The whole entry is compared, so a key held with another value
    // is not a match.
    for (; v && *v; ++v)
        if (entry == *v)
            return true;
    return false;
}

}  // namespace

// Runs one session per entry, so that a result can come only from the option in that row.
TEST_F(XbsaSession, OptionValuesDecideWhetherTheSessionOpens)
{
    // Neighbouring rows mark the edges of a rule: a read size of 56 is refused and 57 taken,
    // "-gzip -1" is taken and "-gzip -10" refused, and a truth value may vary in case but not
    // carry a leading space. An empty value is refused for the read size and the receive timeout,
    // yet taken for the compression mode.
    struct {
        const char *entry;
        // The encryption key row expects its own code, BSA_RC_ABORT_SYSTEM_ERROR; the other
        // refused rows expect BSA_RC_INVALID_KEYWORD.
        int result;
    } cases[] = {
        {"QVR_READ_SIZE=", BSA_RC_INVALID_KEYWORD},
        {"QVR_READ_SIZE=64k", BSA_RC_INVALID_KEYWORD},
        {"QVR_READ_SIZE=56", BSA_RC_INVALID_KEYWORD},  // no room past the header
        {"QVR_READ_SIZE=57", 0},
        {"QVR_READ_SIZE=131072", 0},
        {"QVR_ENCRYPTION_KEY=anything", BSA_RC_ABORT_SYSTEM_ERROR},
        {"QVR_BACKUP_LEVEL=sometimes", BSA_RC_INVALID_KEYWORD},
        {"QVR_BACKUP_LEVEL=full", 0},
        {"QVR_DEBUG_LEVEL=12", 0},
        {"QVR_DEDUP_PROGRESS_MONITORING=maybe", BSA_RC_INVALID_KEYWORD},
        {"QVR_CHECKSUM=yes", BSA_RC_INVALID_KEYWORD},
        {"QVR_CHECKSUM=TRUE", 0},
        {"QVR_COMPRESSION= true", BSA_RC_INVALID_KEYWORD},
        {"QVR_COMPRESSION=True", 0},
        {"QVR_COMPRESSION_MODE=-gzip -1", 0},
        {"QVR_COMPRESSION_MODE=", 0},
        {"QVR_COMPRESSION_MODE=-gzip -10", BSA_RC_INVALID_KEYWORD},
        {"QVR_COMPRESSION_MODE=gzip", BSA_RC_INVALID_KEYWORD},
        {"QVR_SERVER=no.such.host.invalid", BSA_RC_INVALID_KEYWORD},
        {"QVR_SAVESET_EXPIRATION=19700102", 0},  // in the past: ignored
        {"QVR_MAX_START_RETRIES=-3", 0},
        {"QVR_MMD_RECV_TIMEOUT=20", 0},
        {"QVR_MMD_RECV_TIMEOUT=0", 0},
        {"QVR_MMD_RECV_TIMEOUT=20s", BSA_RC_INVALID_KEYWORD},
        {"QVR_MMD_RECV_TIMEOUT=", BSA_RC_INVALID_KEYWORD},
        {"QVR_MMD_SEND_TIMEOUT=-1", BSA_RC_INVALID_KEYWORD},
        {"QVR_MMD_SEND_TIMEOUT=99999999999", BSA_RC_INVALID_KEYWORD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(init({c.entry}), c.result) << last_error();
        if (c.result) {
            // A refused option must leave no session behind, so there is nothing to terminate for
            // this row.
            EXPECT_EQ(handle_, 0);
            continue;
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaSession, OptionsRecordTheirEffects)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=12", "QVR_READ_SIZE=4096", "QVR_MAX_START_RETRIES=00",
                    "QVR_AUTO_RECALL_DATA=false", "QVR_DATA_VOLUME_POOL=Pool1",
                    "QVR_DATA_VOLUME_POOL_ADDITIONAL=Pool2", "QVR_SAVESET_ATTRS=a:1,b:2"}),
              0)
        << last_error();
    qxbsa_options_t &o = session()->options;
    // The level 12 is accepted but stored as 2, the same level that a session given none reports
    // in its returned environment. The vector checked next still holds the text as given.
    EXPECT_EQ(o.debug_level, 2);
    EXPECT_TRUE(has_entry(o.vector, "QVR_DEBUG_LEVEL=12"));
    EXPECT_EQ(o.read_size, 4096u);
    // "00" is read as the number zero.
    EXPECT_EQ(o.max_start_retries, 0);
    // The option and the field have opposite senses: auto recall set to false turns the "no" flag
    // on.
    EXPECT_EQ(o.no_ss_auto_recall, 1u);
    // The first pool key is a prefix of the second, so both are checked to show that neither entry
    // replaced the other.
    EXPECT_TRUE(has_entry(o.vector, "QVR_DATA_VOLUME_POOL=Pool1"));
    EXPECT_TRUE(has_entry(o.vector, "QVR_DATA_VOLUME_POOL_ADDITIONAL=Pool2"));
    EXPECT_STREQ(o.server_name, o.client_name) << "a server-independent session is its own server";

    // The entry point takes a null-terminated vector of writable strings, hence the cast. The call
    // reports success although the second attribute text changes nothing.
    char *again[] = {const_cast<char *>("QVR_SAVESET_ATTRS=c:3"), nullptr};
    EXPECT_EQ(BSASetEnvironment(handle_, again), 0);
    char *first = nullptr;
    // A null return means success here. The text comes back with "=" and ", " where the option had
    // ":" and ",", and it is the caller's to free.
    EXPECT_EQ(tqv_attrlist_to_comma_str(o.extended_ss_attrs, &first, 0), nullptr);
    EXPECT_STREQ(first, "a=1, b=2") << "the attributes can be set once";
    free(first);
}

// The deadlines a database gives are the session thread's from BSAInit on,
// over the environment's; BSASetEnvironment may change them, and the end of
// the session gives the environment's back.
TEST_F(XbsaSession, GivenDeadlinesHoldForTheSessionsThread)
{
    setenv("QVR_MMD_RECV_TIMEOUT", "77", 1);
    // The variable takes effect for the deadlines through this load, so it must come after setenv
    // and before the session opens. With it 77 becomes the environment's value, distinct from the
    // 5 given to the session.
    ASSERT_EQ(mm_load_deadlines(), nullptr);
    ASSERT_EQ(init({"QVR_MMD_RECV_TIMEOUT=5"}), 0) << last_error();
    EXPECT_EQ(mm_deadlines().recv_sec, 5);
    EXPECT_EQ(mm_deadlines().send_sec, 300) << "one not given stays the environment's";
    EXPECT_TRUE(has_entry(session()->options.vector, "QVR_MMD_RECV_TIMEOUT=5"));
    char *again[] = {const_cast<char *>("QVR_MMD_SEND_TIMEOUT=2"), nullptr};
    EXPECT_EQ(BSASetEnvironment(handle_, again), 0);
    EXPECT_EQ(mm_deadlines().send_sec, 2);
    // Setting only the send deadline must not reset the receive deadline to the environment's 77.
    EXPECT_EQ(mm_deadlines().recv_sec, 5);
    // Another thread has its own.
    int other = -1;
    // The join completes before other is read, so there is no race on it. The new thread sees the
    // loaded 77 and not the session's 5.
    std::thread([&] { other = mm_deadlines().recv_sec; }).join();
    EXPECT_EQ(other, 77);
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    // The check runs on the thread that opened and ended the session, where 5 was in force until
    // the terminate.
    EXPECT_EQ(mm_deadlines().recv_sec, 77);
    // The variable and the loaded deadlines belong to the process, so both are undone or later
    // tests would start with 77.
    unsetenv("QVR_MMD_RECV_TIMEOUT");
    ASSERT_EQ(mm_load_deadlines(), nullptr);
}

// Opens the same vector twice, first with the process environment read and then without it.
TEST_F(XbsaSession, VectorBeatsTheProcessEnvironment)
{
    // The save-set name is set in both places and the group only in the environment: one shows
    // which source wins, the other that the environment was read at all.
    setenv("QVR_SAVESET_NAME", "from-environment", 1);
    setenv("QVR_GROUP", "env-group", 1);
    ASSERT_EQ(init({"QVR_SAVESET_NAME=from-vector"}, "DB2", true), 0) << last_error();
    EXPECT_STREQ(session()->options.saveset_name, "from-vector");
    EXPECT_TRUE(has_entry(session()->options.vector, "QVR_SAVESET_NAME=from-vector"));
    EXPECT_STREQ(session()->options.group, "env-group");
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    // QVR_GROUP is still set in the process at this point, which is what gives the null group
    // below its meaning.
    ASSERT_EQ(init({"QVR_SAVESET_NAME=from-vector"}, "DB2", false), 0) << last_error();
    EXPECT_EQ(session()->options.group, nullptr) << "QVR_PROCESS_ENVIRON=false leaves it unread";
    unsetenv("QVR_SAVESET_NAME");
    unsetenv("QVR_GROUP");
}

// A vector is checked as a whole before it is applied, so a caller never ends up with half of its
// settings changed.
TEST_F(XbsaSession, SetEnvironmentRefusesFixedKeysWhole)
{
    ASSERT_EQ(init({}), 0) << last_error();
    // Three of these are options that cannot change once the session is open; the last is not an
    // option at all. All four get the same result.
    for (const char *fixed : {"QVR_SERVER=localhost", "QVR_CLIENT=other",
                              "QVR_PROCESS_ENVIRON=true", "NOT_AN_OPTION=1"}) {
        SCOPED_TRACE(fixed);
        // The acceptable key stands first on purpose. Code that applied entries as it read them
        // would have changed the save-set name before meeting the bad one.
        char *env[] = {const_cast<char *>("QVR_SAVESET_NAME=changed"), const_cast<char *>(fixed),
                       nullptr};
        EXPECT_EQ(BSASetEnvironment(handle_, env), QXBSA_RC_BAD_PARAMETER);
        EXPECT_EQ(session()->options.saveset_name, nullptr)
            << "no key of a refused vector is applied";
    }
    // The same entry alone is accepted, so the refusals above were due to the second entry.
    char *ok[] = {const_cast<char *>("QVR_SAVESET_NAME=changed"), nullptr};
    EXPECT_EQ(BSASetEnvironment(handle_, ok), 0);
    EXPECT_STREQ(session()->options.saveset_name, "changed");
}

TEST_F(XbsaSession, SecretsNeverReachTracesOrReturnedVectors)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_DFA_SI_ZV_PASSWORD=hunter2",
                    "QVR_ENCRYPTION_PHRASES=sesame", "QVR_DEDUP_CACHE_TAG=visible-tag"}),
              0)
        << last_error();
    ObjectOwner o = session()->owner;
    // The output pointer must be null on entry; the end of this test shows what happens otherwise.
    char **env = nullptr;
    ASSERT_EQ(BSAGetEnvironment(handle_, &o, &env), 0);
    std::string all;
    for (char **e = env; *e; ++e)
        all += std::string(*e) + "\n";
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    EXPECT_EQ(all.find("sesame"), std::string::npos) << all;
    // Neither of these two entries was given to init(), so the returned vector also carries
    // settings the session worked out itself.
    EXPECT_NE(all.find("QVR_DFA_SI=True"), std::string::npos) << all;
    EXPECT_NE(all.find("QVR_DFA_SI_USE_ZV=False"), std::string::npos) << all;
    // The vector was allocated for the caller, who gives it back through this function once its
    // text has been copied.
    _qxbsa_delete_char_vector(session(), &env);
    std::string trace = messages();
    // The harmless tag proves that the option vector was traced, so the missing passwords were
    // left out and not merely untraced.
    EXPECT_NE(trace.find("environmentPtr: QVR_DEDUP_CACHE_TAG=visible-tag"), std::string::npos);
    EXPECT_EQ(trace.find("hunter2"), std::string::npos);
    EXPECT_EQ(trace.find("sesame"), std::string::npos);
    char **again = nullptr;
    // The holder is an empty vector, but its address is not null. That is enough for a refusal,
    // which keeps a vector the caller already owns from being overwritten.
    char *holder[] = {nullptr};
    again = holder;
    EXPECT_EQ(BSAGetEnvironment(handle_, &o, &again), QXBSA_RC_BAD_PARAMETER);
}

// The vector a session hands back names each of its settings once: the
// given ones as given, the rest as their defaults.
TEST_F(XbsaSession, TheReturnedEnvironmentHoldsTheSessionsSettings)
{
    ASSERT_EQ(init({"QVR_GROUP=nightly", "QVR_DFA_SI_DEVICE_PATH=/backups/dev1",
                    "QVR_INACTIVITY_TIMEOUT=30"}),
              0)
        << last_error();
    ObjectOwner o = session()->owner;
    char **env = nullptr;
    ASSERT_EQ(BSAGetEnvironment(handle_, &o, &env), 0);
    // The leading newline gives the first entry the same left edge as the others, so a search for
    // newline plus key cannot match in the middle of a longer entry.
    std::string all = "\n";
    for (char **e = env; *e; ++e)
        all += std::string(*e) + "\n";
    _qxbsa_delete_char_vector(session(), &env);
    // An entry ending in a newline pins the whole value. The first three stop at "=" and check
    // only that the key is there, whatever its value.
    for (const char *entry :
         {"QVR_BACKUP_LEVEL=", "QVR_CLIENT=", "QVR_SERVER=", "QVR_DFA_SI=True\n",
          "QVR_DFA_SI_USE_ZV=False\n", "QVR_DFA_SI_DEVICE_PATH=/backups/dev1\n",
          "QVR_COMPRESSION=False\n", "QVR_AES_ENCRYPTION=False\n", "QVR_DEBUG_LEVEL=2\n",
          "QVR_GROUP=nightly\n", "QVR_NO_BUSY_ERRORS=False\n", "QVR_PROCESS_ENVIRON=False\n",
          "QVR_SAVESET_NAME=Default\n", "QVR_LOG_VOLUME_POOL=Default\n",
          "QVR_DATA_VOLUME_POOL_ADDITIONAL=Default\n", "QVR_DPRINTF=False\n",
          "QVR_INACTIVITY_TIMEOUT=30\n", "QVR_PARENT_JOBID=0\n"}) {
        std::string line = std::string("\n") + entry;
        size_t at = all.find(line);
        EXPECT_NE(at, std::string::npos) << entry << all;
        // The second search starts one past the first hit. If the first found nothing, npos + 1
        // wraps to 0 and the whole text is searched again, which also finds nothing, so a missing
        // entry fails once and not twice.
        EXPECT_EQ(all.find(line, at + 1), std::string::npos) << "twice: " << entry;
    }
}

// The appliance passwords, given as options or inside a pass-through text,
// reach no file of the session and no message, and no file may be changed by
// others.
TEST_F(XbsaSession, NoPasswordReachesAFileOrAMessage)
{
    // The five passwords share the prefix "pw-Known", so one search covers them all, and the digit
    // at the end tells which one got out. The fifth sits inside the pass-through text.
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_XBSA_DEBUG=TRUE", "QVR_DFA_SI_ZV_PASSWORD=pw-Known-1",
                    "QVR_DFA_SI_ZV_VDISK_PASSWORD=pw-Known-2",
                    "ZVLINK_PASSWORD_SECONDARY=pw-Known-3", "QVR_ENCRYPTION_PHRASES=pw-Known-4",
                    "QVR_APPS_PASS_THROUGH=ZVVDISK_PASSWORD=pw-Known-5,MODE=fast"}),
              0)
        << last_error();
    EXPECT_EQ(last_error().find("pw-Known"), std::string::npos);
    // The session ends before the directory is scanned, so that whatever it writes while closing
    // is scanned too.
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    EXPECT_NE(messages().find("MODE"), std::string::npos) << "the session traced its options";
    // Comparing with an empty list, instead of testing a flag, makes a failure print the names of
    // the files.
    EXPECT_EQ(testutil::files_holding(dir_, "pw-Known"), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_others_may_write(dir_), std::vector<std::string>{});
}

// A descriptor's trace names each field with its value, its times in
// seconds (none for an unset one) and its enumerated values by name; with
// the byte dumps asked for, its texts follow as bytes.
TEST_F(XbsaSession, DescriptorTracesShowEveryField)
{
    // The debug level brings the field trace and the second option adds the byte dumps; the
    // expected lines below need both.
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_DEBUG_I18N=TRUE"}), 0) << last_error();
    qxbsa_session_t *s = session();
    ObjectDescriptor d = good_descriptor();
    snprintf(d.lGName, sizeof d.lGName, "cycle-one");
    snprintf(d.copyGpName, sizeof d.copyGpName, "group-two");
    snprintf(d.description, sizeof d.description, "Ab");
    const time_t when = 1700000000;
    // The descriptor holds local broken-down time and the trace prints seconds. Converting there
    // and back in one zone gives 1700000000 again, so the expected text does not depend on the
    // machine's time zone.
    localtime_r(&when, &d.createTime);
    // Remembering the length lets substr() pick out just what the next call adds to the messages.
    size_t from = messages().size();
    ASSERT_EQ(_qxbsa_print_objectdescriptor(s, &d), 0);
    std::string trace = messages().substr(from);
    // In the dump each character is one eight-digit item: "Ab" gives 0x00000041 and 0x00000062.
    for (const char *line :
         {"lifeCycleGroupName: cycle-one", "copyGpName: group-two", "(1700000000)",
          "copyType: BSACopyType_BACKUP (3)", "objectType: BSAObjectType_DATABASE (4)",
          "objectStatus: BSAObjectStatus_ACTIVE (2)", "QVR_DEBUG_I18N (ObjectDescriptor start)",
          "description:\nvalue: \tAb\nhex: \n0x00000041 0x00000062 \n",
          "objectName.pathName:\nvalue: \t/NODE0000/full\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;

    QueryDescriptor q;
    // The initialiser leaves the times unset, so expireTimeUB, which the test does not touch, must
    // print as an empty time with (0).
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.copyGpName, sizeof q.copyGpName, "group-three");
    snprintf(q.description, sizeof q.description, "Q");
    localtime_r(&when, &q.createTimeLB);
    from = messages().size();
    ASSERT_EQ(_qxbsa_print_querydescriptor(s, &q), 0);
    trace = messages().substr(from);
    for (const char *line : {"createTimeLB: ", "(1700000000)", "expireTimeUB:  (0)",
                             "copyGpName: group-three", "QVR_DEBUG_I18N (QueryDescriptor start)",
                             "description:\nvalue: \tQ\nhex: \n0x00000051 \n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;

    // The dumps refuse a bad handle and need a descriptor.
    EXPECT_EQ(_qxbsa_dump_obj_desc_i18n(nullptr, &d), BSA_RC_BAD_HANDLE);
    EXPECT_EQ(_qxbsa_dump_query_desc_i18n(nullptr, &q), BSA_RC_BAD_HANDLE);
    from = messages().size();
    // With a good handle and no descriptor the dump succeeds and writes no heading.
    EXPECT_EQ(_qxbsa_dump_query_desc_i18n(s, nullptr), 0);
    EXPECT_EQ(messages().substr(from).find("QueryDescriptor start"), std::string::npos);
}

// The names of the enumerated values, "unknown" outside their range.
TEST_F(XbsaSession, EnumeratedValuesAreNamed)
{
    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    // The three enumerations do not end at the same value: 4 names a copy type and an object type,
    // but no status. 0 and 5 lie outside all three.
    struct row {
        uint32_t value;
        const char *copy, *type, *status;
    } rows[] = {
        {0, "unknown", "unknown", "unknown"},
        {1, "BSACopyType_ANY", "BSAObjectType_ANY", "BSAObjectStatus_ANY"},
        {3, "BSACopyType_BACKUP", "BSAObjectType_DIRECTORY", "BSAObjectStatus_INACTIVE"},
        {4, "BSACopyType_PROXY", "BSAObjectType_DATABASE", "unknown"},
        {5, "unknown", "unknown", "unknown"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.value);
        // The pointers start as null in each pass, so a call that returned 0 without setting its
        // name would fail the comparison instead of showing the last row's text.
        const char *copy = nullptr, *type = nullptr, *status = nullptr;
        EXPECT_EQ(_qxbsa_get_copytype_str(s, &copy, &r.value), 0);
        EXPECT_EQ(_qxbsa_get_objecttype_str(s, &type, &r.value), 0);
        EXPECT_EQ(_qxbsa_get_objectstatus_str(s, &status, &r.value), 0);
        EXPECT_STREQ(copy, r.copy);
        EXPECT_STREQ(type, r.type);
        EXPECT_STREQ(status, r.status);
    }
    const char *name = nullptr;
    const uint32_t one = 1;
    EXPECT_EQ(_qxbsa_get_copytype_str(nullptr, &name, &one), BSA_RC_BAD_HANDLE);
    // The three functions share one signature, so they can be held in one list and put through the
    // same argument checks.
    for (auto call :
         {_qxbsa_get_copytype_str, _qxbsa_get_objecttype_str, _qxbsa_get_objectstatus_str}) {
        EXPECT_EQ(call(s, nullptr, &one), QXBSA_RC_BAD_PARAMETER);
        EXPECT_EQ(call(s, &name, nullptr), QXBSA_RC_BAD_PARAMETER);
    }
}

TEST_F(XbsaSession, VoteTraceNamesUnknownVotes)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=5"}), 0) << last_error();
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    // The vote 3 is accepted with result 0; only the trace shows that it has no name, and it keeps
    // the number beside "unknown".
    EXPECT_EQ(BSAEndTxn(handle_, 3), 0);
    EXPECT_NE(messages().find("vote: unknown (3)"), std::string::npos);
}

// Covers the helpers that build wrapper lists and those that copy, search and change KEY=value
// vectors.
TEST_F(XbsaSession, WrapperChoiceAndVectors)
{
    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    qxbsa_wrapper_cell *list = nullptr;
    for (const char *yes : {"TRUE", "True", "true"}) {
        EXPECT_EQ(_qxbsa_find_compression(s, &list, yes), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->wrapper->name, "compressasm");
        // Each find adds to the list it is given, so the list is freed and reset to null before
        // the next spelling is tried.
        qxbsa_free_wrapper_list(list);
        list = nullptr;
    }
    EXPECT_EQ(_qxbsa_find_compression(s, &list, " true"), BSA_RC_INVALID_KEYWORD);
    // "false" is a valid answer that adds nothing, unlike the text with a leading space, which is
    // an error.
    EXPECT_EQ(_qxbsa_find_compression(s, &list, "false"), 0);
    EXPECT_EQ(list, nullptr);
    // A new wrapper goes to the front: AES is asked for first and compression second, so the list
    // reads compressasm, then aes.
    EXPECT_EQ(_qxbsa_find_aes_encryption(s, &list, "true"), 0);
    EXPECT_EQ(_qxbsa_find_compression(s, &list, "true"), 0);
    ASSERT_TRUE(list && list->next);
    EXPECT_STREQ(list->wrapper->name, "compressasm");
    EXPECT_STREQ(list->next->wrapper->name, "aes");
    qxbsa_free_wrapper_list(list);

    char *empty[] = {nullptr};
    char **copy = nullptr;
    // Copying an empty vector gives a real vector holding only its terminator, not a null pointer.
    EXPECT_EQ(_qxbsa_duplicate_char_vector(s, &copy, empty), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], nullptr);
    // The old pointer is kept to show that a refused copy leaves the caller's vector in place,
    // where it can still be freed.
    char **kept = copy;
    EXPECT_EQ(_qxbsa_duplicate_char_vector(s, &copy, empty), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(copy, kept);
    // Deleting also sets the pointer to null, which is what lets the same variable receive the
    // next copy.
    EXPECT_EQ(_qxbsa_delete_char_vector(s, &copy), 0);
    char a[] = "A=1", b[] = "B=2";
    char *two[] = {a, b, nullptr};
    EXPECT_EQ(_qxbsa_duplicate_char_vector(s, &copy, two), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy[0], "A=1");
    EXPECT_STREQ(copy[1], "B=2");
    EXPECT_EQ(copy[2], nullptr);
    EXPECT_NE(copy[0], a) << "the entries are copies";
    EXPECT_EQ(_qxbsa_delete_char_vector(s, &copy), 0);
    EXPECT_EQ(copy, nullptr);

    // The first set starts from a null vector and creates it.
    char **v = nullptr;
    EXPECT_EQ(_qxbsa_set_environ(s, &v, "QVR_DATA_VOLUME_POOL", "a"), 0);
    EXPECT_EQ(_qxbsa_set_environ(s, &v, "QVR_DATA_VOLUME_POOL_ADDITIONAL", "b"), 0);
    // Setting a key again replaces its entry where it stands: after this, slot 0 holds "c", slot 1
    // is still the longer key and slot 2 is the terminator.
    EXPECT_EQ(_qxbsa_set_environ(s, &v, "QVR_DATA_VOLUME_POOL", "c"), 0);
    const char *value = nullptr;
    EXPECT_EQ(_qxbsa_get_environ(s, &value, "QVR_DATA_VOLUME_POOL", v), BSA_RC_MATCH_EXISTS);
    EXPECT_STREQ(value, "c");
    value = nullptr;
    // This key is a prefix of both stored keys and must match neither, so the lookup has to
    // compare up to the "=".
    EXPECT_EQ(_qxbsa_get_environ(s, &value, "QVR_DATA_VOLUME", v), BSA_RC_NO_MATCH);
    EXPECT_STREQ(v[1], "QVR_DATA_VOLUME_POOL_ADDITIONAL=b");
    EXPECT_EQ(v[2], nullptr);
    _qxbsa_delete_char_vector(s, &v);
}

// A newline goes before each group of eight items, the first included, and a space follows each
// item.
TEST(XbsaHexDump, EightItemsToALine)
{
    // Nine characters show the line break: eight items, then a newline and 0x00000039. Bytes from
    // 0x80 up are widened with their sign, so 0x80 prints as 0xffffff80. An empty text gives an
    // empty string, not null.
    struct {
        const char *text;
        const char *hex;
    } cases[] = {
        {"", ""},
        {"ab", "\n0x00000061 0x00000062 "},
        {"123456789",
         "\n0x00000031 0x00000032 0x00000033 0x00000034 0x00000035 0x00000036 0x00000037 "
         "0x00000038 \n0x00000039 "},
        {"\x80\xff", "\n0xffffff80 0xffffffff "},
    };
    for (const auto &c : cases) {
        char *hex = _qxbsa_hex_dump(c.text);
        EXPECT_STREQ(hex, c.hex);
        // The dump is allocated for the caller.
        free(hex);
    }
    EXPECT_EQ(_qxbsa_hex_dump(nullptr), nullptr);
}

// A dry run writes its options to a file and then refuses to open, so init() reports an error even
// when all went well.
TEST_F(XbsaSession, DryRunDumpsTheOptionsWithoutSecrets)
{
    // The test creates neither level of this path; the directory examined below is made during the
    // run.
    std::string dumps = dir_ + "/dumps/logs";
    qxbsa_set_dry_run_dir(dumps.c_str());
    EXPECT_EQ(init({"QVR_DRYRUN=TRUE", "QVR_SAVESET_NAME=nightly", "QVR_DFA_SI_ZV_PASSWORD=hunter2",
                    "QVR_ENCRYPTION_PHRASES=sesame"}),
              BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(handle_, 0) << "a dry run keeps its session";
    struct stat sb;
    ASSERT_EQ(stat(dumps.c_str(), &sb), 0);
    // Mode 01777 lets every user create files, while the sticky bit keeps them from removing each
    // other's. The mask 07777 drops the file type and keeps the permission and special bits.
    EXPECT_EQ(sb.st_mode & 07777, 01777u);
    std::string dump = testutil::read_file(dumps + "/krix_options_dump.log");
    EXPECT_NE(dump.find("Process ID: " + std::to_string(getpid()) + "\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\tQVR_SAVESET_NAME=nightly\n"), std::string::npos) << dump;
    // The newline directly after the key shows that a secret option is listed by name alone,
    // without "=" or a value.
    EXPECT_NE(dump.find("\tQVR_DFA_SI_ZV_PASSWORD\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\tQVR_ENCRYPTION_PHRASES\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("hunter2"), std::string::npos);
    EXPECT_EQ(dump.find("sesame"), std::string::npos);
    // The kept handle is good for cleaning up but not for work: a transaction is refused as out of
    // sequence.
    EXPECT_EQ(BSABeginTxn(handle_), BSA_RC_BAD_CALL_SEQUENCE) << "the session never opened";
    EXPECT_EQ(BSATerminate(handle_), 0) << "yet it can be freed";
    handle_ = 0;

    // A link in place of the dump file is not followed.
    std::string target = dir_ + "/elsewhere";
    FILE *f = fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The dump of the first run has to go, or symlink() would fail because the name exists.
    remove((dumps + "/krix_options_dump.log").c_str());
    ASSERT_EQ(symlink(target.c_str(), (dumps + "/krix_options_dump.log").c_str()), 0);
    EXPECT_EQ(init({"QVR_DRYRUN=TRUE"}), BSA_RC_ABORT_SYSTEM_ERROR);
    // The target was created empty, so any text in it would have been written through the link.
    EXPECT_EQ(testutil::read_file(target), "");
    // The directory setting is not tied to a session, so it is cleared for the tests that follow.
    qxbsa_set_dry_run_dir(nullptr);
}

TEST_F(XbsaSession, MessageFileIsNeverALink)
{
    std::string target = dir_ + "/elsewhere";
    FILE *f = fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The link is planted before init(), since the session chooses its message file while it
    // opens.
    ASSERT_EQ(symlink(target.c_str(), messages_path().c_str()), 0);
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}), 0) << last_error();
    EXPECT_EQ(testutil::read_file(target), "");
    // The session still opens and traces, but to a file of another name.
    EXPECT_STRNE(session()->options.message_file_name, messages_path().c_str());
}

TEST_F(XbsaSession, PassThroughSecretsAreMaskedInTheTrace)
{
    // Each text pairs a secret-looking name with a harmless one, so the trace can be checked for
    // masking the one and keeping the other.
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_APPS_PASS_THROUGH=DB_PASSWORD=topsecret,MODE=fast",
                    "QVR_SAVESET_ATTRS=vault_key:opensesame,tier:gold"}),
              0)
        << last_error();
    attr *attrs = session()->options.client_attrs;
    EXPECT_STREQ(attrlist_getvalue(attrs, "MODE"), "fast");
    EXPECT_STREQ(attrlist_getvalue(attrs, "DB_PASSWORD"), "topsecret")
        << "the value itself is kept";
    std::string trace = messages();
    EXPECT_NE(trace.find("MODE"), std::string::npos);
    EXPECT_NE(trace.find("tier"), std::string::npos);
    EXPECT_EQ(trace.find("topsecret"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("opensesame"), std::string::npos) << trace;
}

TEST_F(XbsaSession, DebugFileMovesWhenSetAgain)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=4"}), 0) << last_error();
    std::string second = dir_ + "/second/xbsa.messages";
    // The string must outlive the call that reads it, and data() gives the writable pointer the
    // vector needs.
    std::string entry = "QVR_DEBUG_FILE=" + second;
    char *env[] = {entry.data(), nullptr};
    ASSERT_EQ(BSASetEnvironment(handle_, env), 0) << last_error();
    EXPECT_STREQ(session()->options.message_file_name, second.c_str());
    // This call comes after the switch, so its entry line must be in the second file and absent
    // from the first.
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    EXPECT_NE(testutil::read_file(second).find("entering routine BSABeginTxn"), std::string::npos);
    EXPECT_EQ(messages().find("entering routine BSABeginTxn"), std::string::npos);
}

// A value refused while the session still opens is said in the trace, with its key and value.
TEST_F(XbsaSession, AValueRefusedWhileTheSessionOpensIsSaid)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_SAVESET_EXPIRATION=19700102"}), 0) << last_error();
    const std::string said = messages();
    EXPECT_NE(said.find("received parameter QVR_SAVESET_EXPIRATION with value 19700102, which is "
                        "invalid"),
              std::string::npos)
        << said;
}

// A time key takes a date later than the clock, or a number only when it is
// one of the forever values; anything else leaves the time unset and the
// session opens.
TEST_F(XbsaSession, TimeKeysTakeALaterDateOrForever)
{
    // The destructor restores the real clock even when an ASSERT leaves the test early.
    struct FixedClock {
        FixedClock()
        {
            // The fixed moment falls in November 2023, so 12/31/2022 is past and 06/01/2024 still
            // to come, whenever the test runs.
            testutil::set_clock([] { return time_t{1700000000}; });
        }
        ~FixedClock() { testutil::set_clock(nullptr); }
    } fixed;
    struct {
        const char *key;
        const char *value;
        // A pointer to member lets each row name the option field its key should fill.
        int64_t qxbsa_options_t::*field;
        int64_t want;  // -1: the date as the date reader reads it
    } cases[] = {
        {"QVR_SAVESET_BROWSE", "06/01/2024", &qxbsa_options_t::browse_time, -1},
        {"QVR_SAVESET_BROWSE", "12/31/2022", &qxbsa_options_t::browse_time, 0},
        {"QVR_SAVESET_RETENTION", "2147483647", &qxbsa_options_t::retention_time,
         QJ_TIME_FOREVER32},
        {"QVR_SAVESET_EXPIRATION", "9223372036854775807", &qxbsa_options_t::expiration_time,
         QJ_TIME_FOREVER},
        {"QVR_SAVESET_EXPIRATION", "1600000000", &qxbsa_options_t::expiration_time, 0},
        {"QVR_SAVESET_EXPIRATION", "2147483647x", &qxbsa_options_t::expiration_time, 0},
    };
    for (const auto &c : cases) {
        const std::string entry = std::string(c.key) + "=" + c.value;
        SCOPED_TRACE(entry);
        ASSERT_EQ(init({entry}), 0) << last_error();
        // A date's seconds depend on the local time zone, so the expected value comes from the
        // date reader itself and not from a fixed number.
        const int64_t want = c.want == -1 ? _qxbsa_dateStrToTimeT(c.value) : c.want;
        // The reader returns -1 for a text it cannot read; without this check a failed read could
        // pass as the expected value.
        EXPECT_GT(want, -1);
        EXPECT_EQ(session()->options.*c.field, want);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// A pass-through or save-set attribute text that does not parse is said
// with its key and skipped, and the session still opens; pass-through items
// before the bad one are kept.
TEST_F(XbsaSession, AttributeTextsThatDoNotParseAreSaidAndSkipped)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_APPS_PASS_THROUGH=MODE=fast,BROKEN,TIER=gold",
                    "QVR_SAVESET_ATTRS=broken"}),
              0)
        << last_error();
    const qxbsa_options_t &o = session()->options;
    EXPECT_STREQ(attrlist_getvalue(o.client_attrs, "MODE"), "fast");
    // Parsing stops at BROKEN, so TIER=gold is lost although it is well formed by itself.
    EXPECT_EQ(attrlist_getvalue(o.client_attrs, "TIER"), nullptr);
    EXPECT_EQ(o.extended_ss_attrs, nullptr);
    const std::string said = messages();
    EXPECT_NE(said.find("Unable to parse the parameter 'QVR_APPS_PASS_THROUGH' due to an error: "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Failed to tokenize QVR_SAVESET_ATTRS. Parameter ignored. Error: "),
              std::string::npos)
        << said;
}

// Save-set attributes are read up to 1024 bytes of text.
TEST_F(XbsaSession, SaveSetAttributesHaveABoundedText)
{
    // 1024 is the longest text taken and 1025 the first one refused.
    for (size_t length : {1024, 1025}) {
        SCOPED_TRACE(length);
        // "a:" takes two of the bytes, so 1024 leaves 1022 for the value and the whole text has
        // exactly the length under test.
        const std::string value = "a:" + std::string(length - 2, 'x');
        ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_SAVESET_ATTRS=" + value}), 0) << last_error();
        const char *got = attrlist_getvalue(session()->options.extended_ss_attrs, "a");
        if (length == 1024)
            EXPECT_EQ(got ? std::string(got) : "", value.substr(2));
        else
            EXPECT_EQ(got, nullptr);
        // Checks both directions at once: the message must appear for 1025 and must not for 1024.
        EXPECT_EQ(messages().find("1025 bytes long") != std::string::npos, length == 1025);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}
