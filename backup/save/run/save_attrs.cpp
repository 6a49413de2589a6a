// The save-set attributes set before a session opens and the save set's status
// for its job.
#include "backup/save/run/save_attrs.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjmount.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_product.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessstate/sessstate.h"

const char *srs_to_name(int code)
{
    // The position in the table is the code, so the order must not change: 3 gives "OK", while -1
    // and 6 give the empty text instead of null.
    static const char *const names[] = {"SKIP", "NOMOD", "XDEV", "OK", "WARNING", "ERROR"};
    return code >= 0 && code <= 5 ? names[code] : "";
}

void setup_saveset_attrs(attr **cap, const savelist *paths, time_t savetime)
{
    DPRINTF(1, "Enter setup_saveset_attrs: Save Paths: [%s]\n",
            paths && paths->paths && paths->paths[0] ? paths->paths[0] : "");
    attr *list = nullptr;
    // A start time that already has text is respected. If it is absent, without a value or empty,
    // savetime goes into the list to be merged.
    const attr *start = attrlist_find(*cap, "*backup start time");
    if (!start || !start->values || !start->values->text[0])
        attrlist_set(&list, "*backup start time",
                     std::to_string(static_cast<long long>(savetime)).c_str());
    // A since of 0 or less means there is no earlier save to refer to, so no anchor is added.
    if (paths && paths->since > 0)
        attrlist_set(&list, "*anchor save set time",
                     std::to_string(static_cast<long long>(paths->since)).c_str());
    attrlist_set(&list, "saveset features", "CLIENT_SAVETIME");
    if (attr *f = attrlist_find(list, "saveset features"))
        vallist_sort(&f->values, nullptr, 0);
    // The new attributes are collected in a list of their own and reach *cap in one merge; the
    // list itself is still freed here.
    attrlist_merge(&list, cap);
    attrlist_free(list);
}

errinfo *send_saveset_job_status(const ctxstatus_v2 *status, int failed, const qjui_t *ssid)
{
    qvr_t *t = get_qvr_t_varp();
    // A save that runs outside a job has nobody to report to, which counts as success.
    if (!t->ssnchn || !t->jobid)
        return nullptr;
    attr *list = nullptr;
    // Without a status the size is left out rather than sent as 0, and the job still learns
    // whether the save set succeeded.
    if (status)
        attrlist_set(&list, "Saveset size on client",
                     std::to_string(static_cast<long long>(status->cs_size)).c_str());
    attrlist_set(&list, "Success status", failed ? "failed" : "succeeded");
    errinfo *err = job_worker_send_backup_stats(0, list, ssid);
    attrlist_free(list);
    return err;
}

namespace {

// The first value of name in the resource of type whose attr holds value,
// absent when none (or the query fails).
std::string resource_value(resdb *db, const char *type, const char *attr_name, const char *value,
                           const char *name, std::string *second = nullptr,
                           const char *second_name = nullptr)
{
    // query selects the resource by its type and one attribute value; names, whose entries carry
    // no values, lists the attributes wanted back.
    attr *query = nullptr;
    attrlist_add(&query, "type", type);
    attrlist_add(&query, attr_name, value);
    attr *names = nullptr;
    attrlist_add(&names, name, nullptr);
    if (second_name)
        attrlist_add(&names, second_name, nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, names, 1, &found);
    std::string out;
    if (!e && found) {
        // The values live in found, so they are copied into strings before the list is freed
        // below. Only the first resource of the answer is read.
        const char *v = attrlist_getvalue(found->res.attrs, name);
        out = v ? v : "";
        if (second && second_name) {
            const char *w = attrlist_getvalue(found->res.attrs, second_name);
            *second = w ? w : "";
        }
    }
    // Success and failure share this exit, so a failed query looks to the caller just like a
    // resource that was not found: an empty string.
    err_free(e);
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(names);
    return out;
}

}  // namespace

