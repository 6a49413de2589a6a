// The snapshot service's records against rpcgen's filters
// (testbed/rapxdr/snap.x on Debian's libtirpc), both directions.
#include "qvr/lib/snap/snap_prot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/snap/snap_list.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, T *obj)
{
    std::memset(static_cast<void *>(obj), 0, sizeof *obj);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    return proc(&x, obj) && XDR_GETPOS(&x) == bytes.size();
}

std::string peer(const std::vector<std::string> &args, const std::string &input = "", int want = 0)
{
    std::string cmd = SNAPXDR;
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    std::string dir;
    if (!input.empty()) {
        dir = testutil::make_temp_dir("snapxdr");
        FILE *fp = fopen((dir + "/in").c_str(), "wb");
        fwrite(input.data(), 1, input.size(), fp);
        fclose(fp);
        cmd += " < " + dir + "/in";
    }
    int status = 0;
    std::string out = testutil::run_output(cmd, &status);
    EXPECT_EQ(want, status) << cmd;
    if (!dir.empty())
        testutil::remove_tree(dir);
    return out;
}

// Objects as the peer makes them from their ids.
struct objects {
    std::vector<std::string> names;
    pb_objectlist_t *list = nullptr;
    explicit objects(const std::vector<int> &ids)
    {
        pb_objectlist_t *last = nullptr;
        for (int id : ids) {
            std::string n = "/obj/" + std::to_string(id);
            pb_object_t o{};
            o.object_id = id;
            o.object_type = 2;
            o.mdk_type = 1;
            o.object_name = n.data();
            o.index_name = n.data();
            o.gen_index = 1;
            objectlist_add_to_end(&list, &o, &last);
        }
    }
    ~objects() { objectlist_free(list); }
};

std::vector<std::string> with_ids(std::vector<std::string> head, const std::vector<int> &ids)
{
    for (int id : ids)
        head.push_back(std::to_string(id));
    return head;
}

TEST(SnapWire, RequestsEncodeAsRpcgenWritesThem)
{
    char handle[] = "snapsess-7";
    const std::vector<std::vector<int>> lists = {{}, {3}, {1, 2, 9}};
    for (const auto &ids : lists) {
        objects o(ids);
        PBCS_STATUS_args st{{10, handle}, PB_TYPE_SNAPSHOT, o.list};
        EXPECT_EQ(peer(with_ids({"status", handle, "2"}, ids)), encode(xdr_PBCS_STATUS_args, &st))
            << ids.size();
        char key[] = "app key", client[] = "db1.example";
        PBCS_OPEN_args op{{10, handle}, PB_OP_RESTORE, {42, key, 3, client}, o.list, nullptr};
        EXPECT_EQ(peer(with_ids({"open", handle, "2", "42", "app key", "3", "db1.example"}, ids)),
                  encode(xdr_PBCS_OPEN_args, &op));
        PBCS_INQUIRY_args iq{{10, handle}, PB_OP_BACKUP, o.list, PB_INQ_SSUNIT};
        EXPECT_EQ(peer(with_ids({"inquiry", handle, "1", "4"}, ids)),
                  encode(xdr_PBCS_INQUIRY_args, &iq));
        char name[] = "savename";
        PBCS_SAVE_args sv{{10, handle}, o.list, name};
        EXPECT_EQ(peer(with_ids({"save", handle, "savename"}, ids)),
                  encode(xdr_PBCS_SAVE_args, &sv));
    }
    // Vendor names travel as 128 words each, whatever follows the zero.
    sc_impl_t v[2]{};
    std::strcpy(v[0].impl_name, "alpha");
    std::memset(v[1].impl_name, 0, sizeof v[1].impl_name);
    std::strcpy(v[1].impl_name, "b");
    int32_t version = 5;
    PBCS_INIT_args in{&version, {2, v}, nullptr};
    const std::string bytes = encode(xdr_PBCS_INIT_args, &in);
    EXPECT_EQ(peer({"init", "5", "alpha", "b"}), bytes);
    EXPECT_EQ(4u + 4 + 4 + 2 * (128 * 4 + 12) + 4, bytes.size());
}

