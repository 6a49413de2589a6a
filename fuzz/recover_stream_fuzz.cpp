// A save stream from a memory stream read by the recover command's stream reader as
// a save-set recover of "/" below a scratch destination (the working directory):
// every name is relocated below it, hard-link targets too. Beside the destination
// lies a watched tree, reachable through relative names and through links planted
// in the destination; any change in it is a finding: whatever the stream says,
// nothing outside the destination changes, and the counters add up.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Runs the recover reader inside a scratch target directory and compares a text snapshot of
// everything beside the target, taken before and after. The scratch root lasts for the whole
// process, while the target is emptied and its links planted again for each input. Directory walks
// do both the emptying and the snapshots, and none follows a symbolic link. Recover state is
// process-wide, so each input resets it first and last.
int drop(const char *path, const struct stat *, int, struct FTW *f)
{
    // Level 0 is the target itself, which stays so that links can be planted in it.
    if (f->level > 0)
        remove(path);
    return 0;
}

int drop_all(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

struct Scratch {
    std::string root, target, watch;
    Scratch()
    {
        char t[] = "/tmp/recover_stream_fuzzXXXXXX";
        root = mkdtemp(t);
        target = root + "/target";
        watch = root + "/watch";
        mkdir(target.c_str(), 0755);
        mkdir(watch.c_str(), 0755);
        mkdir((watch + "/dir").c_str(), 0755);
        if (FILE *f = std::fopen((watch + "/secret").c_str(), "w")) {
            std::fputs("root:x:0:0::/root:/bin/sh\n", f);
            std::fclose(f);
        }
        symlink("secret", (watch + "/lnk").c_str());
    }
    // Depth-first order empties a directory before its own removal, which would otherwise fail.
    ~Scratch() { nftw(root.c_str(), drop_all, 16, FTW_DEPTH | FTW_PHYS); }
};

// An nftw callback takes no user argument, so the snapshot's scratch tree and output text reach
// note() through these two pointers.
Scratch *Where = nullptr;
std::string *Seen = nullptr;

int note(const char *path, const struct stat *st, int, struct FTW *)
{
    // The character after the prefix must end the path or be a slash: "target" and "target/x" are
    // skipped, but a stray "target2" beside it is recorded.
    if (std::strncmp(path, Where->target.c_str(), Where->target.size()) == 0 &&
        (path[Where->target.size()] == '\0' || path[Where->target.size()] == '/'))
        return FTW_SKIP_SUBTREE;
    char b[160];
    // The change time exposes a write even when size and modification time were put back
    // afterwards.
    std::snprintf(b, sizeof b, " %lu %o %lu %lld %lld.%09ld %lld.%09ld\n",
                  static_cast<unsigned long>(st->st_ino), st->st_mode,
                  static_cast<unsigned long>(st->st_nlink), static_cast<long long>(st->st_size),
                  static_cast<long long>(st->st_mtim.tv_sec), st->st_mtim.tv_nsec,
                  static_cast<long long>(st->st_ctim.tv_sec), st->st_ctim.tv_nsec);
    *Seen += path;
    *Seen += b;
    return FTW_CONTINUE;
}

std::string outside(Scratch &s)
{
    std::string out;
    Where = &s;
    Seen = &out;
    // FTW_ACTIONRETVAL is what makes nftw honour the skip result from note().
    nftw(s.root.c_str(), note, 16, FTW_PHYS | FTW_ACTIONRETVAL);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Scratch scratch;
    // The comma expression ties the install to a static initializer, so it runs once per process.
    static const bool installed = (asm_layer_install(), true);
    (void)installed;
    recover_state_reset();
    set_client_namespace(NS_FS);
    indexbr_get()->ops.from_index_path = indexbr_from_index_path;
    recover_state *rs = recover_state_get();
    rs->verbose = 0;
    browse_entry *root = indexbr_new_entry();
    root->e_name = strdup("/");
    root->e_flags = E_FULLPATH;
    rs->browse_root = root;
    rs->common_path = strdup("/");
    asm_t *a = get_asm_t_varp();
    a->Ianswer = 'Y';
    a->Iflg = &a->Ianswer;
    a->Mode = 'r';
    retrieval_state *st = retrieval_get();
    st->total_files = st->remaining_files = 1000;
    st->recovered_files = st->failed_files = 0;

    // Recreates the target if the last input removed it; this must precede the snapshot, because a
    // new entry changes the recorded times of the root.
    mkdir(scratch.target.c_str(), 0755);
    // Without FTW_PHYS the walk would follow the old link "d" and delete the watched files.
    nftw(scratch.target.c_str(), drop, 16, FTW_DEPTH | FTW_PHYS);
    symlink((scratch.watch + "/secret").c_str(), (scratch.target + "/x").c_str());
    symlink(scratch.watch.c_str(), (scratch.target + "/d").c_str());
    const std::string before = outside(scratch);

    std::string all = "/";
    char *list[] = {all.data(), nullptr};
    set_ss_path_list(list);
    std::vector<char> buf(reinterpret_cast<const char *>(data),
                          reinterpret_cast<const char *>(data) + size);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    // Opened on the first input, before any chdir, so it keeps naming the starting directory.
    static const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FZ_CHECK(home >= 0 && chdir(scratch.target.c_str()) == 0);
    const int r = readsavestream(&x, nullptr, 0);
    // Runs before the second snapshot, so the comparison covers its changes too.
    apply_deferred_dir_times();
    FZ_CHECK(fchdir(home) == 0);
    // The list points into locals of this call and must not stay registered after it returns.
    set_ss_path_list(nullptr);
    FZ_CHECK(r == 0 || r == 1);
    FZ_CHECK(outside(scratch) == before);
    // Every file taken leaves the remaining count; none is counted twice.
    FZ_CHECK(st->remaining_files + st->recovered_files <= st->total_files);
    recover_state_reset();
    return 0;
}