errinfo *send_saveset_job_info(const ssinfo_t *ssinfo, const save_flags_t *flags,
                               const qjui_t *ssid)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn || !t->jobid)
        return nullptr;
    attr *list = nullptr;
    resdb *db = get_Svcdb();
    // Starts as the explicit client name and may later point into the string index, which
    // therefore has to live, unchanged, until the last use of index_name.
    const char *index_name = flags->client_name;
    std::string client = flags->client ? flags->client : "", id, index;
    // The name in flags may be just an alias. The resource that lists it among its aliases
    // supplies the proper name and the client id in one query; if none is found, the name from
    // flags is sent and the id is left out.
    if (db && flags->client) {
        const std::string name = resource_value(db, "QVR client", "aliases", flags->client, "name",
                                                &id, "client id");
        if (!name.empty())
            client = name;
    }
    if (db && flags->client_name) {
        index = resource_value(db, "QVR client", "aliases", flags->client_name, "name");
        if (!index.empty())
            index_name = index.c_str();
    }
    if (!client.empty())
        attrlist_set(&list, "Client name", client.c_str());
    if (!id.empty())
        attrlist_set(&list, "Client ID", id.c_str());
    // Sent only when a separate client name was given, as its resource name if the lookup found
    // one and as typed otherwise.
    if (index_name)
        attrlist_set(&list, "Index client name", index_name);
    attrlist_set(&list, "Savetime",
                 std::to_string(static_cast<unsigned long long>(ssinfo->savetime)).c_str());
    attrlist_set(&list, "Saveset name", ssinfo->name ? ssinfo->name : "");
    attrlist_set(&list, "Backup or clone", "Backup");
    attrlist_set(&list, "Backup type", "save");
    attrlist_set(&list, "Backup subtype", "Filesystem");
    attrlist_set(&list, "Backup level", leveltoname(flags->level));
    sysdesc_t desc{};
    // The platform attributes are optional: if the system description cannot be read, the rest of
    // the report still goes out.
    if (sysdesc(&desc) == 0) {
        attrlist_set(&list, "Client platform", desc.arch);
        attrlist_set(&list, "Client OS", desc.client_os_type);
        attrlist_set(&list, "Client OS version", desc.os_desc);
    }
    const std::string version = std::string(product_get_version_text_only()) + " " +
                                product_build_string;
    attrlist_set(&list, "Corvane client version", version.c_str());
    // Zero means that no explicit time is set, so nothing is sent. For a continued save set
    // setup_checkpoint_restart puts the times into flags, so it has to come before this report.
    if (flags->browse > 0)
        attrlist_set(&list, "Browse time",
                     std::to_string(static_cast<long long>(flags->browse)).c_str());
    if (flags->retention > 0)
        attrlist_set(&list, "Retention time",
                     std::to_string(static_cast<long long>(flags->retention)).c_str());
    if (db) {
        // The zone is looked up for the client that owns the index entries, which is the host's
        // own client unless another name was given.
        const char *owner = index_name ? index_name : client.c_str();
        const std::string zone = resource_value(db, "QVR restricted data zone", "client", owner,
                                                "name");
        if (!zone.empty())
            attrlist_set(&list, "Restricted Data Zone", zone.c_str());
    }
    errinfo *err = job_worker_send_backup_stats(ssinfo->savetime, list, ssid);
    attrlist_free(list);
    return err;
}

attr *get_server_save_attrs(const char *server)
{
    resdb *db = nullptr;
    // Without a server name the function depends on a resource database that is already open; if
    // there is none, it gives up before trying to connect.
    if (!server && !get_Svcdb())
        return nullptr;
    if (errinfo *e = reget_Svcdb(server, &db)) {
        // The failure shows only in debug output. The caller gets null, the same answer as for a
        // server without a cutoff size.
        DPRINTF(1, "Failed to get server attributes for save: %s\n", e->text ? e->text : "");
        err_free(e);
        return nullptr;
    }
    attr *query = nullptr;
    attrlist_add(&query, "type", "QVR");
    attr *names = nullptr;
    attrlist_add(&names, "SS cutoff size", nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, names, 1, &found);
    attr *out = nullptr;
    // The result is a copy because found is freed below; it belongs to the caller. names serves
    // twice, as the query's wish list and as the choice of attributes to copy.
    if (!e && found && attrlist_find(found->res.attrs, "SS cutoff size"))
        out = attrlist_copy(names, found->res.attrs);
    err_free(e);
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(names);
    return out;
}

