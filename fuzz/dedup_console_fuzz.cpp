// The dedup console tools' output as the process runner reads it for a
// failure reason: the console tool's lines in every parse mode, the agent
// deletion tool's lines and the node tool's lines. The input is the output
// file's bytes. Also the replication destination reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msgrec.h"
#include "qvr/lib/transports/dedup_console.h"
#include "qvr/lib/transports/dedup_proc.h"

namespace {

bool one_of(const errinfo *e, std::initializer_list<int> ids)
{
    if (!e)
        return false;
    for (int id : ids)
        if (e->structext.id == id)
            return e->text != nullptr;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = fz::memfd_with("dedupout", data, size);
    if (fd < 0)
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (int mode = 0; mode <= 9; ++mode) {
        errinfo *e = parse_dvcli_log_for_err(path.c_str(), mode);
        FZ_CHECK(!e || one_of(e, {60840, 86559, 60841, 60842, 60843, 60844, 60845, 60846, 60847,
                                  60848, 60849, 60850, 60851, 60852, 60853, 60854, 60855, 60856}));
        if (e && mode != 2 && mode != 3 && mode != 4 && mode != 6)
            FZ_CHECK(one_of(e, {60840, 86559}));
    }
    errinfo *a = parse_dvagent_log_for_err(path.c_str(), 9);
    FZ_CHECK(!a || one_of(a, {60840, 69532, 69533, 74281}));
    errinfo *n = parse_qvrdedvane_log_for_err(path.c_str());
    FZ_CHECK(one_of(n, {6211, 80678}));
    if (n->structext.id == 6211)
        FZ_CHECK(memmem(data, size, n->text, strlen(n->text)) != nullptr);
    for (int mode : {3, 7}) {
        char node[256];
        std::memset(node, 0x55, sizeof node);
        errinfo *d = parse_dvcli_server_call_result(path.c_str(), mode, nullptr, node);
        FZ_CHECK(!d || one_of(d, {60832}));
        if (!d) {
            FZ_CHECK(mode == 7 && memchr(node, 0, sizeof node) != nullptr && node[0] != 0);
            FZ_CHECK(memmem(data, size, node, strlen(node)) != nullptr);
        }
    }
    close(fd);
    return 0;
}
