// krixnotesrestore's item list: the newest logs to restore are numbered by
// the directory they were saved from when they came from several, or when
// one lacks its partition part.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_util.h"
#include "lotus/notes_list.h"
#include "lotus/recov_item.h"
#include "testutil/testfiles.h"

namespace {

TEST(LogPartitions, TheNewestLogsAreNumberedByTheirDirectory)
{
    const std::string dir = testutil::make_temp_dir("logparts");
    tqv_logger_t logger = tqv_logger_create((dir + "/log").c_str(), TQV_LOG_NEWLINE, 9);
    qxlotus_recov_t ctx(logger);
    struct Row {
        const char *name;
        int64_t numberLogs;
        std::vector<std::string> paths;  // a trailing "!" drops the ";" part
        std::vector<int32_t> numbers;
    } rows[] = {
        {"one log wanted", 1, {"/a/S1.TXN", "/b/S2.TXN"}, {0, 0}},
        {"two directories", 3, {"/a/S1.TXN", "/b/S2.TXN", "/a/S3.TXN"}, {1, 2, 1}},
        {"only the first ones", 2, {"/a/S1.TXN", "/b/S2.TXN", "/c/S3.TXN"}, {1, 2, 0}},
        {"one directory", 3, {"/a/S1.TXN", "/a/S2.TXN", "/a/S3.TXN"}, {0, 0, 0}},
        {"one without its part", 3, {"/a/S1.TXN", "/a/S2.TXN!", "/a/S3.TXN"}, {1, 1, 1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ctx.numberLogs = r.numberLogs;
        recov_item *chain = nullptr, **tail = &chain;
        for (std::string path : r.paths) {
            const bool bare = path.back() == '!';
            if (bare)
                path.pop_back();
            recov_item *item = newRecovItem();
            snprintf(item->obj.descriptor.objectName.pathName, 1024, "%s", path.c_str());
            snprintf(item->obj.descriptor.objectInfo, 512, "BML:%u%s",
                     bml_object_flags(BML_KIND_TXNLOG, false), bare ? "" : ";part 1");
            *tail = item;
            tail = &item->next;
        }
        EXPECT_TRUE(assignPartitionNumberToLogs(&ctx, chain));
        std::vector<int32_t> numbers;
        for (const recov_item *i = chain; i; i = i->next)
            numbers.push_back(i->logNumber);
        EXPECT_EQ(numbers, r.numbers);
        freeRecovItems(chain);
    }
    tqv_logger_destroy(logger);
    testutil::remove_tree(dir);
}

}  // namespace
