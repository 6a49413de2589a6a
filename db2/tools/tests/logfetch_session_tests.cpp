// One log's session against a vendor library that answers what the stand-in
// library never does: a read that ends at once with no byte. Such a log is
// no empty log retrieved; the library's query says whether it is absent or
// failed, and no file is left either way.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db2/tools/logfetch_session.h"
#include "testutil/testfiles.h"

namespace logfetch_session {

// What the library answers: each sqluvget in turn, and whether its query
// lists the log.
struct Script {
    std::vector<std::pair<int, std::string>> gets;
    size_t next = 0;
    bool stored = false;
    int queried = 0;
} script;

int vendor_cb;

int fake_init(Init_input *, Init_output *out, Return_code *)
{
    out->pVendorCB = &vendor_cb;
    return SQLUV_OK;
}

int fake_get(void *, Data *data, Return_code *)
{
    if (script.next >= script.gets.size())
        return SQLUV_IO_ERROR;
    const auto &[code, bytes] = script.gets[script.next++];
    memcpy(data->dataptr, bytes.data(), bytes.size());
    data->actual_buff_size = static_cast<int32_t>(bytes.size());
    return code;
}

int fake_end(int32_t, void *, Init_output *, Return_code *)
{
    return SQLUV_OK;
}

int fake_next(void *, db2VendorQueryInfo *q, Return_code *)
{
    if (script.queried++ > 0 || !script.stored)
        return SQLUV_ENDOFDATA;
    snprintf(q->filename, sizeof q->filename, "C0000000_S0000004.LOG");
    return SQLUV_MORE_DATA;
}

TEST(LogFetchSession, AReadWithoutAByteIsNeverAnEmptyLog)
{
    const struct {
        const char *name;
        std::vector<std::pair<int, std::string>> gets;
        bool stored;
        logfetch_result result;
        const char *file;  // none: no file left
    } rows[] = {
        {"ends at once, not stored", {{SQLUV_ENDOFMEDIA, ""}}, false, LOGFETCH_ABSENT, nullptr},
        {"ends at once, stored", {{SQLUV_ENDOFMEDIA_NO_DATA, ""}}, true, LOGFETCH_FAILED, nullptr},
        {"says OK at once", {{SQLUV_OK, ""}}, false, LOGFETCH_ABSENT, nullptr},
        {"data, then the end",
         {{SQLUV_MORE_DATA, "abc"}, {SQLUV_ENDOFMEDIA, "de"}},
         true,
         LOGFETCH_RETRIEVED,
         "abcde"},
    };
    const db2_vendor_functions functions{fake_init, nullptr, fake_get,
                                         fake_end,  nullptr, fake_next};
    std::vector<char> buffer(LOGFETCH_BUFFER_SIZE);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        script = Script{row.gets, 0, row.stored, 0};
        const std::string dir = testutil::make_temp_dir("logfetchsession");
        logfetch_session_args args{};
        args.database = "SAMPLE";
        args.instance = "db2inst1";
        args.db2_file_name = "C0000000_S0000004.LOG";
        args.output_name = "S0000004.LOG";
        args.destination = dir.c_str();
        args.buffer = buffer.data();
        sqluv_call_block block{};
        EXPECT_EQ(fetch_one_file(&functions, &block, &args), row.result);
        if (row.file) {
            EXPECT_EQ(testutil::read_file(dir + "/S0000004.LOG"), row.file);
            EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{"S0000004.LOG"});
        } else {
            EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{});
        }
        testutil::remove_tree(dir);
    }
}

}  // namespace logfetch_session
