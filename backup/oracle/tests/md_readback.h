// Reading the disk-backup description back as the piece listing does:
// the "<n>" records of one save time from the stand-in server's index, and
// rpcgen's filters over testbed/rapxdr/oramd.x (ORAMDXDR) on the bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "backup/oracle/metadata/qxora_md_save.h"
#include "module/session/tqv_index.h"
#include "testutil/testfiles.h"

namespace oramd_test {

inline std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// rpcgen's reading of bytes: its field lines and its own encoding ("hex=").
struct Rpcgen {
    int status = -1;
    std::string lines, reencoded;
};

inline Rpcgen rpcgen(const std::string &dir, const char *kind, const std::string &bytes)
{
    const std::string in = dir + "/rpcgen.in";
    std::ofstream(in, std::ios::binary) << bytes;
    Rpcgen r;
    r.lines = testutil::run_output(std::string(ORAMDXDR) + " " + kind + " <" + in, &r.status);
    const size_t at = r.lines.find("hex=");
    if (at != std::string::npos)
        r.reencoded = r.lines.substr(at + 4, r.lines.find('\n', at) - at - 4);
    return r;
}

// One index record's client attribute by name, and its save time.
struct Record {
    bool found = false;
    std::string cattr, fid;
    int64_t savetime = 0;
};

inline Record lookup(const std::string &name, int64_t savetime)
{
    Record out;
    tqv_index_t idx = tqv_index_create(nullptr, "localhost", "localhost", QXORA_MD_NAME_SPACE, 0);
    tqv_ssinfo_s *info = nullptr;
    tqv_error_t err = tqv_index_lookup(idx, name.c_str(), savetime, 0, TQV_INDEX_CFX, &info);
    if (!err && info && info->match) {
        const idxrec6 *r = info->match;
        out.found = true;
        out.savetime = r->sr_savetime;
        out.cattr.assign(r->sr_cattr.clientattr_val, r->sr_cattr.clientattr_len);
        out.fid.assign(r->sr_fid.fileid_val, r->sr_fid.fileid_len);
    }
    tqv_error_destroy(err);
    tqv_free_ssinfo_t(info);
    tqv_index_destroy(idx);
    return out;
}

// What the piece-information program reads: "<0>", "<1>", ... of one save
// time joined until a number is missing.
inline std::vector<Record> chunks(const std::string &ssname)
{
    std::vector<Record> out;
    Record first = lookup(ssname + "<0>", -1);
    for (Record r = first; r.found;
         r = lookup(ssname + "<" + std::to_string(out.size()) + ">", first.savetime))
        out.push_back(r);
    return out;
}

}  // namespace oramd_test