namespace {

const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// An empty value counts as missing, so an option given as "hosts=" is refused just like one that
// was left out.
bool has_text(const attr *list, const char *name)
{
    const char *v = value_of(list, name);
    return v && *v;
}

}  // namespace

errinfo *check_server_independent(ssinfo_t *ssinfo, save_flags_t *flags, const char **server)
{
    if (!ssinfo || !flags)
        return msg_create(103683, 55000, "Attribute list is not available.");
    const char *si = value_of(ssinfo->attrs, "Server independent client direct");
    // The match is exact: "true" in lower case leaves the save an ordinary one, whereas the value
    // of "Disable DFA-ZV" below is compared without regard to case.
    if (!si || strcmp(si, "True") != 0)
        return nullptr;
    // Both the run's flags and the thread's state are marked before the checks, so they stay set
    // even when one of the checks refuses the save.
    flags->server_independent = 1;
    get_qvr_t_varp()->server_independent = 1;
    if (flags->block_based)
        return msg_create(103684, 55000,
                          "Block based backups and server independent backups cannot be created "
                          "at the same time.\n");
    if (!has_text(ssinfo->attrs, "Server independent device path"))
        return msg_create(103685, 55000,
                          "A device path must be specified with the parameter '-a %s=the_path' "
                          "when performing a server independent backup.\n",
                          ARGDESC_STRING, "Server independent device path");
    // There are three cases: absent becomes "True", "True" asks for nothing more, and "False"
    // requires a host, a user name and a password. Other text is refused.
    const char *dfa = value_of(ssinfo->attrs, "Disable DFA-ZV");
    if (dfa) {
        if (strcasecmp(dfa, "True") != 0 && strcasecmp(dfa, "False") != 0)
            return msg_create(103686, 55000,
                              "The parameter value of '-a %s' must be '%s' or '%s'.\n",
                              ARGDESC_STRING, "Disable DFA-ZV", ARGDESC_STRING, "True",
                              ARGDESC_STRING, "False");
        if (strcasecmp(dfa, "False") == 0) {
            if (!has_text(ssinfo->attrs, "hosts"))
                return msg_create(103687, 55000,
                                  "A Stovane hostname must be specified with the parameter '-a "
                                  "%s=the_hostname' when performing a server independent "
                                  "backup.\n",
                                  ARGDESC_STRING, "hosts");
            if (!has_text(ssinfo->attrs, "username"))
                return msg_create(103688, 55000,
                                  "A Stovane username must be specified with the parameter '-a "
                                  "%s=the_username' when performing a server independent "
                                  "backup.\n",
                                  ARGDESC_STRING, "username");
            if (!has_text(ssinfo->attrs, "password"))
                return msg_create(103689, 55000,
                                  "A Stovane password must be specified with the parameter '-a "
                                  "%s=the_username' when performing a server independent "
                                  "backup.\n",
                                  ARGDESC_STRING, "password");
        }
    } else {
        attrlist_set(&ssinfo->attrs, "Disable DFA-ZV", "True");
    }
    attrlist_set(&ssinfo->attrs, "DFA only", "True");
    // *server borrows the text of flags->client and does not copy it, so it is valid only until
    // that name is freed or replaced, as setup_checkpoint_restart can do.
    if (server && (!*server || !**server))
        *server = flags->client;
    // From here on the host's name counts as an explicit client name: search_sequence then skips
    // the cluster names, and send_saveset_job_info sends an index client name.
    if (!flags->client_name && flags->client)
        flags->client_name = strdup(flags->client);
    return nullptr;
}

