// A container's listing as an application index record holds it (XDR bytes),
// through the application name spaces' expansion, and listing names through the
// Windows child rules. Every child must be one plain name below its directory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/app_lookup.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/fs_lookup.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {
void quiet(const char *) {}

void check_children(const browse_entry *dir)
{
    for (const browse_entry *c = dir->e_child; c; c = c->e_next) {
        const char *n = c->e_name;
        if (!n || !*n || strchr(n, '/') || strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
            abort();
        if (c->e_parent != dir)
            abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    msg_callback_set(quiet);
    // The continuation fetch needs a session: none here, so it finds nothing.
    const uint32_t spaces[] = {NS_MSSQL, NS_MSEXCH, NS_NOTES, NS_SYBASE};
    set_client_namespace(spaces[in.select & 3]);
    browse_entry *dir = indexbr_new_entry();
    if (!dir)
        return 0;
    dir->e_name = strdup("c");
    if (in.select & 4) {
        browse_entry *old = indexbr_new_entry();
        old->e_name = strdup("x");
        dirsortadd(dir, old);
    }
    app_listing_children(dir, "/c/", in.bytes.data(), static_cast<uint32_t>(in.bytes.size()), 0,
                         (in.select & 3) == 0);
    check_children(dir);
    freeentries(&dir->e_child);
    freeentry(dir);

    // The same bytes as listing names, one a line, through the Windows rules.
    set_client_namespace((in.select & 8) ? NS_NT2 : NS_NT);
    std::string text(in.bytes.begin(), in.bytes.end());
    browse_entry **array = nullptr;
    int count = 0, capacity = 0;
    size_t at = 0;
    for (int n = 0; at <= text.size() && n < 1024; n++) {
        size_t nl = text.find('\n', at);
        std::string name = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        dosdirentry item{name.data(), nullptr};
        if (browse_entry *ep = nt_make_entry(&item, &array, &count, &capacity)) {
            const char *e = ep->e_name;
            if (!e || !*e || strchr(e, '/') || strcmp(e, ".") == 0 || strcmp(e, "..") == 0)
                abort();
        }
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    for (int i = 0; i < count; i++)
        freeentry(array[i]);
    free(array);
    set_client_namespace(NS_FS);
    return 0;
}
