// What the NFS client takes from outside without the XDR layer: the nfs_trace
// flag file of the debug directory (selector 0) and an NFSv4 READDIR entry's
// name, attribute mask and values on their way into a directory entry
// (selector 1: a mask word count byte, the mask words, a values length byte,
// the values, then the name).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_common.h"
#include "libqxnfs/nfs_state.h"
#include "libqxnfs/nfs_status.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"

namespace {

// nfs_trace in the debug directory of a private root, made once.
const std::string &trace_path()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/nfs_entry_fuzzXXXXXX";
        std::string root = mkdtemp(tmpl) ? tmpl : "/tmp";
        qj_set_sysroot(root);
        find_appdir("qvr");
        const char *dir = qj_get_debugdir();
        FZ_CHECK(dir != nullptr);
        std::system(("mkdir -p '" + std::string(dir) + "'").c_str());
        return std::string(dir) + "/nfs_trace";
    }();
    return path;
}

void trace_file(const std::vector<char> &bytes)
{
    FILE *fp = std::fopen(trace_path().c_str(), "wb");
    FZ_CHECK(fp != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
    Debug = 1;
    FILE *sink = std::fopen("/dev/null", "w");
    dfopen_use_existing_filehndl(sink);
    nfs_set_trace();
    dfclose();
    std::fclose(sink);
    Debug = 0;
    Nfs_trace = 0;
}

void readdir_entry(const std::vector<char> &bytes)
{
    size_t at = 0;
    auto take = [&](size_t n) {
        size_t k = std::min(n, bytes.size() - at);
        const char *p = bytes.data() + at;
        at += k;
        return std::make_pair(p, k);
    };
    auto [wc, wcn] = take(1);
    size_t words = wcn ? static_cast<unsigned char>(*wc) % 4 : 0;
    auto [mp, mn] = take(words * 4);
    std::vector<uint32_t> mask(mn / 4);
    if (!mask.empty())
        std::memcpy(mask.data(), mp, mask.size() * 4);
    auto [vc, vcn] = take(1);
    size_t vlen = vcn ? static_cast<unsigned char>(*vc) % 16 : 0;
    auto [vp, vn] = take(vlen);
    std::vector<unsigned char> values(vp, vp + vn);
    auto [np, nn] = take(bytes.size() - at);
    std::string name(np, nn);

    auto e = std::make_unique<qj_dirent>();
    e->d_ino = 7;
    qj_dirent *got = nfs_to_qjdirent_v4(1, name.data(), name.size(), mask.data(), mask.size(),
                                        values.data(), values.size(), e.get());
    if (!got)
        return;
    FZ_CHECK(got == e.get());
    FZ_CHECK(e->d_reclen == name.size());
    FZ_CHECK(std::strlen(e->d_name) == name.size());
    FZ_CHECK(std::memcmp(e->d_name, name.data(), name.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    if (in.select % 2 == 0)
        trace_file(in.bytes);
    else
        readdir_entry(in.bytes);
    return 0;
}
