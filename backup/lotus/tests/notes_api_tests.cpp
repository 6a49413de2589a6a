// The Notes C API binding against the stand-in libnotes.so, the Domino
// session's life (what reaches NotesInitExtended and NotesTerm, as the
// stand-in logs it) and the search path set for programs that load Notes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/lotus/notes/notes_api.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

class NotesApi : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notesapi");
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms_, QXDA_Common_Parms_Defs), nullptr);
    }
    void TearDown() override
    {
        // The list was created with the logger, so it goes first.
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        unsetenv("NOTES_STAND_DIR");
        testutil::remove_tree(dir_);
    }
    void set(const char *name, const std::string &value)
    {
        // A fatal assertion in a helper returns from the helper only; the calling test carries on.
        ASSERT_EQ(tqv_parms_list_set(parms_, name, value.c_str()), nullptr) << name;
    }
    std::string calls() const { return testutil::read_file(dir_ + "/calls.log"); }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
};

std::string text_of(const errinfo *e)
{
    return lotus_errinfo_text(e);
}

TEST_F(NotesApi, BindsAllFunctionsFromTheProgramDirectoryAndUnloads)
{
    notes_API api;
    ASSERT_EQ(notes_load_api(&api, NOTES_FULL_DIR), nullptr);
    ASSERT_NE(api.libraryHandle, nullptr);
    // The table is read as a plain array of pointers, which holds only while its first 47 members
    // are pointer-sized. Adding or removing a function means changing the count as well.
    const void *const *slots = reinterpret_cast<const void *const *>(&api);
    for (int i = 0; i < 47; ++i)
        EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_EQ(api.NotesInitExtended(0, nullptr), 0);
    notes_unload_api(&api);
    EXPECT_EQ(api.libraryHandle, nullptr);
    // Unloading twice, or unloading null, must do nothing, so cleanup paths may call it
    // unconditionally.
    notes_unload_api(&api);
    notes_unload_api(nullptr);
}

TEST_F(NotesApi, LoadFailuresNameTheLibraryOrTheFirstMissingFunction)
{
    notes_API api;
    errinfo *e = notes_load_api(&api, NOTES_LACKING_DIR);
    ASSERT_NE(e, nullptr);
    // Binding stops at the first function that cannot be found. The functions before it stay
    // filled in although the library handle is null again, so after a failure the handle, not a
    // function pointer, tells whether the table is usable.
    EXPECT_EQ(e->structext.id, 31199);
    // NSFDbReplicaInfoGet (field 29) is missing too, but bound after it.
    EXPECT_EQ(text_of(e).rfind("The dlsym() call for NSFGetTransLogStyle failed:\n\t", 0), 0u)
        << text_of(e);
    EXPECT_EQ(api.libraryHandle, nullptr);
    EXPECT_NE(api.NSFGetNextLogToArchive, nullptr);
    EXPECT_EQ(api.NSFIsNewBackupNeeded, nullptr);

    // An empty directory yields the bare library name, which dlopen looks up on the system's
    // search path. The row therefore expects no libnotes.so to be installed there. Only the start
    // of the message is compared, because the rest is the loader's own text.
    struct Row {
        std::string directory, path;
    } rows[] = {{dir_ + "/none", dir_ + "/none/libnotes.so"}, {"", "libnotes.so"}};
    for (const Row &row : rows) {
        e = notes_load_api(&api, row.directory.c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, 31198);
        EXPECT_EQ(text_of(e).rfind("The dlopen() call for library " + row.path +
                                       " failed with error:\n\t",
                                   0),
                  0u)
            << text_of(e);
    }
    e = notes_load_api(nullptr, NOTES_FULL_DIR);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 31197);
}

