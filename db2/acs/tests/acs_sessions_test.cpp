// The sessions' own pieces that need no server: the prune programs' runs
// (vector by absolute path, exit codes and signals judged, a program past
// its time killed on a clock the test sets), the program directory, the
// common directory of a restore and the relocated names, object ids and
// the waits' pauses; the module's configuration; and the entry points'
// answers to missing arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2/acs/acs_cfx.h"
#include "db2/acs/acs_delete.h"
#include "db2/acs/acs_entry.h"
#include "db2/acs/acs_module.h"
#include "db2/acs/acs_restore.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// The helper stand-in linked under the prune programs' names.
struct Helpers {
    std::string dir = testutil::make_temp_dir("acsprune");
    Helpers()
    {
        for (const char *name : {"qvrsnapck", "qvrmm"})
            EXPECT_EQ(symlink(SNAPHELPER, (dir + "/" + name).c_str()), 0);
    }
    ~Helpers() { testutil::remove_tree(dir); }
    void set(const std::string &file, const std::string &text)
    {
        std::ofstream(dir + "/" + file) << text;
    }
    std::string calls() { return testutil::read_file(dir + "/calls.log"); }
};

time_t Now = 1766950000;
std::string Calls_log;
size_t Calls_before = 0;
// Two minutes and a second later once the program has started (its call is
// logged), however often the run reads the clock before.
time_t stepping_clock()
{
    return testutil::read_file(Calls_log).size() > Calls_before ? Now + 121 : Now;
}

int msgid(const Session &s)
{
    return s.getErrorInfo() ? s.getErrorInfo()->structext.id : -1;
}

TEST(AcsDelete, PruneProgramsRunByPathAndTheirEndsAreJudged)
{
    Helpers h;
    attr *cfg = nullptr;
    attrlist_set(&cfg, "QVR_QXPATH", (h.dir + "/").c_str());
    DeleteSnapshot d;
    d.setCfgAttrList(&cfg);
    ASSERT_EQ(d.begin(), 0);
    const std::vector<std::string> argv = {h.dir + "/qvrsnapck",
                                           "-x",
                                           "-s",
                                           "srv",
                                           "-dy",
                                           "-S",
                                           "12345678-aaaa-bbbb-cccc-1234567890ab"};
    EXPECT_EQ(d.executeSnapckCmd(argv), 0);
    EXPECT_EQ(h.calls(),
              "qvrsnapck <-x> <-s> <srv> <-dy> <-S> <12345678-aaaa-bbbb-cccc-1234567890ab>\n");
    struct {
        const char *file, *text;
        int msg;
    } rows[] = {{"qvrmm.exit", "1", 69469}, {"qvrmm.signal", "9", 69470}};
    for (auto &row : rows) {
        h.set(row.file, row.text);
        EXPECT_EQ(d.executeQvrmmCmd({h.dir + "/qvrmm", "-s", "srv", "-dy", "-S", "1"}), -1)
            << row.file;
        EXPECT_EQ(msgid(d), row.msg) << row.file;
        EXPECT_NE(std::string(d.getErrorInfo()->text).find(row.text), std::string::npos)
            << d.getErrorInfo()->text;
        unlink((h.dir + "/" + row.file).c_str());
    }
    // A program still running past the limit is ended.
    h.set("qvrsnapck.sleep", "30");
    Calls_log = h.dir + "/calls.log";
    Calls_before = h.calls().size();
    testutil::set_clock(stepping_clock);
    EXPECT_EQ(d.executeSnapckCmd(argv), -1);
    testutil::set_clock(nullptr);
    EXPECT_EQ(msgid(d), 69362);
    EXPECT_EQ(d.executeSnapckCmd({}), -1);
    EXPECT_EQ(msgid(d), 69355);
    attrlist_free(cfg);
}

TEST(AcsDelete, ProgramDirectoryWithOrWithoutItsSlashAndAMissingProgram)
{
    Helpers h;
    for (const std::string &dir : {h.dir, h.dir + "/"}) {
        attr *cfg = nullptr;
        attrlist_set(&cfg, "QVR_QXPATH", dir.c_str());
        DeleteSnapshot d;
        d.setCfgAttrList(&cfg);
        EXPECT_EQ(d.begin(), 0) << dir;
        attrlist_free(cfg);
    }
    attr *cfg = nullptr;
    attrlist_set(&cfg, "QVR_QXPATH", (h.dir + "/none").c_str());
    DeleteSnapshot d;
    d.setCfgAttrList(&cfg);
    EXPECT_EQ(d.begin(), -1);
    EXPECT_EQ(msgid(d), 69352);
    EXPECT_NE(std::string(d.getErrorInfo()->text).find(h.dir + "/none/qvrsnapck"),
              std::string::npos);
    char *def = d.getDefaultQXPath();
    EXPECT_STREQ(def, "/usr/sbin");
    free(def);
    // The default lies below the root a test sets.
    const std::string saved = qj_sysroot();
    qj_set_sysroot(h.dir);
    def = d.getDefaultQXPath();
    qj_set_sysroot(saved);
    EXPECT_EQ(std::string(def), h.dir + "/usr/sbin");
    free(def);
    attrlist_free(cfg);
}

