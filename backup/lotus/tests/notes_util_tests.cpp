// The shared Lotus services: messages of result codes, the object flags the
// restore reads back, the section header as xdrlib decodes it, environment
// arrays, work lists, relocated paths and overwrite answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/notes_util.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

class NotesUtil : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notesutil");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        session_.logger = logger_;
        Notes_session = &session_;
    }
    void TearDown() override
    {
        Notes_session = nullptr;
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_sess session_;
};

TEST_F(NotesUtil, ResultCodesBecomeTheirMessages)
{
    struct Row {
        int category, code;
        const char *file;
        int msgnum;
        const char *text;
    } rows[] = {
        {203, 0, "/data/a.nsf", 183761, "File '/data/a.nsf' was modified during the backup."},
        {217, 5, "/data/a.nsf", 183762,
         "Error occurred while reading the file '/data/a.nsf'. Error code: 5."},
        {904, 0, "/d/b.nsf", 183766,
         "Incorrect amount of changeinfo was returned for file '/d/b.nsf'."},
        {907, 0, nullptr, 95611, "The operation was aborted."},
        {777, 2, "/x", 183775,
         "Internal error occurred with unknown error category 777 for file '/x'. Error code: 2."},
        {777, 2, nullptr, 183774,
         "Internal error occurred with unknown error category 777. Error code: 2."},
        {901, 6, "/data/a.nsf", 183760, "Unable to process the file '/data/a.nsf'."},
    };
    for (const Row &row : rows) {
        errinfo *out = nullptr;
        notes_report_error(row.category, row.code, row.file, &out);
        ASSERT_NE(out, nullptr) << row.category;
        EXPECT_EQ(out->structext.id, row.msgnum);
        EXPECT_EQ(lotus_errinfo_text(out), row.text);
        EXPECT_NE(log().find(row.text), std::string::npos);
    }
    EXPECT_NE(log().find("Bad XBSA handle."), std::string::npos);
    errinfo *out = reinterpret_cast<errinfo *>(1);
    notes_report_error(901, 18, nullptr, &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(log().find("XBSA no more data."), std::string::npos);
}

TEST_F(NotesUtil, ObjectFlagsSayKindAndLogging)
{
    EXPECT_EQ(bml_object_flags(BML_KIND_FILE, false), 68u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DATABASE, false), 132u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DATABASE, true), 133u);
    EXPECT_EQ(bml_object_flags(BML_KIND_TXNLOG, false), 196u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DB_LINK, false), 388u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DIR_LINK, false), 452u);
    struct Row {
        const char *info;
        bool parses, incremental;
        uint32_t flags, kind;
    } rows[] = {
        {"BML:133;0123456789abcdef0123456789ABCDEF", true, true, 133, 2},
        {"BML:132;0123456789abcdef0123456789ABCDEF", true, false, 132, 2},
        {"BML:452;link=/notes/data/dir", true, false, 452, 7},
        {"BML:68", true, false, 68, 1},
        {"BML:196", true, false, 196, 3},
        {"NOTES:133", false, false, 0, 0},
        {"BML:13", true, false, 13, 0},  // type 6: no kind
    };
    for (const Row &row : rows) {
        uint32_t flags = 99;
        EXPECT_EQ(bmlParseFlags(row.info, &flags), row.parses) << row.info;
        EXPECT_EQ(flags, row.flags) << row.info;
        EXPECT_EQ(bmlIsIncrementalDb(row.info), row.incremental) << row.info;
        EXPECT_EQ(bmlGetFileKind(row.info), row.kind) << row.info;
    }
}

TEST_F(NotesUtil, SectionHeaderIsWhatXdrlibDecodes)
{
    EXPECT_EQ(getSectionHeaderSize(), 16);
    EXPECT_EQ(get_os_platform(), 0);  // Linux: the headers carry 0x20 and 0x40
    SectionHeader header{0x20, 0x00010001, 12345678901ull};
    char buf[16];
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_SectionHeader(&xdrs, &header));
    const std::string file = dir_ + "/header";
    std::ofstream(file, std::ios::binary).write(buf, sizeof buf);
    EXPECT_EQ(
        testutil::run_output(
            "python3 -W ignore -c \"import xdrlib,sys; u=xdrlib.Unpacker(open(sys.argv[1],'rb')"
            ".read()); print(hex(u.unpack_uint()), hex(u.unpack_uint()), u.unpack_uhyper()); "
            "u.done()\" " +
            file),
        "0x20 0x10001 12345678901\n");
    SectionHeader back{};
    XDR in;
    __qjmo_xdrmem_create(&in, buf, 12, XDR_DECODE);
    EXPECT_FALSE(xdr_SectionHeader(&in, &back));
}