// A save of tens of thousands of databases opens each one in one process:
// the stand-in kept 16,384 names, answered 549 for the next, and the save's
// parent then stopped every stream with SIGTERM. Each name keeps its handle
// and its injected counts however many others were opened since.
TEST_F(NotesApi, OneProcessOpensTensOfThousandsOfDatabases)
{
    notes_API api;
    ASSERT_EQ(notes_load_api(&api, NOTES_FULL_DIR), nullptr);
    mkdir((dir_ + "/db").c_str(), 0755);
    // One busy answer is planted: the first open returns 5054 and the second succeeds.
    std::ofstream(dir_ + "/db/first.nsf") << "busy 1\n";
    const std::string first = dir_ + "/first.nsf";
    DBHANDLE db = 0;
    EXPECT_EQ(api.NSFDbOpen(first.c_str(), &db), 5054);
    ASSERT_EQ(api.NSFDbOpen(first.c_str(), &db), 0);
    const DBHANDLE first_handle = db;
    EXPECT_EQ(api.NSFDbClose(db), 0);
    constexpr int kNames = 20000;
    int failed = 0;
    for (int i = 0; i < kNames; ++i) {
        const std::string name = dir_ + "/d" + std::to_string(i % 20) + "/f" + std::to_string(i) +
                                 ".nsf";
        db = 0;
        // The close runs only after a good open with a new, nonzero handle. Failures are counted
        // so that a broken run reports one line instead of thousands.
        if (api.NSFDbOpen(name.c_str(), &db) != 0 || db == 0 || db == first_handle ||
            api.NSFDbClose(db) != 0)
            ++failed;
    }
    EXPECT_EQ(failed, 0);
    // The busy count was spent on the first name, not given to a new entry.
    ASSERT_EQ(api.NSFDbOpen(first.c_str(), &db), 0);
    EXPECT_EQ(db, first_handle);
    EXPECT_EQ(api.NSFDbClose(db), 0);
    // The handle was closed just above, so a second close is an error.
    EXPECT_EQ(api.NSFDbClose(db), 6);
    notes_unload_api(&api);
}

TEST_F(NotesApi, SessionOpensOnFirstUseWithTheIniPathAndClosesByItsKind)
{
    set("Notes_ExecDirectory", NOTES_FULL_DIR);
    set("QVR_NOTES_INI_PATH", "/srv/notes data/notes.ini");
    {
        DominoSession session("krixsave", parms_, nullptr, 0, logger_);
        EXPECT_TRUE(session.isDynamic());
        EXPECT_FALSE(session.isOpen());
        session.close(false);  // never opened: no NotesTerm
        EXPECT_EQ(calls(), "");
        // The first call initialises Notes and the second reuses the session, which is why the log
        // below holds a single NotesInitExtended.
        session.api();
        session.api();
        EXPECT_TRUE(session.isOpen());
        session.close(true);
        EXPECT_FALSE(session.isOpen());
        // The ini path travels as one argument behind an equals sign, and its space needs no
        // quoting.
        EXPECT_EQ(calls(),
                  "NotesInitExtended [krixsave] [=/srv/notes data/notes.ini]\nNotesTerm\n");
    }
    set("QVR_DYNAMIC_NOTES_SESSION", "FALSE");
    set("QVR_NOTES_INI_PATH", "");
    std::remove((dir_ + "/calls.log").c_str());
    {
        DominoSession session("krixsave", parms_, nullptr, 0, logger_);
        session.api();
        session.close(true);  // one runtime to the end
        EXPECT_TRUE(session.isOpen());
        session.api();
    }
    // NotesTerm is written when the session is destroyed, so the log is read after the block has
    // ended.
    EXPECT_EQ(calls(), "NotesInitExtended [krixsave]\nNotesTerm\n");
}

TEST_F(NotesApi, FailedInitialisationLeavesTheSessionClosedAndIsTriedAgain)
{
    set("Notes_ExecDirectory", NOTES_FULL_DIR);
    DominoSession session("prog", parms_, nullptr, 0, logger_);
    std::ofstream(dir_ + "/init_status") << "421\n";
    errinfo *caught = nullptr;
    try {
        session.api();
    } catch (const DominoSession::open_errinfo &e) {
        caught = e.get_errinfo();
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->structext.id, 91054);
    EXPECT_EQ(caught->code, 55000);
    EXPECT_EQ(
        text_of(caught),
        "Failed to initialize Domino session '421'. Please check configuration and try again.");
    EXPECT_FALSE(session.isOpen());
    // With the planted status gone, the same object can open; a failed attempt must leave nothing
    // that blocks the next.
    std::remove((dir_ + "/init_status").c_str());
    session.api();
    EXPECT_TRUE(session.isOpen());
}