TEST(SnapWire, AbsentListsAndObjects)
{
    // An absent list is one 0; a node without an object is 1, 0, 0.
    pb_objectlist_t *none = nullptr;
    EXPECT_EQ(std::string(4, '\0'), encode(xdr_pb_objectlist_p, &none));
    pb_objectlist_t empty{nullptr, nullptr};
    pb_objectlist_t *one = &empty;
    EXPECT_EQ(std::string("\0\0\0\1", 4) + std::string(8, '\0'), encode(xdr_pb_objectlist_p, &one));
    // An object without strings sends them as "" and decodes them as "".
    pb_object_t bare{};
    bare.object_id = 4;
    const std::string wire = encode(xdr_pb_object_t, &bare);
    pb_object_t back{};
    ASSERT_TRUE(decode(xdr_pb_object_t, wire, &back));
    ASSERT_NE(nullptr, back.object_name);
    EXPECT_STREQ("", back.object_name);
    EXPECT_STREQ("", back.index_name);
    EXPECT_EQ(4, back.object_id);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_pb_object_t), &back);
}

TEST(SnapWire, RpcgenRepliesDecode)
{
    struct {
        std::vector<std::string> args;
        int command;
    } cases[] = {
        {{"inqres", "proxy", "0", "cannot snap /obj/1"}, PB_INQ_PROXY},
        {{"inqres", "ssunit", "4", "9", "12"}, PB_INQ_SSUNIT},
        {{"inqres", "savetime", "1712345678901"}, PB_INQ_SAVETIME},
        {{"inqres", "error", "array offline"}, PB_INQ_ERROR},
        {{"inqres", "none", "0"}, 0},
        {{"inqres", "none", "10"}, 10},
    };
    for (const auto &c : cases) {
        const std::string bytes = peer(c.args);
        pbcs_inquiry_res r{};
        ASSERT_TRUE(decode(xdr_pbcs_inquiry_res, bytes, &r)) << c.args[1];
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.command, r.inq.command);
        switch (c.command) {
        case PB_INQ_PROXY:
            EXPECT_EQ(0, r.inq.proxy.result);
            EXPECT_STREQ("cannot snap /obj/1", r.inq.proxy.proxy_text);
            ASSERT_NE(nullptr, r.inq.proxy.reserved_attrs);
            EXPECT_STREQ("reserved", r.inq.proxy.reserved_attrs->name);
            EXPECT_EQ(3u, r.inq.proxy.reserved_attrs->value.value_len);
            // 4 status + 4 command + 4 result + 4096 text + the chain.
            EXPECT_GE(bytes.size(), 4u + 4 + 4 + 4096);
            break;
        case PB_INQ_SSUNIT:
            ASSERT_EQ(3u, r.inq.ssunit.ss_unit.ss_unit_len);
            EXPECT_EQ(12, r.inq.ssunit.ss_unit.ss_unit_val[2]);
            break;
        case PB_INQ_SAVETIME:
            EXPECT_EQ(1712345678901, r.inq.savetime);
            break;
        case PB_INQ_ERROR:
            EXPECT_STREQ("array offline", r.inq.error);
            EXPECT_EQ(4u + 4 + 4096, bytes.size());
            break;
        }
        // Our encoder writes the same bytes back.
        EXPECT_EQ(bytes, encode(xdr_pbcs_inquiry_res, &r)) << c.args[1];
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_pbcs_inquiry_res), &r);
    }
    pbcs_error_res e{};
    const std::string eb = peer({"errres", "snapshot failed"});
    ASSERT_TRUE(decode(xdr_pbcs_error_res, eb, &e));
    EXPECT_STREQ("snapshot failed", e.error);
    EXPECT_EQ(4u + 4096, eb.size());
}

TEST(SnapWire, OurRepliesDecodeInRpcgen)
{
    pbcs_status_res s{};
    s.state = IN_PROGRESS;
    EXPECT_EQ("status=0 state=2", peer({"decode", "statusres"}, encode(xdr_pbcs_status_res, &s)));
    pbcs_error_res e{};
    std::strcpy(e.error, "short");
    std::memset(e.error + 6, 'x', 100);  // bytes after the zero travel too
    EXPECT_EQ("status=0 error=short", peer({"decode", "errres"}, encode(xdr_pbcs_error_res, &e)));
}

TEST(SnapWire, UnknownStatusDoesNotDecode)
{
    // Status 2 and 7: neither arm; both sides refuse.
    for (uint32_t status : {2u, 7u}) {
        std::string bytes = std::string("\0\0\0", 3) + static_cast<char>(status) +
                            std::string("\0\0\0\3", 4);
        pbcs_status_res s{};
        EXPECT_FALSE(decode(xdr_pbcs_status_res, bytes, &s));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_pbcs_status_res), &s);
        pbcsstat st{};
        EXPECT_FALSE(decode(xdr_pbcsstat, bytes, &st));
        peer({"decode", "statusres"}, bytes, 3);
    }
}

}  // namespace
