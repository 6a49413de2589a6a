// Backup run helpers: text removal, inherited descriptors, process checks, warnings, paths.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/app/krix_runhelp.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

// What fn writes to standard output, by way of the file at path.
template <typename F>
std::string capture_stdout(const std::string &path, F &&fn)
{
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return testutil::read_file(path);
}

int msgnum(const errinfo *e)
{
    return e ? static_cast<int>(e->structext.id) : 0;
}

}  // namespace

TEST(KrixRunHelp, StrRmRemovesTheFirstOccurrence)
{
    struct Case {
        const char *text, *pattern, *left;
        int at;  // -1: none
    } cases[] = {{"abcabc", "bc", "aabc", 1}, {"abc", "abc", "", 0}, {"abc", "x", "abc", -1},
                 {"abc", "", "abc", 0},       {"", "a", "", -1},     {"xxa", "xa", "x", 1}};
    for (const Case &c : cases) {
        std::string buf = c.text;
        buf.push_back('\0');
        char *at = str_rm(buf.data(), c.pattern);
        EXPECT_STREQ(buf.c_str(), c.left) << c.text << "-" << c.pattern;
        EXPECT_EQ(at ? at - buf.data() : -1, c.at) << c.text << "-" << c.pattern;
    }
    EXPECT_EQ(str_rm(nullptr, "a"), nullptr);
}

TEST(KrixRunHelp, MessageChannelDescriptorsFromTheEnvironment)
{
    struct Case {
        const char *env;  // none: unset
        std::vector<int> fds;
    } cases[] = {{"3:-1:7", {3, 7}},     {"5", {5}}, {nullptr, {}}, {"", {}},
                 {"0:1:2:9", {0, 1, 2}}, {"x", {}},  {"-4:8", {8}}};
    for (const Case &c : cases) {
        if (c.env) {
            setenv("QVR_STD_MSG_FD", c.env, 1);
        } else {
            unsetenv("QVR_STD_MSG_FD");
        }
        int32_t n = 99;
        spawn_keepfd *fds = static_cast<spawn_keepfd *>(malloc(4 * sizeof *fds));  // replaced
        ASSERT_EQ(get_stdqx_fd(&n, &fds), nullptr) << (c.env ? c.env : "unset");
        ASSERT_NE(fds, nullptr) << "an array even without descriptors";
        std::vector<int> got;
        for (int i = 0; i < n; ++i) {
            got.push_back(fds[i].fd);
            EXPECT_EQ(fds[i].unused, 0);
        }
        EXPECT_EQ(got, c.fds) << (c.env ? c.env : "unset");
        free(fds);
    }
    unsetenv("QVR_STD_MSG_FD");
    spawn_keepfd *fds = nullptr;
    int32_t n = 0;
    errinfo *e = get_stdqx_fd(nullptr, &fds);
    EXPECT_EQ(msgnum(e), 84158);
    EXPECT_NE(std::string(e->text).find("'nfds'"), std::string::npos) << e->text;
    e = get_stdqx_fd(&n, nullptr);
    EXPECT_NE(std::string(e->text).find("'exfds'"), std::string::npos) << e->text;
}

TEST(KrixRunHelp, ProcessExistence)
{
    EXPECT_EQ(da_check_process_exist(0), 0);
    EXPECT_EQ(da_check_process_exist(-1), 0);
    EXPECT_EQ(da_check_process_exist(getpid()), 1);
    EXPECT_EQ(da_check_process_exist(1), 1) << "a process we may not signal still exists";
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(da_check_process_exist(child), 0) << "reaped";
}