TEST_F(NotesApi, ConstructionFailuresAreTheirOwnExceptions)
{
    set("Notes_ExecDirectory", NOTES_LACKING_DIR);
    // The library is loaded during construction, so a missing function shows up here and not at
    // the first use.
    EXPECT_THROW(DominoSession("prog", parms_, nullptr, 0, logger_), DominoSession::lib_errinfo);
    // This list has no definitions at all, so the lookup of the session kind already fails.
    tqv_parms_list_t *bare = tqv_parms_list_create(logger_, 0);
    errinfo *caught = nullptr;
    try {
        DominoSession session("prog", bare, nullptr, 0, logger_);
    } catch (const DominoSession::parms_errinfo &e) {
        caught = e.get_errinfo();
    }
    tqv_parms_list_destroy(bare);
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->structext.id, 91053);
    EXPECT_NE(text_of(caught).find("'QVR_DYNAMIC_NOTES_SESSION'"), std::string::npos);
}

// Only the address matters, for comparison with the installed handler.
void stand_in_handler(int) {}

TEST_F(NotesApi, OpenAndCloseReinstallTheProgramsHandler)
{
    set("Notes_ExecDirectory", NOTES_FULL_DIR);
    DominoSession session("prog", parms_, stand_in_handler, 0, logger_);
    // Both passes use one session, so the closing pass relies on the opening one having run first.
    for (bool opening : {true, false}) {
        // Back at the default action, these two signals can show the program's handler only if the
        // call installed it.
        signal(SIGTERM, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        if (opening)
            session.open();
        else
            session.close(false);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
            struct sigaction now {};
            // A null new action makes this a pure query.
            sigaction(sig, nullptr, &now);
            EXPECT_EQ(now.sa_handler, stand_in_handler) << sig << (opening ? " open" : " close");
        }
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

TEST_F(NotesApi, LibraryEnvironmentJoinsOnlyTheElementsThatAreSet)
{
    const char *saved_path = getenv("PATH");
    // The value is copied because later setenv calls may invalidate the pointer from getenv.
    const std::string path_before = saved_path ? saved_path : "";
    const char *saved_ld = getenv("LD_LIBRARY_PATH");
    const std::string ld_before = saved_ld ? saved_ld : "";
    // The expected order is data, exec, resource, PATH parameter, then the existing PATH, with
    // empty ones left out. The last row has no existing PATH and must not end in a colon, since an
    // empty element means the current directory. A null ld means LD_LIBRARY_PATH is not checked.
    struct Row {
        const char *data, *exec, *resource, *path_parm, *env_path, *path, *ld;
    } rows[] = {
        {"/data", "", "", "", "/bin", "/data:/bin", nullptr},
        {"", "", "", "", "/bin", "/bin", nullptr},  // no empty element in front
        {"", "/opt/notes", "/res", "/p", "/bin:/usr/bin", "/opt/notes:/res:/p:/bin:/usr/bin",
         "/opt/notes:/old"},
        {"/data", "/opt/notes", "", "", "", "/data:/opt/notes", "/opt/notes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        set("QVR_LOTUS_DATA_DIR", row.data);
        set("Notes_ExecDirectory", row.exec);
        set("QVR_RESOURCE_DIR", row.resource);
        set("PATH", row.path_parm);
        if (*row.env_path)
            setenv("PATH", row.env_path, 1);
        else
            unsetenv("PATH");
        // The old value is planted only when the row expects it after the exec directory:
        // "/opt/notes:/old" needs it, while "/opt/notes" alone starts from an unset variable.
        if (row.ld && std::string(row.ld) != row.exec)
            setenv("LD_LIBRARY_PATH", "/old", 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        ASSERT_EQ(notes_set_lib_env(logger_, parms_), nullptr);
        EXPECT_STREQ(getenv("PATH"), row.path);
        char *parm = nullptr;
        // The joined path is also written back to the parameter, so each row has to set PATH
        // afresh. The string returned is the caller's to free.
        ASSERT_EQ(tqv_parms_list_get_string(parms_, "PATH", &parm), nullptr);
        EXPECT_STREQ(parm, row.path);
        free(parm);
        if (row.ld) {
            EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), row.ld);
            EXPECT_STREQ(getenv("Notes_ExecDirectory"), row.exec);
        }
    }
    setenv("PATH", path_before.c_str(), 1);
    if (saved_ld)
        setenv("LD_LIBRARY_PATH", ld_before.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
    // The call under test exports this variable, so it is removed to keep it from later tests.
    unsetenv("Notes_ExecDirectory");
}

}  // namespace
