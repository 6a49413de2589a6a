// The XBSA call frame: the call protocol's order and states, handles, last errors, traces.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "testutil/private_run.h"
#include "testutil/test_clock.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_ops.h"
#include "xbsa/tests/xbsa_road.h"

// Drives the XBSA C calls, and the internal routines beneath them, through a fixture that opens a
// session and gives access to its struct, its trace text and the calling thread's last error. A
// typical test calls init, works on handle_ or session(), and compares result codes with what the
// trace or the error list recorded. Tests that terminate a session by hand set handle_ back to 0
// afterwards. State shared between steps is the call stack inside the session and the error list
// of the thread, so tests that alter the stack directly put a saved copy back. The last group
// checks the call order over real saves and restores against a served stream, and is started by
// the closing test.
TEST_F(XbsaSession, InitIdentifiesTheApplicationByOwner)
{
    // The owner is matched with regard to case: "DB2" opens a session and "db2" is refused. DB2
    // and INFORMIX share application id 56 and differ only in name space, 27 against 13, so both
    // fields have to be compared.
    struct {
        const char *owner;
        int result;
        int app, name_space;
    } cases[] = {{"DB2", 0, 56, 27},
                 {"MSSQL", 0, 35, 14},
                 {"INFORMIX", 0, 56, 13},
                 {"db2", BSA_RC_AUTHENTICATION_FAILURE, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(init({}, c.owner), c.result) << last_error();
        // A refused init leaves no session behind, so this row checks that the handle is zero and
        // skips the terminate below.
        if (c.result) {
            EXPECT_EQ(handle_, 0);
            EXPECT_NE(last_error().find(
                          "There was an authentication failure for ObjectOwner db2inst1 db2"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(session()->application_id, c.app);
        EXPECT_EQ(session()->index.name_space, c.name_space);
        // The next row opens its session into the same handle_, so this one has to be closed
        // first.
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaSession, FreedAndForeignHandlesGiveBadHandle)
{
    ASSERT_EQ(init({}), 0) << last_error();
    // Keeps the handle's value past the terminate, when it no longer stands for a live session.
    BSA_Handle freed = handle_;
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    qxbsa_session_t fake{};
    fake.magic = QXBSA_MAGIC;  // the right magic alone does not make a session
    ObjectDescriptor d = good_descriptor();
    DataBlock b{};
    ObjectName n{};
    CopyId id{};
    char *env[] = {nullptr};
    // Three kinds of bad handle: one already terminated, the address of a struct that init did not
    // make, and zero. For the first, the BSATerminate at the end of the loop is a second terminate
    // of the same session and must be refused like the other calls.
    for (BSA_Handle h : {freed, reinterpret_cast<BSA_Handle>(&fake), BSA_Handle{0}}) {
        EXPECT_EQ(BSABeginTxn(h), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSAEndTxn(h, BSAVote_COMMIT), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSACreateObject(h, &d, &b), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSASendData(h, &b), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSAGetData(h, &b), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSASetEnvironment(h, env), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSADeleteObject(h, 1, &n, &id), BSA_RC_BAD_HANDLE);
        EXPECT_EQ(BSATerminate(h), BSA_RC_BAD_HANDLE);
    }
}

// Two threads fail in different ways and a third makes no failing call. Each reads the last error
// before it ends, so a list shared between threads would show up as the wrong text in one of the
// strings.
TEST_F(XbsaSession, LastErrorBelongsToTheCallingThread)
{
    std::string first, second, fresh;
    std::thread a([&] {
        XbsaSession *self = this;
        EXPECT_EQ(self->init({}, "nobody"), BSA_RC_AUTHENTICATION_FAILURE);
        first = last_error();
    });
    // Joining before the next thread starts keeps the order fixed, and makes it valid to read the
    // captured string here later.
    a.join();
    std::thread b([&] {
        // This thread calls BSAInit with a handle of its own, so the fixture's handle_ is left out
        // of it. The owner is a good one, which lets the call get as far as refusing the backup
        // level.
        BSA_Handle h = 0;
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, 64, "DB2");
        // The environment is an array of writable char pointers, so the entry is held in a string
        // that outlives the call.
        std::string level = "QVR_BACKUP_LEVEL=sometimes";
        char *env[] = {const_cast<char *>("QVR_PROCESS_ENVIRON=false"), level.data(), nullptr};
        EXPECT_EQ(BSAInit(&h, nullptr, &o, env), BSA_RC_INVALID_KEYWORD);
        second = last_error();
    });
    b.join();
    // Runs after both failures, yet must get the default text, since nothing failed in this
    // thread.
    std::thread c([&] { fresh = last_error(); });
    c.join();
    EXPECT_NE(first.find("authentication failure for ObjectOwner db2inst1 nobody"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find("(QVR_BACKUP_LEVEL=sometimes)"), std::string::npos) << second;
    EXPECT_EQ(fresh, "No error message available.");
}

TEST_F(XbsaSession, LastErrorAndProviderReportTheSizeTheyNeed)
{
    EXPECT_EQ(init({}, "nobody"), BSA_RC_AUTHENTICATION_FAILURE);
    // A size of 0 makes the first call fail and write the required size into the same variable,
    // which the second call then passes back unchanged.
    BSA_UInt32 size = 0;
    char text[2048];
    EXPECT_EQ(BSAGetLastError(&size, text), BSA_RC_BUFFER_TOO_SMALL);
    BSA_UInt32 needed = size;
    EXPECT_EQ(BSAGetLastError(&size, text), 0);
    // The reported size counts the terminating null, hence the 1 added to strlen.
    EXPECT_EQ(strlen(text) + 1, needed);
    EXPECT_EQ(strncmp(text, "XBSA-1.0.1 ", 11), 0) << "the header comes with the text";
    EXPECT_EQ(BSAGetLastError(nullptr, text), BSA_RC_NULL_ARGUMENT);

    // The same protocol with a length that is too small but not zero. The provider string has 23
    // characters, so with its null the call asks for 24, and the retry passes just that.
    BSA_UInt32 length = 10;
    char delimiter = 0, provider[64];
    EXPECT_EQ(BSAQueryServiceProvider(&length, &delimiter, provider), BSA_RC_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(BSAQueryServiceProvider(&length, &delimiter, provider), 0);
    EXPECT_EQ(delimiter, '/');
    EXPECT_STREQ(provider, "Ostrel/Corvane XBSA/1.0");
}

// The four unsupported calls, and a delete outside an Informix session,
// record "not implemented" and force a bad sequence.
TEST_F(XbsaSession, FurtherEntryPointsGiveBadSequence)
{
    // The checks below read the trace, so the session needs a level at which the public calls
    // write to it.
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=4"}), 0) << last_error();
    ObjectDescriptor d = good_descriptor();
    int stream = 0;
    SecurityToken t1 = "old", t2 = "new";
    ObjectName n{};
    CopyId id{1, 2};
    // With a transaction open, the trace shows that the result 5 was converted from "not
    // implemented" and did not come from a missing BSABeginTxn.
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    struct {
        const char *name;
        // One signature holds the arguments of all five calls, so that lambdas without captures
        // convert to the same function pointer type. Each lambda passes on just the arguments its
        // call takes.
        int (*call)(BSA_Handle, ObjectDescriptor *, int *, SecurityToken *, SecurityToken *,
                    ObjectName *, CopyId *);
    } cases[] = {
        {"BSAChangeToken",
         [](BSA_Handle h, ObjectDescriptor *, int *, SecurityToken *a, SecurityToken *b,
            ObjectName *, CopyId *) { return BSAChangeToken(h, a, b); }},
        {"BSACreateObjectF",
         [](BSA_Handle h, ObjectDescriptor *d, int *s, SecurityToken *, SecurityToken *,
            ObjectName *, CopyId *) { return BSACreateObjectF(h, d, s); }},
        {"BSAGetObjectF",
         [](BSA_Handle h, ObjectDescriptor *d, int *s, SecurityToken *, SecurityToken *,
            ObjectName *, CopyId *) { return BSAGetObjectF(h, d, s); }},
        {"BSAMarkObjectInactive",
         [](BSA_Handle h, ObjectDescriptor *, int *, SecurityToken *, SecurityToken *,
            ObjectName *n, CopyId *) { return BSAMarkObjectInactive(h, n); }},
        {"BSADeleteObject",
         [](BSA_Handle h, ObjectDescriptor *, int *, SecurityToken *, SecurityToken *,
            ObjectName *n, CopyId *i) { return BSADeleteObject(h, BSACopyType_BACKUP, n, i); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only text written after this point is searched, so a line from an earlier row cannot
        // satisfy the check.
        size_t from = messages().size();
        EXPECT_EQ(c.call(handle_, &d, &stream, &t1, &t2, &n, &id), BSA_RC_BAD_CALL_SEQUENCE);
        std::string trace = messages().substr(from);
        EXPECT_NE(trace.find(std::string(c.name) + " is not implemented"), std::string::npos)
            << trace;
        // The caller sees 5, while the trace keeps the original 1078 and records the change
        // between them.
        EXPECT_NE(trace.find("changed result code from QXBSA_RC_NOT_IMPLEMENTED (1078) to "
                             "BSA_RC_BAD_CALL_SEQUENCE (5)"),
                  std::string::npos)
            << trace;
    }
    // Fills the whole field and leaves no terminator, which makes the path name too long. The
    // arguments are checked before the call is declared not implemented, so the check's own code
    // comes back instead of 5.
    memset(n.pathName, 'p', sizeof n.pathName);
    EXPECT_EQ(BSAMarkObjectInactive(handle_, &n), BSA_RC_PATHNAME_TOO_LONG)
        << "a bad argument gives the check's own result";
    EXPECT_EQ(BSAChangeToken(handle_, nullptr, &t2), BSA_RC_NULL_SECURITYTOKEN);
}

// The number in brackets is the nesting depth: BSAInit is at 0, the copy routine it enters at 1,
// and the check inside that at 2. Level 2 shows none of them, level 4 only the public call, and
// level 6 all three.
TEST_F(XbsaSession, TraceShowsNestingLevelsAndIsFilteredByLevel)
{
    struct {
        const char *level;
        bool public_trace, internal_trace;
    } cases[] = {{"QVR_DEBUG_LEVEL=2", false, false},
                 {"QVR_DEBUG_LEVEL=4", true, false},
                 {"QVR_DEBUG_LEVEL=6", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // Starts the row with no trace file. Otherwise the false rows could find lines that
        // another session had written.
        remove(messages_path().c_str());
        ASSERT_EQ(init({c.level}), 0) << last_error();
        std::string trace = messages();
        // The comparison of two booleans covers both directions: the line has to be there when
        // expected and absent when not.
        EXPECT_EQ(trace.find("(0) entering routine BSAInit") != std::string::npos, c.public_trace);
        EXPECT_EQ(trace.find("(1) entering routine _qxbsa_copy_objectowner") != std::string::npos,
                  c.internal_trace);
        EXPECT_EQ(trace.find("(2) entering routine _qxbsa_check_objectowner") != std::string::npos,
                  c.internal_trace);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// A routine's arguments are traced again on leaving only when it gave data
// or the end of it, not after a failure.
TEST_F(XbsaSession, LeavingTracesTheArgumentsOfAResultThatCarriesData)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=5"}), 0) << last_error();
    ObjectName n{};
    snprintf(n.objectSpaceName, sizeof n.objectSpaceName, "/SAMPLE");
    snprintf(n.pathName, sizeof n.pathName, "/leave");
    const std::string line = "objectName.objectSpaceName: /SAMPLE, objectName.pathName: /leave\n";
    struct {
        int result;
        bool traced;
    } rows[] = {{0, true},
                {BSA_RC_MORE_DATA, true},
                {BSA_RC_NO_MORE_DATA, true},
                {BSA_RC_NO_MATCH, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        // Calls the enter and return routines directly, so that any result code can be tried
        // without making a real call produce it. Each enter is matched by the return below, which
        // keeps the call stack level from row to row.
        ASSERT_EQ(_qxbsa_enter(session(), QXBSA_FN_BSAMarkObjectInactive, &n), 0);
        // Taken after the enter, because entering traces the same argument line and would make the
        // search succeed in the failing row as well.
        size_t from = messages().size();
        EXPECT_EQ(_qxbsa_return(session(), row.result, &n), row.result);
        std::string trace = messages().substr(from);
        EXPECT_EQ(trace.find(line) != std::string::npos, row.traced) << trace;
    }
}

// The trace level and the error list are independent: at level 0 the trace stays empty while a
// failed call still leaves its text for BSAGetLastError.
TEST_F(XbsaSession, SilentSessionStillFillsTheErrorList)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=0"}), 0) << last_error();
    ObjectDescriptor d = good_descriptor();
    // An unrecognized copy type makes the create fail in its argument check, with the offending
    // value carried into the message.
    d.copyType = 9;
    DataBlock b{};
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    EXPECT_EQ(BSACreateObject(handle_, &d, &b), BSA_RC_INVALID_COPYTYPE);
    EXPECT_EQ(messages(), "");
    std::string text = last_error();
    EXPECT_NE(
        text.find(
            "BSA_RC_INVALID_COPYTYPE the copyType field contained an unrecognized value of 9"),
        std::string::npos)
        << text;
    EXPECT_EQ(last_error(), text) << "asking again changes nothing";
    // The refused create opened no object, so the transaction can still be committed.
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0);
    EXPECT_EQ(last_error(), "No error message available.") << "the next call cleared the list";
}

TEST_F(XbsaSession, FullCallStackRefusesThePush)
{
    ASSERT_EQ(init({}), 0) << last_error();
    // The stack is a plain value inside the session, so a copy is enough to undo the direct pushes
    // below.
    qxbsa_sequence_t saved = session()->stack;
    int r = 0, pushes = 0;
    // Pushes without popping until the routine refuses. The stack has 100 entries and BSAInit
    // already holds one, so 99 pushes succeed.
    while ((r = _qxbsa_push_function(session(), &session()->stack, 1400)) == 0)
        ++pushes;
    // The stack grows downwards: the first entry goes to index 99 and the last to index 0. A full
    // stack therefore reports that it would run below its start, hence the underflow code.
    EXPECT_EQ(r, QXBSA_RC_SEQUENCE_STACK_UNDERFLOW);
    EXPECT_EQ(pushes, 99) << "BSAInit holds one entry";
    EXPECT_EQ(session()->stack.entries[99].function_id, QXBSA_FN_BSAInit)
        << "the oldest entry is kept";
    ObjectDescriptor d = good_descriptor();
    // The check routine needs a stack entry of its own. With none free it fails with a system
    // error, even though the descriptor is good.
    EXPECT_EQ(_qxbsa_check_objectdescriptor(session(), &d), BSA_RC_ABORT_SYSTEM_ERROR);
    session()->stack = saved;
    // An empty stack has top at 100, so 101 is the first value above the valid range.
    session()->stack.top = 101;
    EXPECT_EQ(_qxbsa_check_qxbsa_sequence_t(session(), &session()->stack), QXBSA_RC_OUT_OF_RANGE);
    // Puts the sound stack back, since later calls on this session would otherwise meet the bad
    // top.
    session()->stack = saved;
}

// BSATerminate's entry comes off with the BSAInit below it; anything else
// below is an error and stays.
TEST_F(XbsaSession, TerminateLeavesOnlyWithItsInit)
{
    ASSERT_EQ(init({}), 0) << last_error();
    const qxbsa_sequence_t saved = session()->stack;
    // QXBSA_FN_MIN here means that nothing is pushed between the two. Then BSAInit is at index 99
    // and BSATerminate at 98, and one pop removes both, leaving top at 100. With BSABeginTxn in
    // between, at 98, BSATerminate is at 97; only that entry comes off and top stays at 98.
    const struct {
        int below;
        int result;
        int top_after;
    } rows[] = {
        {QXBSA_FN_MIN, 0, QXBSA_STACK_SIZE},
        {QXBSA_FN_BSABeginTxn, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_STACK_SIZE - 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.below);
        qxbsa_sequence_t &stack = session()->stack;
        // Each row starts again from the stack as init left it, with BSAInit alone on it.
        stack = saved;
        if (r.below != QXBSA_FN_MIN) {
            ASSERT_EQ(_qxbsa_push_function(session(), &stack, r.below), 0);
        }
        ASSERT_EQ(_qxbsa_push_function(session(), &stack, QXBSA_FN_BSATerminate), 0);
        EXPECT_EQ(_qxbsa_pop_function(session(), &stack, 0), r.result);
        EXPECT_EQ(stack.top, r.top_after);
        if (r.below != QXBSA_FN_MIN) {
            // Since top is the index of the newest entry, the one that stayed is read directly
            // there.
            EXPECT_EQ(stack.entries[stack.top].function_id, r.below);
        }
    }
    // The session has to have its BSAInit entry again for a later terminate to match.
    session()->stack = saved;
}

TEST_F(XbsaSession, MissingThreadStorageFailsInitWithoutEndingTheProcess)
{
    // The other layers' keys exist after one session; then the process runs
    // out of keys before XBSA makes its own.
    ASSERT_EQ(init({}), 0) << last_error();
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    // After this cleanup the next init has to make the XBSA key anew, which is the step the test
    // wants to fail.
    libbsa_t_clean_atexit();
    std::vector<pthread_key_t> taken;
    // Takes keys until the system refuses one. The limit of 100000 ends the loop where keys do not
    // run out sooner.
    for (pthread_key_t k; taken.size() < 100000 && pthread_key_create(&k, nullptr) == 0;)
        taken.push_back(k);
    // These checks are EXPECT and not ASSERT, so that a failure still reaches the loop that gives
    // the keys back.
    EXPECT_EQ(init({}), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(handle_, 0);
    for (pthread_key_t k : taken)
        pthread_key_delete(k);
    // With keys available again init succeeds, so the earlier failure left nothing behind that
    // blocks a new session.
    EXPECT_EQ(init({}), 0) << last_error();
}

// Looks up result codes and function ids on both sides of the edges of their tables. A failed
// lookup still sets the name, to a fallback text that callers can print.
TEST(XbsaCatalog, LookupsNameKnownCodesOnly)
{
    qxbsa_session_t *s = nullptr;
    // The lookups need only a session struct, so it is created directly and deleted at the end,
    // without BSAInit or a handle.
    ASSERT_EQ(_qxbsa_create_qxbsa_session_t(&s), 0);
    struct {
        int code;
        int result;
        const char *name;
    } cases[] = {{18, 0, "BSA_RC_NO_MORE_DATA"},
                 {1078, 0, "QXBSA_RC_NOT_IMPLEMENTED"},
                 {1050, 0, "QXBSA_UINT64_PARAM"},
                 {19, QXBSA_RC_OUT_OF_RANGE, "unknown"},
                 {1043, QXBSA_RC_OUT_OF_RANGE, "unknown"},
                 {1082, QXBSA_RC_OUT_OF_RANGE, "unknown"}};
    for (const auto &c : cases) {
        // Starts as null, so the comparison below also proves that the failing lookups write the
        // name.
        const char *name = nullptr;
        EXPECT_EQ(_qxbsa_find_result_string(s, &name, c.code), c.result) << c.code;
        EXPECT_STREQ(name, c.name);
    }
    // Valid ids run from 1281 to 1557; 1280 and 1558 are the nearest values outside.
    struct {
        int id;
        int result;
        const char *name;
    } ids[] = {{1280, QXBSA_RC_OUT_OF_RANGE, "unknown function"},
               {1281, 0, "BSABeginTxn"},
               {1301, 0, "BSATerminate"},
               {1302, 0, "_qxbsa_add_recoverlist_rlist_t"},
               {1408, 0, "_qxbsa_delete_qxbsa_session_t"},
               {1423, 0, "_qxbsa_enter"},
               {1520, 0, "_qxbsa_return"},
               {1557, 0, "set_session_info"},
               {1558, QXBSA_RC_OUT_OF_RANGE, "unknown function"}};
    for (const auto &c : ids) {
        const char *name = nullptr;
        EXPECT_EQ(_qxbsa_get_function_name(s, &name, c.id), c.result) << c.id;
        EXPECT_STREQ(name, c.name);
        // The table itself, as the trace reads it, knows the same bounds.
        EXPECT_STREQ(qxbsa_function_name(c.id), c.name) << c.id;
        // The way back from name to id. The fallback text belongs to no function, so it gives
        // QXBSA_FN_MIN instead of an id.
        EXPECT_EQ(qxbsa_function_id(c.name), c.result ? QXBSA_FN_MIN : c.id) << c.name;
    }
    EXPECT_EQ(_qxbsa_delete_qxbsa_session_t(s), 0);
}

namespace {

// Two pages, the second one inaccessible: an object placed at the end of the
// first shows any read past its last byte as a fault.
class GuardedPage {
public:
    // Any failure here leaves base_ null. A constructor has no result to return, so the error
    // shows when at_end gives a null pointer, which callers have to test.
    GuardedPage()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                       0);
        if (m == MAP_FAILED)
            return;
        base_ = static_cast<char *>(m);
        // Without the protected second page an overlong read would go unnoticed, so the mapping is
        // given up instead of used unguarded.
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (base_)
            munmap(base_, 2 * page_);
    }
    // Returns a zeroed T whose last byte is the last one of the readable page; with 4096-byte
    // pages and a T of 128 bytes it starts at offset 3968. Page size and sizeof(T) are both
    // multiples of T's alignment, so the address is aligned. T must be plain data no larger than a
    // page. A second call reuses the same bytes and overwrites the earlier object.
    template <typename T>
    T *at_end()
    {
        if (!base_)
            return nullptr;
        char *p = base_ + page_ - sizeof(T);
        memset(p, 0, sizeof(T));
        return reinterpret_cast<T *>(p);
    }

private:
    size_t page_ = 0;
    char *base_ = nullptr;
};

}  // namespace

// Places an argument with an unterminated last field right before the inaccessible page and traces
// it. A trace that looked for a terminator instead of stopping at the field's size would fault.
TEST_F(XbsaSession, ArgumentTraceReadsNoFurtherThanTheDeclaredFields)
{
    GuardedPage page;
    // An owner whose last field fills its whole size with no terminator: the
    // entry trace runs before the owner is checked.
    auto *o = page.at_end<ObjectOwner>();
    ASSERT_NE(o, nullptr);
    snprintf(o->bsaObjectOwner, sizeof o->bsaObjectOwner, "DB2");
    memset(o->appObjectOwner, 'A', sizeof o->appObjectOwner);
    std::string file = "QVR_DEBUG_FILE=" + messages_path();
    // BSAInit is called directly, because the owner has to be the guarded one. The array points
    // into the string above, which must therefore live until the call returns.
    std::vector<char *> env = {const_cast<char *>("QVR_DFA_SI=TRUE"),
                               const_cast<char *>("QVR_DEBUG_LEVEL=9"), file.data(),
                               const_cast<char *>("QVR_PROCESS_ENVIRON=false"), nullptr};
    SecurityToken token = "";
    // This result shows that the entry trace got through the unterminated field and that the owner
    // check then refused it.
    EXPECT_EQ(BSAInit(&handle_, &token, o, env.data()), BSA_RC_APP_OBJECTOWNER_TOO_LONG);
    handle_ = 0;

    // The same for a name traced on entry of a session at trace level.
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=5"}), 0) << last_error();
    // Takes the place of the owner at the end of the page, which is no longer needed by now.
    auto *n = page.at_end<ObjectName>();
    ASSERT_NE(n, nullptr);
    snprintf(n->objectSpaceName, sizeof n->objectSpaceName, "/SAMPLE");
    memset(n->pathName, 'p', sizeof n->pathName);
    size_t from = messages().size();
    EXPECT_NE(BSAMarkObjectInactive(handle_, n), 0);
    std::string trace = messages().substr(from);
    // The expected line holds as many 'p' characters as the field has bytes and then the newline,
    // so printing either too few or too many would fail the search.
    std::string line = "objectName.objectSpaceName: /SAMPLE, objectName.pathName: " +
                       std::string(sizeof n->pathName, 'p') + "\n";
    EXPECT_NE(trace.find(line), std::string::npos) << trace;
}

namespace {

// The three record routines take the arguments as a va_list.
int create_v(qxbsa_session_t *s, qxbsa_message_t **out, int form, int level,
             const qxbsa_catalog_entry *e, ...)
{
    // A va_list is used up by the routine that reads it, so each wrapper starts a new one from its
    // own arguments and ends it after the call.
    va_list args;
    va_start(args, e);
    int r = _qxbsa_create_message(s, out, form, level, e, args);
    va_end(args);
    return r;
}
int errorlist_v(qxbsa_session_t *s, int form, int level, const qxbsa_catalog_entry *e, ...)
{
    va_list args;
    va_start(args, e);
    int r = _qxbsa_set_errorlist(s, form, level, e, args);
    va_end(args);
    return r;
}
int vmessage_v(qxbsa_session_t *s, int form, int level, const qxbsa_catalog_entry *e, ...)
{
    va_list args;
    va_start(args, e);
    int r = _qxbsa_vmessage(s, form, level, e, args);
    va_end(args);
    return r;
}
// A lookup that fails is reported against the test but does not stop it.
const qxbsa_catalog_entry *entry_of(qxbsa_session_t *s, int code)
{
    const qxbsa_catalog_entry *e = nullptr;
    EXPECT_EQ(_qxbsa_find_message(s, &e, code), 0);
    return e;
}
// Follows the next pointers; a null list has length 0.
size_t list_length(const qxbsa_message_t *m)
{
    size_t n = 0;
    for (; m; m = m->next)
        ++n;
    return n;
}

}  // namespace

TEST_F(XbsaSession, CreatedMessageCarriesHeaderNameAndCut)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=3"}), 0) << last_error();
    qxbsa_session_t *s = session();
    // The line's time is the clock's.
    struct FixedClock {
        FixedClock()
        {
            testutil::set_clock([] { return time_t{1700000000}; });
        }
        // Being a destructor, this restores the clock even when an ASSERT leaves the test early.
        ~FixedClock() { testutil::set_clock(nullptr); }
    } fixed;
    char when[64];
    nctime(1700000000, when, sizeof when);
    // Keeps 24 characters, the length of a ctime-style time without its newline, because the
    // header continues on the same line.
    when[24] = '\0';
    struct {
        // The form decides whether the argument is shown: the short text for the invalid vote
        // stops before it, while the long one ends with ": 7".
        int code, form;
        const char *expect;  // follows the header's ": "
    } cases[] = {
        {BSA_RC_NO_MORE_DATA, QXBSA_FORM_LONG,
         "BSA_RC_NO_MORE_DATA there is no more data for the current object"},
        {BSA_RC_INVALID_VOTE, QXBSA_FORM_SHORT,
         "BSA_RC_INVALID_VOTE the value specified for vote is invalid"},
        {BSA_RC_INVALID_VOTE, QXBSA_FORM_LONG,
         "BSA_RC_INVALID_VOTE the value specified for vote is invalid: 7"},
        // Module results show their name only above level 5.
        {QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "received parameter 7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expect);
        qxbsa_message_t *m = nullptr;
        // The arguments must agree in type with what the entry's text formats. This entry is given
        // strings and the others an int, and variadic arguments are not converted to fit.
        if (c.code == QXBSA_RC_BAD_PARAMETER)
            ASSERT_EQ(create_v(s, &m, c.form, 3, entry_of(s, c.code), "7", "x"), 0);
        else
            ASSERT_EQ(create_v(s, &m, c.form, 3, entry_of(s, c.code), 7), 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->code, static_cast<uint32_t>(c.code));
        EXPECT_EQ(m->level, 3u);
        // Creating a record does not link it into a list; that is left to the caller.
        EXPECT_EQ(m->next, nullptr);
        std::string line = m->text;
        char head[128];
        snprintf(head, sizeof head, "XBSA-1.0.1 %s %ld %s ", qxbsa_build_release,
                 static_cast<long>(getpid()), when);
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        // The function at the top of the call stack, right-aligned in 35 columns.
        int id = 0;
        // Asks for the current function instead of assuming a name, so the expected text follows
        // whatever the call stack holds.
        const std::string top = _qxbsa_get_current_function(s, &id) == 0 ? qxbsa_function_name(id)
                                                                         : "unknown function";
        // Guards the subtraction below, which is unsigned and would wrap for a longer name. A name
        // of 7 characters such as BSAInit gets 28 spaces before it.
        ASSERT_LT(top.size(), 35u);
        const std::string fn = std::string(35 - top.size(), ' ') + top + ": ";
        const size_t at = line.find(fn);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.substr(at + fn.size(), strlen(c.expect)), c.expect) << line;
        // The text and the record are separate allocations, both owned by the caller, and the text
        // has to go first because the record holds its pointer.
        free(m->text);
        free(m);
    }
    // A long argument is cut to 1278 characters in all.
    qxbsa_message_t *m = nullptr;
    // 4000 characters are well over the limit, so the total of 1278, header included, is reached
    // by cutting the argument.
    std::string big(4000, 'x');
    ASSERT_EQ(create_v(s, &m, QXBSA_FORM_LONG, 3, entry_of(s, QXBSA_INFORMATION), big.c_str()), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(strlen(m->text), 1278u);
    free(m->text);
    free(m);
    // A bad handle makes no record and leaves the output alone.
    qxbsa_message_t *kept = reinterpret_cast<qxbsa_message_t *>(0x1);
    EXPECT_EQ(create_v(nullptr, &kept, QXBSA_FORM_LONG, 3, entry_of(s, BSA_RC_SUCCESS)),
              BSA_RC_BAD_HANDLE);
    EXPECT_EQ(kept, reinterpret_cast<qxbsa_message_t *>(0x1));
}

TEST_F(XbsaSession, ErrorListTakesOnlyLongErrorLevelMessages)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=0"}), 0) << last_error();
    qxbsa_session_t *s = session();
    // Empties this thread's list, so that the lengths counted below start from 0.
    qxbsa_clear_errorlist();
    // A message is kept when it is in the long form and its level is at most 3. Level 4 and the
    // short form fall out, and QXBSA_INFORMATION is left out even at level 1 in the long form.
    struct {
        int code, form, level;
        bool kept;
    } cases[] = {
        {BSA_RC_INVALID_VOTE, QXBSA_FORM_LONG, 3, true},
        {BSA_RC_INVALID_VOTE, QXBSA_FORM_LONG, 0, true},
        {BSA_RC_INVALID_VOTE, QXBSA_FORM_LONG, 4, false},
        {BSA_RC_INVALID_VOTE, QXBSA_FORM_SHORT, 1, false},
        {QXBSA_INFORMATION, QXBSA_FORM_LONG, 1, false},
    };
    size_t expected = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // Leaving a message out is not an error: the routine returns 0 for all rows, and only the
        // length of the list tells them apart.
        ASSERT_EQ(errorlist_v(s, c.form, c.level, entry_of(s, c.code), 42), 0);
        if (c.kept)
            ++expected;
        EXPECT_EQ(list_length(get_libbsa_t_varp()->errors), expected);
    }
    // The newest is at the head and is what BSAGetLastError gives.
    ASSERT_EQ(errorlist_v(s, QXBSA_FORM_LONG, 1, entry_of(s, BSA_RC_INVALID_VOTE), 99), 0);
    EXPECT_NE(std::string(get_libbsa_t_varp()->errors->text).find("invalid: 99"),
              std::string::npos);
    EXPECT_NE(last_error().find("the value specified for vote is invalid: 99"), std::string::npos)
        << last_error();
    EXPECT_EQ(messages(), "") << "the session's level plays no part in the error list";
    qxbsa_clear_errorlist();
}

TEST_F(XbsaSession, VmessageFiltersByTheSessionLevelAndWritesOldestFirst)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=3"}), 0) << last_error();
    qxbsa_session_t *s = session();
    const qxbsa_catalog_entry *info = entry_of(s, QXBSA_INFORMATION);
    const size_t start = messages().size();
    // At session level 3, messages of level 3 and 1 pass and the one of level 4 is dropped.
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 3, info, "first line"), 0);
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 4, info, "too deep"), 0);
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 1, info, "second line"), 0);
    EXPECT_EQ(s->messages, nullptr) << "the list is flushed";
    // With the level unset every message is kept, waiting for the file.
    const int level = s->options.debug_level;
    // A level of -1 stands for not yet set. Messages are then held in the list whatever their
    // level, as it is not known which of them will be wanted.
    s->options.debug_level = -1;
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 9, info, "kept while unset"), 0);
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 2, info, "held older"), 0);
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 2, info, "held newest"), 0);
    EXPECT_EQ(list_length(s->messages), 3u);
    // Level 0 differs from unset: the new message is dropped, and the three already held are
    // neither written nor discarded.
    s->options.debug_level = 0;
    ASSERT_EQ(vmessage_v(s, QXBSA_FORM_LONG, 0, info, "off"), 0);
    EXPECT_EQ(list_length(s->messages), 3u) << "level 0 records nothing";
    s->options.debug_level = level;
    // The flush applies the level that holds now. Of the three held messages the one at level 9 is
    // dropped here, and the two at level 2 are written.
    ASSERT_EQ(_qxbsa_flush_message_list(s, &s->messages), 0);
    const std::string all = messages().substr(start);
    const size_t a = all.find("first line"), b = all.find("second line"),
                 c = all.find("kept while unset");
    ASSERT_NE(a, std::string::npos) << all;
    ASSERT_NE(b, std::string::npos) << all;
    EXPECT_LT(a, b);
    EXPECT_EQ(all.find("too deep"), std::string::npos);
    EXPECT_EQ(all.find("off"), std::string::npos);
    EXPECT_EQ(c, std::string::npos) << "its level 9 is above the session's 3 when written";
    // What was held comes out whole, oldest first.
    const size_t older = all.find("held older"), newest = all.find("held newest");
    ASSERT_NE(older, std::string::npos) << all;
    ASSERT_NE(newest, std::string::npos) << all;
    EXPECT_LT(older, newest);
}

