// A browse shell command line split into words, with wildcard words expanded over a
// small browse tree that has no index behind it: words never hold a NUL byte and the
// splitting ends. The first byte picks the browse directory.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "liblocal/text/qjstring.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/shell/browse_shell.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {
void quiet(const char *) {}

browse_entry *child(browse_entry *parent, const char *name, bool dir)
{
    browse_entry *ep = indexbr_new_entry();
    ep->e_name = strdup(name);
    ep->e_type = dir ? ET_DIR : ET_REGULAR;
    ep->e_savetime = 1;
    return parent ? dirsortadd(parent, ep) : ep;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    msg_callback_set(quiet);
    set_client_namespace(1);
    std::string line(in.bytes.begin(), in.bytes.end());
    line = line.c_str();
    if (line.size() > 8191)
        line.resize(8191);
    recover_state *rs = recover_state_get();
    browse_entry *root = child(nullptr, "/", true);
    rs->browse_root = root;
    browse_entry *a = child(root, "a", true);
    child(a, "x.c", false);
    child(a, "y", false);
    child(root, "b c", false);
    qj_strlcpy(rs->browse_dir, (in.select & 1) ? "/a" : "/", RECOVER_PATH_MAX);
    std::vector<std::string> words;
    if (parse_cmd(line.c_str(), words))
        for (const std::string &w : words)
            if (w.find('\0') != std::string::npos)
                __builtin_trap();
    freeentries(&rs->browse_root);
    return 0;
}
