// The cluster split of a save list by the host owning each path.
#include "backup/save/walk/cluster_split.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/save/common/savelist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clu_pathbuild.h"
#include "qvr/lib/cluster/clu_pathown.h"

split_entry *split_entry_new(const char *client)
{
    auto *e = static_cast<split_entry *>(calloc(1, sizeof(split_entry)));
    if (!e)
        return nullptr;
    e->client = strdup(client ? client : "");
    if (!e->client) {
        free(e);
        return nullptr;
    }
    return e;
}

split_entry *split_list_copy(const split_entry *list)
{
    split_entry *head = nullptr, **tail = &head;
    for (; list; list = list->next) {
        split_entry *e = split_entry_new(list->client);
        if (!e) {
            split_list_free(head);
            return nullptr;
        }
        *tail = e;
        tail = &e->next;
    }
    return head;
}

void split_list_free(split_entry *list)
{
    while (list) {
        split_entry *next = list->next;
        free(list->client);
        savelist_free(list->list);
        free(list);
        list = next;
    }
}

errinfo *addss(int64_t since, const char *path, int capacity, split_entry **head,
               const char *client)
{
    DPRINTF(7, "\naddss(): ENTRY ...\n");
    char host[257] = "";
    if (client) {
        strncpy(host, client, 256);
    } else if (errinfo *e = determine_host_by_path(path, host, 257)) {
        return e;
    }
    split_entry **at = head;
    while (*at && strcmp((*at)->client, host) != 0)
        at = &(*at)->next;
    if (!*at) {
        *at = split_entry_new(host);
        if (!*at)
            return err_set(1, 12);
    }
    return savelist_add(&(*at)->list, path, since, capacity);
}

split_entry *cluc_splitsaves(const savelist *list, const char *server, resdb *db,
                             const char *client)
{
    DPRINTF(7, "\ncluc_splitsaves(): ENTRY ...\n");
    if (!client) {
        DPRINTF(7, "\nNo -c <client_name> is specified.\n");
        clu_pathl_create(server, db);
    }
    int capacity = 0;
    for (const savelist *g = list; g; g = g->next)
        if (g->count > capacity)
            capacity = g->count;
    ++capacity;
    split_entry *head = nullptr;
    bool failed = false;
    for (const savelist *g = list; g && !failed; g = g->next)
        for (int i = 0; i < g->count && g->paths[i]; ++i)
            if (errinfo *e = addss(g->since, g->paths[i], capacity, &head, client)) {
                err_print(e);
                err_free(e);
                split_list_free(head);
                head = nullptr;
                failed = true;
                break;
            }
    if (!client)
        clu_pathl_free();
    return head;
}
