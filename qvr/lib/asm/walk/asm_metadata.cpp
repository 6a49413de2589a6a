// Metadata sections of one entry: save hooks, the recover target and the section recover.
#include "qvr/lib/asm/walk/asm_metadata.h"

#include <cstdio>

#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"

namespace {

// Keeps, per thread, the object that a recover applies metadata to, and answers questions about
// its descriptor, path and link status from it, falling back to the handle, name or attributes
// when none is set. The save side runs three groups of hooks (metadata, ACL, extension) before the
// save record, after it and in an estimate, installing a group when its hook is still empty.
// Section bodies and their estimates go to the asdf layer together with a chain built from the
// save state's wrappers.
thread_local asm_md_target Target{-1, -1, nullptr, 0};
// Kept apart from Target because a set target may hold no descriptor at all, which differs from
// having no target.
thread_local bool Target_set = false;

// The save state's wrappers as a writer's chain, first innermost.
struct md_chain {
    asdf_wrapper links[SV_MAX_WRAPPERS];
    asdf_wrapper *head = nullptr;
    explicit md_chain(const svstate_t *st)
    {
        const int n = st ? st->sv_nwrappers : 0;
        for (int i = 0; i < n && i < SV_MAX_WRAPPERS; ++i) {
            // The wrappers are copied so that linking them leaves the save state's own next
            // pointers alone. The links point into this object, so the chain is valid only while
            // it lives and must not be copied.
            links[i] = *st->sv_wrappers[i];
            links[i].next = nullptr;
            if (i > 0)
                links[i - 1].next = &links[i];
        }
        head = n > 0 ? &links[0] : nullptr;
    }
};

}  // namespace

void asm_md_raise(fhandle_t *f, int v)
{
    if (f && f->status < v)
        f->status = v;
}

void asm_md_target_set(const asm_md_target *t)
{
    Target_set = t != nullptr;
    // Only the pointer to leaf is copied; the caller's text must stay valid until the target is
    // cleared or replaced.
    Target = t ? *t : asm_md_target{-1, -1, nullptr, 0};
    // A new object: a capability kept for another one never applies.
    set_linux_cap_attr(nullptr, nullptr);
}

const asm_md_target *asm_md_target_get()
{
    return Target_set ? &Target : nullptr;
}

int asm_md_fd(const fhandle_t *f)
{
    // A set target decides even when its fd is -1; the handle's descriptor is then not used
    // instead.
    if (Target_set)
        return Target.fd;
    return f ? f->fd : -1;
}

const char *asm_md_path(const char *name, char *buf, size_t size)
{
    if (!Target_set)
        return name;
    // Stays -1 when the target has neither descriptor nor leaf, so that case and a path too long
    // for buf both end in returning name. Descriptor 5 with leaf "x" gives "/proc/self/fd/5/x".
    int n = -1;
    if (Target.fd >= 0)
        n = std::snprintf(buf, size, "/proc/self/fd/%d", Target.fd);
    else if (Target.dfd >= 0 && Target.leaf)
        n = std::snprintf(buf, size, "/proc/self/fd/%d/%s", Target.dfd, Target.leaf);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return name;
    return buf;
}

int asm_md_is_symlink(const void *cattr)
{
    if (Target_set)
        return Target.symlink;
    return cattr && uca_is_symlink(static_cast<const uca *>(cattr)) ? 1 : 0;
}

void asm_md_prepare(sv_t *sv, uca *attrs, fhandle_t *f)
{
    if (!metadata_init_func)
        metadata_file_init();
    if (!acl_init_func)
        acl_file_init();
    if (!ext_init_func)
        ext_file_init();
    int fd = f ? f->fd : -1;
    metadata_init_func(sv, attrs, &fd);
    // An ACL is kept as extended attributes: a file that lists none has
    // none, and its one list spares the ACL probes and the save's own list.
    if (f && metadata_save_func == metadata_linux_save)
        f->no_xattrs = xattr_fd_lists_none(fd);
    // The ACL probe is skipped only with the Linux ACL hook in place, since the shortcut rests on
    // ACLs being extended attributes.
    if (!(f && f->no_xattrs && acl_init_func == acl_linux_init))
        acl_init_func(sv, attrs, &fd);
    ext_init_func(sv, attrs, &fd);
}

void asm_md_save(sv_t *sv, uca *attrs, fhandle_t *f)
{
    if (!metadata_save_func)
        metadata_file_init();
    if (!acl_save_func)
        acl_file_init();
    if (!ext_save_func)
        ext_file_init();
    // Each later hook runs only while the status is below ASM_ERROR. Unlike asm_md_prepare, this
    // needs a handle that is not null.
    metadata_save_func(sv, attrs, f);
    if (f->status < ASM_ERROR)
        acl_save_func(sv, attrs, f);
    if (f->status < ASM_ERROR)
        ext_save_func(sv, attrs, f);
}

void asm_md_count(sv_t *sv, uca *attrs, fhandle_t *f)
{
    if (!metadata_count_func)
        metadata_file_init();
    if (!acl_count_func)
        acl_file_init();
    if (!ext_count_func)
        ext_file_init();
    metadata_count_func(sv, attrs, f);
    acl_count_func(sv, attrs, f);
    ext_count_func(sv, attrs, f);
}

bool asm_md_output(sv_t *sv, unsigned char *data, uint32_t length, uint32_t typevers, fhandle_t *f)
{
    if (!sv || !sv->sv_sess)
        return false;
    // Must outlive the call below, which walks the links stored in it.
    md_chain chain(sv->sv_state);
    return asdf_output_section(&sv->sv_sess->sv_xdr, data, length, typevers, f, chain.head);
}

void asm_md_add_count(sv_t *sv, uint64_t size, fhandle_t *f)
{
    const svstate_t *state = sv->sv_state;
    md_chain chain(state);
    asm_module_t module{chain.head, nullptr, state ? static_cast<int>(state->sv_holey) : 0};
    asm_entry_t e{sv->sv_name, get_asm_t_varp(), &module};
    sv->sv_data_bytes += asdf_count(&e, size, size, 8, f);
}
