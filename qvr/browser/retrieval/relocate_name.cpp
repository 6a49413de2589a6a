// Relocated names of recovered entries, kept below the destination.
#include "qvr/browser/retrieval/relocate_name.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// Whether a relocated name stays below (or is) the directory it is relative to.
bool stays_below(const char *name)
{
    if (strncmp(name, "./", 2) != 0)
        return false;
    // Takes the components after "./" one by one. An empty component, as in "./a//b" or after a
    // trailing slash, passes, and so does "..x", because only the exact texts "." and ".." are
    // refused.
    const char *p = name + 2;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        if (!end)
            break;
        p = end + 1;
    }
    return true;
}

}  // namespace

char *newname(browse_entry *ep, char *buf, size_t size)
{
    recover_state *rs = recover_state_get();
    const char *common = rs->common_path && rs->common_path[0] ? rs->common_path : "/";
    DPRINTF(5, "newname() Mcp-%s\n", common);
    std::vector<char> work(RECOVER_PATH_MAX);
    char *path = entrypath_buf(ep, work.data(), work.size(), 1);
    if (!path)
        return nullptr;
    char *name = nullptr;
    if (!rs->flat_relocate) {
        size_t n = strlen(common);
        // The common path has to end in "/" and be a prefix of path; otherwise the offset used
        // next would cut into the middle of a component.
        if (n == 0 || common[n - 1] != '/' || strncmp(path, common, n) != 0)
            return nullptr;
        // Rewrites the path in place. For /a/b/x below /a/, n is 3 and name points at the "a"
        // before the second slash; that "a" becomes "." and the result is "./b/x".
        name = path + n - 2;
        *name = '.';
    } else {
        size_t len = strlen(path);
        if (len && path[len - 1] == '/') {
            ep->e_flags |= E_HANDLED;
            DPRINTF(5, "newname dirfound=TRUE Unmarking\n");
        }
        // A directory's path ends in "/", so this finds the final slash and the name becomes "./",
        // the destination itself.
        char *slash = strrchr(path, '/');
        if (!slash)
            return nullptr;
        name = slash - 1;
        *name = '.';
    }
    if (!stays_below(name)) {
        DPRINTF(1, "newname(): `%s' would leave the destination\n", name);
        return nullptr;
    }
    DPRINTF(5, "   exit newname() [ %s ]\n", name);
    return to_native_path(name, buf, size);
}

int set_record_name(browse_entry *ep, saverec *sr)
{
    char name[RECOVER_PATH_MAX];
    if (!newname(ep, name, sizeof name))
        return 0;
    // The copy is made before the old name is freed, which is what leaves the record usable when
    // memory runs out.
    char *copy = strdup(name);
    if (!copy)
        return 0;
    DPRINTF(4, "Formatting save record filename %s to %s\n", sr->sr_filename ? sr->sr_filename : "",
            copy);
    free(sr->sr_filename);
    sr->sr_filename = copy;
    return 1;
}
