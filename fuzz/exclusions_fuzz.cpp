// An exclusion file: loaded into the pattern tree (odd first byte: the whole-path
// list of a save-set-id recover), applied to a small marked browse tree, and matched
// against a few paths; then released.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {
void quiet(const char *) {}

browse_entry *child(browse_entry *parent, const char *name, bool dir)
{
    browse_entry *ep = indexbr_new_entry();
    ep->e_name = strdup(name);
    ep->e_type = dir ? ET_DIR : ET_REGULAR;
    ep->e_flags = E_MARKED;
    return parent ? dirsortadd(parent, ep) : ep;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    msg_callback_set(quiet);
    static std::string path = "/tmp/exclusions_fuzz." + std::to_string(getpid());
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        return 0;
    fwrite(in.bytes.data(), 1, in.bytes.size(), fp);
    fclose(fp);
    set_client_namespace(1);
    if (in.select & 1)
        set_ssrecover_mode();
    exclude_init();
    add_exclude_file(path.c_str());
    load_exclude_files();
    recover_state *rs = recover_state_get();
    browse_entry *root = child(nullptr, "/", true);
    rs->browse_root = root;
    browse_entry *a = child(root, "a", true);
    child(child(a, "b", true), "c", false);
    child(a, ".d", false);
    child(root, "e", false);
    apply_exclusions(root);
    for (const char *p : {"/a/b/c", "a", "C:\\x\\y", "/e", ""})
        (void)exclude_path_match(p, 0, 0);
    freeentries(&rs->browse_root);
    reset_exclude();
    return 0;
}
