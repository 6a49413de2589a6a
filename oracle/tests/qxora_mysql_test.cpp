// The MySQL attribute record against rpcgen's filters on libtirpc (the
// record's field table as a .x), and the reader of the backup's metadata
// file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "oracle/qxora_mysql.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Checks the MySQL attribute record in both directions against a program built on rpcgen's
// filters, and the parser that fills the same record from a backup's metadata file. A record is
// encoded in memory and written to a file; the peer prints the fields it decoded and then the hex
// of its own encoding, so one text comparison covers both meaning and bytes. The record's texts
// are heap strings that the XDR free routine releases, which is why they are set with strdup and
// each record is freed through its filter.
std::string mysql_hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Our encoding, or "" when it fails.
std::string encode(mysqlattr *r)
{
    std::string buf(16384, '\0');
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    // The filter fails on a text over its bound as well as on a full buffer. A valid record is
    // never empty, so "" is a clear sign of failure.
    if (!xdr_mysqlattr(&x, r))
        return "";
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

// rpcgen's reading of bytes: the field lines and its own encoding's hex.
std::string rpcgen_reads(const std::string &bytes, int *status)
{
    const std::string dir = testutil::make_temp_dir("mysqlattr");
    FILE *f = fopen((dir + "/in").c_str(), "wb");
    // Written by length and in binary mode, since the encoding contains zero bytes.
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return testutil::run_output(MYSQLATTRXDR " <" + dir + "/in", status);
}

TEST(QxoraMysql, TheRecordEncodesAsRpcgenReadsIt)
{
    // All text pointers are null here; the encoder must send them as empty strings, not fail on
    // them.
    mysqlattr r{};
    int status = -1;
    // Unset texts travel as empty strings.
    std::string out = rpcgen_reads(encode(&r), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("innodb_log_files_in_group=0\nbackup_dir=\ndatadir=\n"), std::string::npos)
        << out;

    // Eight different bytes, so a swap of bytes or of the two 32-bit halves would change the
    // printed number.
    r.start_lsn = 0x0102030405060708ull;
    r.end_lsn = 47162348;
    r.backup_level = 10;
    r.port = 3306;
    r.binlog_position = 154;
    r.partial = 1;
    r.compressed = 1;
    r.compress_level = 6;
    r.only_innodb = 1;
    r.incremental_with_redo_log_only = 1;
    r.innodb_log_files_in_group = 3;
    r.backup_dir = strdup("/var/backup/mysql");
    r.datadir = strdup("/var/lib/mysql");
    r.log_bin = strdup("mysql-bin");
    r.binlog_file = strdup("mysql-bin.000003");
    // Exactly 32 characters, the longest this field accepts; 33 are refused further down.
    r.innodb_log_file_size = strdup(std::string(32, '5').c_str());
    r.databases = strdup("db1 db2");
    r.include = strdup("db1\\..*");
    r.only_innodb_option = strdup("related");
    const std::string ours = encode(&r);
    ASSERT_FALSE(ours.empty());
    out = rpcgen_reads(ours, &status);
    ASSERT_EQ(status, 0) << out;
    // The two reserved fields are never set, so they must come out as 0 and empty, which also
    // shows that they hold their places in the order.
    const std::string want =
        "start_lsn=72623859790382856\nend_lsn=47162348\nbackup_level=10\nport=3306\n"
        "binlog_position=154\nreserved1=0\npartial=1\ncompressed=1\ncompress_level=6\n"
        "only_innodb=1\nincremental_with_redo_log_only=1\ninnodb_log_files_in_group=3\n"
        "backup_dir=/var/backup/mysql\ndatadir=/var/lib/mysql\nlog_bin=mysql-bin\n"
        "binlog_file=mysql-bin.000003\ninnodb_log_file_size=" +
        std::string(32, '5') +
        "\ndatabases=db1 db2\ninclude=db1\\..*\nonly_innodb_option=related\nreserved2=\n";
    // The last line of the output is the peer's re-encoding, so equality here means both sides
    // produce identical bytes.
    EXPECT_EQ(out, want + mysql_hex(ours) + "\n");

    // Ours reads rpcgen's bytes back to the same record.
    mysqlattr back{};
    XDR x{};
    std::string bytes = ours;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_mysqlattr(&x, &back));
    // Every byte must be consumed; a leftover would mean that a field was skipped or read too
    // short.
    EXPECT_EQ(XDR_GETPOS(&x), bytes.size());
    EXPECT_EQ(mysql_hex(encode(&back)), mysql_hex(ours));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &back);

    // A text over its bound is refused both ways.
    free(r.innodb_log_file_size);
    r.innodb_log_file_size = strdup(std::string(33, '5').c_str());
    EXPECT_EQ(encode(&r), "");
    std::string patched = ours;
    // The field as it lies in the stream: the length word 0x20 (32) and 32 characters, with no
    // padding because 32 is a multiple of 4. The literal's length is given because it starts with
    // zero bytes.
    const std::string field = std::string("\0\0\0\x20", 4) + std::string(32, '5');
    const size_t at = patched.find(field);
    ASSERT_NE(at, std::string::npos);
    // The length becomes 0x21 (33), and three zero bytes pad the text to 36. The fields behind it
    // stay aligned, so the bound is the only reason to refuse.
    patched.replace(at, field.size(),
                    std::string("\0\0\0\x21", 4) + std::string(33, '5') + std::string(3, '\0'));
    rpcgen_reads(patched, &status);
    EXPECT_NE(status, 0) << "rpcgen takes an over-long text";
    mysqlattr refused{};
    __qjmo_xdrmem_create(&x, patched.data(), static_cast<uint32_t>(patched.size()), XDR_DECODE);
    EXPECT_FALSE(xdr_mysqlattr(&x, &refused));
    // Decoding stopped part way, so the texts read before the refused one still have to be
    // released. The record started zeroed, which leaves the later pointers null.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &refused);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &r);
}