// The module begins its session on the configuration slot it was last given:
// none yet is refused, and an absent slot or an empty list leaves the one set.
TEST(AcsModule, TheSessionBeginsOnTheLastConfigurationGiven)
{
    Helpers h;
    DB2Module *m = DB2Module::getInstance();
    m->setObjectType(0);
    m->setOperationType(KXDB2_OP_DELETE);
    EXPECT_EQ(m->begin(), -1);
    ASSERT_NE(m->getErrorInfo(), nullptr);
    EXPECT_EQ(m->getErrorInfo()->structext.id, 68255);
    attr *cfg = nullptr, *empty = nullptr;
    attrlist_set(&cfg, "QVR_QXPATH", h.dir.c_str());
    m->setCfgAttrList(&cfg);
    m->setCfgAttrList(&empty);
    m->setCfgAttrList(nullptr);
    EXPECT_EQ(m->begin(), 0) << (m->getErrorInfo() ? m->getErrorInfo()->text : "");
    DB2Module::destroyInstance();
    attrlist_free(cfg);
}

db2_acs_path_md_s *paths(const std::vector<std::string> &names)
{
    db2_acs_path_md_s *head = nullptr, **tail = &head;
    for (const std::string &n : names) {
        auto *p = static_cast<db2_acs_path_md_s *>(calloc(1, sizeof(db2_acs_path_md_s)));
        p->path = strdup(n.c_str());
        *tail = p;
        tail = &p->next;
    }
    return head;
}

TEST(AcsRestore, CommonDirectoryAndRelocatedNamesStayBelowTheDestination)
{
    RestoreSnapshot r;
    struct {
        std::vector<std::string> in;
        const char *mcp;
    } rows[] = {{{"/db2/data1/a", "/db2/data2/b"}, "/db2/"},
                {{"/x/a", "y/b"}, "/"},
                {{"/db2/data1/a"}, "/db2/data1/a"},
                {{"/db2/data1/a", "/db2/data1/ab"}, "/db2/data1/"}};
    for (auto &row : rows) {
        db2_acs_path_md_s *p = paths(row.in);
        char *mcp = r.findMcp(p);
        EXPECT_STREQ(mcp, row.mcp);
        free(mcp);
        acs_free_paths(p);
    }
    EXPECT_EQ(r.findMcp(nullptr), nullptr);
    EXPECT_EQ(acs_relocated_name("/reloc", "/db2/", "/db2/data1/a"), "/reloc/data1/a");
    EXPECT_EQ(acs_relocated_name("/reloc", "/db2/", "/db2/../etc/passwd"), "");
    EXPECT_EQ(acs_relocated_name("/reloc", "/", "/db2/x/../../y"), "");
    EXPECT_EQ(acs_relocated_name("/reloc", "/db2/", "/db2/data..1/a"), "/reloc/data..1/a");
    // The name ends at its NUL: what lies behind it is never read as the name.
    static const char followed[] = "/db2/data1/a\0/../../../../";
    EXPECT_EQ(acs_relocated_name("/reloc", "/db2/", followed), "/reloc/data1/a");
}

TEST(AcsSession, ObjectIdsGrowAndDelaysBelowOneAreIgnored)
{
    Session s;
    db2_acs_object_md_s a{}, b{}, c{};
    EXPECT_EQ(s.addMetaDataObject(&a), 1u);
    EXPECT_EQ(s.addMetaDataObject(&b), 2u);
    EXPECT_EQ(s.addMetaDataObject(nullptr), 0u);
    s.cleanup();
    EXPECT_EQ(s.addMetaDataObject(&c), 3u);
    EXPECT_EQ(c.object_id, 3u);
    for (int d : {0, -5})
        s.setDebugDelay(d);
    EXPECT_EQ(s.getDebugDelay(), 1);
    EXPECT_EQ(s.begin(), 1);  // the base carries out no operation
    EXPECT_EQ(s.isSnapAPIObjectValid(), -1);
    EXPECT_EQ(msgid(s), 68255);
}

