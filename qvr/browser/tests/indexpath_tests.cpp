// Index path forms per client name space, both ways.
#include <gtest/gtest.h>

#include <string>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/tests/browse_tree_fixture.h"

using browser_test::posted;
using browser_test::TreeFixture;

using IndexPath = TreeFixture;

TEST_F(IndexPath, FormsPerNameSpace)
{
    // The server name becomes part of the index path in name space 8, so it has to be set before
    // the table runs: "/master" turns into "/SYB1:/master".
    indexbr_set_sybase_server("SYB1");
    struct {
        uint32_t ns;
        bool to_index;
        const char *in;
        const char *out;
    } rows[] = {
        {2, true, "/c/dir/file", "C:\\dir\\file"},
        {2, true, "/c", "C:\\"},
        {2, true, "/", "/"},
        {2, true, "/c:/x", "C:\\x"},
        {2, false, "C:\\dir\\file", "/C/dir/file"},
        {2, false, "C:dir", "/C/dir"},
        {2, false, "C:", "/C"},
        {2, false, "\\\\host\\share\\dir\\f", "/\\\\host\\share/dir/f"},
        {5, true, "/inst/db", "MSSQL:/inst./db"},
        {5, true, "/a/<b>/c", "MSSQL:/a/<b>/c"},
        {5, false, "MSSQL:inst.db", "/inst./db"},
        {5, false, "MSSQL:/inst./db", "/inst./db"},
        {6, true, "/Information Store", "MSEXCH:/Information Store"},
        {6, false, "MSEXCH:/Information Store", "/Information Store"},
        {7, true, "/db.nsf", "NOTES:/db.nsf"},
        {7, false, "NOTES:/db.nsf", "NOTES:/db.nsf"},
        {8, true, "/master", "/SYB1:/master"},
        {11, true, "/x", "MEDI:/x"},
        {11, false, "MEDI:/x", "/x"},
        {1, true, "/a\\b:c", "/a\\b:c"},
        {10, false, "C:\\x", "C:\\x"},
    };
    // In name space 2 the first path element becomes an upper-case drive, with or without its
    // colon, so "/c/dir/file" and "/c:/x" give "C:\dir\file" and "C:\x". The way back keeps the
    // drive's case and puts a slash before it. Name space 1 leaves backslashes and colons as they
    // are.
    for (const auto &row : rows) {
        set_client_namespace(row.ns);
        // A null buffer with size 0 asks for a result in the converter's own storage, so it is
        // compared before the next row converts again.
        const char *got = row.to_index ? indexbr_to_index_path(row.in, nullptr, 0)
                                       : indexbr_from_index_path(row.in, nullptr, 0);
        EXPECT_STREQ(got, row.out) << row.ns << (row.to_index ? " to " : " from ") << row.in;
    }
    EXPECT_TRUE(posted().empty());
    indexbr_set_sybase_server(nullptr);
    set_client_namespace(8);
    // Without a server name there is no prefix to build, and the result is an empty string, not a
    // null pointer.
    EXPECT_STREQ(indexbr_to_index_path("/master", nullptr, 0), "");
}

TEST_F(IndexPath, MalformedApplicationPathsGiveAnEmptyTextAndTheirMessage)
{
    struct {
        uint32_t ns;
        const char *message;
    } rows[] = {{5, "Malformed MSSQL path"},
                {6, "Malformed exchange path"},
                {11, "Malformed MEDITECH path"}};
    for (const auto &row : rows) {
        // Cleared per row, so the count of one below belongs to this name space's message.
        posted().clear();
        set_client_namespace(row.ns);
        EXPECT_STREQ(indexbr_from_index_path("a text without a colon", nullptr, 0), "");
        ASSERT_EQ(posted().size(), 1u) << row.ns;
        EXPECT_NE(posted()[0].find(row.message), std::string::npos) << posted()[0];
    }
}

TEST_F(IndexPath, ACallersBufferIsFilledWithinItsSizeAndStaticResultsStaySeparate)
{
    set_client_namespace(2);
    char small[6];
    // Filling the buffer with 'Z' makes a missing terminator show. Six bytes hold the five
    // characters of "C:\di" and the NUL; the rest of the path is cut off.
    memset(small, 'Z', sizeof small);
    EXPECT_EQ(nt_to_index("/c/dir/file", small, sizeof small), small);
    EXPECT_STREQ(small, "C:\\di");
    // Both results are held before either is compared. If the two directions shared one static
    // buffer, the second call would overwrite "D:\x" with "/E/y".
    const char *to = indexbr_to_index_path("/d/x", nullptr, 0);
    const char *from = indexbr_from_index_path("E:\\y", nullptr, 0);
    EXPECT_STREQ(to, "D:\\x");
    EXPECT_STREQ(from, "/E/y");
    EXPECT_STREQ(to_native_path("/a/b", nullptr, 0), "/a/b");
    // A null path is accepted and yields an empty string.
    EXPECT_STREQ(from_native_path(nullptr, nullptr, 0), "");
}
