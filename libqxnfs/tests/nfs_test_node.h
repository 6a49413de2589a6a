// A handle node of the request tests as the handle tree holds one: its own
// root (its fsinfo gives the READDIR sizes), owning its path and handle
// bytes, with one child standing for a name looked up below it. What the
// requests hand the data cache shows on the node itself: the reply's
// attributes stored with their time, and a change the cache saw (against
// what the node held) as the child no longer valid.
#pragma once

#include <string>

#include "libqxnfs/nfs_fhtree.h"

namespace testnfs {

struct TestNode {
    nfs_conn *conn = nullptr;
    std::string path = "/dir";  // empty: the node has none
    std::string handle = "fh";  // empty: the node has none
    nfs_fh_node node{};
    nfs_fh_node child{};
    nfs_fh3 fh3{};
    nfs_fh4 fh4{};

    TestNode() { child.valid = 1; }
    TestNode(nfs_conn *c, std::string p, std::string h)
        : conn(c), path(std::move(p)), handle(std::move(h))
    {
        child.valid = 1;
    }

    // The node with its pointers into this object (which may have moved):
    // an NFSv3 node, or an NFSv4 one.
    nfs_fh_node *v3() { return point(false); }
    nfs_fh_node *v4() { return point(true); }

    nfs_timed_attr3 &attr3() { return node.attr3; }
    nfs_timed_attr4 &attr4() { return node.attr4; }
    nfs_fsinfo &fsinfo() { return node.fsinfo; }
    // The data cache saw the node's file change since the child was made.
    bool change_seen() const { return !child.valid; }
    // Forgets what the requests stored: no attributes, the child valid.
    void reset()
    {
        node.attr3 = {};
        node.attr4 = {};
        node.last_use = 0;
        child.valid = 1;
    }

private:
    nfs_fh_node *point(bool v4)
    {
        node.conn = conn;
        node.path = path.empty() ? nullptr : path.data();
        node.root = &node;
        node.child = &child;
        child.parent = &node;
        child.root = &node;
        child.next = nullptr;
        fh3.data.data_len = static_cast<uint32_t>(handle.size());
        fh3.data.data_val = handle.data();
        fh4.nfs_fh4_len = static_cast<uint32_t>(handle.size());
        fh4.nfs_fh4_val = handle.data();
        node.fh3 = !v4 && !handle.empty() ? &fh3 : nullptr;
        node.fh4 = v4 && !handle.empty() ? &fh4 : nullptr;
        return &node;
    }
};

}  // namespace testnfs