TEST(QxoraMysql, TheMetadataFileSetsItsKeys)
{
    const std::string dir = testutil::make_temp_dir("mysqlmeta");
    ASSERT_EQ(mkdir((dir + "/meta").c_str(), 0755), 0);
    FILE *f = fopen((dir + "/meta/backup_variables.txt").c_str(), "w");
    // The lines vary the form: an upper-case key, a blank instead of "=", blanks around "=", and a
    // position that carries the file name before a colon. The last two keys resemble known ones
    // and come after them, so matching by prefix would overwrite values already set.
    fputs("[backup_variables]\n"
          "START_LSN=18446744073709551615\n"
          "end_lsn 2048\n"
          "binlog_position = mysql-bin.000003:154\n"
          "is_compressed=1\n"
          "is_onlyinnodb=\n"
          "is_incremental_with_redo_log_only=1\n"
          "is_incremental=7\n"
          "start_lsn_x=9\n",
          f);
    fclose(f);
    mysqlattr r{};
    // A value other than zero, so that skipping the empty key can be told from storing 0.
    r.only_innodb = 5;
    tqv_error_t err = qxora_sess_parse_mysql_metadata_file(&r, (dir + "/").c_str());
    EXPECT_EQ(err, nullptr);
    tqv_error_destroy(err);
    // The largest 64-bit unsigned value, which a signed conversion could not hold. It also shows
    // that start_lsn_x=9 did not replace it.
    EXPECT_EQ(r.start_lsn, 18446744073709551615ull);
    EXPECT_EQ(r.end_lsn, 2048u);
    EXPECT_STREQ(r.binlog_file, "mysql-bin.000003");
    EXPECT_EQ(r.binlog_position, 154u);
    EXPECT_EQ(r.compressed, 1u);
    EXPECT_EQ(r.only_innodb, 5u) << "a key without a value is skipped";
    EXPECT_EQ(r.incremental_with_redo_log_only, 1u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &r);

    const struct {
        const char *dir;
        int msg;
    } rows[] = {{nullptr, 90705}, {"/nonexistent/backup", 90706}};
    for (const auto &row : rows) {
        mysqlattr e{};
        err = qxora_sess_parse_mysql_metadata_file(&e, row.dir);
        EXPECT_EQ(err && err->err ? static_cast<int>(err->err->structext.id) : -1, row.msg);
        tqv_error_destroy(err);
    }
}

}  // namespace
