// The appliance index's files against real peers: record files written
// through the zvlink file system on the appliance stand-in's directory and
// on a local disk are read by Debian's sqlite3 shell, their blobs decoded by
// rpcgen's filters over libtirpc (testbed/rapxdr/zvrec.x); bad record files
// made by the shell are reported with the layout's messages.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/zv_vfs.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "testutil/testfiles.h"

namespace {

// The two record-file statements as the sqlite3 shell's .schema prints them.
const char kSchema[] =
    "CREATE TABLE tbl_idx_records (filename TEXT, fid TEXT, savetime INTEGER, xdr BLOB);\n"
    "CREATE TABLE tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr BLOB);\n";

// Fixed-seed xorshift bytes: the same on every run, yet without a short repeating pattern, so data
// read from a wrong offset fails the comparison. The seed must not be zero, since xorshift would
// then yield nothing but zeros.
std::string pattern_text(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Inside single quotes the shell treats everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string sh_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class ZvFiles : public DirectStandins {
protected:
    // One index handle over a device: the wrapper's device path D and the
    // same directory on disk.
    struct Dev {
        // The file system descriptor inside idx points back at idx.zv or at local in the same
        // object, so a Dev must not be moved or copied once dev has filled it in.
        zv_index_t idx;
        aftdinfo local;
        std::string D;
        std::string disk;
        bool appliance = false;
    };

    void SetUp() override
    {
        DirectStandins::SetUp();
        // The application id belongs to the thread and supplies the 7 in the expected paths.
        // TearDown sets it back to 0 so that it does not leak into other tests.
        zv_set_thread_appid(7);
    }

    void TearDown() override
    {
        for (auto &d : devs_) {
            // Only appliance devices opened a connection in dev. It is closed while the Dev still
            // exists, and devs_ is cleared after that.
            if (d->appliance) {
                EXPECT_EQ(zv_connection_fini(&d->idx.zv), nullptr);
            }
            attrlist_free(d->idx.attrs);
        }
        devs_.clear();
        zv_set_thread_appid(0);
        DirectStandins::TearDown();
    }

    // The default client is spelled with a capital letter on purpose: record and data paths come
    // out with client1, while the stub path keeps Client1 as given.
    Dev &dev(bool appliance, const char *client = "Client1")
    {
        devs_.push_back(std::make_unique<Dev>());
        Dev &d = *devs_.back();
        d.appliance = appliance;
        if (appliance) {
            // The connection record is copied into the Dev first, and the descriptor then points
            // at that copy; initialising it comes last because it works on the stored record.
            d.idx.zv = record();
            d.idx.fsys = {DEV_TYPE_ZV, &d.idx.zv};
            EXPECT_EQ(zv_connection_init(&d.idx.zv, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
            d.D = "/unit1/idx";
            d.disk = dir_ + "/zv/hosts/zv1/fs/unit1/idx";
        } else {
            d.idx.fsys = {DEV_TYPE_ADV_FILE, &d.local};
            d.D = dir_ + "/local/idx";
            d.disk = d.D;
        }
        attrlist_set(&d.idx.attrs, "Server independent device path", d.D.c_str());
        // A null client leaves the attribute out altogether, which is different from an empty
        // name.
        if (client)
            attrlist_set(&d.idx.attrs, "auth index", client);
        return d;
    }

    // The disk file of a wrapper path below D.
    static std::string on_disk(const Dev &d, const std::string &path)
    {
        // The path must begin with D, which is cut off and replaced by the local directory: on the
        // appliance /unit1/idx/client1/7 becomes the disk directory followed by /client1/7.
        return d.disk + path.substr(d.D.size());
    }

    // Everything is allocated with calloc and strdup because the structure is later handed to
    // zv_free_ss, which commit does once the row is inserted.
    static ss_t *sample_ss(uint64_t t, const char *name)
    {
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_time = static_cast<int64_t>(t);
        ss->ss_time2 = static_cast<int64_t>(t);
        ss->ss_time4 = static_cast<int64_t>(t);
        ss->ss_level = 9;
        ss->ss_flags = 0x4000;
        ss->ss_host = strdup("client1");
        ss->ss_name = strdup(name);
        // Larger than 32 bits can hold, so a size cut short on the way into or out of the blob
        // would show up in the comparisons.
        ss->ss_size = 123456789012ull;
        ss->ss_nfiles = 3;
        ss->ss_ssid.idtype = 17;
        ss->ss_ssid.private_ = 0x01020304;
        attrlist_set(&ss->ss_al, "*ss stovane backup cloneid", std::to_string(t).c_str());
        return ss;
    }

    // An index entry whose file id holds a NUL byte (bound as text of its length).
    struct Entry {
        // rec points into the three strings beside it, so an Entry is valid only where it was
        // built; a copy would still point at the original's strings.
        saverec rec{};
        std::string name, fid, cattr;
        // The explicit length 3 matters: built from a plain C string, the id would end at its
        // leading NUL. Entry 2 gets the bytes 00 69 64 32, the value the shell and the XDR decoder
        // are later expected to show.
        Entry(int i, uint64_t t)
            : name("/data/f" + std::to_string(i)), fid(std::string("\0id", 3) + std::to_string(i)),
              cattr("ca" + std::to_string(i))
        {
            rec.sr_id = 1000 + i;
            rec.sr_size = 4096u * i;
            rec.sr_savetime = static_cast<int64_t>(t);
            rec.sr_appid = 7;
            rec.sr_filename = name.data();
            rec.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
            rec.sr_catype = CATYPE_NONE;
            rec.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
        }
    };

    // The save's file sequence and commit: parents, empty record, tables,
    // rows, the copy into the record file.
    static errinfo *commit(const Dev &d, const std::string &rec, uint64_t t, int n,
                           const char *ssname = "db1 full")
    {
        if (errinfo *err = zv_make_parent_dirs(&d.idx, rec.c_str()))
            return err;
        if (errinfo *err = zv_create_empty_file(&d.idx, rec.c_str()))
            return err;
        // The rows are collected in a database in memory and reach the file in one copy at the
        // end. After the first error the remaining steps are skipped, but the save set is still
        // freed, the database is destroyed and that first error is returned.
        sqlite3 *mem = nullptr;
        errinfo *err = create_sqlite_mem_db(&mem);
        if (!err)
            err = zv_create_record_tables(mem);
        ss_t *ss = sample_ss(t, ssname);
        if (!err)
            err = zv_insert_ss_record(mem, ss);
        zv_free_ss(ss);
        for (int i = 1; !err && i <= n; ++i) {
            Entry e(i, t);
            err = zv_insert_idx_record(mem, &e.rec);
        }
        // With the fourth argument 1 the copy runs from memory into the file; the existing empty
        // record is what it fills.
        if (!err)
            err = load_save_sqldb(&d.idx, mem, rec.c_str(), 1, 0);
        destroy_sqlite_db(mem);
        return err;
    }

    static std::string shell(const std::string &file, const std::string &sql, int *status = nullptr)
    {
        // Error output is merged into the result, so a statement the shell rejects appears as a
        // mismatch in the comparison instead of an unexplained empty string.
        return testutil::run_output("sqlite3 -batch " + sh_quote(file) + " " + sh_quote(sql) +
                                        " 2>&1",
                                    status);
    }

    std::vector<std::unique_ptr<Dev>> devs_;
};

TEST_F(ZvFiles, LayoutPathsOfBothLayouts)
{
    Dev &d = dev(true);
    attrlist_set(&d.idx.attrs, "index subspace", "db1/node0");
    const std::string C = d.D + "/client1";
    char buf[ZV_PATH_MAX];
    struct Case {
        const char *what;
        errinfo *err;
        std::string want;
    };
    // The initialisers run from top to bottom and share buf, so a row keeps only its error and the
    // expected text. In the bucket names the time is divided by 10000: 123456789 gives
    // _ts10k_12345, and 5 gives _ts10k_0.
    const Case cases[] = {
        {"host", zv_get_root_host_path(&d.idx, buf, sizeof buf), C},
        {"app", zv_get_app_path2(&d.idx, buf, sizeof buf), C + "/7"},
        {"root", zv_get_root_path2(&d.idx, buf, sizeof buf), C + "/7/2.0"},
        {"area", zv_get_meta_qx_path2(&d.idx, buf, sizeof buf), C + "/7/2.0/meta_rec"},
        {"sub", zv_get_meta_qx_sub_path2(&d.idx, buf, sizeof buf), C + "/7/2.0/meta_rec/db1/node0"},
        {"rec", zv_get_rec_path2(&d.idx, 123456789, buf, sizeof buf),
         C + "/7/2.0/meta_rec/db1/node0/_ts10k_12345/123456789.rec"},
        {"ss", zv_get_ss_path2(&d.idx, 123456789, buf, sizeof buf),
         C + "/7/2.0/data_ss/db1/node0/_ts10k_12345/123456789.ss"},
        {"ss no subspace", zv_get_ss_path3(&d.idx, "", 5, buf, sizeof buf),
         C + "/7/2.0/data_ss/_ts10k_0/5.ss"},
        {"key", zv_get_savefilename_key_path(&d.idx, "", "/db/x.dmp", buf, sizeof buf),
         C + "/7/2.0/meta_keys/savefilename//db/x.dmp"},
        {"ltr",
         zv_get_ltr_path_for_path(&d.idx, (C + "/7/2.0/meta_rec/_ts10k_0/5.rec").c_str(), buf,
                                  sizeof buf),
         C + "/7/meta_ltr/2.0/meta_rec/_ts10k_0/5.rec"},
        {"stub", zv_get_stub_path(&d.idx, 99, buf, sizeof buf), d.D + "/Client1/99"},
        {"v1 rec", get_index_pathname2_v1(&d.idx, 42, buf, sizeof buf),
         C + "/7/db1/node0/index/42.rec"},
        {"v1 ss", get_ss_pathname2_v1(&d.idx, 42, buf, sizeof buf), C + "/7/db1/node0/42.ss"},
    };
    // Each call above wrote buf in turn; rebuild each to compare.
    for (const Case &c : cases)
        EXPECT_EQ(c.err, nullptr) << c.what << ": " << text(c.err);
    char again[ZV_PATH_MAX];
    ASSERT_EQ(zv_get_rec_path2(&d.idx, 123456789, again, sizeof again), nullptr);
    // The indices name rows of the table above by position: 5 is rec, 6 is ss, 9 is ltr, 10 is
    // stub and 12 is v1 ss. Adding a row in the middle means changing them here.
    EXPECT_EQ(std::string(again), cases[5].want);
    ASSERT_EQ(zv_get_ss_path2(&d.idx, 123456789, again, sizeof again), nullptr);
    EXPECT_EQ(std::string(again), cases[6].want);
    ASSERT_EQ(get_ss_pathname2_v1(&d.idx, 42, again, sizeof again), nullptr);
    EXPECT_EQ(std::string(again), cases[12].want);
    ASSERT_EQ(zv_get_stub_path(&d.idx, 99, again, sizeof again), nullptr);
    EXPECT_EQ(std::string(again), cases[10].want);
    ASSERT_EQ(zv_get_ltr_path_for_path(&d.idx, (C + "/7/2.0/meta_rec/_ts10k_0/5.rec").c_str(),
                                       again, sizeof again),
              nullptr);
    EXPECT_EQ(std::string(again), cases[9].want);
    char *v1 = get_index_recpath2_v1(&d.idx);
    EXPECT_STREQ(v1, (C + "/7/db1/node0").c_str());
    // The version 1 function returns an allocated string instead of filling a buffer, so the
    // caller frees it.
    free(v1);

    // The subspace read back from record paths.
    struct Back {
        std::string path;
        const char *want;
        int id;
    };
    // The subspace is what lies between meta_rec and the bucket, with a leading ./ dropped. A path
    // without a bucket directory, or outside this client's area, is refused with 151975.
    const Back backs[] = {
        {cases[5].want, "db1/node0", 0},
        {C + "/7/2.0/meta_rec/_ts10k_12345/123456789.rec", "", 0},
        {C + "/7/2.0/meta_rec/./a/_ts10k_1/1.rec", "a", 0},
        {C + "/7/2.0/meta_rec/1.rec", "", 151975},
        {"/elsewhere/_ts10k_1/1.rec", "", 151975},
    };
    for (const Back &b : backs) {
        // The buffer starts out non-empty, so an expected empty subspace is told apart from a
        // buffer the call left untouched.
        char sub[ZV_PATH_MAX] = "x";
        errinfo *err = get_subspace_from_recpath(&d.idx, b.path.c_str(), sub, sizeof sub);
        EXPECT_EQ(id(err), b.id) << b.path;
        if (!b.id) {
            EXPECT_STREQ(sub, b.want) << b.path;
        }
    }
    char sub[8];
    EXPECT_EQ(id(get_subspace_from_recpath(&d.idx, cases[5].want.c_str(), sub, 0)), 151974);
    char v1sub[ZV_PATH_MAX];
    ASSERT_EQ(get_subspace_from_recpath_v1(&d.idx, (C + "/7/db1/node0/index/42.rec").c_str(), v1sub,
                                           sizeof v1sub),
              nullptr);
    EXPECT_STREQ(v1sub, "db1/node0");
}

// "mmdb zv subspaces": candidates tried in order when the record is not at
// its own path; save times read from names.
TEST_F(ZvFiles, CandidateSubspacesAndSaveTimesFromNames)
{
    Dev &d = dev(false);
    val *cands = nullptr;
    vallist_add(&cands, "n2");
    vallist_add(&cands, "n1");
    attrlist_setlist_nodup(&d.idx.attrs, "mmdb zv subspaces", cands);
    const std::string area = d.D + "/client1/7/2.0/meta_rec";
    char rec[ZV_PATH_MAX];
    // No record exists yet, so the answer is neither an error nor the plain path: it is a path in
    // the area that belongs to one of the candidate subspaces.
    ASSERT_EQ(zv_get_rec_path2(&d.idx, 7, rec, sizeof rec), nullptr);
    const std::string last(rec);
    // The text is read from the head of the list rather than written out, so the test does not
    // depend on which end vallist_add inserts at.
    const std::string first_cand = area + "/" + std::string(cands->text) + "/_ts10k_0/7.rec";
    EXPECT_EQ(last.substr(0, area.size()), area);
    EXPECT_NE(last, area + "/_ts10k_0/7.rec");
    // The places run from weakest to strongest and earlier files stay where they are. Each new
    // file must therefore win over those before it: the first candidate over the last one, and the
    // record's own path over both.
    for (const std::string &where : {last, first_cand, area + "/_ts10k_0/7.rec"}) {
        ASSERT_EQ(zv_make_parent_dirs(&d.idx, where.c_str()), nullptr);
        ASSERT_EQ(zv_create_empty_file(&d.idx, where.c_str()), nullptr);
        ASSERT_EQ(zv_get_rec_path2(&d.idx, 7, rec, sizeof rec), nullptr);
        EXPECT_EQ(std::string(rec), where);
    }
    int present = 0;
    // An empty path is a caller's mistake and gets an error, while a path where nothing exists is
    // a normal answer of 0.
    EXPECT_EQ(id(is_file_present(&d.idx, "", &present)), 155513);
    EXPECT_EQ(is_file_present(&d.idx, (area + "/none").c_str(), &present), nullptr);
    EXPECT_EQ(present, 0);

    struct Name {
        const char *name;
        int64_t want;
        int id;
    };
    // Leading digits count and reading stops at the first dot, so 5.rec.lck gives 5 and 007 gives
    // 7. A name without digits is refused, and so is one whose twenty nines do not fit into 64
    // bits.
    const Name names[] = {{"123456789.rec", 123456789, 0},
                          {"5.rec.lck", 5, 0},
                          {"007", 7, 0},
                          {"rec", 0, 149178},
                          {"", 0, 149178},
                          {"99999999999999999999.rec", 0, 149178}};
    for (const Name &n : names) {
        int64_t t = -1;
        EXPECT_EQ(id(get_ts_from_name(n.name, &t)), n.id) << n.name;
        if (!n.id) {
            EXPECT_EQ(t, n.want) << n.name;
        }
    }
}

// Refused names create nothing: neither inside nor outside D/C.
TEST_F(ZvFiles, BadNamesAndLongPathsCreateNothing)
{
    struct Case {
        const char *client;
        const char *subspace;
        int number;  // system error number, or a message id
    };
    const std::string longsub(4090, 's');
    // The bad part is either the client or the subspace, so both have to be checked before any
    // path is built. The last row is well formed and fails on length alone.
    const Case cases[] = {
        {"../other", "", EINVAL},
        {"a/b", "", EINVAL},
        {"..", "", EINVAL},
        {".", "", EINVAL},
        {"c1", "a/../b", EINVAL},
        {"c1", "../../x", EINVAL},
        {"c1", "a//b", EINVAL},
        {"c1", "/abs", EINVAL},
        {"c1", "a/", EINVAL},
        {"c1", ".", EINVAL},
        {"c1", longsub.c_str(), ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.client) + " | " + c.subspace);
        Dev &d = dev(true, c.client);
        attrlist_set(&d.idx.attrs, "index subspace", c.subspace);
        char rec[ZV_PATH_MAX] = "unchanged";
        errinfo *err = zv_get_rec_path2(&d.idx, 5, rec, sizeof rec);
        ASSERT_NE(err, nullptr);
        // An error code carries its class in the ten-thousands and the number in the last three
        // digits: EINVAL, 22 on Linux, arrives as 10022.
        EXPECT_EQ(err->code / 10000, 1);
        EXPECT_EQ(err->code % 1000, c.number) << text(err);
        char ss[ZV_PATH_MAX];
        EXPECT_NE(zv_get_ss_path2(&d.idx, 5, ss, sizeof ss), nullptr);
        char stub[ZV_PATH_MAX];
        // The stub lies directly in the client's directory and does not involve the subspace, so
        // the rows with the valid client c1 have nothing to be refused here.
        if (strchr(c.client, '.') || strchr(c.client, '/')) {
            EXPECT_NE(zv_get_stub_path(&d.idx, 5, stub, sizeof stub), nullptr);
        }
    }
    // The save's own subspace rule.
    for (const char *s : {"db/_ts10k_1", "a/../b", "db/2.0", "x//y"})
        EXPECT_EQ(id(zv_check_save_subspace(s)), 152762) << s;
    for (const char *s : {"", "db1/node0", "db_1"})
        EXPECT_EQ(zv_check_save_subspace(s), nullptr) << s;
    Dev &d = dev(true);
    char key[ZV_PATH_MAX];
    // An absolute name such as /db/x.dmp is accepted elsewhere in these tests; what is refused
    // here is an empty name or one with . or .. as a component.
    for (const char *n : {"", "../../x", "/db/../etc", "a/."})
        EXPECT_NE(zv_get_savefilename_key_path(&d.idx, "", n, key, sizeof key), nullptr) << n;
    // 4095 characters is the longest path, whatever the buffer.
    char area[ZV_PATH_MAX];
    ASSERT_EQ(zv_get_meta_qx_path2(&d.idx, area, sizeof area), nullptr);
    // The length of everything except the subspace, the 1 being the slash before it. The area
    // /unit1/idx/client1/7/2.0/meta_rec has 33 characters and the tail 15, so fixed is 49 and a
    // path of 4095 needs a subspace of 4046.
    const size_t fixed = strlen(area) + 1 + strlen("/_ts10k_0/5.rec");
    for (size_t total : {size_t{4095}, size_t{4096}}) {
        std::string sub;
        // A slash after every 100 letters keeps each component short, so the only limit this
        // subspace can hit is that of the whole path.
        while (sub.size() + fixed < total)
            sub += sub.size() % 101 == 100 ? '/' : 'a';
        attrlist_set(&d.idx.attrs, "index subspace", sub.c_str());
        // The buffer is much larger than the path, so the refusal at 4096 comes from the path
        // limit and not from lack of room.
        std::vector<char> big(8192);
        errinfo *e = zv_get_rec_path2(&d.idx, 5, big.data(), big.size());
        if (total == 4095) {
            EXPECT_EQ(e, nullptr) << text(e);
            EXPECT_EQ(strlen(big.data()), 4095u);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code % 1000, ENAMETOOLONG);
        }
    }
    // Without the long subspace the path has 48 characters, well within the limit, so the next
    // failure is due to the 40-byte buffer alone.
    attrlist_set(&d.idx.attrs, "index subspace", "");
    // A path that does not fit its buffer fails instead of being cut.
    char small[40];
    errinfo *err = zv_get_rec_path2(&d.idx, 5, small, sizeof small);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, ENAMETOOLONG);
    // On failure the buffer holds an empty string, so a caller that overlooks the error does not
    // go on with half a path.
    EXPECT_EQ(small[0], '\0');
    // Nothing at all appeared on the appliance.
    EXPECT_EQ(testutil::run_output("find " + sh_quote(dir_ + "/zv/hosts/zv1/fs/unit1") +
                                   " -mindepth 1 | wc -l"),
              "0\n");
}

// A committed record read by the sqlite3 shell and its blobs by rpcgen's
// filters, on the appliance and on a local disk.
TEST_F(ZvFiles, CommittedRecordReadsInTheShellAndRpcgen)
{
    for (bool appliance : {true, false}) {
        SCOPED_TRACE(appliance ? "appliance" : "local disk");
        Dev &d = dev(appliance);
        // The bucket follows from the time: 1767000123 divided by 10000 is 176700, the directory
        // expected below.
        const uint64_t t = 1767000123;
        char rec[ZV_PATH_MAX];
        ASSERT_EQ(zv_get_rec_path2(&d.idx, t, rec, sizeof rec), nullptr);
        ASSERT_EQ(commit(d, rec, t, 250), nullptr);
        const std::string file = on_disk(d, rec);
        EXPECT_EQ(file, d.disk + "/client1/7/2.0/meta_rec/_ts10k_176700/1767000123.rec");

        EXPECT_EQ(shell(file, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(shell(file, ".schema"), kSchema);
        EXPECT_EQ(shell(file, "SELECT count(*) FROM tbl_idx_records"), "250\n");
        EXPECT_EQ(shell(file, "SELECT count(*), ss_time, ss_name FROM tbl_ss_records"),
                  "1|1767000123|db1 full\n");
        // The file id keeps its NUL byte; the column's declared type stays text.
        EXPECT_EQ(shell(file, "SELECT hex(CAST(fid AS BLOB)), typeof(fid), savetime FROM "
                              "tbl_idx_records WHERE filename = '/data/f2'"),
                  "00696432|text|1767000123\n");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_EQ(stat((d.disk + "/client1/7/2.0/meta_rec/_ts10k_176700").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0750u);

        // The shell's writefile stores each blob byte for byte, so the decoder sees what is in the
        // database without any of the index code in between.
        const std::string ssbin = dir_ + "/ss.bin", idxbin = dir_ + "/idx.bin";
        shell(file, "SELECT writefile(" + sh_quote(ssbin) + ", xdr) FROM tbl_ss_records");
        shell(file, "SELECT writefile(" + sh_quote(idxbin) +
                        ", xdr) FROM tbl_idx_records WHERE filename = '/data/f2'");
        int status = -1;
        const std::string ss = testutil::run_output(std::string(ZVRECXDR) + " ss " + ssbin,
                                                    &status);
        EXPECT_EQ(status, 0) << ss;
        // These are the values of sample_ss as the independent decoder prints them; the flags
        // 0x4000 appear as 16384.
        for (const char *line :
             {"time=1767000123\n", "time2=1767000123\n", "level=9\n", "flags=16384\n",
              "host=client1\n", "name=db1 full\n", "size=123456789012\n", "nfiles=3\n",
              "attr *ss stovane backup cloneid=1767000123\n"})
            EXPECT_NE(ss.find(line), std::string::npos) << line << ss;
        const std::string idx = testutil::run_output(std::string(ZVRECXDR) + " idx " + idxbin,
                                                     &status);
        EXPECT_EQ(status, 0) << idx;
        // Entry 2 throughout: id 1000 + 2, size 2 * 4096, and cattr is ca2 in hexadecimal.
        EXPECT_EQ(idx, "id=1002\nsize=8192\nsavetime=1767000123\nappid=7\nfilename=/data/f2\n"
                       "fid=00696432\nasm=0\ncatype=42405\ncattr=636132\n");

        // Read back through the zvlink file system: plain and attached loads.
        sqlite3 *mem = nullptr;
        ASSERT_EQ(create_sqlite_mem_db(&mem), nullptr);
        // The record goes into the same database twice, first by the plain load and then by the
        // attached one. The resulting second save-set row is what proves that the attached load
        // copied anything, and the lookup reports it as 106853.
        ASSERT_EQ(load_file_db_into_memory_db(&d.idx, rec, 0, 1, mem), nullptr);
        ASSERT_EQ(load_file_db_into_memory_db(&d.idx, rec, 1, 1, mem), nullptr);
        ss_lst *list = nullptr;
        errinfo *err = lookup_ss_db(mem, "db1 full", t, rec, &list, nullptr);
        EXPECT_EQ(id(err), 106853) << "the attached load doubled the row";
        EXPECT_EQ(list, nullptr);
        destroy_sqlite_db(mem);
        // A fresh database with a single load, since the one above now holds each row twice.
        ASSERT_EQ(create_sqlite_mem_db(&mem), nullptr);
        ASSERT_EQ(load_file_db_into_memory_db(&d.idx, rec, 0, 1, mem), nullptr);
        ASSERT_EQ(lookup_ss_db(mem, "db1 full", t, rec, &list, nullptr), nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->next, nullptr);
        EXPECT_STREQ(list->ss->ss_name, "db1 full");
        EXPECT_EQ(list->ss->ss_size, 123456789012ull);
        // The record path passed to the lookup comes back as an attribute of the answer; sample_ss
        // did not store it.
        EXPECT_STREQ(attrlist_getvalue(list->ss->ss_al, "record file name"), rec);
        ss_lst_free_all(list);
        raw_ss_t *raw = nullptr;
        // Asked for the raw form, the lookup returns the stored bytes undecoded, so they must
        // equal the blob the shell wrote out above.
        ASSERT_EQ(lookup_ss_db(mem, nullptr, t, nullptr, nullptr, &raw), nullptr);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(std::string(raw->bytes, raw->len), testutil::read_file(ssbin));
        raw_ss_t_free(raw);
        // A name that does not match is no error. The list was freed a few lines up, so the call
        // has to set it back to null itself.
        EXPECT_EQ(lookup_ss_db(mem, "other", t, nullptr, &list, nullptr), nullptr);
        EXPECT_EQ(list, nullptr);
        destroy_sqlite_db(mem);

        // The save-file-name key file of the record's one file.
        char key[ZV_PATH_MAX];
        // The key file takes the same steps as a record: parents, empty file, tables and rows in
        // memory, then the copy. Here there is one table with one row, the record's file name.
        ASSERT_EQ(zv_get_savefilename_key_path(&d.idx, "", "/db/x.dmp", key, sizeof key), nullptr);
        ASSERT_EQ(zv_make_parent_dirs(&d.idx, key), nullptr);
        ASSERT_EQ(zv_create_empty_file(&d.idx, key), nullptr);
        ASSERT_EQ(create_sqlite_mem_db(&mem), nullptr);
        ASSERT_EQ(call_sqlite3_exec(mem, ZV_SQL_CREATE_SFN), nullptr);
        ASSERT_EQ(zv_insert_savefilename(mem, "1767000123.rec"), nullptr);
        ASSERT_EQ(load_save_sqldb(&d.idx, mem, key, 1, 0), nullptr);
        destroy_sqlite_db(mem);
        const std::string keyfile = on_disk(d, key);
        EXPECT_EQ(shell(keyfile, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(shell(keyfile, ".schema"),
                  "CREATE TABLE tbl_savefilename_records (filename TEXT);\n");
        EXPECT_EQ(shell(keyfile, "SELECT filename FROM tbl_savefilename_records"),
                  "1767000123.rec\n");
    }
    // On the appliance every written file (the record, the key file) was
    // forced out after its last write and before its descriptor closed.
    const std::vector<std::string> calls = zv_calls("zvp_");
    auto fd_of = [](const std::string &line) {
        // Cuts a logged call at its second space, leaving the call and its descriptor: zvp_write 5
        // followed by further arguments becomes zvp_write 5.
        return line.substr(0, line.find(' ', line.find(' ') + 1));
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("zvp_write ", 0) != 0)
            continue;
        const std::string fd = fd_of(calls[i]).substr(strlen("zvp_write "));
        bool synced = false;
        // From each write the scan runs to the close of the same descriptor. A sync sets the flag
        // and a later write to that descriptor clears it again, so only a sync after the last
        // write counts. The space after fd keeps descriptor 1 from matching 12.
        size_t j = i + 1;
        for (; j < calls.size() && calls[j] != "zvp_close_file " + fd; ++j)
            if (calls[j] == "zvp_fsync " + fd)
                synced = true;
            else if (calls[j].rfind("zvp_write " + fd + " ", 0) == 0)
                synced = false;
        EXPECT_TRUE(synced && j < calls.size()) << calls[i];
    }
    // One sync for the record and one for the key file. The local disk round adds none, because it
    // does not go through the appliance's calls.
    EXPECT_EQ(static_cast<int>(zv_calls("zvp_fsync").size()), 2);
}

// Record files made bad by hand with the shell.
TEST_F(ZvFiles, BadRecordFilesMadeByTheShell)
{
    Dev &d = dev(true);
    char area[ZV_PATH_MAX];
    ASSERT_EQ(zv_get_meta_qx_path2(&d.idx, area, sizeof area), nullptr);
    const std::string bucket = std::string(area) + "/_ts10k_0";
    ASSERT_EQ(fsys_mkdirpath(&d.idx.fsys, bucket.c_str(), 0750), nullptr);
    const std::string disk = on_disk(d, bucket);
    struct Case {
        const char *name;
        const char *sql;  // run by the shell on the file (absent: raw bytes below)
        const char *bytes;
        bool lock;
        int load_id;    // message of the load (0: loads)
        int load_code;  // class*10000+number of the load's error when not a message
        int lookup_id;  // message of the save-set lookup after a good load
    };
    // Each file is named after a save time and is wrong in its own way: no save-set table, a blob
    // cut short, a lock file beside it, text instead of a database, and no file at all. The first
    // two load without error and fail only in the lookup.
    const Case cases[] = {
        {"1.rec",
         "CREATE TABLE tbl_idx_records (filename TEXT, fid TEXT, savetime INTEGER, xdr BLOB);",
         nullptr, false, 0, 0, 115059},
        {"2.rec",
         "CREATE TABLE tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr BLOB);"
         "INSERT INTO tbl_ss_records VALUES ('x', 2, X'0000000102');",
         nullptr, false, 0, 0, 140346},
        {"4.rec", "CREATE TABLE tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr BLOB);", nullptr,
         true, 155512, 0, 0},
        {"5.rec", nullptr,
         "this is not an SQLite database, only some text in a file of its own"
         " that is long enough to have a header and a page or so of bytes...",
         false, 106787, 0, 0},
        {"6.rec", nullptr, nullptr, false, 115057, 10002, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = disk + "/" + c.name, path = bucket + "/" + c.name;
        if (c.sql)
            shell(file, c.sql);
        if (c.bytes)
            std::ofstream(file, std::ios::binary) << c.bytes;
        if (c.lock)
            std::ofstream(file + ".lck");
        sqlite3 *mem = nullptr;
        ASSERT_EQ(create_sqlite_mem_db(&mem), nullptr);
        errinfo *err = load_file_db_into_memory_db(&d.idx, path.c_str(), 0, 1, mem);
        EXPECT_EQ(id(err), c.load_id) << text(err);
        if (c.load_code) {
            EXPECT_EQ(code(err), c.load_code) << text(err);
        }
        if (!c.load_id) {
            ss_lst *list = nullptr;
            // stoull stops at the dot, so 2.rec is looked up with the save time 2 that its row
            // carries.
            err = lookup_ss_db(mem, nullptr, std::stoull(c.name), nullptr, &list, nullptr);
            EXPECT_EQ(id(err), c.lookup_id) << text(err);
            EXPECT_EQ(list, nullptr);
        }
        if (c.lock) {
            // Without the lock test the incomplete record is read.
            EXPECT_EQ(load_file_db_into_memory_db(&d.idx, path.c_str(), 0, 0, mem), nullptr);
        }
        destroy_sqlite_db(mem);
    }
    // The attached load of a file without the save-set table fails in its copy.
    sqlite3 *mem = nullptr;
    ASSERT_EQ(create_sqlite_mem_db(&mem), nullptr);
    // The plain load accepted this same file earlier; the attached one copies table by table and
    // so stumbles over the missing one at once.
    EXPECT_EQ(id(load_file_db_into_memory_db(&d.idx, (bucket + "/1.rec").c_str(), 1, 1, mem)),
              106787);
    destroy_sqlite_db(mem);
}

// The appliance's own errors come back instead of SQLite's codes.
TEST_F(ZvFiles, WrapperErrorsReachTheLoader)
{
    Dev &d = dev(true);
    char rec[ZV_PATH_MAX];
    ASSERT_EQ(zv_get_rec_path2(&d.idx, 10, rec, sizeof rec), nullptr);
    // A complete record is written before any fault is set, so each error below stems from the
    // injected fault and not from the file.
    ASSERT_EQ(commit(d, rec, 10, 3), nullptr);
    struct Case {
        const char *fault;
        int save;
        const char *text;  // of the stand-in's error
    };
    const Case cases[] = {
        {"fail zvp_close_file 1 5\n", 0, "[5]"},  // a failed close: sqlite3_close succeeds
        {"fail zvp_read 1 5\n", 0, "[5]"},        // the first page read
        {"fail zvp_fsync 1 28\n", 1, "[28]"},     // the commit's sync
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        put("zv/faults", c.fault);
        sqlite3 *mem = nullptr;
        ASSERT_EQ(create_sqlite_mem_db(&mem), nullptr);
        // A save needs something to write, so the tables are created first; for a load the
        // database in memory starts out empty.
        if (c.save) {
            ASSERT_EQ(zv_create_record_tables(mem), nullptr);
        }
        errinfo *err = load_save_sqldb(&d.idx, mem, rec, c.save, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_NE(text(err).find(c.text), std::string::npos) << text(err);
        EXPECT_NE(text(err).find("injected failure"), std::string::npos) << text(err);
        destroy_sqlite_db(mem);
        // Removing the fault file keeps one case's failure from reaching into the next.
        unlink((dir_ + "/zv/faults").c_str());
    }
}

// The file system itself: read-ahead, short reads, and what it refuses.
TEST_F(ZvFiles, VfsReadAheadShortReadsAndRefusals)
{
    Dev &d = dev(true);
    const std::string data = pattern_text(200000);
    mkdir(d.disk.c_str(), 0755);
    std::ofstream(d.disk + "/f", std::ios::binary) << data;
    const std::string path = d.D + "/f";
    sqlite3_vfs *vfs = sqlite3_zvvfs();
    EXPECT_STREQ(vfs->zName, "zvlink");
    EXPECT_EQ(vfs->iVersion, 1);
    EXPECT_EQ(vfs->mxPathname, 12288);
    for (int caching : {1, 0}) {
        SCOPED_TRACE(caching ? "read-ahead" : "no read-ahead");
        // SQLite gives a VFS no room for extra arguments, so the device and the read-ahead switch
        // are passed through this context, which has to be set before xOpen and stay alive while
        // it is in use.
        zv_vfs_ctx ctx{&d.idx.fsys, caching};
        zv_vfs_set_ctx(&ctx);
        // SQLite's contract is that the caller provides szOsFile bytes and xOpen builds its file
        // object in them; the test plays SQLite's part here.
        std::vector<char> obj(static_cast<size_t>(vfs->szOsFile));
        auto *f = reinterpret_cast<sqlite3_file *>(obj.data());
        int out = 0;
        ASSERT_EQ(vfs->xOpen(vfs, path.c_str(), f, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB,
                             &out),
                  SQLITE_OK);
        EXPECT_EQ(f->pMethods->iVersion, 1);
        const size_t before = zv_calls("zvp_read").size();
        char buf[4096];
        ASSERT_EQ(f->pMethods->xRead(f, buf, 4096, 0), SQLITE_OK);
        ASSERT_EQ(f->pMethods->xRead(f, buf, 4096, 4096), SQLITE_OK);
        EXPECT_EQ(std::string(buf, 4096), data.substr(4096, 4096));
        // With read-ahead the first read fetches bytes 0 to 65535, so the second one at 4096 costs
        // no call. Without it each read is a call of its own.
        EXPECT_EQ(zv_calls("zvp_read").size() - before, caching ? 1u : 2u);
        ASSERT_EQ(f->pMethods->xRead(f, buf, 4096, 70000), SQLITE_OK);
        EXPECT_EQ(std::string(buf, 4096), data.substr(70000, 4096));
        EXPECT_EQ(zv_calls("zvp_read").size() - before, caching ? 2u : 3u);
        if (caching) {
            // Offset 70000 lies beyond the first block, so a new one of 65536 bytes is fetched. It
            // starts at the requested offset and is not aligned to a multiple of the block size.
            EXPECT_NE(zv_calls("zvp_read").back().find(" 65536 70000"), std::string::npos)
                << zv_calls("zvp_read").back();
        }
        // A read as large as the read-ahead is served from it too.
        std::vector<char> whole(65536);
        ASSERT_EQ(f->pMethods->xRead(f, whole.data(), 65536, 70000), SQLITE_OK);
        EXPECT_EQ(std::string(whole.data(), whole.size()), data.substr(70000, 65536));
        EXPECT_EQ(zv_calls("zvp_read").size() - before, caching ? 2u : 4u);
        // The end of the file: a short read, its tail zeroed, no wrapper error.
        memset(buf, 'x', sizeof buf);
        // The file has 200000 bytes, so from 199000 there are 1000 left and the other 3096 must be
        // zero. SQLite relies on that filling when it gets a short read, and the x bytes put in
        // before would reveal a tail left as it was.
        EXPECT_EQ(f->pMethods->xRead(f, buf, 4096, 199000), SQLITE_IOERR_SHORT_READ);
        EXPECT_EQ(std::string(buf, 1000), data.substr(199000, 1000));
        EXPECT_EQ(std::string(buf + 1000, 3096), std::string(3096, '\0'));
        EXPECT_EQ(zv_vfs_take_error(), nullptr);
        sqlite3_int64 size = 0;
        EXPECT_EQ(f->pMethods->xFileSize(f, &size), SQLITE_OK);
        EXPECT_EQ(size, 200000);
        EXPECT_EQ(f->pMethods->xFileControl(f, SQLITE_FCNTL_LOCKSTATE, nullptr), SQLITE_NOTFOUND);
        EXPECT_EQ(f->pMethods->xClose(f), SQLITE_OK);
        EXPECT_EQ(zv_vfs_take_error(), nullptr);
        // A main journal is never opened; nothing is ever found to recover.
        EXPECT_EQ(vfs->xOpen(vfs, (path + "-journal").c_str(), f,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_JOURNAL,
                             &out),
                  SQLITE_CANTOPEN);
        // Starts at 1 so that the 0 has to come from the call, which answers no even though the
        // file exists.
        int exists = 1;
        EXPECT_EQ(vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 0);
        zv_vfs_set_ctx(nullptr);
        // Without a context there is no device to open the file on, so the open fails instead of
        // falling back to another file system.
        EXPECT_EQ(vfs->xOpen(vfs, path.c_str(), f, SQLITE_OPEN_READONLY, &out), SQLITE_IOERR);
    }
    EXPECT_FALSE(std::ifstream(d.disk + "/f-journal").good());
    // A failed read leaves the appliance's error in the thread's slot.
    zv_vfs_ctx ctx{&d.idx.fsys, 1};
    zv_vfs_set_ctx(&ctx);
    std::vector<char> obj(static_cast<size_t>(vfs->szOsFile));
    auto *f = reinterpret_cast<sqlite3_file *>(obj.data());
    ASSERT_EQ(vfs->xOpen(vfs, path.c_str(), f, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    put("zv/faults", "fail zvp_read 1 5\n");
    char buf[512];
    // The result code is the same as for an ordinary read at the end of the file, so the error
    // slot is what tells a failed read from a short one. Taking the error also empties the slot
    // for later calls.
    EXPECT_EQ(f->pMethods->xRead(f, buf, 512, 0), SQLITE_IOERR_SHORT_READ);
    errinfo *err = zv_vfs_take_error();
    EXPECT_NE(text(err).find("injected failure"), std::string::npos) << text(err);
    EXPECT_EQ(f->pMethods->xClose(f), SQLITE_OK);
    zv_vfs_set_ctx(nullptr);
}

// Scans of the bucket tree: buckets across subspaces, one bucket's records,
// everything below a directory, and the version 1 tree.
TEST_F(ZvFiles, DirectoryScans)
{
    Dev &d = dev(false);
    const std::string area = d.D + "/client1/7/2.0/meta_rec";
    auto touch = [&](const std::string &rel) {
        const std::string p = area + "/" + rel;
        ASSERT_EQ(fsys_mkdirpath(&d.idx.fsys, p.substr(0, p.rfind('/')).c_str(), 0750), nullptr);
        std::ofstream(p).put('x');
    };
    // Bucket 0 holds a committed record (7), one with a lock beside it (5), a lock without a
    // record (9) and a stray file. Buckets 2 and 3 lie in other subspaces, and bucket 3 exists
    // twice.
    for (const char *f : {"_ts10k_0/5.rec", "_ts10k_0/5.rec.lck", "_ts10k_0/7.rec", "_ts10k_0/junk",
                          "_ts10k_0/9.rec.lck", "_ts10k_3/30001.rec", "db_1/_ts10k_3/30002.rec",
                          "dbX1/_ts10k_2/20001.rec"})
        touch(f);
    zv_file_entry *list = nullptr;
    ASSERT_EQ(zv_get_ts10k_dir_entries(&d.idx, area.c_str(), &list, nullptr, nullptr), nullptr);
    std::string got;
    for (zv_file_entry *e = list; e; e = e->next)
        got += std::to_string(e->savetime) + " " + std::string(e->path).substr(area.size()) + "\n";
    free_file_entries(list);
    // For a directory the savetime field holds the bucket number, not a time: 3 stands for 30000
    // to 39999. Newer buckets come first, whichever subspace they are in.
    EXPECT_EQ(got, "3 /db_1/_ts10k_3\n3 /_ts10k_3\n2 /dbX1/_ts10k_2\n0 /_ts10k_0\n");

    list = nullptr;
    ASSERT_EQ(zv_get_dir_rec_entries_range(&d.idx, (area + "/_ts10k_0").c_str(), &list, nullptr,
                                           nullptr),
              nullptr);
    got.clear();
    for (zv_file_entry *e = list; e; e = e->next)
        got += std::to_string(e->savetime) + " " + std::to_string(e->incomplete) + " " +
               std::string(e->path).substr(area.size()) + "\n";
    free_file_entries(list);
    // Save set 9 exists as a lock file only and is still listed, under its record's name and
    // marked incomplete. The lock makes 5 incomplete too, and junk is passed over.
    EXPECT_EQ(got, "9 1 /_ts10k_0/9.rec\n7 0 /_ts10k_0/7.rec\n5 1 /_ts10k_0/5.rec\n");

    // A filter of save times at least 6.
    qvrfx6_query q{};
    q.qtime.match = QVRFX_TM_RANGE;
    // An end of -1 leaves the range open, so 7 and 9 pass and 5 does not.
    q.qtime.range = {6, -1};
    list = nullptr;
    ASSERT_EQ(zv_get_dir_rec_entries_range(&d.idx, (area + "/_ts10k_0").c_str(), &list, &q,
                                           zv_rec_in_range),
              nullptr);
    int n = 0;
    for (zv_file_entry *e = list; e; e = e->next)
        ++n;
    free_file_entries(list);
    EXPECT_EQ(n, 2);

    // 05.rec reads as save time 5, which 5.rec already has; two files for one time in a bucket are
    // an error, not a choice between them.
    touch("_ts10k_0/05.rec");
    list = nullptr;
    EXPECT_EQ(id(zv_get_dir_rec_entries_range(&d.idx, (area + "/_ts10k_0").c_str(), &list, nullptr,
                                              nullptr)),
              149179);
    free_file_entries(list);

    list = nullptr;
    ASSERT_EQ(zv_get_rec_entries_recursive(&d.idx, (area + "/db_1").c_str(), &list), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->savetime, 30002u);
    EXPECT_EQ(list->next, nullptr);
    free_file_entries(list);
    touch("dup/_ts10k_0/8.rec");
    touch("dup/_ts10k_0/9.rec.lck");
    // Save time 8 now exists in dup and in dup/n1. The recursive scan covers both, so the
    // duplicate is found across subspaces and not just within one bucket.
    touch("dup/n1/_ts10k_0/8.rec");
    list = nullptr;
    EXPECT_EQ(id(zv_get_rec_entries_recursive(&d.idx, (area + "/dup").c_str(), &list)), 149181);
    free_file_entries(list);

    // A bucket whose name carries no number stops the whole scan with an error, whereas the stray
    // file inside a bucket was simply passed over.
    touch("_ts10k_x/1.rec");
    list = nullptr;
    EXPECT_EQ(id(zv_get_ts10k_dir_entries(&d.idx, area.c_str(), &list, nullptr, nullptr)), 149178);
    free_file_entries(list);

    // A missing directory is an empty answer.
    list = nullptr;
    EXPECT_EQ(zv_get_ts10k_dir_entries(&d.idx, (area + "/none").c_str(), &list, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(list, nullptr);

    // Version 1: records anywhere below, ".ss", "2.0" and "keys" passed over;
    // an uncommitted record is its lock file alone.
    const std::string v1 = d.D + "/client1/7";
    for (const char *f :
         {"/index/11.rec", "/index/12.rec.lck", "/index/13.rec", "/index/13.rec.lck",
          "/db/index/14.rec", "/15.ss", "/index/keys/savefilename/x"}) {
        const std::string p = v1 + f;
        ASSERT_EQ(fsys_mkdirpath(&d.idx.fsys, p.substr(0, p.rfind('/')).c_str(), 0750), nullptr);
        std::ofstream(p).put('x');
    }
    // The flag adds only 12, which has a lock file and no record. Save set 13 has both and is
    // listed either way. All entries carry the check_lock mark, so whether a listed record is
    // committed is still to be tested.
    for (int uncommitted : {0, 1}) {
        list = nullptr;
        ASSERT_EQ(get_dir_entries_v1(&d.idx, v1.c_str(), &list, uncommitted), nullptr);
        got.clear();
        for (zv_file_entry *e = list; e; e = e->next)
            got += std::to_string(e->savetime) + (e->check_lock ? "c " : " ") +
                   std::string(e->path).substr(v1.size()) + "\n";
        free_file_entries(list);
        EXPECT_EQ(got, std::string("14c /db/index/14.rec\n13c /index/13.rec\n") +
                           (uncommitted ? "12c /index/12.rec\n" : "") + "11c /index/11.rec\n")
            << uncommitted;
    }
}

TEST_F(ZvFiles, RecordQueryFiltersAndEscapedSubspaces)
{
    struct Range {
        int32_t match;
        int64_t time, begin, end;
        std::vector<int64_t> pass, fail;
    };
    // The rows fix what each operator means: 1 is equal, 3 after, 4 before, 5 at or after, 6 at or
    // before, and 0 lets everything pass. Operator 8 includes both ends; a begin of -1 switches
    // the range off, so an end of 50 still lets 1000 through.
    const Range ranges[] = {
        {8, 0, 100, -1, {100, 5000}, {99}},
        {8, 0, -1, 50, {1, 1000}, {}},
        {8, 0, 100, 200, {100, 200}, {99, 201}},
        {1, 7, 0, 0, {7}, {6, 8}},
        {3, 7, 0, 0, {8}, {7}},
        {4, 7, 0, 0, {6}, {7}},
        {5, 7, 0, 0, {7}, {6}},
        {6, 7, 0, 0, {7}, {8}},
        {0, 7, 0, 0, {1, 9}, {}},
        {3, -1, 0, 0, {1}, {}},
    };
    for (const Range &r : ranges) {
        qvrfx6_query q{};
        q.qtime.match = r.match;
        q.qtime.time = r.time;
        q.qtime.range = {r.begin, r.end};
        for (int64_t t : r.pass)
            EXPECT_TRUE(zv_rec_in_range(&q, t)) << r.match << " " << t;
        for (int64_t t : r.fail)
            EXPECT_FALSE(zv_rec_in_range(&q, t)) << r.match << " " << t;
    }
    qvrfx6_query q{};
    q.qtime.match = QVRFX_TM_RANGE;
    // A bucket counts as soon as it overlaps the range. Bucket 2 covers 20000 to 29999 and so
    // contains 25000, and bucket 3 ends exactly at 39999; bucket 1 stops at 19999 and bucket 4
    // begins at 40000, just outside.
    q.qtime.range = {25000, 39999};
    EXPECT_FALSE(zv_bucket_in_range(&q, 1));
    EXPECT_TRUE(zv_bucket_in_range(&q, 2));
    EXPECT_TRUE(zv_bucket_in_range(&q, 3));
    EXPECT_FALSE(zv_bucket_in_range(&q, 4));

    char sql[2048];
    q = {};
    q.qtime.match = 2;
    q.qtime.time = 5;
    EXPECT_EQ(id(zv_build_record_query(&q, false, nullptr, nullptr, sql, sizeof sql)), 115023);

    // Operator 8 with an open end and no time at all.
    q.qtime.match = 8;
    q.qtime.range = {100, -1};
    ASSERT_EQ(zv_build_record_query(&q, false, nullptr, nullptr, sql, sizeof sql), nullptr);
    // The first savetime condition is there in either case and the second comes from the begin of
    // the range; the open end adds none. Each question mark needs its value at binding, so text
    // and binding have to follow the same query.
    EXPECT_STREQ(sql,
                 "SELECT xdr FROM tbl_idx_records WHERE tbl_idx_records.savetime >= ? AND "
                 "tbl_idx_records.savetime >= ? ORDER BY tbl_idx_records.savetime DESC LIMIT ?,?");
    q.qtime.range = {-1, -1};
    ASSERT_EQ(zv_build_record_query(&q, false, nullptr, nullptr, sql, sizeof sql), nullptr);
    EXPECT_STREQ(sql, "SELECT xdr FROM tbl_idx_records WHERE tbl_idx_records.savetime >= ? "
                      "ORDER BY tbl_idx_records.savetime DESC LIMIT ?,?");

    // Subspaces db_1 and dbX1 in one database: a pattern of db_1 finds only
    // db_1 (and what lies below it).
    sqlite3 *db = nullptr;
    ASSERT_EQ(create_sqlite_mem_db(&db), nullptr);
    ASSERT_EQ(call_sqlite3_exec(db, ZV_SQL_CREATE_IDX), nullptr);
    // Each row's blob is its own save time as a single byte, so the bytes collected below say
    // directly which rows were found and in which order.
    ASSERT_EQ(
        call_sqlite3_exec(db, "CREATE TABLE tbl_submap (savetime INTEGER, subspace TEXT);"
                              "INSERT INTO tbl_submap VALUES (1, 'db_1'), (2, 'dbX1'),"
                              " (3, 'db_1/n0'), (4, 'db%1');"
                              "INSERT INTO tbl_idx_records VALUES ('/f', '', 1, X'01'),"
                              " ('/f', '', 2, X'02'), ('/f', '', 3, X'03'), ('/f', '', 4, X'04');"),
        nullptr);
    char path[] = "/f";
    struct Sub {
        const char *subspace;
        std::string want;
    };
    // In an SQL pattern _ and % are wildcards, so unescaped db_1 would also find dbX1, and db%1
    // would find more than its own row. The match is on the beginning of the name, which is why db
    // finds all four; newest times come first.
    const Sub subs[] = {{"db_1", "\3\1"}, {"db%1", "\4"}, {"dbX1", "\2"}, {"db", "\4\3\2\1"}};
    for (const Sub &s : subs) {
        q = {};
        q.path = path;
        ASSERT_EQ(zv_build_record_query(&q, false, nullptr, s.subspace, sql, sizeof sql), nullptr);
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
        ASSERT_EQ(zv_bind_record_query(st, sql, &q, nullptr, s.subspace, 0, 0, 100), nullptr);
        std::string got;
        while (sqlite3_step(st) == SQLITE_ROW)
            got += static_cast<const char *>(sqlite3_column_blob(st, 0))[0];
        // The statement has to be finalized before its database is destroyed, because
        // sqlite3_close refuses a connection that still has open statements.
        sqlite3_finalize(st);
        EXPECT_EQ(got, s.want) << s.subspace;
    }
    destroy_sqlite_db(db);
}

TEST_F(ZvFiles, VfsWriteMakesTheReadAheadStaleOnlyWhereItOverlaps)
{
    Dev &d = dev(true);
    std::string data = pattern_text(200000);
    mkdir(d.disk.c_str(), 0755);
    std::ofstream(d.disk + "/f", std::ios::binary) << data;
    const std::string path = d.D + "/f";
    sqlite3_vfs *vfs = sqlite3_zvvfs();
    zv_vfs_ctx ctx{&d.idx.fsys, 1};
    zv_vfs_set_ctx(&ctx);
    std::vector<char> obj(static_cast<size_t>(vfs->szOsFile));
    auto *f = reinterpret_cast<sqlite3_file *>(obj.data());
    ASSERT_EQ(vfs->xOpen(vfs, path.c_str(), f, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB,
                         nullptr),
              SQLITE_OK);
    char buf[4096];
    ASSERT_EQ(f->pMethods->xRead(f, buf, 4096, 0), SQLITE_OK);  // reads ahead 0..65535
    // The order of the rows matters. The first two writes lie outside the block 0 to 65535, the
    // second right behind its last byte. Once 10000 forces a new read at 8192, the block covers
    // 8192 to 73727, and a write at 65536 would then overlap it.
    const struct {
        int64_t off;
        bool rereads;
    } rows[] = {{100000, false}, {65536, false}, {10000, true}, {65000, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.off);
        const std::string bytes(1000, static_cast<char>('a' + row.off % 26));
        ASSERT_EQ(f->pMethods->xWrite(f, bytes.data(), 1000, row.off), SQLITE_OK);
        // The expected content gets the same change, so the reads below are compared with the file
        // as it should be after every write so far.
        data.replace(static_cast<size_t>(row.off), 1000, bytes);
        const size_t before = zv_calls("zvp_read").size();
        ASSERT_EQ(f->pMethods->xRead(f, buf, 4096, 8192), SQLITE_OK);
        EXPECT_EQ(std::string(buf, 4096), data.substr(8192, 4096));
        ASSERT_EQ(f->pMethods->xRead(f, buf, 4096, 61000), SQLITE_OK);
        EXPECT_EQ(std::string(buf, 4096), data.substr(61000, 4096));
        // The two reads cover 8192 to 12287 and 61000 to 65095. A block fetched again at 8192
        // holds both ranges, so a stale block costs one call and not two.
        EXPECT_EQ(zv_calls("zvp_read").size() - before, row.rereads ? 1u : 0u);
    }
    EXPECT_EQ(f->pMethods->xClose(f), SQLITE_OK);
    zv_vfs_set_ctx(nullptr);
}

}  // namespace