void setup_index_lookup_attr_ren_dir(sv_t *svp, attr **cap, const savelist *paths,
                                     const save_flags_t *flags)
{
    const char *feature = "67501:Backup renamed directories";
    const int64_t asof = paths ? paths->since : 0;
    // Only a save at levels 1 to 10 with an earlier save time to compare against qualifies; level
    // 0, level 11 or a since of 0 is skipped with a debug line only.
    if (!flags || asof <= 0 || flags->level < 1 || flags->level > 10) {
        DPRINTF(3, "Skipping setup for '%s' attribute: level=%s, asof=%s",
                "Backup renamed directories", std::to_string(flags ? flags->level : 0).c_str(),
                std::to_string(asof).c_str());
        return;
    }
    // A result of 0 means that the client database or change journal is in use, and then no index
    // lookup is set up.
    if (clientdb_disabled(svp, 1) == 0) {
        msg_print(107203, 52000, MSG_STDERR,
                  "Client data base or Change Journal enabled, save set extended attribute for "
                  "'%s' will not be setup\n",
                  ARGDESC_LITERAL, feature);
        return;
    }
    svstate_t *st = svp ? svp->sv_state : nullptr;
    // Only the state value 2 lets the lookup go ahead; a context without walk state is handled as
    // disabled.
    if (!st || st->sv_idx_lookup_ren_dir != 2) {
        msg_print(107204, 52000, MSG_STDERR,
                  "'%s' disabled, renamed directories will not be backed up\n", ARGDESC_LITERAL,
                  feature);
        return;
    }
    // Applies to the time range, renamed file and manual snapshot messages; the other refusals are
    // posted whatever the verbosity.
    const bool say = Debug > 0 || flags->verbose >= 2;
    // Both ends must be set and in order. Equal ends pass, so 1000 to 1000 is accepted while 2000
    // to 1000 is not.
    if (st->sv_timelo <= 0 || st->sv_timehi <= 0 || st->sv_timehi < st->sv_timelo) {
        if (say)
            msg_print(107205, 52022, MSG_STDERR,
                      "save set extended attribute for '%s' will not be setup due to: "
                      "Mast_flag=%d, sv_timelo=%s, sv_timehi=%s\n",
                      ARGDESC_LITERAL, feature, ARGDESC_INT, getenv("QVR_MAST") ? "1" : "0",
                      ARGDESC_STRING, std::to_string(st->sv_timelo).c_str(), ARGDESC_STRING,
                      std::to_string(st->sv_timehi).c_str());
        return;
    }
    if (flags->no_index == 1) {
        msg_print(107206, 52000, MSG_STDERR,
                  "'%s' disabled, save set extended attribute for '%s' will not be setup\n",
                  ARGDESC_LITERAL, "3059:store index entries", ARGDESC_LITERAL, feature);
        return;
    }
    if (check_renamed_file_disabled(nullptr, nullptr) != 0) {
        if (say)
            msg_print(107207, 52000, MSG_STDERR,
                      "Backup renamed file feature disabled, save set extended attribute for '%s' "
                      "will not be setup\n",
                      ARGDESC_LITERAL, feature);
        return;
    }
    const char *snap = value_of(cap ? *cap : nullptr, "QVR_SAVE_FROM_SNAPSAVE");
    const char *grprun = value_of(cap ? *cap : nullptr, "QVR_SAVE_FROM_GRPRUN_QVRSNAP");
    const bool from_snap = snap && strcmp(snap, "Yes") == 0;
    const bool scheduled_snap = grprun && strcmp(grprun, "Yes") == 0;
    // Snapshot saves pass only when the group run marked them too; "Yes" in the first attribute
    // alone means a manual one, for which the lookup is left out.
    if (from_snap && !scheduled_snap) {
        if (say)
            msg_print(107208, 52000, MSG_STDERR,
                      "Manual Snapvane backup, save set extended attribute for '%s' will not "
                      "setup: %s=%s\n",
                      ARGDESC_LITERAL, feature, ARGDESC_STRING, "QVR_SAVE_FROM_GRPRUN_QVRSNAP",
                      ARGDESC_STRING, "No");
        return;
    }
    // The two ends are joined by a colon: 1000 and 2000 give "1000:2000".
    const std::string range = std::to_string(st->sv_timelo) + ':' + std::to_string(st->sv_timehi);
    DPRINTF(3, "Renamed directory lookups: mode %d, index time range %s\n",
            st->sv_idx_lookup_ren_dir, range.c_str());
    attrlist_set(cap, "*ss index lookup for renamed dir", "Enabled");
    attrlist_set(cap, "*ss index time range", range.c_str());
    // Set last, so the walk state says the lookup is set up only when every check has passed and
    // both attributes were handed to *cap.
    st->sv_ren_dir_setup = 1;
}
