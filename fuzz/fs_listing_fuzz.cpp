// A directory listing as the index gives it, through the file-system name space's
// expansion: items are the input split at newlines, each item's first byte its file
// id (0: a mount point). Every child must be a plain name below the directory.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/fs_listing.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {
void quiet(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());
    std::vector<std::string> names;
    std::vector<uint64_t> ids;
    size_t at = 0;
    // The test is <= so that the text after a last newline still counts as an item, even when
    // empty: "5ab" and a newline give the name "ab" with id 53, then an empty name with id 1.
    // Empty input likewise gives one empty item.
    while (at <= text.size() && names.size() < 4096) {
        size_t nl = text.find('\n', at);
        std::string item = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // The cast keeps ids within 0 to 255; a signed char of 0xff would otherwise widen to a
        // huge 64-bit id. An empty item gets 1 so that it does not pass for a mount point.
        ids.push_back(item.empty() ? 1 : static_cast<uint8_t>(item[0]));
        names.push_back(item.empty() ? item : item.substr(1));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    // Sized once, and only after names is complete: the nodes point at each other and into the
    // strings, so growing either vector later would leave dangling pointers.
    std::vector<ndirentry> nodes(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        nodes[i].nd_name = names[i].data();
        nodes[i].nd_fileno = ids[i];
        nodes[i].nd_next = i + 1 < names.size() ? &nodes[i + 1] : nullptr;
    }
    msg_callback_set(quiet);
    set_client_namespace(1);
    recover_state *rs = recover_state_get();
    browse_entry *root = indexbr_new_entry();
    root->e_name = strdup("/");
    root->e_type = ET_DIR;
    rs->browse_root = root;
    browse_entry *dir = indexbr_new_entry();
    dir->e_name = strdup("d");
    dir->e_type = ET_DIR;
    dirsortadd(root, dir);
    // With bit 0 set the directory already holds a child "x", so the expansion also runs on a
    // directory that is not empty, and a listed "x" meets an entry of the same name.
    if (in.select & 1) {
        browse_entry *old = indexbr_new_entry();
        old->e_name = strdup("x");
        dirsortadd(dir, old);
    }
    fs_expand_listing(dir, "/d/", nodes.empty() ? nullptr : nodes.data());
    for (browse_entry *c = dir->e_child; c; c = c->e_next) {
        if (c->e_parent != dir || !c->e_name || strchr(c->e_name, '/') ||
            !strcmp(c->e_name, "..") || !strcmp(c->e_name, ".") || !c->e_name[0])
            __builtin_trap();
        // An entry that yields no path is let through; any path given must start with that of the
        // expanded directory.
        const char *p = entrypath(c);
        if (p && strncmp(p, "/d/", 3) != 0)
            __builtin_trap();
    }
    freeentries(&rs->browse_root);
    // This state is reached through a getter and outlives the call, so it is cleared to keep one
    // input from affecting the next.
    indexbr_get()->stop_expand = 0;
    return 0;
}
