// Mount-point directives from a mount table: one "mntasm" directive in the
// parent's prototype per mount directory, none for "/", and none for a name
// that would break out of the directive's quotes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "backup/save/walk/mntasm.h"
#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/idlist.h"
#include "testutil/testfiles.h"

namespace {

// The thread's prototypes: "<dir>: words : patterns" lines, sorted; a
// directive for the directories below starts with "+".
std::string prototypes()
{
    std::vector<std::string> lines;
    asm_t *a = get_asm_t_varp();
    auto add = [&](const protospec *p) {
        for (; p; p = p->next)
            for (const dirasm *d = p->dalist; d; d = d->next)
                for (const asmspec *s = d->first; s; s = s->next) {
                    // The '+' segment (for the directories below) is marked.
                    bool plus = false;
                    for (const asmspec *q = d->plus; q && q != d->inherited; q = q->next)
                        plus = plus || q == s;
                    std::string line = std::string(p->proto_dir) + ":";
                    for (const idlist *w = s->a_name; w; w = w->next)
                        line += std::string(w == s->a_name && plus ? " +" : " ") + w->name;
                    line += " :";
                    for (const idlist *f = s->a_files; f; f = f->next)
                        line += std::string(" ") + f->name;
                    lines.push_back(line);
                }
    };
    for (const protospec *bucket : a->Proto_hash)
        add(bucket);
    add(a->Proto_wc);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

TEST(Mntasm, DirectivesFromTheMountTable)
{
    static const bool installed = [] {
        asm_layer_install();
        return true;
    }();
    (void)installed;
    const std::string dir = testutil::make_temp_dir("mntasm.");
    struct Row {
        const char *table;  // mtab lines
        const char *directives;
        const char *said;  // a message it posts, or ""
    } const rows[] = {
        {"/dev/sda1 / ext4 rw 0 0\n/dev/sda2 /home ext4 rw 0 0\n", "/: mntasm : home\n", ""},
        {"d /srv/data/x xfs rw 0 0\nd /etc/mtab none rw 0 0\n", "/srv/data/: mntasm : x\n", ""},
        // A quote in a mount directory would end the name and add directives.
        {"d /srv/a\"\\040>>\\040null xfs rw 0 0\nd /srv/b xfs rw 0 0\n", "/srv/: mntasm : b\n",
         "Unable to set up mntasm directive for '/srv/a\" >> null'."},
        {"d /srv/line\\012break xfs rw 0 0\n", "", "Unable to set up mntasm directive"},
    };
    for (const Row &row : rows) {
        protoreset();
        const std::string table = dir + "/mtab";
        std::ofstream(table) << row.table;
        const std::string said = testutil::capture_stderr(dir + "/err",
                                                          [&] { setup_mntasm(table.c_str()); });
        EXPECT_EQ(prototypes(), row.directives) << row.table;
        if (*row.said)
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "") << row.table;
    }
    protoreset();
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        setup_mntasm((dir + "/no-such-table").c_str());
    });
    EXPECT_NE(said.find("Cannot open the mount table."), std::string::npos) << said;
    // Without a table named, the system's is read below the root a test sets.
    ASSERT_EQ(mkdir((dir + "/etc").c_str(), 0755), 0);
    std::ofstream(dir + "/etc/mtab") << "d /srv/rooted xfs rw 0 0\n";
    const std::string saved = qj_sysroot();
    qj_set_sysroot(dir);
    protoreset();
    setup_mntasm();
    qj_set_sysroot(saved);
    EXPECT_EQ(prototypes(), "/srv/: mntasm : rooted\n");
}

// A save of just the connecting directories of a path: the null module for
// everything below the path's parent, nothing for "/", and a parent whose
// name would break out of the directive's quotes refuses the path.
TEST(Mntasm, JustConnectingDirectoriesSkipDirective)
{
    static const bool installed = [] {
        asm_layer_install();
        return true;
    }();
    (void)installed;
    const std::string dir = testutil::make_temp_dir("connskip.");
    struct Row {
        const char *path;
        int result;
        const char *directives;
        const char *said;
    } const rows[] = {
        {"/srv/data/x", 1, "/srv/data/: +null : *\n", ""},
        {"/srv//data/./x/", 1, "/srv/data/: +null : *\n", ""},
        {"/", 1, "", ""},
        {"/srv/a\" >> null/x", -1, "", "Cannot set up the save_conn_skip directive for"},
        {"/srv/line\nbreak/x", -1, "", "Cannot set up the save_conn_skip directive for"},
    };
    for (const Row &row : rows) {
        protoreset();
        int r = 0;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            r = setup_save_conn_skip(row.path);
        });
        EXPECT_EQ(r, row.result) << row.path;
        EXPECT_EQ(prototypes(), row.directives) << row.path;
        if (*row.said)
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "") << row.path;
    }
    protoreset();
}

}  // namespace
