// Connections to the stand-in appliance: the library records byte for byte,
// argument bounds, library answers, compatibility, certificates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvr/lib/fsys/zvcl_callbacks.h"
#include "qvr/lib/fsys/tests/zvlink_standin.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "testutil/testfiles.h"

namespace {

std::string Certificate;  // what the supplier answers
std::string Install_dir;  // what the directory callback answers
int Supplier_calls = 0;

// Gives every host the same text and counts the call, which is how the tests tell a fetched
// certificate from a cached one. An empty Certificate gives an empty answer with no error.
errinfo *supplier(const char *, const char *, char *buffer, int length)
{
    ++Supplier_calls;
    std::snprintf(buffer, static_cast<size_t>(length), "%s", Certificate.c_str());
    return nullptr;
}

// The pointer is into Install_dir itself and holds only until that string is next changed.
const char *install_dir()
{
    return Install_dir.c_str();
}

class Connections : public ZvlinkStandin {
protected:
    void SetUp() override
    {
        ZvlinkStandin::SetUp();
        Install_dir.clear();
        qx_zvcl_get_qvr_dir_path(install_dir);
        Supplier_calls = 0;
        ASSERT_EQ(init("3.3.0.0"), nullptr);
    }
    // The callback slots belong to the process and passing null does not clear them, so the
    // directory is set back to empty here; otherwise a later test in this process would go on
    // using certificates.
    void TearDown() override
    {
        Install_dir.clear();
        qx_zvcl_get_qvr_dir_path(install_dir);
        ZvlinkStandin::TearDown();
    }
    // Turns certificates on: text is what the supplier will hand out, and the cache goes below
    // dir_/inst, which this does not create.
    void use_certificates(const std::string &text)
    {
        Certificate = text;
        Install_dir = dir_ + "/inst";
        qx_zvcl_get_certificate(supplier);
        qx_zvcl_get_qvr_dir_path(install_dir);
    }
    // The raw bytes of the last connection record of that version: plain connects send version 1,
    // scale-out connects version 4.
    std::string record(int version)
    {
        return testutil::read_file(dir_ + "/connect_v" + std::to_string(version) + ".bin");
    }
};

// Writes v with the lowest byte first, whatever the byte order of the machine: 51 becomes 33 00 00
// 00 in hexadecimal.
void put32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The record as its layout table places the fields (little-endian words).
std::string expected_record(int version, const std::string &user, const std::string &password,
                            const std::string &su, const std::string &cert, uint32_t family)
{
    const bool v4 = version == 4;
    // Starting from zeros leaves every text terminated and every unused byte 0. Each replace below
    // swaps as many bytes as it inserts, so the length never changes.
    std::string b(v4 ? 4352 : 4264, '\0');
    b.replace(0, user.size(), user);
    b.replace(32, password.size(), password);
    if (v4)
        b.replace(96, su.size(), su);
    // Version 4 has the storage unit in 51 more bytes at 96, which moves the flag from 96 to 147
    // and the words after it by 48. In both versions the family follows the path area by 4104
    // bytes: 108 + 4104 = 4212 and 156 + 4104 = 4260.
    const size_t flag = v4 ? 147 : 96, mode = v4 ? 148 : 100, count = v4 ? 152 : 104,
                 paths = v4 ? 156 : 108, family_at = v4 ? 4260 : 4212;
    // Without a certificate the flag, mode, count and path all stay zero; with one, the record
    // carries the path of the cached file and not the certificate's text.
    if (!cert.empty()) {
        b[flag] = 1;
        put32(b, mode, 2);
        put32(b, count, 1);
        b.replace(paths, cert.size(), cert);
    }
    put32(b, family_at, family);
    return b;
}

TEST_F(Connections, RecordsArriveByteForByte)
{
    // The names match in any letter case but must match whole: a leading blank or a bare "IPV6"
    // gives 51, the same as an unset variable. The variable changes between connects with no new
    // init, so it has to be read at each connect.
    const struct {
        const char *family_env;
        uint32_t family;
    } modes[] = {{nullptr, 51}, {"only_ipv6", 32}, {"PREFER_IPV4", 1}, {" PREFER_IPV6", 51},
                 {"IPV6", 51},  {"Only_IPv4", 16}, {"prefer_ipv6", 2}};
    for (const auto &m : modes) {
        if (m.family_env)
            setenv("ZVLINK_IP_FAMILY_MODE", m.family_env, 1);
        else
            unsetenv("ZVLINK_IP_FAMILY_MODE");
        int32_t cd = -1;
        errinfo *err = qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
        ASSERT_EQ(err, nullptr) << text(err);
        EXPECT_EQ(record(1), expected_record(1, "alice", "secret", "", "", m.family));
        err_free(qx_zvcl_disconnect(cd));
        // The same family must arrive in the version 4 record too, where it sits at another
        // offset.
        err = qx_zvcl_gs_connect_ex(&cd, "zv1", "unit-7", "alice", "secret", nullptr);
        ASSERT_EQ(err, nullptr) << text(err);
        EXPECT_EQ(record(4), expected_record(4, "alice", "secret", "unit-7", "", m.family));
        err_free(qx_zvcl_disconnect(cd));
    }
    // Each connect above was paired with a disconnect, so the count of open connections is back at
    // 0.
    EXPECT_EQ(qx_zvcl_connect_count(), 0);
}

TEST_F(Connections, ArgumentBoundsStopBeforeTheLibrary)
{
    // Each pair stands on both sides of a limit: 31 and 63 characters fit with their end byte into
    // the 32 and 64 byte fields, and 50 into the 51 bytes of the storage unit.
    const std::string u31(31, 'u'), u32(32, 'u'), p63(63, 'p'), p64(64, 'p'), s50(50, 's'),
        s51(51, 's');
    const struct {
        bool gs;
        std::string user, password, su;
        int msgnum;
    } rows[] = {{false, "", "secret", "", 159389},     {false, "alice", "", "", 159390},
                {false, u32, "secret", "", 159391},    {false, "alice", p64, "", 159392},
                {true, "", "secret", "su", 202402},    {true, "alice", "", "su", 202403},
                {true, "alice", "secret", "", 202404}, {true, u32, "secret", "su", 202405},
                {true, "alice", p64, "su", 202406},    {true, "alice", "secret", s51, 202407}};
    for (const auto &row : rows) {
        clear_calls();
        int32_t cd = 99;
        errinfo *err = row.gs ? qx_zvcl_gs_connect_ex(&cd, "zv1", row.su.c_str(), row.user.c_str(),
                                                      row.password.c_str(), nullptr)
                              : qx_zvcl_connect_ex(&cd, "zv1", row.user.c_str(),
                                                   row.password.c_str(), nullptr);
        EXPECT_EQ(number(err), row.msgnum);
        EXPECT_EQ(code(err), 10022);
        // A user name that is too long is quoted in the message to help find it.
        if (row.msgnum == 159391 || row.msgnum == 202405) {
            EXPECT_NE(text(err).find(u32 + "\n"), std::string::npos) << text(err);
        }
        // The overlong password must not appear in any message, since error texts end up where
        // others can read them.
        EXPECT_EQ(text(err).find(p64), std::string::npos);
        // A refused argument leaves the caller's number untouched and logs no connect, so the
        // check comes before any library call.
        EXPECT_EQ(cd, 99);
        EXPECT_TRUE(calls("zvp_connect").empty());
        err_free(err);
    }
    // The longest accepted values reach the library.
    put("hosts/zv1/users", u31 + " " + p63 + " rw\n");
    int32_t cd = -1;
    errinfo *err = qx_zvcl_gs_connect_ex(&cd, "zv1", s50.c_str(), u31.c_str(), p63.c_str(),
                                         nullptr);
    EXPECT_EQ(err, nullptr) << text(err);
    // With 31, 63 and 50 characters each field keeps just one zero byte, so a length off by one
    // would spill into its neighbour and break the comparison.
    EXPECT_EQ(record(4), expected_record(4, u31, p63, s50, "", 51));
}

TEST_F(Connections, LibraryAnswersBecomeMessages)
{
    // A msgnum of 0 marks the row whose first connect succeeds; its limit of one connection is
    // then met by a second attempt.
    const struct {
        const char *user, *password;
        const char *fault;
        int msgnum, code;
    } rows[] = {{"alice", "wrong", nullptr, 138837, 10022},
                {"bob", "pw", nullptr, 138836, 1},
                {"alice", "secret", "fail zvp_connect_with_config 1 5040\n", 138838, 10022},
                {"alice", "secret", "fail zvp_connect_with_config 1 5028\n", 138839, 10022},
                {"alice", "secret", "maxconn 1\n", 0, 0}};
    for (const auto &row : rows) {
        // Written for rows without a fault as well, because an empty file removes what the row
        // before planted.
        put("faults", row.fault ? row.fault : "");
        int32_t cd = -1;
        errinfo *err = qx_zvcl_connect_ex(&cd, "zv1", row.user, row.password, nullptr);
        EXPECT_EQ(number(err), row.msgnum) << row.user;
        if (err) {
            EXPECT_EQ(code(err), row.code);
        }
        EXPECT_EQ(cd, row.msgnum ? -1 : cd);
        err_free(err);
        if (!row.msgnum) {
            // The cap refuses the second connection.
            int32_t second = -1;
            err = qx_zvcl_connect_ex(&second, "zv1", "alice", "secret", nullptr);
            // Being over the limit gives the same message as the planted 5040 above.
            EXPECT_EQ(number(err), 138838);
            err_free(err);
            err_free(qx_zvcl_disconnect(cd));
        }
    }
    EXPECT_EQ(qx_zvcl_connect_count(), 0);
}

TEST_F(Connections, OnlyRecordVersionsOneAndFourReachTheLibrary)
{
    for (uint32_t version : {0u, 2u, 3u, 5u}) {
        // Apart from its version the record is filled in properly, so the version is the only
        // ground for refusing it.
        zv_connect_config config{};
        config.version = version;
        std::strcpy(config.user, "alice");
        std::strcpy(config.password, "secret");
        int32_t cd = 8;
        errinfo *err = qx_zvcl_connect_with_config(&cd, "zv1", &config);
        EXPECT_EQ(number(err), 108341) << version;
        // Still the value from before the call: the version is checked before the library or the
        // caller's number is touched.
        EXPECT_EQ(cd, 8);
        err_free(err);
    }
    EXPECT_TRUE(calls("zvp_connect").empty());
}

TEST_F(Connections, ScaleOutRepeatsOnce6006)
{
    put("hosts/zv1/retry6006", "");
    int32_t cd = -1;
    errinfo *err = qx_zvcl_gs_connect_ex(&cd, "zv1", "su", "alice", "secret", nullptr);
    EXPECT_EQ(err, nullptr) << text(err);
    // The first call is answered with 6006 and the second succeeds, so the caller sees no error,
    // only the log shows the repeat.
    EXPECT_EQ(calls("zvp_connect_with_config").size(), 2u);
    // The marker is put back and the log emptied, so the plain connect starts from the same setup;
    // it succeeds with a single call.
    put("hosts/zv1/retry6006", "");
    clear_calls();
    err = qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(calls("zvp_connect_with_config").size(), 1u);
}

TEST_F(Connections, IncompatibleApplianceIsDisconnected)
{
    put("hosts/zv1/compatible", "0");
    // Starts at 5 so that the -1 below must have been written. Unlike a refused argument, this
    // failure comes after a login, and the number of the closed connection may not stay with the
    // caller.
    int32_t cd = 5;
    errinfo *err = qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
    EXPECT_EQ(number(err), 130149);
    EXPECT_EQ(err ? err->code : 0, 12022);
    EXPECT_NE(text(err).find("is incompatible with 'Stovane OS 7.2.0.1-100'"), std::string::npos)
        << text(err);
    EXPECT_EQ(cd, -1);
    // The login had worked, so the connection has to be closed again, and the count of open
    // connections must not include it.
    EXPECT_EQ(calls("zvp_disconnect").size(), 1u);
    EXPECT_EQ(qx_zvcl_connect_count(), 0);
    err_free(err);
}

TEST_F(Connections, BracketedHostReachesTheLibraryBare)
{
    add_host("::1");
    const struct {
        // Only a text that both begins with "[" and ends with "]" loses them; the other two go
        // through unchanged.
        const char *given, *passed;
    } rows[] = {{"[::1]", "::1"}, {"[::1]x", "[::1]x"}, {"::1]", "::1]"}};
    for (const auto &row : rows) {
        clear_calls();
        // The text is rewritten within its own bytes: what follows it stays.
        const size_t n = std::strlen(row.given);
        // The explicit length 5 keeps the zero byte in front of "tail". For "[::1]" the buffer
        // holds 10 bytes, and the bare "::1" with its end byte has to fit into the first 5.
        std::string host = row.given + std::string("\0tail", 5);
        int32_t cd = -1;
        // The host is changed in place, so callers must pass writable memory. The result is
        // dropped here because only the name passed on matters, and just "::1" was added as a
        // host.
        err_free(qx_zvcl_connect(&cd, host.data(), "alice", "secret"));
        EXPECT_STREQ(host.c_str(), row.passed);
        EXPECT_EQ(host.substr(n), std::string("\0tail", 5)) << row.given;
        const auto c = calls("zvp_connect_with_config");
        ASSERT_EQ(c.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this compares the
        // beginning of the logged line.
        EXPECT_EQ(c[0].rfind(std::string("zvp_connect_with_config 7 ") + row.passed + " 0 1 ", 0),
                  0u)
            << c[0];
        if (cd != -1)
            err_free(qx_zvcl_disconnect(cd));
    }
}

TEST_F(Connections, CertificateIsFetchedCachedAndUsed)
{
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    put("hosts/zv1/cert", cert);
    use_certificates(cert);
    // A plain connection names its cache file after the host; a scale-out one uses the storage
    // unit.
    const std::string cache = dir_ + "/inst/sec/zvcerts/zv1_cer.pem";
    int32_t cd = -1;
    errinfo *err = qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(testutil::read_file(cache), cert);
    // The library gets the path of the cache file, so the file must be written before the connect.
    EXPECT_EQ(record(1), expected_record(1, "alice", "secret", "", cache, 51));
    EXPECT_EQ(Supplier_calls, 1);
    err_free(qx_zvcl_disconnect(cd));
    // From the cache the second time.
    err = qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(Supplier_calls, 1);
    err_free(qx_zvcl_disconnect(cd));
    // A refused cached certificate is fetched anew once.
    put("hosts/zv1/cert", cert + "renewed\n");
    // Appliance and supplier both move to the new text while the cache still holds the old one.
    // The connect is refused, fetches again and succeeds, and the file is replaced so that the
    // next connect need not repeat this.
    Certificate = cert + "renewed\n";
    err = qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
    EXPECT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Supplier_calls, 2);
    EXPECT_EQ(testutil::read_file(cache), Certificate);
    err_free(qx_zvcl_disconnect(cd));
}

// Both kinds end with the certificate attempt's failure: no connection without one.
TEST_F(Connections, TriedCertificateNeverFallsBackToNone)
{
    put("hosts/zv1/cert", "the appliance's own\n");
    // The supplier now answers with nothing, so once the stale file is refused there is no
    // certificate left to try.
    use_certificates("");
    for (bool gs : {false, true}) {
        clear_calls();
        const std::string name = gs ? "unit-1" : "zv1";
        // mkdir makes one level at a time, so the three calls go from the top down; in the second
        // round they fail harmlessly because the directories exist.
        mkdir((dir_ + "/inst").c_str(), 0755);
        mkdir((dir_ + "/inst/sec").c_str(), 0755);
        mkdir((dir_ + "/inst/sec/zvcerts").c_str(), 0755);
        put("inst/sec/zvcerts/" + name + "_cer.pem", "stale\n");
        int32_t cd = -1;
        errinfo *err = gs ? qx_zvcl_gs_connect_ex(&cd, "zv1", "unit-1", "alice", "secret", nullptr)
                          : qx_zvcl_connect_ex(&cd, "zv1", "alice", "secret", nullptr);
        EXPECT_EQ(number(err), 138839) << gs;
        EXPECT_NE(text(err).find("Certificate refused"), std::string::npos) << text(err);
        err_free(err);
        const auto c = calls("zvp_connect_with_config");
        // One call only, and it carried a certificate: a second attempt without one would show up
        // as another line or as cert=- in the log.
        ASSERT_EQ(c.size(), 1u) << gs;
        EXPECT_EQ(c[0].find("cert=-"), std::string::npos);
    }
}

TEST_F(Connections, CacheNamesLeavingTheCacheAreRefused)
{
    use_certificates("x");
    // The storage unit becomes part of a file name in the cache, so a separator or ".." could lead
    // out of that directory.
    for (const char *su : {"../../etc/x", "a/b", ".."}) {
        clear_calls();
        int32_t cd = -1;
        errinfo *err = qx_zvcl_gs_connect_ex(&cd, "zv1", su, "alice", "secret", nullptr);
        EXPECT_EQ(number(err), 209951) << su;
        EXPECT_EQ(code(err), 10022);
        err_free(err);
        // The name is refused before anything else happens: no library call, no request to the
        // supplier and, as the stat at the end shows, no cache directory.
        EXPECT_TRUE(calls().empty());
    }
    EXPECT_EQ(Supplier_calls, 0);
    struct stat sb;
    EXPECT_NE(stat((dir_ + "/inst").c_str(), &sb), 0);
}

// Appliance versions from the system information answer the capability tests.
TEST_F(Connections, ApplianceVersionsAndCapabilities)
{
    const struct {
        const char *zvos;
        int fields, smt_ok, skip_fastcopy, zvct;
    } rows[] = {{"Stovane OS 7.11.0.0-5", 5, 1, 1, 1},
                {"Stovane OS 7.10.3.1-5", 5, 1, 0, 1},
                {"Stovane OS 5.4.0.0-1", 5, 0, 0, 0},
                {"Stovane OS 5.5.1", 3, 1, 0, 0},
                {"Stovane OS 8.0.0.0", 4, 1, 1, 1}};
    for (const auto &row : rows) {
        put("hosts/zv1/zvos", row.zvos);
        const int32_t cd = connect();
        int v[5];
        EXPECT_EQ(qx_zvcl_get_zvos_version(cd, &v[0], &v[1], &v[2], &v[3], &v[4]), row.fields);
        errinfo *err = qx_zvcl_is_smt_capable(cd);
        EXPECT_EQ(err == nullptr, row.smt_ok == 1) << row.zvos;
        err_free(err);
        EXPECT_EQ(qx_zvcl_skip_fastcopy(cd), row.skip_fastcopy) << row.zvos;
        // Starts at -1 so that a 0 must have been written. A version with fewer than four numbers
        // is an error here, and the flag is still set to 0.
        int flag = -1;
        err = qx_zvcl_is_zvct_capable(cd, &flag);
        EXPECT_EQ(number(err), row.fields < 4 ? 158318 : 0) << row.zvos;
        EXPECT_EQ(flag, row.fields < 4 ? 0 : row.zvct);
        err_free(err);
        err_free(qx_zvcl_disconnect(cd));
    }
    // The appliance reports every bit set, yet only the bits of 0x1600B3B come back, so the call
    // masks out the others.
    put("hosts/zv1/capability", "0xFFFFFFFF");
    const int32_t cd = connect();
    uint32_t word = 0;
    EXPECT_EQ(qx_zvcl_get_capability(cd, &word), nullptr);
    EXPECT_EQ(word, 0x1600B3Bu);
}

TEST_F(Connections, MinimumLibraryVersion)
{
    EXPECT_EQ(qx_zvcl_min_version("3"), nullptr);
    errinfo *err = qx_zvcl_min_version("3.3.0.1");
    EXPECT_EQ(number(err), 96620);
    EXPECT_NE(text(err).find("'3.3.0.0'"), std::string::npos);
    err_free(err);
    // Text without a version number has its own message, so a bad request is not mistaken for an
    // old library.
    for (const char *bad : {"", "abc"}) {
        err = qx_zvcl_min_version(bad);
        EXPECT_EQ(number(err), 96619);
        EXPECT_EQ(err ? err->code : 0, 12022);
        err_free(err);
    }
    // This variant reports a library that is too old through the flag and returns no error; flag
    // starts at 1 so that the 0 must come from the call.
    int flag = 1;
    EXPECT_EQ(qx_zvcl_min_version_v2("4.0", &flag), nullptr);
    EXPECT_EQ(flag, 0);
}

}  // namespace
