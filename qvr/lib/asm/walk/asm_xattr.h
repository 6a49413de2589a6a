// Extended attributes through libattr, loaded at run time: the save hooks
// that write the 0x3A00 section, the estimate, its recover with the file
// capability kept until the owner is set, the reports for other platforms'
// metadata sections and the Solaris extended-attribute functions (nothing
// to do on this platform). Without libattr every hook and the handler do
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct sv_t;
struct uca;
struct fhandle_t;
struct asm_t;
struct asm_entry_t;
struct asdf_hdr;

constexpr uint32_t ASDF_LINUX_XATTR_TYPE = 0x3A00;

typedef int (*metadata_init_fn)(sv_t *sv, uca *attrs, int *fd);
typedef void (*metadata_hook_fn)(sv_t *sv, uca *attrs, fhandle_t *f);
extern metadata_init_fn metadata_init_func;
extern metadata_hook_fn metadata_save_func;
extern metadata_hook_fn metadata_count_func;
extern metadata_init_fn ext_init_func;
extern metadata_hook_fn ext_save_func;
extern metadata_hook_fn ext_count_func;
void metadata_file_init();
void ext_file_init();

// 1 when libattr is bound (tried once per process).
int xattr_avail();
// Tests: the library names tried next (absent: the system's), binding again.
void xattr_library_reset(const char *first, const char *second);

// 1 when libattr is bound and the open file fd lists no extended attribute
// names (one flistxattr); 0 when it lists some, or the list fails.
int xattr_fd_lists_none(int fd);

int metadata_linux_init(sv_t *sv, uca *attrs, int *fd);
void metadata_linux_save(sv_t *sv, uca *attrs, fhandle_t *f);
void metadata_linux_count(sv_t *sv, uca *attrs, fhandle_t *f);

// Reader of a 0x3A00 body: the 8-byte count, then name, NUL, 8-byte length,
// value. next is false at the end and when an entry does not fit (bad set).
struct xattr_reader {
    const unsigned char *p;
    const unsigned char *end;
    uint64_t left;
    bool bad;
};
struct xattr_item {
    const char *name;
    const unsigned char *value;
    uint64_t length;
};
bool xattr_section_open(xattr_reader *r, const unsigned char *body, uint64_t length);
bool xattr_section_next(xattr_reader *r, xattr_item *out);

// The recover of the metadata section types (0x3A00 set, others reported).
void xattr_recover_section(uint32_t type, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                           asdf_hdr *h, unsigned char *body);
// Sets the kept "security.capability" again (after the owner): the end of a
// file's recover.
void set_linux_cap_attr(const char *name, fhandle_t *f);
// 1 while a capability is kept for f.
int xattr_cap_kept(const fhandle_t *f);

void sol_ext_attr_save(sv_t *sv, uca *attrs, fhandle_t *f);
