// A save stream from a memory stream through the recover driver, every
// absolute name relocated below a scratch target, every name selected (a
// relative one is outside the relocated source). Beside the target lies a
// watched tree, reachable through relative names and through links planted
// in the target; it is lstat'ed before and after each input, and any change
// in it is a finding: whatever the stream says, nothing outside the target
// changes.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"

namespace {

int drop(const char *path, const struct stat *, int, struct FTW *f)
{
    if (f->level > 0)
        remove(path);
    return 0;
}

int drop_all(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// The scratch directory: the recover's target and the watched tree beside
// it (a file, a directory and a link to the file).
struct Scratch {
    std::string root, target, watch;
    Scratch()
    {
        char t[] = "/tmp/asm_recover_fuzzXXXXXX";
        root = mkdtemp(t);
        target = root + "/target";
        watch = root + "/watch";
        mkdir(target.c_str(), 0755);
        mkdir(watch.c_str(), 0755);
        mkdir((watch + "/dir").c_str(), 0755);
        FILE *f = std::fopen((watch + "/secret").c_str(), "w");
        if (f) {
            std::fputs("root:x:0:0::/root:/bin/sh\n", f);
            std::fclose(f);
        }
        chmod((watch + "/secret").c_str(), 0644);
        symlink("secret", (watch + "/lnk").c_str());
    }
    ~Scratch() { nftw(root.c_str(), drop_all, 16, FTW_DEPTH | FTW_PHYS); }
};

Scratch *Where = nullptr;
std::string *Seen = nullptr;

int note(const char *path, const struct stat *st, int, struct FTW *)
{
    if (std::strncmp(path, Where->target.c_str(), Where->target.size()) == 0 &&
        (path[Where->target.size()] == '\0' || path[Where->target.size()] == '/'))
        return FTW_SKIP_SUBTREE;
    char b[160];
    std::snprintf(b, sizeof b, " %lu %o %u %u %lu %lld %lld.%09ld %lld.%09ld\n",
                  static_cast<unsigned long>(st->st_ino), st->st_mode, st->st_uid, st->st_gid,
                  static_cast<unsigned long>(st->st_nlink), static_cast<long long>(st->st_size),
                  static_cast<long long>(st->st_mtim.tv_sec), st->st_mtim.tv_nsec,
                  static_cast<long long>(st->st_ctim.tv_sec), st->st_ctim.tv_nsec);
    *Seen += path;
    *Seen += b;
    return FTW_CONTINUE;
}

// Every name of the scratch directory outside the target, with what lstat
// says of it.
std::string outside(Scratch &s)
{
    std::string out;
    Where = &s;
    Seen = &out;
    nftw(s.root.c_str(), note, 16, FTW_PHYS | FTW_ACTIONRETVAL);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Removed when the run ends.
    static Scratch scratch;
    // The walker's own section handlers (ACLs, attributes) in place.
    static const bool installed = (asm_layer_install(), true);
    (void)installed;
    asm_t *a = get_asm_t_varp();
    if (!a->Mapfrom) {
        a->Mapfrom = strdup("/");
        a->Mapfromlen = 1;
        a->Mapto = strdup(scratch.target.c_str());
        a->Maptolen = static_cast<uint32_t>(scratch.target.size());
        a->Ianswer = 'Y';
        a->Mode = 'r';
    }
    // The target emptied, then links into the watched tree planted where a
    // saved name may land: /x, /d.
    mkdir(scratch.target.c_str(), 0755);
    nftw(scratch.target.c_str(), drop, 16, FTW_DEPTH | FTW_PHYS);
    symlink((scratch.watch + "/secret").c_str(), (scratch.target + "/x").c_str());
    symlink(scratch.watch.c_str(), (scratch.target + "/d").c_str());
    const std::string before = outside(scratch);

    svsess_t s{};
    std::vector<char> buf(reinterpret_cast<const char *>(data),
                          reinterpret_cast<const char *>(data) + size);
    __qjmo_xdrmem_create(&s.sv_xdr, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    // Relative names resolve from the scratch directory, beside the watched
    // tree; the fuzzer's own relative paths need the directory it started in.
    static const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FZ_CHECK(home >= 0 && chdir(scratch.root.c_str()) == 0);
    const int r = asm_recover(&s, nullptr);
    FZ_CHECK(fchdir(home) == 0);
    FZ_CHECK(r == ASM_OK || r == ASM_WARNING || r == ASM_ERROR);
    FZ_CHECK(outside(scratch) == before);
    return 0;
}
