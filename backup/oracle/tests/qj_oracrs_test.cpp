// The oratab reader and the location of the Clusterware libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/oci/qj_oracrs.h"
#include "testutil/testfiles.h"

namespace {

std::string homes_text(const qj_oracrs_home_t *h)
{
    std::string out;
    for (; h; h = h->next) {
        out += std::string(h->home) + "[";
        for (const qj_oracrs_sid_t *s = h->sids; s; s = s->next)
            out += std::string(s->sid) + (s->next ? "," : "");
        out += "] ";
    }
    return out;
}

TEST(OraTab, HomesAndSidsFromBothFiles)
{
    const std::string dir = testutil::make_temp_dir("oratab");
    ASSERT_FALSE(dir.empty());
    const std::string h19 = dir + "/19c", h21 = dir + "/21c";
    ASSERT_EQ(system(("mkdir -p " + h19 + " " + h21).c_str()), 0);
    std::ofstream(dir + "/oratab1") << "# the first file\n"
                                    << "orcl:" << h19 << ":N\n"
                                    << "orcl:" << h19 << ":N\n"  // twice: nothing more
                                    << "   # indented comment\n"
                                    << "\n"
                                    << "*:" << h21 << ":N\n"
                                    << "two:" << h19 << "\n"  // no start flag
                                    << "gone:" << dir << "/nonexistent:Y\n"
                                    << std::string(300, 'x') << ":" << h21 << ":N\n";
    std::ofstream(dir + "/oratab2") << "  cdb1:" << h21 << ":Y  \r\n"
                                    << "orcl:" << h19 << ":Y\n";
    const qj_oracrs_settings_t saved = qj_oracrs_get_settings();
    qj_oracrs_set_settings({{dir + "/missing", dir + "/oratab1", dir + "/oratab2"}});
    qj_oracrs_home_t *homes = nullptr;
    EXPECT_EQ(qj_oracrs_read_oratab(&homes), 0);
    EXPECT_EQ(homes_text(homes), h19 + "[orcl] " + h21 + "[cdb1] ");
    qj_oracrs_free_homes(homes);
    qj_oracrs_set_settings({{dir + "/missing"}});
    homes = nullptr;
    EXPECT_EQ(qj_oracrs_read_oratab(&homes), -1);
    EXPECT_EQ(homes, nullptr);
    qj_oracrs_set_settings(saved);
    EXPECT_EQ(qj_oracrs_get_settings().oratab_paths.front(), "/etc/oratab");
}

TEST(OraTab, LineResults)
{
    const std::string dir = testutil::make_temp_dir("oratabline");
    ASSERT_FALSE(dir.empty());
    struct Case {
        std::string line;
        int want;
    } cases[] = {
        {"", 0},
        {"# comment", 0},
        {"orcl:" + dir + ":N", 1},
        {"orcl:" + dir, -1},
        {":" + dir + ":N", -1},
        {"orcl::N", -1},
        {"no colon", -1},
        {"orcl:" + dir + "/nothing:N", -1},
    };
    qj_oracrs_home_t *homes = nullptr;
    for (const Case &c : cases)
        EXPECT_EQ(qj_oracrs_parse_oratab_line(c.line.c_str(), 1, &homes), c.want) << c.line;
    EXPECT_EQ(homes_text(homes), dir + "[orcl] ");
    qj_oracrs_free_homes(homes);
    // Without a stream nothing is read.
    int line_no = 0;
    homes = nullptr;
    qj_oracrs_read_oratab_stream(nullptr, &line_no, &homes);
    EXPECT_EQ(homes, nullptr);
    EXPECT_EQ(line_no, 0);
}

TEST(CrsLibraries, FirstVersionThatExists)
{
    const std::string dir = testutil::make_temp_dir("crslibs");
    ASSERT_FALSE(dir.empty());
    struct Case {
        std::vector<std::string> files;
        int rc, found;
        std::string first, second;
    } cases[] = {
        {{"libhasgen19.so", "libocr19.so", "libocr11.so"}, 0, 2, "libhasgen19.so", "libocr19.so"},
        {{"libhasgen.so", "libocr21.so"}, 0, 2, "libhasgen.so", "libocr21.so"},
        {{"libhasgen12.so"}, -1, 1, "libhasgen12.so", ""},
        {{}, -1, 0, "", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string home = dir + "/home" + std::to_string(n++);
        ASSERT_EQ(system(("mkdir -p " + home + "/lib").c_str()), 0);
        for (const std::string &f : c.files)
            std::ofstream(home + "/lib/" + f) << "";
        char paths[2][QJ_ORACRS_PATH_SIZE] = {};
        int found = -1;
        EXPECT_EQ(qj_oracrs_locate_crslibs(home.c_str(), paths, 2, &found), c.rc) << home;
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(std::string(paths[0]), c.first.empty() ? "" : home + "/lib/" + c.first);
        EXPECT_EQ(std::string(paths[1]), c.second.empty() ? "" : home + "/lib/" + c.second);
    }
    char one[1][QJ_ORACRS_PATH_SIZE] = {};
    int found = -1;
    EXPECT_EQ(qj_oracrs_locate_crslibs((dir + "/home0").c_str(), one, 1, &found), -1);
    EXPECT_EQ(found, 1);
}

}  // namespace
