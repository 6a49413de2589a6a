// Directory entries of UNIX and DOS name spaces, the name spaces' separators, continuations.
#include "qvr/lib/savestream/direntry.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmd/session_state.h"

// Gives directory list code one set of operations over two entry layouts, chosen by the client
// name space: 1 and 12 use ndirentry, 2 and 10 use dosdirentry. nde_init has to fill Nde_funcs
// before calls go through it; those functions look up the name space on every call, while
// nde_get_funcs can return a table bound to one layout. Entries travel as untyped pointers without
// a tag, so each must be handled under the same layout it was allocated with. Continuation lists
// come through Nde_lookup, which is null until it is set elsewhere.
nde_funcs Nde_funcs;
errinfo *(*Nde_lookup)(const char *path, int64_t time, saverec **rec) = nullptr;

namespace {

int ns()
{
    return static_cast<int>(get_qvr_t_varp()->client_namespace);
}
bool unix_ns(int n)
{
    return n == 1 || n == 12;
}
bool dos_ns(int n)
{
    return n == 2 || n == 10;
}

// UNIX entries.
void *u_alloc()
{
    return calloc(1, sizeof(ndirentry));
}
char *u_name(void *e)
{
    return static_cast<ndirentry *>(e)->nd_name;
}
uint64_t u_fileid(void *e)
{
    return static_cast<ndirentry *>(e)->nd_fileno;
}
void *u_next(void *e)
{
    return static_cast<ndirentry *>(e)->nd_next;
}
void **u_next_addr(void *e)
{
    // Exposes the link field itself, so that generic code can splice a list without knowing the
    // layout.
    return reinterpret_cast<void **>(&static_cast<ndirentry *>(e)->nd_next);
}
void u_set_name(void *e, char *n)
{
    static_cast<ndirentry *>(e)->nd_name = n;
}
void u_set_fileid(void *e, uint64_t f)
{
    static_cast<ndirentry *>(e)->nd_fileno = f;
}
void u_set_next(void *e, void *n)
{
    static_cast<ndirentry *>(e)->nd_next = static_cast<ndirentry *>(n);
}
int u_is_dircont(void *e)
{
    const char *n = u_name(e);
    // A name that starts with the separator marks a continuation, not a real entry.
    return n && n[0] == '/';
}

// DOS entries.
void *d_alloc()
{
    return calloc(1, sizeof(dosdirentry));
}
char *d_name(void *e)
{
    return static_cast<dosdirentry *>(e)->name;
}
// DOS entries carry no file id: reads give 0 and d_set_fileid discards the value.
uint64_t d_fileid(void *)
{
    return 0;
}
void *d_next(void *e)
{
    return static_cast<dosdirentry *>(e)->next;
}
void **d_next_addr(void *e)
{
    return reinterpret_cast<void **>(&static_cast<dosdirentry *>(e)->next);
}
void d_set_name(void *e, char *n)
{
    static_cast<dosdirentry *>(e)->name = n;
}
void d_set_fileid(void *, uint64_t) {}
void d_set_next(void *e, void *n)
{
    static_cast<dosdirentry *>(e)->next = static_cast<dosdirentry *>(n);
}
int d_is_dircont(void *e)
{
    const char *n = d_name(e);
    // One leading backslash marks a continuation; two do not, so "\dir" qualifies and "\\host"
    // does not.
    return n && n[0] == '\\' && n[1] != '\\';
}

// Both entry kinds begin with the name.
void any_free(void *e)
{
    if (!e)
        return;
    // Reads the name through the entry's first pointer, so name must stay the first member of both
    // structures. Only this entry is released; the next one is not followed.
    free(*static_cast<char **>(e));
    free(e);
}

// Builds the path, looks up its record and returns the entry list stored in that record's
// attributes, or null after a message. The file id must equal fileno, so a record of another
// object under the same path is rejected.
void *dircont(const char *dir, const char *name, uint64_t fileno, int64_t time, int sep)
{
    std::string path = dir ? dir : "";
    // Name space 10 gets no separator between dir and name.
    if (ns() != 10)
        path += static_cast<char>(sep);
    path += name ? name : "";
    if (path.size() > QVRPATH_MAX)
        path.resize(QVRPATH_MAX);
    DPRINTF(3, "fetching cont dir `%s' for <`%s', ino #%s>\n", path.c_str(), name ? name : "",
            std::to_string(fileno).c_str());
    int64_t when = get_qvr_t_varp()->deviceless ? time : time + 10;
    saverec *rec = nullptr;
    // Without a lookup function, rec stays null and the call ends in the "cannot find" message
    // with code 52000.
    errinfo *err = Nde_lookup ? Nde_lookup(path.c_str(), when, &rec) : nullptr;
    uca *attrs = rec ? uca_alloc() : nullptr;
    void *list = nullptr;
    if (!err && rec && attrs && uca_get(rec, attrs)) {
        if (uca_fileid(attrs) == fileno && uca_is_direntry(attrs) && uca_direntry(attrs)) {
            list = uca_direntry(attrs);
            // Clearing the pointer before uca_free detaches the list, which now belongs to the
            // caller.
            uca_set_direntry(attrs, nullptr);
        } else {
            msg_print(4167, 55000, MSG_STDERR, "continuation record for `%s' incorrect\n",
                      ARGDESC_STRING, path.c_str());
        }
    } else {
        msg_print(4166, err ? err->code : 52000, MSG_STDERR,
                  "cannot find continuation directory for `%s'\n", ARGDESC_STRING, path.c_str());
    }
    uca_free(attrs);
    if (rec) {
        // Has to come before free, since it still works on the record.
        xdr_saverec(&__xdr, rec);
        free(rec);
    }
    return list;
}

// The dispatchers: by the thread's name space on every call.
void *x_alloc()
{
    int n = ns();
    return unix_ns(n) ? u_alloc() : dos_ns(n) ? d_alloc() : nullptr;
}
char *x_name(void *e)
{
    int n = ns();
    return unix_ns(n) ? u_name(e) : dos_ns(n) ? d_name(e) : nullptr;
}
uint64_t x_fileid(void *e)
{
    // DOS and unknown name spaces both give 0 here.
    return unix_ns(ns()) ? u_fileid(e) : 0;
}
void *x_next(void *e)
{
    int n = ns();
    return unix_ns(n) ? u_next(e) : dos_ns(n) ? d_next(e) : nullptr;
}
void **x_next_addr(void *e)
{
    int n = ns();
    return unix_ns(n) ? u_next_addr(e) : dos_ns(n) ? d_next_addr(e) : nullptr;
}
void x_set_name(void *e, char *v)
{
    int n = ns();
    if (unix_ns(n))
        u_set_name(e, v);
    else if (dos_ns(n))
        d_set_name(e, v);
}
void x_set_fileid(void *e, uint64_t f)
{
    if (unix_ns(ns()))
        u_set_fileid(e, f);
}
void x_set_next(void *e, void *v)
{
    int n = ns();
    if (unix_ns(n))
        u_set_next(e, v);
    else if (dos_ns(n))
        d_set_next(e, v);
}
int x_is_dircont(void *e)
{
    int n = ns();
    return unix_ns(n) ? u_is_dircont(e) : dos_ns(n) ? d_is_dircont(e) : 0;
}

// The tables are filled by position, so their order must follow the members of nde_funcs.
const nde_funcs Dispatch = {x_alloc,    any_free,    x_name,      x_fileid,
                            x_next,     x_next_addr, x_set_name,  x_set_fileid,
                            x_set_next, dircont,     x_is_dircont};
const nde_funcs Unix_funcs = {u_alloc,    any_free,    u_name,      u_fileid,
                              u_next,     u_next_addr, u_set_name,  u_set_fileid,
                              u_set_next, dircont,     u_is_dircont};
const nde_funcs Dos_funcs = {d_alloc,    any_free,    d_name,      d_fileid,
                             d_next,     d_next_addr, d_set_name,  d_set_fileid,
                             d_set_next, dircont,     d_is_dircont};

}  // namespace

void nde_init()
{
    Nde_funcs = Dispatch;
}

// Saves the name space lookup on each call, but the result does not follow a later change of name
// space. For an unknown one the dispatching table is returned, which does.
const nde_funcs *nde_get_funcs()
{
    int n = ns();
    return unix_ns(n) ? &Unix_funcs : dos_ns(n) ? &Dos_funcs : &Dispatch;
}

int get_native_namespace()
{
    return 1;
}

// This grouping differs from the entry layouts: 5 to 8 take a backslash but have no layout, while
// 10 uses DOS entries and gets '/'.
char qvr_dirsep_from_namespace(int name_space)
{
    switch (name_space) {
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
        return '\\';
    default:
        return '/';
    }
}

char qvr_dirsep()
{
    return qvr_dirsep_from_namespace(ns());
}

// Unlisted values get a backslash, the opposite default from qvr_dirsep_from_namespace.
char catype_to_dirsep(uint64_t catype)
{
    switch (catype) {
    case 0x01060286u:
    case 0x03051892u:
    case 0x05281983u:
    case 0x12041952u:
    case 0x92051804u:
    case 0x92051805u:
        return '/';
    default:
        return '\\';
    }
}