// An informational line is level 2 for the Exchange application, 3 for every other.
TEST_F(XbsaSession, InformationIsLevelTwoOnlyForExchange)
{
    struct {
        const char *owner;
        bool shown;
    } cases[] = {{"MSEXCH", true}, {"DB2", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(init({"QVR_DEBUG_LEVEL=2"}, c.owner), 0) << last_error();
        const size_t start = messages().size();
        // The call names no level; the routine picks one from the session's application. At
        // session level 2 the line therefore shows for MSEXCH and is filtered out for DB2.
        _qxbsa_message(session(), QXBSA_INFORMATION, QXBSA_FORM_LONG, "a line at level two");
        const std::string since = messages().substr(start);
        EXPECT_EQ(since.find("a line at level two") != std::string::npos, c.shown) << since;
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// ---- the call protocol over the real save and restore paths ----

namespace {

// A session at the stand-in serving one saved object's stream: what a get
// of it starts is a real restore, a create a real save set.
class XbsaServedFrame : public XbsaRoad {
public:
    // Saves the object (with its checksum), then serves its stream; with
    // corrupt the stream is served with a byte of the object's data
    // inverted. saved_ is the object as a query finds it.
    void serve_saved(bool corrupt = false)
    {
        ASSERT_EQ(open(false, {"QVR_CHECKSUM=TRUE"}), 0) << last_error();
        save(std::string(30000, 'f'), {30000});
        // An ASSERT in a called helper returns from that helper only, so each caller has to ask
        // for the failure itself. The tests do the same after serve_saved.
        if (HasFatalFailure())
            return;
        const std::string stream = stored_stream();
        ASSERT_FALSE(stream.empty());
        const std::string stored = server_.read_file(stream);
        // The object is a run of one letter, so the last place where 64 of them stand together
        // lies within its data and not in the stream's framing. Inverting the byte there damages
        // the body and leaves the headers readable.
        const size_t data = stored.rfind(std::string(64, 'f'));
        ASSERT_NE(data, std::string::npos);
        // The server is stopped while its configuration is rewritten, and the restart then serves
        // the stored stream as a recover.
        server_.stop();
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(
            server_.write_file("mmd.conf",
                               "refuse42\nrecover 1 " + stream + "\n" +
                                   (corrupt ? "corrupt " + std::to_string(data) + "\n" : "")));
        ASSERT_TRUE(start_server()) << server_.error();
        // Needs a new session, since the server the first one worked with has been replaced.
        ASSERT_EQ(open(false), 0) << last_error();
        std::vector<ObjectDescriptor> found = query_all("/NODE0000");
        ASSERT_EQ(found.size(), 1u) << messages();
        // Keeps the descriptor as the query returned it, since later gets ask for the object by
        // it.
        saved_ = found[0];
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // A new object of the space, another name than the saved one's.
    static ObjectDescriptor fresh()
    {
        ObjectDescriptor d = road_descriptor();
        snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0001");
        return d;
    }
    // Zeroed until serve_saved has succeeded, so a test that gets the saved object has to call
    // that first.
    ObjectDescriptor saved_{};
};

// Every call that the order forbids gives 5 and leaves the stack as it was.
TEST_F(XbsaServedFrame, DISABLED_OutOfOrderCallsGiveBadSequenceAndChangeNothing)
{
    serve_saved();
    if (HasFatalFailure())
        return;
    // At level 9 a call that got as far as tracing would leave lines, which gives the check for an
    // unchanged trace its meaning.
    ASSERT_EQ(open(false, {"QVR_DEBUG_LEVEL=9"}), 0) << last_error();
    DataBlock b{};
    char buffer[8];
    // Eight bytes hold only a small part of the 30000 saved, so opening the object gives
    // BSA_RC_MORE_DATA and the restore stays open.
    DataBlock rb{sizeof buffer, 0, buffer};
    char *env[] = {nullptr};
    // Each row lists the calls that build up a state and then one call that is not allowed in it.
    struct step {
        const char *state;  // calls that reach the state
        const char *call;
    } cases[] = {
        {"", "send"},
        {"", "getdata"},
        {"", "enddata"},
        {"", "create"},
        {"", "getobject"},
        {"", "createf"},
        {"begin", "begin"},
        {"begin", "send"},
        {"begin", "getdata"},
        {"begin", "setenv"},
        {"begin create", "begin"},
        {"begin create", "getobject"},
        {"begin create", "create"},
        {"begin create", "getdata"},
        {"begin create", "setenv"},
        {"begin getobject", "send"},
        {"begin getobject", "create"},
        {"begin getobject", "begin"},
    };
    auto call = [&](const std::string &what) {
        // New copies for each call, because a create or a get may write into the descriptor it is
        // given.
        ObjectDescriptor d = fresh(), got = saved_;
        if (what == "begin")
            return BSABeginTxn(handle_);
        if (what == "create")
            return BSACreateObject(handle_, &d, &b);
        if (what == "send")
            return BSASendData(handle_, &b);
        if (what == "enddata")
            return BSAEndData(handle_);
        if (what == "getobject")
            return BSAGetObject(handle_, &got, &rb);
        if (what == "getdata")
            return BSAGetData(handle_, &rb);
        if (what == "setenv")
            return BSASetEnvironment(handle_, env);
        if (what == "createf")
            return BSACreateObjectF(handle_, &d, &b);
        // Matches none of the results the callers expect, so a misspelt word in the table fails
        // the test.
        return -1;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " then " + c.call);
        std::string state = c.state;
        size_t pos = 0;
        // Splits the state at its blanks. For "begin create" the first pass takes 0 to 5, "begin",
        // and goes on at 6; the second finds no blank, takes "create" and sets pos to 12, the
        // length. An empty state makes no call.
        while (pos < state.size()) {
            size_t end = state.find(' ', pos);
            std::string what = state.substr(pos, end == std::string::npos ? std::string::npos
                                                                          : end - pos);
            int r = call(what);
            // A get that leaves data to read returns BSA_RC_MORE_DATA, which counts as success
            // here.
            ASSERT_TRUE(r == 0 || r == BSA_RC_MORE_DATA) << what << " gave " << r << "\n"
                                                         << messages();
            pos = end == std::string::npos ? state.size() : end + 1;
        }
        qxbsa_sequence_t before = session()->stack;
        size_t trace = messages().size();
        EXPECT_EQ(call(c.call), BSA_RC_BAD_CALL_SEQUENCE);
        // Compares the whole struct, entries included, so even a push that was popped again would
        // be noticed if it left a trace in an unused entry.
        EXPECT_EQ(memcmp(&before, &session()->stack, sizeof before), 0);
        EXPECT_EQ(messages().size(), trace) << "an out-of-order call writes no trace line";
        // The abort closes an open object together with its transaction, so the next row starts
        // from a fresh state in the same session. With an empty state there is no transaction to
        // end, and the call gives the system error.
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), state.empty() ? BSA_RC_ABORT_SYSTEM_ERROR : 0);
    }
}

// The saved object's stream is served damaged, so that its read fails.
TEST_F(XbsaServedFrame, DISABLED_StatesFollowTheCallProtocol)
{
    serve_saved(true);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(open(false), 0) << last_error();
    ObjectDescriptor d = fresh();
    char data[4] = "abc";
    // A buffer of 4 bytes of which 3 hold data.
    DataBlock b{4, 3, data};
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), BSA_RC_ABORT_SYSTEM_ERROR);  // no transaction
    EXPECT_EQ(BSABeginTxn(handle_), 0);
    EXPECT_EQ(BSACreateObject(handle_, &d, &b), 0) << messages();
    EXPECT_EQ(BSASendData(handle_, &b), 0);
    EXPECT_EQ(BSASendData(handle_, &b), 0);
    // A commit needs the object to be closed first, whereas the abort further down is accepted
    // with it still open.
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), BSA_RC_BAD_CALL_SEQUENCE);
    EXPECT_EQ(BSASendData(handle_, &b), 0) << "the object stays open after a refused commit";
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0);
    EXPECT_EQ(BSABeginTxn(handle_), 0);
    // The create before filled in the descriptor, so the second one starts from a new copy.
    d = fresh();
    EXPECT_EQ(BSACreateObject(handle_, &d, &b), 0) << messages();
    // Ends the object but not the transaction, so sending is refused while a get can follow
    // directly.
    EXPECT_EQ(BSAEndData(handle_), 0);
    EXPECT_EQ(BSASendData(handle_, &b), BSA_RC_BAD_CALL_SEQUENCE);
    ObjectDescriptor got = saved_;
    char buffer[4096];
    DataBlock rb{sizeof buffer, 0, buffer};
    EXPECT_EQ(BSAGetObject(handle_, &got, &rb), BSA_RC_MORE_DATA) << messages();
    QueryDescriptor q{};
    _qxbsa_init_querydescriptor(&q);
    q.objectOwner = saved_.objectOwner;
    q.objectName = saved_.objectName;
    q.copyType = BSACopyType_BACKUP;
    ObjectDescriptor out{};
    EXPECT_EQ(BSAQueryObject(handle_, &q, &out), BSA_RC_NO_MORE_DATA)
        << "queries are valid while restoring";
    // The block is set up again before each read, so that a count left by the call before does not
    // carry over.
    rb = {sizeof buffer, 0, buffer};
    EXPECT_EQ(BSAGetData(handle_, &rb), BSA_RC_ABORT_SYSTEM_ERROR) << "the damaged body";
    rb = {sizeof buffer, 0, buffer};
    EXPECT_EQ(BSAGetData(handle_, &rb), BSA_RC_ABORT_SYSTEM_ERROR)
        << "a failed read leaves the restore open";
    // The failed reads did not close the restore, so BSAEndData is still needed and still
    // accepted.
    EXPECT_EQ(BSAEndData(handle_), 0);
    // A name without a match opens no restore, which is why the read after it is out of order.
    ObjectDescriptor unknown = saved_;
    snprintf(unknown.objectName.pathName, sizeof unknown.objectName.pathName, "/NEVER-SAVED");
    EXPECT_EQ(BSAGetObject(handle_, &unknown, &rb), BSA_RC_NO_MATCH);
    EXPECT_EQ(BSAGetData(handle_, &rb), BSA_RC_BAD_CALL_SEQUENCE);
    // Neither the damaged read nor the missing object spoils the transaction; with nothing left
    // open it can be committed.
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << messages();
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
}

