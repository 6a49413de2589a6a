// Id lists: singly linked lists of names.
#include "qvr/lib/client/idlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjexit.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"

namespace {

void report_no_memory()
{
    char prog[4096];
    qj_get_progname(prog, sizeof prog);
    const char *form = "%s: malloc failed%s%s\n";
    err_accrue(render_string(3969, nullptr, form, ARGDESC_PROGRAM, prog, ARGDESC_STRING, "",
                             ARGDESC_STRING, ""));
    std::fputs(render_string(3969, nullptr, form, ARGDESC_PROGRAM, prog, ARGDESC_STRING, "",
                             ARGDESC_STRING, ""),
               stderr);
}

}  // namespace

idlist *idalloc(const char *name)
{
    if (!name)
        return nullptr;
    auto *e = static_cast<idlist *>(std::calloc(1, sizeof(idlist)));
    char *copy = e ? strdup(name) : nullptr;
    if (!e || !copy) {
        report_no_memory();
        std::free(e);
        return nullptr;
    }
    e->name = copy;
    return e;
}

idlist *iddup(const idlist *list)
{
    idlist *head = nullptr;
    idlist **tail = &head;
    for (; list; list = list->next) {
        idlist *e = idalloc(list->name);
        if (!e) {
            idlistfree(head);
            return nullptr;
        }
        *tail = e;
        tail = &e->next;
    }
    return head;
}

int ideq(const idlist *a, const idlist *b)
{
    for (; a && b; a = a->next, b = b->next)
        if (std::strcmp(a->name, b->name) != 0)
            return 0;
    return !a && !b ? 1 : 0;
}

void idlistprint(const idlist *list)
{
    for (; list; list = list->next)
        msg_print(0, 1000, MSG_STDERR, "%s ", ARGDESC_STRING, list->name);
}

void idlistfree(idlist *list)
{
    while (list) {
        idlist *next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
}