TEST(KrixRunHelp, ManualBackupWithAGroupAndNoPoolWarns)
{
    const tqv_parm_def_t *const with_log[] = {&QVR_GROUP_Parm_Def, &QVR_SCHEDULED_BACKUP_Parm_Def,
                                              &QVR_DATA_VOLUME_POOL_Parm_Def,
                                              &QVR_LOG_VOLUME_POOL_Parm_Def, nullptr};
    const tqv_parm_def_t *const without_log[] = {&QVR_GROUP_Parm_Def,
                                                 &QVR_SCHEDULED_BACKUP_Parm_Def,
                                                 &QVR_DATA_VOLUME_POOL_Parm_Def, nullptr};
    const tqv_parm_def_t *const without_group[] = {&QVR_SCHEDULED_BACKUP_Parm_Def, nullptr};
    struct Case {
        const tqv_parm_def_t *const *defs;
        const char *group, *scheduled, *data_pool, *log_pool;
        const char *want;  // a piece of the posted warning; none: no warning
    } cases[] = {
        {with_log, "g1", nullptr, nullptr, nullptr,
         "Set the QVR_DATA_VOLUME_POOL or QVR_LOG_VOLUME_POOL"},
        {without_log, "g1", nullptr, nullptr, nullptr, "Set the QVR_DATA_VOLUME_POOL parameter"},
        {with_log, "g1", "TRUE", nullptr, nullptr, nullptr},
        {with_log, "g1", nullptr, "pool", nullptr, nullptr},
        {with_log, "g1", nullptr, nullptr, "logpool", nullptr},
        {with_log, nullptr, nullptr, nullptr, nullptr, nullptr},
        {without_group, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    std::string dir = testutil::make_temp_dir("krixgrp.");
    ASSERT_FALSE(dir.empty());
    int n = 0;
    for (const Case &c : cases) {
        tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 1);
        ASSERT_EQ(tqv_parms_list_add(list, c.defs), nullptr);
        const char *pairs[][2] = {{"QVR_GROUP", c.group},
                                  {"QVR_SCHEDULED_BACKUP", c.scheduled},
                                  {"QVR_DATA_VOLUME_POOL", c.data_pool},
                                  {"QVR_LOG_VOLUME_POOL", c.log_pool}};
        for (auto &p : pairs) {
            if (p[1]) {
                ASSERT_EQ(tqv_parms_list_set(list, p[0], p[1]), nullptr) << p[0];
            }
        }
        std::string log = dir + "/log" + std::to_string(n++);
        tqv_logger_t lg = tqv_logger_create(log.c_str(), TQV_LOG_NEWLINE, 1);
        std::string printed = capture_stdout(log + ".out",
                                             [&] { da_warn_manual_grp(lg, list, 1); });
        tqv_logger_destroy(lg);
        std::string all = testutil::read_file(log);
        EXPECT_EQ(printed.find("Ignoring") != std::string::npos, c.want != nullptr) << printed;
        if (c.want) {
            EXPECT_NE(all.find(c.want), std::string::npos) << all;
            EXPECT_NE(all.find("Ignoring the QVR_GROUP = g1 setting."), std::string::npos) << all;
        } else {
            EXPECT_EQ(all.find("Ignoring"), std::string::npos) << all;
        }
        tqv_parms_list_destroy(list);
    }
    testutil::remove_tree(dir);
}

TEST(KrixRunHelp, BackupPathsAreReencodedOnlyWhenSet)
{
    const tqv_parm_def_t *const defs[] = {&QVR_BACKUP_PATHS_Parm_Def, nullptr};
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_add(list, defs), nullptr);
    EXPECT_EQ(convertBackupPaths(list), nullptr);
    EXPECT_EQ(list->next->is_set, 0) << "nothing to convert leaves the parameter untouched";
    val *paths = vallist_build("/db/a", "/db/b c", nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_BACKUP_PATHS", paths), nullptr);
    vallist_free(paths);
    EXPECT_EQ(convertBackupPaths(list), nullptr);
    val *got = nullptr;
    ASSERT_EQ(tqv_parms_list_get(list, "QVR_BACKUP_PATHS", &got), nullptr);
    std::string joined;
    for (val *v = got; v; v = v->next)
        joined += std::string(v->text) + "|";
    EXPECT_EQ(joined, "/db/a|/db/b c|");
    vallist_free(got);
    tqv_parms_list_destroy(list);

    tqv_parms_list_t *other = tqv_parms_list_create(nullptr, 1);
    EXPECT_NE(convertBackupPaths(other), nullptr) << "a list without the parameter";
    tqv_parms_list_destroy(other);
}