// The snapshot session looks its object up in the namespace the object was
// made in: DB2's own, or the backup namespace for any other; an object id
// the session does not hold keeps DB2's.
TEST(AcsSession, TheSnapshotNamespaceFollowsTheRequestedObject)
{
    struct Row {
        uint32_t made_in;
        bool requested, known;
        uint32_t want;
    } rows[] = {{ACS_NAMESPACE_BACKUP, true, true, ACS_NAMESPACE_BACKUP},
                {5, true, true, ACS_NAMESPACE_BACKUP},
                {ACS_NAMESPACE_DB2, true, true, ACS_NAMESPACE_DB2},
                {ACS_NAMESPACE_BACKUP, true, false, ACS_NAMESPACE_DB2},
                {ACS_NAMESPACE_BACKUP, false, true, ACS_NAMESPACE_DB2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.made_in);
        Session s;
        db2_acs_object_md_s md{};
        md.snapshot_namespace = row.made_in;
        const uint64_t id = s.addMetaDataObject(&md);
        if (row.requested)
            s.setRequestedObjectID(row.known ? id : id + 1);
        EXPECT_EQ(s.getSnapParameters().index_namespace, row.want);
    }
}

// The polls' interval: seconds from QVR_SNAPSHOT_STATUS_DELAY, replaced by
// QVR_SNAPSHOT_STATUS_DELAY_MS only when that is a whole number above 0.
TEST(AcsSession, PollIntervalFromTheSettings)
{
    struct Case {
        const char *seconds, *ms;
        unsigned want;
    };
    for (const Case &c : std::vector<Case>{{nullptr, nullptr, 1000},
                                           {"3", nullptr, 3000},
                                           {"0", nullptr, 1000},
                                           {"  ", nullptr, 1000},
                                           {"3", "20", 20},
                                           {nullptr, "20", 20},
                                           {"3", "0", 3000},
                                           {"3", "-4", 3000},
                                           {"3", "20ms", 3000},
                                           {"3", "99999999999999999999", 3000},
                                           {"100000", nullptr, 86400000}}) {
        attr *list = nullptr;
        if (c.seconds)
            attrlist_set(&list, "QVR_SNAPSHOT_STATUS_DELAY", c.seconds);
        if (c.ms)
            attrlist_set(&list, "QVR_SNAPSHOT_STATUS_DELAY_MS", c.ms);
        Session s;
        errno = ERANGE;  // left by an earlier call: no reason to refuse a good number
        s.setPollIntervalFrom(list, 1);
        EXPECT_EQ(s.getPollMs(), c.want)
            << (c.seconds ? c.seconds : "-") << " " << (c.ms ? c.ms : "-");
        attrlist_free(list);
    }
}

// A query's criteria join the configuration list: the instance and the
// database unless empty or "*", the partition from 0 up; the client is the
// local host unless one is configured.
TEST(AcsEntry, QueryCriteriaJoinTheConfiguration)
{
    char host[257] = "";
    qj_getlocalhost(host, 256);
    struct Row {
        int16_t partition;
        const char *db, *instance, *want_partition, *want_db, *want_instance;
    } rows[] = {{0, "SAMPLE", "db2inst1", "0", "SAMPLE", "db2inst1"},
                {-1, "*", "", nullptr, nullptr, nullptr},
                {3, "", "*", "3", nullptr, nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.partition);
        db2ACS_QueryInput q{};
        q.dbPartitionNum = row.partition;
        std::snprintf(q.db, sizeof q.db, "%s", row.db);
        std::snprintf(q.instance, sizeof q.instance, "%s", row.instance);
        db2_acs_info_s info{};
        info.queryInput = &q;
        EXPECT_EQ(addQueryConfigParams(&info), 0);
        EXPECT_STREQ(attrlist_getvalue(info.cfgAttrList, "PARTITION"), row.want_partition);
        EXPECT_STREQ(attrlist_getvalue(info.cfgAttrList, "DBNAME"), row.want_db);
        EXPECT_STREQ(attrlist_getvalue(info.cfgAttrList, "INSTANCE"), row.want_instance);
        EXPECT_STREQ(attrlist_getvalue(info.cfgAttrList, "QVR_CLIENT"), host);
        attrlist_free(info.cfgAttrList);
    }
    db2_acs_info_s info{};
    attrlist_set(&info.cfgAttrList, "QVR_CLIENT", "dbhost");
    EXPECT_EQ(addQueryConfigParams(&info), 0) << "no criteria";
    EXPECT_STREQ(attrlist_getvalue(info.cfgAttrList, "QVR_CLIENT"), "dbhost");
    attrlist_free(info.cfgAttrList);
}

