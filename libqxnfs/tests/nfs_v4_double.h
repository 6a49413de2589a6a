// A link-level double of nfs_rpc_retry_call_v4 for the NFSv4 request tests:
// while a Script lives, every COMPOUND is recorded (a deep copy of what
// would go on the wire) and answered by a reply the test scripts, built as
// records and passed through their XDR routines, so the requests see what
// decoding a server's bytes gives. Without a Script the double does what
// the driver does. Also: a connection with an identity record and handle
// nodes as the handle tree holds them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_attr4.h"
#include "libqxnfs/nfs_state.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4ops.h"
#include "liblocal/core/qjtestctl.h"
#include "libqxnfs/tests/nfs_test_node.h"

namespace v4double {

// Attribute values of a GETATTR reply of the standard bitmap.
struct Attrs {
    uint32_t type = 1;
    uint64_t size = 0;
    uint64_t fsid_major = 1;
    uint64_t fsid_minor = 2;
    uint64_t fileid = 42;
    uint32_t mode = 0644;
    uint32_t nlink = 1;
    std::string owner = "0";
    std::string group = "0";
    uint32_t rdev1 = 0;
    uint32_t rdev2 = 0;
    uint64_t used = 0;
    int64_t atime = 1000;
    uint32_t atime_ns = 1;
    int64_t mtime = 2000;
    uint32_t mtime_ns = 2;
};
// Their XDR value string, in bit order.
std::string encode(const Attrs &a);

// The reply to one COMPOUND, made for the request: every operation
// answered with success and plausible results; scripts change it.
class Reply {
public:
    explicit Reply(const COMPOUND4args &request);
    COMPOUND4res res{};
    std::vector<nfs_resop4> ops;
    bool rpc_error = false;  // the driver fails below NFS instead
    // Operation `at` fails with `status`: the reply ends there.
    void fail_at(uint32_t at, nfsstat4 status);
    // The first operation of the request that fails with `status`.
    void fail(nfsstat4 status) { fail_at(0, status); }
    // Index of the n-th operation `op` of the reply (-1: none).
    int find(nfs_opnum4 op, int n = 0) const;
    nfs_resop4 &at(nfs_opnum4 op, int n = 0);
    // Storage that lives as long as the reply.
    char *keep(const std::string &bytes);
    // Sets a GETATTR result's values.
    void set_attrs(nfs_resop4 &getattr, const std::string &values,
                   const uint32_t mask[2] = stat_attr);

private:
    std::deque<std::string> store_;
};

using Script_fn = std::function<void(const COMPOUND4args &request, Reply &reply)>;

// One COMPOUND that was sent.
struct Call {
    uint32_t minor;
    COMPOUND4args *args;      // owned deep copy
    std::string ops() const;  // "SEQUENCE PUTFH GETATTR"
    const nfs_argop4 *find(nfs_opnum4 op, int n = 0) const;
};

class Script {
public:
    Script();
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    // Replies for the next COMPOUNDs, in order; later ones get the default.
    void then(Script_fn fn) { queue_.push_back(std::move(fn)); }
    void then_status(nfsstat4 status)
    {
        then([status](const COMPOUND4args &, Reply &r) { r.fail(status); });
    }
    std::vector<Call> calls;
    // Every call's operations, one string each.
    std::vector<std::string> sent() const;
    void clear();

    // For the driver double.
    errinfo *answer(nfs_conn *conn, COMPOUND4args *args, COMPOUND4res *result);

private:
    std::deque<Script_fn> queue_;
};

const char *op_name(nfs_opnum4 op);

// A handle node of the tests as the NFSv4 requests take it.
struct Node : testnfs::TestNode {
    nfs_fh_node *as_node() { return v4(); }
    // The data cache's check stored a reply's attributes on the node.
    bool checked() const { return node.attr4.time != 0; }
    // The node holds what the default reply's attributes say: only a
    // pre-operation record that differs (a script's) shows a change.
    void hold_default_attrs();
};

// Makes a connection with an identity record at the given minor version,
// with a session and client id, and a directory and a file node on it.
class Fixture {
public:
    explicit Fixture(uint32_t minor = 1);
    ~Fixture();
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    nfs_conn *conn = nullptr;
    Node dir;
    Node file;
    nfs_v4_client *client() { return conn->v4_client; }

    // The pauses after DELAY or GRACE, in milliseconds (none slept).
    static std::vector<int> &pauses();

private:
    qj_test_controls saved_;
};

// The errno of an error record of system type (-1 when absent or other).
int sys_errno(const errinfo *err);

}  // namespace v4double
