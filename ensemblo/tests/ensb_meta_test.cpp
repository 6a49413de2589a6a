// The metadata document: what the writer emits as Debian's xmllint and
// Python's xml.etree read it, what the reader takes from a document Python
// wrote, and the refusals.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_meta.h"
#include "messages/errtype.h"
#include "testutil/testfiles.h"

namespace {

// Writes metadata documents for lists of file entries and checks them from both sides: xmllint and
// Python read what the writer made, and the reader is given documents from the writer, from Python
// and from literals. An Entry becomes a stat record through stat_of, write_document turns a list
// of them into text, parse loads text into a reader, and query looks up one path. The writer keeps
// a strict order: create, open, updates, close, fetch the content, destroy. Errors come back as
// message numbers, with 0 for success.
struct Entry {
    const char *path;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    int64_t size;
};

qj_stat_t stat_of(const Entry &e)
{
    qj_stat_t st{};
    st.st_mode = e.mode;
    st.st_uid = e.uid;
    st.st_gid = e.gid;
    // The size goes into both fields, so the tests do not depend on which of them is read.
    st.st_size = e.size;
    st.qj_size = e.size;
    return st;
}

std::string write_document(const std::vector<Entry> &entries)
{
    ensb_meta_buf_t *buf = nullptr;
    EXPECT_EQ(ensb_create_write_only_meta_buf(nullptr, &buf), nullptr);
    EXPECT_EQ(ensb_open_write_only_meta_buf(nullptr, buf), nullptr);
    for (const Entry &e : entries) {
        qj_stat_t st = stat_of(e);
        EXPECT_EQ(ensb_update_write_only_meta_buf(nullptr, buf, e.path, &st), nullptr) << e.path;
    }
    EXPECT_EQ(ensb_close_write_only_meta_buf(nullptr, buf), nullptr);
    // Copied into a string while the buffer still exists, because the next call destroys it.
    std::string text = ensb_get_write_only_meta_buf_content(nullptr, buf);
    ensb_destory_write_only_meta_buf(nullptr, buf);
    return text;
}

// 0 and the status, or the message number of the refusal.
int query(ensb_meta_buf_t *buf, const char *path, struct stat &st)
{
    // Cleared first, so that values from an earlier lookup cannot pass for this one's.
    st = {};
    errinfo *err = ensb_query_read_only_meta_buf(nullptr, buf, path, &st);
    return err ? err->structext.id : 0;
}

int parse(const std::string &text, ensb_meta_buf_t **buf)
{
    *buf = nullptr;
    errinfo *err = ensb_create_read_only_meta_buf(nullptr, buf, text.data(), text.size());
    return err ? err->structext.id : 0;
}

// The paths cover characters that XML must escape, UTF-8 beyond ASCII and two names that differ
// only in case; the numbers include user 0 and size 0.
const std::vector<Entry> Sample = {
    {"PG_VERSION", S_IFREG | 0600, 101, 102, 3},
    {"base", S_IFDIR | 0700, 101, 102, 4096},
    {"base/1/a&b<c>\"d'", S_IFREG | 0640, 101, 102, 8192},
    {"pg_wal/d\xc3\xa9j\xc3\xa0", S_IFREG | 0600, 0, 0, 16777216},
    {"Base", S_IFDIR | 0750, 7, 8, 0},
};

TEST(EnsbMeta, DebianToolsReadWhatTheWriterEmits)
{
    std::string dir = testutil::make_temp_dir("ensbmeta.");
    std::string path = dir + "/meta.xml";
    // The temporary stream closes at the end of the statement, so the tools below find the whole
    // text on disk.
    std::ofstream(path, std::ios::binary) << write_document(Sample);
    int status = -1;
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//FILE_STAT)' " + path, &status), "3\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//DIR_STAT)' " + path), "2\n");
    // Python writes bytes to the underlying buffer, so the listing does not depend on the locale's
    // encoding.
    std::string listing = testutil::run_output(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "print(r.tag)\n"
        "for e in r:\n"
        "    v = [e.find(n).text for n in (\"UID\", \"GID\", \"MODE\", \"SIZE\")]\n"
        "    sys.stdout.buffer.write((e.tag + \"|\" + e.get(\"PATHNAME\") + \"|\" + "
        "\"|\".join(v) + \"\\n\").encode())' " +
        path);
    // MODE is the whole st_mode in decimal, type bits included: a regular file with 0600 is 32768
    // + 384 = 33152, a directory with 0700 is 16384 + 448 = 16832. Entries keep the order in which
    // they were added.
    EXPECT_EQ(listing, "ENSB_BACKUP_FILE_META\n"
                       "FILE_STAT|PG_VERSION|101|102|33152|3\n"
                       "DIR_STAT|base|101|102|16832|4096\n"
                       "FILE_STAT|base/1/a&b<c>\"d'|101|102|33184|8192\n"
                       "FILE_STAT|pg_wal/d\xc3\xa9j\xc3\xa0|0|0|33152|16777216\n"
                       "DIR_STAT|Base|7|8|16872|0\n");
}

TEST(EnsbMeta, TheReaderGivesBackEveryPathExactly)
{
    ensb_meta_buf_t *buf = nullptr;
    ASSERT_EQ(parse(write_document(Sample), &buf), 0);
    struct stat st {};
    for (const Entry &e : Sample) {
        ASSERT_EQ(query(buf, e.path, st), 0) << e.path;
        EXPECT_EQ(st.st_mode, e.mode) << e.path;
        EXPECT_EQ(st.st_uid, e.uid) << e.path;
        EXPECT_EQ(st.st_gid, e.gid) << e.path;
    }
    // Lookups are exact: another case, a prefix or a "./" form is another path.
    for (const char *other : {"pg_version", "BASE", "base/", "./base", "base/1", ""})
        EXPECT_EQ(query(buf, other, st), 181260) << other;
    ensb_destory_read_only_meta_buf(nullptr, buf);
}

TEST(EnsbMeta, TheReaderTakesADocumentPythonWrote)
{
    std::string dir = testutil::make_temp_dir("ensbmetapy.");
    std::string path = dir + "/meta.xml";
    // The UID is written with blanks and double quotes around it, and the reader must still find
    // 42.
    testutil::run_output(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.Element(\"ENSB_BACKUP_FILE_META\")\n"
        "for p, m in ((\"x&y<z\", 33188), (\"\\u00fcber/\\u65e5\", 33152), (\"d\", 16877)):\n"
        "    e = E.SubElement(r, \"FILE_STAT\" if m < 40000 else \"DIR_STAT\", PATHNAME=p)\n"
        "    for n, v in ((\"UID\", \"42\"), (\"GID\", \"43\"), (\"MODE\", str(m)), (\"SIZE\", \"1\")):\n"
        "        E.SubElement(e, n).text = \"  \\\"\" + v + \"\\\" \" if n == \"UID\" else v\n"
        "E.ElementTree(r).write(sys.argv[1], encoding=\"UTF-8\", xml_declaration=True)' " +
        path);
    std::string text = testutil::read_file(path);
    // Makes sure that Python did escape the name, so the lookup below really tests the unescaping.
    ASSERT_NE(text.find("x&amp;y&lt;z"), std::string::npos) << text;
    ensb_meta_buf_t *buf = nullptr;
    ASSERT_EQ(parse(text, &buf), 0);
    struct stat st {};
    ASSERT_EQ(query(buf, "x&y<z", st), 0);
    EXPECT_EQ(st.st_mode, 33188u);
    EXPECT_EQ(st.st_uid, 42u);
    EXPECT_EQ(st.st_gid, 43u);
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // and e of "ber" would be read as part of it.
    ASSERT_EQ(query(buf,
                    "\xc3\xbc"
                    "ber/\xe6\x97\xa5",
                    st),
              0);
    EXPECT_EQ(st.st_mode, 33152u);
    ASSERT_EQ(query(buf, "d", st), 0);
    EXPECT_EQ(st.st_mode, 16877u);
    ensb_destory_read_only_meta_buf(nullptr, buf);
}

TEST(EnsbMeta, AnEmptySaveSetReadsBackWithNoEntries)
{
    std::string text = write_document({});
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    ensb_meta_buf_t *buf = nullptr;
    ASSERT_EQ(parse(text, &buf), 0) << text;
    struct stat st {};
    EXPECT_EQ(query(buf, "PG_VERSION", st), 181260);
    ensb_destory_read_only_meta_buf(nullptr, buf);
}

TEST(EnsbMeta, OtherTypesAddNothingAndTheDocumentStaysWellFormed)
{
    ensb_meta_buf_t *buf = nullptr;
    ASSERT_EQ(ensb_create_write_only_meta_buf(nullptr, &buf), nullptr);
    ASSERT_EQ(ensb_open_write_only_meta_buf(nullptr, buf), nullptr);
    // Each of these types is refused with 181261, but the refusal does not spoil the writer, which
    // still takes the regular file afterwards.
    for (mode_t type : {S_IFLNK, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK}) {
        qj_stat_t st = stat_of({"link", static_cast<mode_t>(type | 0777), 0, 0, 0});
        errinfo *err = ensb_update_write_only_meta_buf(nullptr, buf, "link", &st);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 181261);
    }
    qj_stat_t file = stat_of({"f", S_IFREG | 0600, 1, 1, 1});
    ASSERT_EQ(ensb_update_write_only_meta_buf(nullptr, buf, "f", &file), nullptr);
    ASSERT_EQ(ensb_close_write_only_meta_buf(nullptr, buf), nullptr);
    // A closed writer takes no more entries.
    errinfo *err = ensb_update_write_only_meta_buf(nullptr, buf, "g", &file);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 180060);
    std::string dir = testutil::make_temp_dir("ensbmetalnk.");
    std::ofstream(dir + "/m.xml") << ensb_get_write_only_meta_buf_content(nullptr, buf);
    ensb_destory_write_only_meta_buf(nullptr, buf);
    // Counts all children of the root: just the one file, with nothing left over from the five
    // refused entries.
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(/ENSB_BACKUP_FILE_META/*)' " + dir +
                                   "/m.xml"),
              "1\n");
}

TEST(EnsbMeta, EntriesWithoutAUsableModeAreNotFound)
{
    const std::string head = "<?xml version=\"1.0\"?>\n<ENSB_BACKUP_FILE_META>\n";
    ensb_meta_buf_t *buf = nullptr;
    // The first three entries have a mode that is zero, missing or no number; the next two lack a
    // path, and OTHER is no known element. A lookup treats all of them like a path that was never
    // there.
    ASSERT_EQ(parse(head + "<FILE_STAT PATHNAME=\"zero\"><UID>5</UID><GID>6</GID><MODE>0</MODE>"
                           "</FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"none\"><UID>5</UID><GID>6</GID></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"word\"><MODE>rw</MODE></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"\"><MODE>33188</MODE></FILE_STAT>\n"
                           "<FILE_STAT><MODE>33188</MODE></FILE_STAT>\n"
                           "<OTHER PATHNAME=\"other\"><MODE>33188</MODE></OTHER>\n"
                           "<FILE_STAT PATHNAME=\"baduid\"><UID>-1</UID><GID>x</GID>"
                           "<MODE>33188</MODE></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"twice\"><MODE>33188</MODE></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"twice\"><UID>9</UID><MODE>33152</MODE>"
                           "</FILE_STAT>\n"
                           "</ENSB_BACKUP_FILE_META>\n",
                    &buf),
              0);
    struct stat st {};
    for (const char *path : {"zero", "none", "word", "", "other"})
        EXPECT_EQ(query(buf, path, st), 181260) << path;
    // Calls the reader directly because query would clear the record. A UID or GID that is no
    // valid number must leave the caller's own value in place, so 1000 has to survive.
    st = {};
    st.st_uid = 1000;
    st.st_gid = 1000;
    EXPECT_EQ(ensb_query_read_only_meta_buf(nullptr, buf, "baduid", &st), nullptr);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);
    // Where a path occurs twice, the later entry counts.
    ASSERT_EQ(query(buf, "twice", st), 0);
    EXPECT_EQ(st.st_mode, 33152u);
    EXPECT_EQ(st.st_uid, 9u);
    ensb_destory_read_only_meta_buf(nullptr, buf);
}

// A file's CRC follows its SIZE and comes back as written; a directory gets
// none, and a document without one (an older backup, or the checksum off)
// has none. A CRC that is no decimal number below 2^32 is told apart from a
// missing one.
TEST(EnsbMeta, AFilesCrcComesBackAsWritten)
{
    ensb_meta_buf_t *writer = nullptr;
    ASSERT_EQ(ensb_create_write_only_meta_buf(nullptr, &writer), nullptr);
    ASSERT_EQ(ensb_open_write_only_meta_buf(nullptr, writer), nullptr);
    // The two ends of the range: 2^32 - 1 must not be cut short, and 0 is a real checksum, not a
    // missing one.
    const uint32_t largest = 4294967295u, zero = 0;
    qj_stat_t file = stat_of({"a", S_IFREG | 0600, 1, 1, 5}),
              dir = stat_of({"d", S_IFDIR | 0700, 1, 1, 0});
    ASSERT_EQ(ensb_update_write_only_meta_buf(nullptr, writer, "a", &file, &largest), nullptr);
    ASSERT_EQ(ensb_update_write_only_meta_buf(nullptr, writer, "b", &file), nullptr);
    ASSERT_EQ(ensb_update_write_only_meta_buf(nullptr, writer, "z", &file, &zero), nullptr);
    ASSERT_EQ(ensb_update_write_only_meta_buf(nullptr, writer, "d", &dir, &largest), nullptr);
    ASSERT_EQ(ensb_close_write_only_meta_buf(nullptr, writer), nullptr);
    const std::string text = ensb_get_write_only_meta_buf_content(nullptr, writer);
    ensb_destory_write_only_meta_buf(nullptr, writer);
    const std::string path = testutil::make_temp_dir("ensbmetacrc.") + "/meta.xml";
    std::ofstream(path, std::ios::binary) << text;
    // Only a and z have one: b was added without a checksum, and the one passed for the directory
    // is dropped.
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//CRC)' " + path), "2\n");
    // string() takes the first of the following siblings, so this also fixes that the CRC stands
    // directly behind SIZE.
    EXPECT_EQ(testutil::run_output(
                  "xmllint --xpath "
                  "'string(//FILE_STAT[@PATHNAME=\"a\"]/SIZE/following-sibling::*)' " +
                  path),
              "4294967295\n");

    const std::string head = "<?xml version=\"1.0\"?>\n<ENSB_BACKUP_FILE_META>\n";
    ensb_meta_buf_t *other = nullptr;
    // 4294967296 is 2^32, one more than fits, and 12ab starts like a number but does not end as
    // one. For the doubled path the later entry wins, with its quotes removed.
    ASSERT_EQ(parse(head + "<FILE_STAT PATHNAME=\"big\"><CRC>4294967296</CRC></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"hex\"><CRC>12ab</CRC></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"twice\"><CRC>1</CRC></FILE_STAT>\n"
                           "<FILE_STAT PATHNAME=\"twice\"><CRC>\"7\"</CRC></FILE_STAT>\n"
                           "</ENSB_BACKUP_FILE_META>\n",
                    &other),
              0);
    ensb_meta_buf_t *reader = nullptr;
    ASSERT_EQ(parse(text, &reader), 0);
    struct {
        ensb_meta_buf_t *buf;
        const char *path;
        // 1 means a usable checksum, 0 none recorded, -1 one that cannot be read as a number.
        int state;
        uint32_t crc;
    } rows[] = {{reader, "a", 1, largest}, {reader, "z", 1, 0},    {reader, "b", 0, 0},
                {reader, "d", 0, 0},       {reader, "none", 0, 0}, {other, "big", -1, 0},
                {other, "hex", -1, 0},     {other, "twice", 1, 7}};
    for (const auto &row : rows) {
        // A value that no row expects, so a reader that reports 1 without storing anything is
        // caught.
        uint32_t crc = 12345;
        EXPECT_EQ(ensb_query_read_only_meta_crc(row.buf, row.path, &crc), row.state) << row.path;
        if (row.state == 1) {
            EXPECT_EQ(crc, row.crc) << row.path;
        }
    }
    ensb_destory_read_only_meta_buf(nullptr, reader);
    ensb_destory_read_only_meta_buf(nullptr, other);
}

TEST(EnsbMeta, RefusedDocuments)
{
    // A well-formed document with another root gets its own number, 181259. The rest give 181257,
    // including the last one, which is well-formed XML but declares an entity.
    struct {
        const char *what;
        std::string text;
        int number;
    } rows[] = {
        {"other root", "<ENSB><FILE_STAT PATHNAME=\"a\"><MODE>33188</MODE></FILE_STAT></ENSB>",
         181259},
        {"not XML", "FILE_STAT a 33188", 181257},
        {"cut short", "<ENSB_BACKUP_FILE_META><FILE_STAT PATHNAME=\"a\">", 181257},
        {"entity",
         "<!DOCTYPE ENSB_BACKUP_FILE_META [<!ENTITY m \"33188\">]>\n<ENSB_BACKUP_FILE_META>"
         "<FILE_STAT PATHNAME=\"a\"><MODE>&m;</MODE></FILE_STAT></ENSB_BACKUP_FILE_META>",
         181257},
    };
    for (auto &row : rows) {
        ensb_meta_buf_t *buf = nullptr;
        EXPECT_EQ(parse(row.text, &buf), row.number) << row.what;
        // A refusal must not hand out a reader, since the caller would have nothing valid to
        // destroy.
        EXPECT_EQ(buf, nullptr) << row.what;
    }
    ensb_meta_buf_t *buf = nullptr;
    // Empty input is refused with 180060, the number that a closed writer also gives, and not as a
    // parse error.
    errinfo *err = ensb_create_read_only_meta_buf(nullptr, &buf, "", 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 180060);
}

}  // namespace