// Copying named attributes wants both the names and a place for the copy.
TEST(AcsCfx, NamedAttributesNeedNamesAndATarget)
{
    ClientFileIndex index;
    attr *source = nullptr, *target = nullptr;
    attrlist_set(&source, "QVR_CLIENT", "dbhost");
    const char *names[] = {"QVR_CLIENT", nullptr};
    EXPECT_EQ(index.retrieveNamedAttrlist(source, names, nullptr), -1);
    ASSERT_NE(index.getErrorInfo(), nullptr);
    EXPECT_EQ(index.getErrorInfo()->structext.id, 125461);
    EXPECT_EQ(index.retrieveNamedAttrlist(source, nullptr, &target), -1);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(index.retrieveNamedAttrlist(source, names, &target), 0);
    EXPECT_STREQ(attrlist_getvalue(target, "QVR_CLIENT"), "dbhost");
    attrlist_free(target);
    attrlist_free(source);
}

// Missing return code records, control blocks and vendor records give each
// entry point's code and touch nothing.
TEST(AcsEntry, MissingArgumentsGiveTheTablesCodes)
{
    db2ACS_CB cb{};
    db2ACS_ReturnCode rc{};
    db2ACS_PathList pl{};
    db2ACS_CreateObjectInfo co{};
    db2ACS_PostObjectInfo post{};
    db2ACS_MetaData md{};
    db2ACS_QueryInput qi{};
    db2ACS_QueryOutput qo{};
    struct Row {
        const char *call;
        int no_rc, no_cb;
        int (*fn)(db2ACS_CB *, db2ACS_ReturnCode *);
    };
    static db2ACS_PathList *Pl;
    static db2ACS_CreateObjectInfo *Co;
    static db2ACS_PostObjectInfo *Post;
    static db2ACS_MetaData *Md;
    static db2ACS_QueryInput *Qi;
    static db2ACS_QueryOutput *Qo;
    Pl = &pl, Co = &co, Post = &post, Md = &md, Qi = &qi, Qo = &qo;
    const Row rows[] = {
        {"begin", 11, 11,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) {
             return db2ACSBeginOperation(DB2ACS_OP_CREATE, c, r);
         }},
        {"partition", 12, 12,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSPartition(Pl, Co, c, r); }},
        {"prepare", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSPrepare(nullptr, c, r); }},
        {"snapshot", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSSnapshot(1, 0, nullptr, c, r); }},
        {"verify", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSVerify(Post, c, r); }},
        {"store", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSStoreMetaData(Md, c, r); }},
        {"end", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSEndOperation(1, c, r); }},
        {"query", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSBeginQuery(Qi, c, r); }},
        {"next", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSGetNextObject(Qo, c, r); }},
        {"endquery", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSEndQuery(c, r); }},
        {"delete", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSDelete(1, c, r); }},
        {"retrieve", 25, 25,
         [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSRetrieveMetaData(Md, 1, c, r); }},
        {"term", 25, 25, [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSTerminate(c, r); }},
        {"init", 11, 11, [](db2ACS_CB *c, db2ACS_ReturnCode *r) { return db2ACSInitialize(c, r); }},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.fn(&cb, nullptr), row.no_rc) << row.call;
        rc = {};
        EXPECT_EQ(row.fn(nullptr, &rc), row.no_cb) << row.call;
        EXPECT_EQ(rc.returnCode, row.no_cb) << row.call;
        EXPECT_STREQ(rc.description, "ERROR: The input ctrlblck is null\n") << row.call;
        if (std::strcmp(row.call, "init") == 0)
            continue;
        rc = {};
        EXPECT_EQ(row.fn(&cb, &rc), 12) << row.call;  // no vendor record: Initialize never ran
        EXPECT_STREQ(rc.description, "ERROR:The DB2 ACS Info handle is NULL.") << row.call;
    }
    EXPECT_EQ(db2ACSQueryApiVersion(), 1);
    // Initialize without usable options: no handle, 11.
    rc = {};
    EXPECT_EQ(db2ACSInitialize(&cb, &rc), 11);
    EXPECT_EQ(cb.vendorInfo.vendorCB, nullptr);
    EXPECT_NE(std::string(rc.description).find("The configuration attribute resource is invalid"),
              std::string::npos);
}

}  // namespace
