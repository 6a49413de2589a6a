// The job's completion attributes and the keep-alive throttle, on a clock
// the test sets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_job.h"

namespace {

std::string value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : "<none>";
}

TEST(EnsbJob, CompletionAttributesOfBackupAndRecover)
{
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->savetime = 1767000000;
    parms->files_count = 3;
    parms->client_name = strdup("client1");
    parms->save_set_name = strdup("PostgreSQL_main_base_full");
    // Sizes are reported in KiB, rounded up: 1 byte gives 1, 1024 still 1, 1025 gives 2.
    struct {
        uint64_t bytes;
        const char *kib;
    } sizes[] = {{0, "0"}, {1, "1"}, {1024, "1"}, {1025, "2"}, {16777216, "16384"}};
    for (auto &size : sizes) {
        parms->files_size = size.bytes;
        attr *list = ensb_job_completion_attrs(parms, 0, 0, 0, 1767000100);
        EXPECT_EQ(value_of(list, "data size"), size.kib) << size.bytes;
        attrlist_free(list);
    }
    // The second argument is 0 for a backup and 1 for a recovery. The 12 leads to severity 50 and
    // "failed".
    attr *backup = ensb_job_completion_attrs(parms, 0, 12, 1, 1767000100);
    struct {
        const char *name;
        const char *value;
    } rows[] = {
        {"completion severity", "50"},
        {"completion status", "failed"},
        {"completed savetime", "1767000000"},
        {"file count", "3"},
        {"level", "txnlog"},
        {"saveset name", "PostgreSQL_main_base_full"},
        {"start time", "1767000000"},
        {"end time", "1767000100"},
        {"QX Client name/id", "client1"},
    };
    for (auto &row : rows)
        EXPECT_EQ(value_of(backup, row.name), row.value) << row.name;
    attrlist_free(backup);
    // A negative result still counts as success, with severity 10.
    attr *recover = ensb_job_completion_attrs(parms, 1, -2, 0, 1767000100);
    EXPECT_EQ(value_of(recover, "completion severity"), "10");
    EXPECT_EQ(value_of(recover, "completion status"), "succeeded");
    for (const char *absent : {"level", "saveset name", "start time", "completed savetime"})
        EXPECT_EQ(value_of(recover, absent), "<none>") << absent;
    attrlist_free(recover);
    // Without a registered job nothing is sent.
    EXPECT_EQ(ensb_end_job(nullptr, parms, 0, 0, 0), nullptr);
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
}

TEST(EnsbJob, KeepAlivesSpreadOutToThreeMinutes)
{
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    std::vector<int64_t> sent;
    // Asks once per simulated second; the record remembers the state between calls.
    for (int64_t now = 1000; now <= 1000 + 20000; now++)
        if (ensb_alive_throttle(parms, now))
            sent.push_back(now);
    ASSERT_GT(sent.size(), 70u);
    EXPECT_EQ(sent[0], 1000);
    EXPECT_EQ(sent[1], 1004);  // 3 s between: the next second after
    EXPECT_EQ(sent[2], 1011);  // 6 s
    // The interval grows by 3 s per message and must be exceeded, hence gaps of 4, 7 and so on.
    // The sixtieth gap is 3 * 60 + 1 = 181 s, and from there it stays.
    for (size_t i = 61; i + 1 < sent.size(); i++)
        EXPECT_EQ(sent[i + 1] - sent[i], 181) << i;
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
}

}  // namespace
