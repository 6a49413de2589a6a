// A snapshot helper's log as the runner's callers read it: the marker check
// of every mode and the three parsers over a chain of two file systems. The
// input is the log's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/snap/snap_subr_run.h"

namespace {

fs_state *chain()
{
    auto *a = static_cast<fs_state *>(calloc(1, sizeof(fs_state)));
    auto *b = static_cast<fs_state *>(calloc(1, sizeof(fs_state)));
    a->name = strdup("/fs1");
    b->name = strdup("/fs2");
    a->status = b->status = 5;
    a->next = b;
    return a;
}

// Outputs are as long as they say and end with a newline (the last entry
// of parse_logs also carries the unattributed lines as they came).
void check(const fs_state *c, bool last_raw = false)
{
    for (; c; c = c->next) {
        if (!c->output)
            continue;
        FZ_CHECK(c->outlen == strlen(c->output));
        if (!(last_raw && !c->next))
            FZ_CHECK(c->outlen > 0 && c->output[c->outlen - 1] == '\n');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = fz::memfd_with("snaplog", data, size);
    if (fd < 0)
        return 0;
    for (int mode = 0; mode <= 5; ++mode) {
        const int r = parse_output_for_error(fd, mode);
        FZ_CHECK(r >= 0 && r <= 2);
        FZ_CHECK(lseek(fd, 0, SEEK_CUR) == 0);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (int wanted = 0; wanted <= 1; ++wanted) {
        fs_state *c = chain();
        const int r = parse_logs(path.c_str(), c, wanted, "host: ", 6);
        FZ_CHECK(r == 0 || r == 1);
        check(c, true);
        FZ_CHECK(c->outlen <= 2048);
        free_fs_state(c);
    }
    fs_state *c = chain();
    FZ_CHECK(parse_fs_logs(path.c_str(), c) == 0);
    check(c);
    FZ_CHECK(c->outlen <= 2048);
    free_fs_state(c);
    for (int mode = 0; mode <= 1; ++mode) {
        c = chain();
        FZ_CHECK(parse_fs_logs_and_prefix(path.c_str(), c, mode) == 0);
        check(c);
        free_fs_state(c);
    }
    close(fd);
    return 0;
}
