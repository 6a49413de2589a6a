// libkrixaseapi's data calls: on a dump session, a block no XBSA call can
// carry is refused before anything is sent, the stripe is marked failed,
// and the host's record and the library's error log (its prefix and the
// local time ahead of the text) say why.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "sybase/syb_archive_session.h"
#include "testutil/testfiles.h"

extern "C" int32_t syb_write(void *session, const void *buffer, uint64_t length,
                             syb_error_record *record, void *);

namespace {

TEST(SybArchiveWrite, ABlockBeyondFourGibIsRefusedAndLogged)
{
    const std::string dir = testutil::make_temp_dir("sybarchive.");
    auto *s = new syb_session_t;
    s->mode = SYB_MODE_DUMP;
    // The log's directory is made when missing.
    s->debug_file = dir + "/logs/libkrixaseapi.log";
    syb_error_record record{};
    const char byte = 0;
    EXPECT_EQ(syb_write(s, &byte, uint64_t{UINT32_MAX} + 1, &record, nullptr), -1);
    EXPECT_EQ(s->transfer, 1);
    EXPECT_NE(std::string(record.text).find("Unable to send data to save set."), std::string::npos)
        << record.text;
    syb_free_session(s);
    const std::string log = testutil::read_file(dir + "/logs/libkrixaseapi.log");
    static const std::regex line(
        "libkrixaseapi error: [^\n]*[0-9]{2}:[0-9]{2}:[0-9]{2}[^\n]*: [^\n]*Unable to send "
        "data to save set\\.\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    testutil::remove_tree(dir);
}

}  // namespace