TEST_F(XbsaServedFrame, DISABLED_ArgumentTraceShowsDescriptorsFieldByField)
{
    ASSERT_EQ(open(false, {"QVR_DEBUG_LEVEL=5"}), 0) << last_error();
    ObjectDescriptor d = good_descriptor();
    // A recognizable copy id that the create will replace, so the values traced before and after
    // can be told apart.
    d.copyId = {3, 4};
    snprintf(d.lGName, sizeof d.lGName, "weekly");
    char data[4] = "abc";
    DataBlock b{4, 3, data};
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    size_t from = messages().size();
    ASSERT_EQ(BSACreateObject(handle_, &d, &b), 0) << messages();
    std::string trace = messages().substr(from);
    for (const char *line :
         {"Parameter: ObjectDescriptorPtr", "version: 1",
          "objectOwner.appObjectOwner: , objectOwner.bsaObjectOwner: DB2",
          "objectName.objectSpaceName: /SAMPLE, objectName.pathName: /NODE0000/full",
          "createTime:  (0)", "copyType: BSACopyType_BACKUP (3)", "copyId: 3 4",
          "lifeCycleGroupName: weekly", "objectType: BSAObjectType_DATABASE (4)",
          "objectStatus: BSAObjectStatus_ACTIVE (2)", "Parameter: DataBlockPtr", "bufferLen: 4",
          "numBytes: 3"}) {
        // Searching for the line between ": " and the newline makes it match in full; "copyId: 3
        // 4" would not be satisfied by an id that only begins that way.
        EXPECT_NE(trace.find(std::string(": ") + line + "\n"), std::string::npos) << line << "\n"
                                                                                  << trace;
    }
    // The copy id the save gave the object, traced on the way out.
    const std::string given = "copyId: " + std::to_string(d.copyId.left) + " " +
                              std::to_string(d.copyId.right);
    EXPECT_NE(given, "copyId: 3 4");
    // The search starts at the id traced on entry, so a hit proves that the new one was written
    // later. If the entry line is missing, the start is npos and the search fails too.
    EXPECT_NE(trace.find(given, trace.find("copyId: 3 4")), std::string::npos)
        << "traced again on success\n"
        << trace;
    EXPECT_EQ(BSAEndData(handle_), 0);
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0);
}

// In a normal run gtest skips tests whose names begin with DISABLED_, so those above are reached
// through this one, which hands their filter to the helper. A new test on this fixture needs the
// same prefix to be picked up by the filter.
TEST(XbsaServedFramePrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaServedFrame.DISABLED_*");
}

}  // namespace