TEST_F(NotesUtil, EnvironmentArrayHoldsThirtySixStrings)
{
    char *env[NOTES_SS_ENV_SLOTS] = {};
    EXPECT_EQ(setSSEnv(env, "QVR_SERVER", "srv", 0), 0);
    EXPECT_STREQ(env[0], "QVR_SERVER=srv");
    env[36] = reinterpret_cast<char *>(1);
    EXPECT_EQ(setSSEnv(env, "LAST", "x", 35), 0);
    EXPECT_EQ(env[36], nullptr);
    EXPECT_EQ(setSSEnv(env, "OVER", "x", 36), NOTES_RC_INTERNAL);
    freeSSEnv(env, 36);
    EXPECT_EQ(env[0], nullptr);
    EXPECT_EQ(env[35], nullptr);
}

TEST_F(NotesUtil, WorkListIsReadWhollyAndRemoved)
{
    const std::string path = dir_ + "/work.list";
    {
        std::ofstream f(path);
        for (int i = 0; i < 250; ++i)
            f << "/notes/data/db" << i << ".nsf" << (i % 2 ? "\r\n" : "\n") << (i % 50 ? "" : "\n");
    }
    std::vector<char *> lines;
    ASSERT_TRUE(readWorkListFile(lines, path.c_str()));
    ASSERT_EQ(lines.size(), 250u);
    EXPECT_STREQ(lines[249], "/notes/data/db249.nsf");
    EXPECT_STREQ(lines[1], "/notes/data/db1.nsf");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    for (char *l : lines)
        free(l);
    lines.clear();
    EXPECT_FALSE(readWorkListFile(lines, path.c_str()));
    EXPECT_NE(log().find("Failed to open the worklist file"), std::string::npos);
}

TEST(NotesUtilPlain, RelocatedPathsStayInsideTheirDirectory)
{
    struct Row {
        const char *restored, *relocation, *out;  // none: refused
    } rows[] = {
        {"/notesdata/mail/a.nsf", "/tmp/r,notesdata/", "/tmp/r/mail/a.nsf"},
        {"/notesdata/mail/a.nsf", "/tmp/r", "/tmp/r/notesdata/mail/a.nsf"},
        {"//\\x/a.nsf", "/tmp/r", "/tmp/r/x/a.nsf"},
        {"/notesdata/../../etc/passwd", "/tmp/r", nullptr},
        {"/notesdata/mail/..", "/tmp/r", nullptr},
        {"/notesdata/a..b.nsf", "/tmp/r", "/tmp/r/notesdata/a..b.nsf"},
        {"/notesdata/x\\..\\y", "/tmp/r", nullptr},
    };
    for (const Row &row : rows) {
        char out[64] = "junk";
        EXPECT_EQ(buildRelocatedPath(row.restored, row.relocation, out, sizeof out),
                  row.out != nullptr)
            << row.restored;
        EXPECT_STREQ(out, row.out ? row.out : "") << row.restored;
    }
    char tiny[8];
    EXPECT_FALSE(buildRelocatedPath("/notesdata/a.nsf", "/tmp/r", tiny, sizeof tiny));
}

TEST(NotesUtilPlain, OverwriteAnswers)
{
    struct Row {
        const char *text;
        bool ok;
        int answer, all;
    } rows[] = {{"y", true, 0, 0}, {"Yes", true, 0, 1}, {"r", true, 1, 0},   {"R", true, 1, 1},
                {"n", true, 2, 0}, {"N", true, 2, 1},   {"x", false, -1, 0}, {"", false, -1, 0}};
    for (const Row &row : rows) {
        notes_overwrite_answer a{-1, 7};
        EXPECT_EQ(parseOverwriteOption(row.text, &a), row.ok) << row.text;
        EXPECT_EQ(a.answer, row.answer) << row.text;
        EXPECT_EQ(a.forAll, row.all) << row.text;
    }
}

}  // namespace
