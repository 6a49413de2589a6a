// Hard-link records of a save and their table of operations.
#include "qvr/lib/asm/walk/asm_hlink.h"

#include <cstdio>
#include <cstdlib>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"

hlink_table Hlink{};

namespace {

hlink_rec *li_alloc()
{
    return static_cast<hlink_rec *>(std::malloc(sizeof(hlink_rec)));
}
uint64_t get_fileid(const hlink_rec *r)
{
    return r->fileid;
}
uint64_t get_fsid(const hlink_rec *r)
{
    return r->fsid;
}
uint16_t get_num(const hlink_rec *r)
{
    return r->num;
}
char *get_path(const hlink_rec *r)
{
    return r->path;
}
hlink_rec *get_next(const hlink_rec *r)
{
    return r->next;
}
hlink_rec **get_next_addr(hlink_rec *r)
{
    return &r->next;
}
void set_fileid(hlink_rec *r, uint64_t v)
{
    r->fileid = v;
}
void set_fsid(hlink_rec *r, uint64_t v)
{
    r->fsid = v;
}
void set_num(hlink_rec *r, uint16_t v)
{
    r->num = v;
}
void set_path(hlink_rec *r, char *v)
{
    r->path = v;
}
void set_next(hlink_rec *r, hlink_rec *v)
{
    r->next = v;
}

// One line to the accrued errors and to standard error.
void report(int num, const char *format, const char *path, const char *middle)
{
    const char *text = render_string(num, nullptr, format, ARGDESC_STRING, path, ARGDESC_STRING,
                                     middle, ARGDESC_STRING, "");
    if (!text)
        return;
    err_accrue(text);
    std::fputs(text, stderr);
}

}  // namespace

void asm_hlink_init()
{
    Hlink = hlink_table{Hlink.hlink_create_func,
                        Hlink.hlink_save_func,
                        li_alloc,
                        get_fileid,
                        get_fsid,
                        get_num,
                        get_path,
                        get_next,
                        get_next_addr,
                        set_fileid,
                        set_fsid,
                        set_num,
                        set_path,
                        set_next};
}

void hlink_list_free(hlink_rec *list)
{
    while (list) {
        hlink_rec *next = list->next;
        std::free(list->path);
        std::free(list);
        list = next;
    }
}

void asm_save_hlink_cleanup(sv_t *sv, int *result)
{
    asm_t *a = sv_asm(sv);
    if (Vflag > 1 && a->hlinks) {
        asm_post(4551, 1000, false, "missing hard links not found:\n");
        for (const hlink_rec *r = a->hlinks; r; r = r->next) {
            if (r->num > 2)
                report(4552, "%s [missing %s links]%s\n", r->path ? r->path : "",
                       asm_num(r->num - 1));
            else
                report(0, "%s%s%s\n", r->path ? r->path : "", "");
        }
        if (result) {
            const int worst = sv && sv->sv_sess && sv->sv_sess->sv_stop_on_error ? ERROR : WARNING;
            if (*result < worst)
                *result = worst;
        }
    }
    hlink_list_free(a->hlinks);
    a->hlinks = nullptr;
}
