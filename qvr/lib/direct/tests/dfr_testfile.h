// Save-set files for the recover tests: XDR records (a name and a payload,
// encoded with our XDR) placed at chunk offsets in a file of noise, the
// chunk list naming them, and the sha256sum of the named ranges as
// coreutils' dd and sha256sum see them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testutil/fsys_round_trip.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace dfrtest {

struct Record {
    std::string name;
    std::string payload;
};

inline std::string noise(size_t n, uint32_t seed)
{
    const std::vector<char> v = pattern(n, seed);
    return std::string(v.begin(), v.end());
}

// A record's XDR bytes: string name, bytes payload.
inline std::string encode(const Record &r)
{
    std::vector<char> buf(r.name.size() + r.payload.size() + 64);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    char *n = const_cast<char *>(r.name.c_str());
    char *p = const_cast<char *>(r.payload.data());
    uint32_t len = static_cast<uint32_t>(r.payload.size());
    EXPECT_TRUE(__qjmo_xdr_string(&x, &n, 1024));
    EXPECT_TRUE(__qjmo_xdr_bytes(&x, &p, &len, 1u << 24));
    const uint32_t used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    return std::string(buf.data(), used);
}

// Decodes one record from a recover stream.
inline bool decode(XDR *x, Record *out)
{
    char *n = nullptr;
    char *p = nullptr;
    uint32_t len = 0;
    if (!__qjmo_xdr_string(x, &n, 1024))
        return false;
    const bool ok = __qjmo_xdr_bytes(x, &p, &len, 1u << 24);
    out->name = n ? n : "";
    out->payload = ok && p ? std::string(p, len) : "";
    std::free(n);
    std::free(p);
    return ok;
}

// A file of size bytes of noise with each record at its offset; the chunk
// of each is its encoded length.
struct SaveFile {
    std::string bytes;
    std::vector<clist_t> chunks;

    SaveFile(size_t size, const std::vector<std::pair<uint64_t, Record>> &records)
    {
        const std::vector<char> noise = pattern(size, 88172645u);
        bytes.assign(noise.begin(), noise.end());
        for (const auto &[at, rec] : records) {
            const std::string e = encode(rec);
            bytes.replace(at, e.size(), e);
            chunks.push_back({at, e.size(), 0});
        }
    }
    void write(const std::string &path) const { std::ofstream(path, std::ios::binary) << bytes; }
    // The ranges' digest by dd and sha256sum (not our code).
    std::string ranges_sha256(const std::string &path) const
    {
        std::string cmd = "{";
        for (const clist_t &c : chunks)
            cmd += " dd if='" + path +
                   "' iflag=skip_bytes,count_bytes skip=" + std::to_string(c.low) +
                   " count=" + std::to_string(c.high) + " status=none;";
        cmd += " } | sha256sum";
        return testutil::run_output(cmd).substr(0, 64);
    }
};

// sha256sum of bytes (written to a file under dir).
inline std::string sha256_of(const std::string &dir, const std::string &bytes)
{
    const std::string f = dir + "/recovered.bin";
    std::ofstream(f, std::ios::binary) << bytes;
    const std::string out = testutil::run_output("sha256sum '" + f + "'").substr(0, 64);
    std::remove(f.c_str());
    return out;
}

// The XDR bytes of decoded records, for comparing digests.
inline std::string reencode(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &r : records)
        out += encode(r);
    return out;
}

}  // namespace dfrtest
