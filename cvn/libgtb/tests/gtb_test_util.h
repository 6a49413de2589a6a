// Helpers of the console-object tests: XDR into and out of byte vectors,
// hexadecimal text, the debug lines written while a body runs, and rpcgen's
// filters (gtbxdr) run over bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace gtbtest {

// Encodes rec with proc; an empty vector and *ok false when it fails.
template <typename T>
std::vector<char> encode(bool_t (*proc)(XDR *, T *), T *rec, bool *ok = nullptr)
{
    std::vector<char> buf(1 << 20);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    const bool done = proc(&x, rec) != 0;
    buf.resize(done ? XDR_GETPOS(&x) : 0);
    XDR_DESTROY(&x);
    if (ok)
        *ok = done;
    return buf;
}

// Decodes bytes into rec; *used gets the bytes consumed.
template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), std::vector<char> bytes, T *rec, unsigned *used = nullptr)
{
    XDR x{};
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    const bool done = proc(&x, rec) != 0;
    if (used)
        *used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    return done;
}

template <typename T>
void release(bool_t (*proc)(XDR *, T *), T *rec)
{
    proc(&__xdr, rec);
}

inline std::string hex(const std::vector<char> &bytes)
{
    std::string out;
    char two[3];
    for (char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

inline std::vector<char> unhex(const std::string &text)
{
    std::vector<char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Debug lines written while body runs with the debug level set to level.
inline std::string debug_lines(int level, const std::function<void()> &body)
{
    const std::string dir = testutil::make_temp_dir("gtbdbg");
    const std::string path = dir + "/debug.log";
    const int saved = Debug;
    Debug = level;
    dfopen(path.c_str());
    body();
    dfclose();
    Debug = saved;
    return testutil::read_file(path);
}

// The debug level set for one scope.
struct DebugLevel {
    int saved;
    explicit DebugLevel(int level) : saved(Debug) { Debug = level; }
    ~DebugLevel() { Debug = saved; }
    DebugLevel(const DebugLevel &) = delete;
    DebugLevel &operator=(const DebugLevel &) = delete;
};

#ifdef GTBXDR
// rpcgen's reading of bytes: its dump and the bytes it encodes again; *rc
// its exit status.
inline std::string gtbxdr(const char *mode, const std::vector<char> &bytes, int *rc)
{
    const std::string dir = testutil::make_temp_dir("gtbxdr");
    const std::string in = dir + "/in";
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f)
        return "cannot write " + in;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return testutil::run_output(std::string(GTBXDR) + " " + mode + " < " + in, rc);
}
#endif

}  // namespace gtbtest
