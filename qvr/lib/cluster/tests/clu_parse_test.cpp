// Host name matching and the readers of the cluster tools' texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvr/lib/cluster/clu_hostmatch.h"
#include "qvr/lib/cluster/clu_lines.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/cluster/clu_mcsg.h"
#include "testutil/testfiles.h"

namespace {

// Answers 1 for any pair, so a row that passes it shows whether the matcher asks its callback at
// all: "a.x" against "a.y" turns from 0 to 1, while empty and null names stay at 0.
int always(const char *, const char *)
{
    return 1;
}

TEST(CluHostMatch, ShortAgainstQualifiedAndFallback)
{
    struct Case {
        const char *a, *b;
        clu_hostcmp_fn cmp;
        int want;
    } cases[] = {
        {"node1.example", "NODE1", nullptr, 1},  // the part before the dot, any case
        {"NODE1", "node1.example", nullptr, 1},
        {"a.x", "a.y", nullptr, 0},  // both qualified: whole names
        {"a.x", "a.y", always, 1},   // ... unless the comparison says so
        {"", "node1", always, 0},    // empty never matches
        {nullptr, "node1", always, 0},
        {"node1x", "node1.example", nullptr, 0},
        {"node1", "node2", nullptr, 0},
        {"Host.Example", "host.example", nullptr, 1},
    };
    // Only the first name is guarded for printing, because a null char pointer must not be
    // streamed; a row with a null second name would need the same guard.
    for (const Case &c : cases)
        EXPECT_EQ(clu_hosts_matchbyname(c.a, c.b, c.cmp), c.want)
            << (c.a ? c.a : "(null)") << " vs " << c.b;
    // Names that differ in case only need no resolution.
    EXPECT_EQ(clu_hostname_cmp("NoSuchHost.invalid", "nosuchhost.INVALID"), 1);
}

// Drains the text through one of the two readers until it reports the end. The size counts like a
// buffer with a terminator: at most size - 1 characters come back per call, so size 5 turns
// "abcdefghij" into "abcd".
std::vector<std::string> all_lines(const std::string &text, size_t size, bool map)
{
    clu_text in{text};
    std::vector<std::string> out;
    std::string line;
    while (map ? clu_read_map_line(in, line, size) : clu_get_line(in, line, size))
        out.push_back(line);
    return out;
}

TEST(CluLines, ConfigurationLines)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *text;
        size_t size;
        V want;
    } cases[] = {
        {"a\n\nb\n", 1024, {"a\n", "b\n"}},  // empty lines skipped
        {"pkgA:1.2.3.4:/mnt/a:\\\n/mnt/b\n", 1024, {"pkgA:1.2.3.4:/mnt/a:/mnt/b\n"}},
        {"x:y # note\nz\n", 1024, {"x:y ", "z\n"}},  // '#' cuts the newline too
        {"abcdefghij\nk\n", 5, {"abcd", "k\n"}},     // the rest of a long line goes
        {"last", 1024, {"last"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(all_lines(c.text, c.size, false), c.want) << c.text;
    // The map reader keeps no newline and continues a long line; a line
    // feed right after a full buffer ends an empty line.
    EXPECT_EQ(all_lines("abcdef\n\nxy", 4, true), (V{"abc", "def", "", "", "xy"}));
    // With room for three characters, "ab" still takes its own line feed, so only the second one
    // yields an empty line. In the row above, "def" fills the buffer first, so both line feeds
    // after it yield one.
    EXPECT_EQ(all_lines("ab\n\ncd", 4, true), (V{"ab", "", "cd"}));
}

TEST(CluLines, FileIsReadWholeOrNotAtAll)
{
    const std::string dir = testutil::make_real_temp_dir("clulines");
    const std::string path = dir + "/conf";
    // The limit is inclusive: a file of exactly max bytes is read, and one byte more is refused
    // rather than cut short.
    struct Case {
        size_t bytes, max;
        bool ok;
    } cases[] = {{10, 10, true}, {11, 10, false}, {20000, 20000, true}, {20000, 19999, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " of at most " + std::to_string(c.max));
        const std::string text(c.bytes, 'k');
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        std::string out = "old";
        EXPECT_EQ(clu_read_file(path.c_str(), &out, c.max), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, text);
        }
    }
    // The old text is put there so that the empty string below proves the failed call cleared it.
    std::string out = "old";
    EXPECT_FALSE(clu_read_file((dir + "/missing").c_str(), &out));
    EXPECT_EQ(out, "");
    testutil::remove_tree(dir);
}

TEST(CluLines, MapLineValues)
{
    using V = std::vector<std::string>;
    // A value counts only once a ',' or ';' closes it, which is why an unterminated last value
    // comes back empty. Quotes shield both separators, text after the ';' is ignored, and the name
    // keeps its leading blanks.
    struct Case {
        const char *line;
        const char *name;
        V values;
    } cases[] = {
        {"clu_type: QVR_ZQ_TYPE;", "clu_type", {"QVR_ZQ_TYPE"}},
        {"owned paths: /data1, /data2;", "owned paths", {"/data1", "/data2"}},
        {"owned paths: /a, /b", "owned paths", {"/a", ""}},  // no ';': the last is empty
        {"  hostname:vh1;rest", "  hostname", {"vh1"}},
        {"x: \"a,b;c\", d;", "x", {"a,b;c", "d"}},
        {"clu_type: QVR_ZQ_TYPE", "clu_type", {""}},
    };
    for (const Case &c : cases) {
        std::string name;
        V values;
        ASSERT_TRUE(clu_zq_split_line(c.line, &name, &values)) << c.line;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(values, c.values) << c.line;
    }
    std::string name;
    V values;
    EXPECT_FALSE(clu_zq_split_line("no colon here", &name, &values));
}

TEST(CluLines, PackageConfigurationLine)
{
    using V = std::vector<std::string>;
    // Brackets let an IPv6 address contain the delimiter. The ':' after the closing bracket then
    // starts the path list, so "[fe80::5]:/mnt/c" gives an empty first path. An empty package, an
    // empty address or a line without paths is refused, but an empty path between others is kept.
    struct Case {
        const char *line;
        char delim;
        bool ok;
        const char *pkg, *addr;
        V paths;
    } cases[] = {
        {"pkgA:10.1.1.5:/mnt/a:/mnt/b", ':', true, "pkgA", "10.1.1.5", {"/mnt/a", "/mnt/b"}},
        {"pkgB:[fe80::5]:/mnt/c", ':', true, "pkgB", "fe80::5", {"", "/mnt/c"}},
        {"pkgB:[fe80::5:/mnt/c", ':', false, "", "", {}},
        {"pkgC|10.0.0.1|/x||/y", '|', true, "pkgC", "10.0.0.1", {"/x", "", "/y"}},
        {":10.0.0.1:/x", ':', false, "", "", {}},
        {"pkgD::/x", ':', false, "", "", {}},
        {"pkgE:10.0.0.1", ':', false, "", "", {}},
        {"no delimiter", ':', false, "", "", {}},
    };
    for (const Case &c : cases) {
        clu_hp_line got;
        ASSERT_EQ(clu_hp_split_line(c.line, c.delim, &got), c.ok) << c.line;
        // For a refused line the remaining columns are only fillers, and what the call left in the
        // result is not checked.
        if (!c.ok)
            continue;
        EXPECT_EQ(got.pkgname, c.pkg);
        EXPECT_EQ(got.ipaddr, c.addr);
        EXPECT_EQ(got.paths, c.paths) << c.line;
    }
}

TEST(CluLines, KeywordValue)
{
    // The key carries its own closing character: "K=" and "K " take what follows as the value,
    // "K[" also reads a subscript, and a bare "K" does not match "K=v". A letter before the key
    // prevents a match. Values end at a blank or ';' unless single quotes enclose them. An index
    // of -999 means there was no subscript.
    struct Case {
        const char *key, *line;
        int found;
        const char *value;
        int index;
    } cases[] = {
        {"QVR_CLUSTER_DELIMITER=", "QVR_CLUSTER_DELIMITER=|", 1, "|", -999},
        {"QVR_CLUSTER_DELIMITER=", "x; QVR_CLUSTER_DELIMITER='a b' rest", 1, "a b", -999},
        {"QVR_CLUSTER_DELIMITER=", "XQVR_CLUSTER_DELIMITER=|", 0, "", -999},
        {"K=", "K=v;w", 1, "v", -999},
        {"K[", "K[12]=val x", 1, "val", 12},
        {"K ", "K \t value", 1, "value", -999},
        {"K", "K=v", 0, "", -999},
    };
    for (const Case &c : cases) {
        char value[64] = "";
        // Starts at 0, a value no row expects, so a match must have written the index, even when
        // it is -999.
        int index = 0;
        EXPECT_EQ(get_keyword_value(c.key, c.line, value, sizeof value, nullptr, nullptr, &index),
                  c.found)
            << c.line;
        if (c.found) {
            EXPECT_STREQ(value, c.value) << c.line;
            EXPECT_EQ(index, c.index) << c.line;
        }
    }
}

}  // namespace
