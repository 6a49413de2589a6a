// Earlier MySQL backups: the last full and the incremental chain, their attributes and save files, the promotion, the start LSN and the removal of a work tree.
#include "backup/mysql/mysqlsv_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_mysql.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr int Code = 53000;

// Consumes `err`: it is converted and then destroyed, so the caller must not use it again.
errinfo *as_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

bool ends_with_meta(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    // The length is tested first, since name + n - 5 would point before the start of a shorter
    // text. A null name has length 0 and gives false.
    return n >= 5 && strcmp(name + n - 5, "_meta") == 0;
}

std::string decimal(int64_t t)
{
    return std::to_string(t);
}

// The media database of `server` with the control flag the look-ups use.
void select_mmdb(const char *server)
{
    // The look-ups get no server argument of their own, so this has to run before them.
    mmdb_server(server);
    mmdb_control(1);
}

// Index entries named after `image` ("MYSQL:/" dropped, then "_"); all
// when it is empty.
std::string image_prefix(std::string_view image)
{
    // "MYSQL:/db1" becomes "db1_", which matches "db1_full_x" but not "db10_full_x". An empty
    // prefix matches every name, because entries_of then compares zero characters.
    if (image.empty())
        return {};
    if (image.substr(0, 7) == "MYSQL:/")
        image.remove_prefix(7);
    return std::string(image) + '_';
}

// The entries of one savetime in the client file index, kept to `prefix`;
// `pages` own the records `mine` points at.
struct SavetimeEntries {
    // The pointers in `mine` are good for as long as this struct lives. A copy would free the
    // pages twice, so it is handed on by reference.
    std::vector<tqv_ssinfo_s *> pages;
    std::vector<const saverec *> mine;
    ~SavetimeEntries()
    {
        for (tqv_ssinfo_s *p : pages)
            tqv_free_ssinfo_t(p);
    }
};

// A page cap far above any index, so that a server repeating its cursor
// cannot keep the run here.
constexpr int MaxPages = 1 << 20;

errinfo *entries_of(tqv_index_t idx, int64_t savetime, const std::string &prefix,
                    SavetimeEntries &out)
{
    qvrfx_last *token = nullptr;
    for (int page = 0; page < MaxPages; ++page) {
        tqv_ssinfo_s *info = nullptr;
        tqv_error_t found = tqv_index_cfx_lookup(idx, nullptr, &token, &info, 1, savetime,
                                                 savetime);
        // No entries is the caller's to name, with the savetime.
        if (found && found->code == TQV_ERR_NOT_FOUND) {
            // This also ends the search normally when earlier pages gave entries; callers judge by
            // the size of `mine`.
            tqv_error_destroy(found);
            return nullptr;
        }
        if (found)
            return as_errinfo(found);
        if (!info)
            return nullptr;
        // Stored before its records are looked at, so the destructor frees the page on whatever
        // path the function leaves.
        out.pages.push_back(info);
        for (uint32_t i = 0; i < info->count; ++i) {
            const saverec *r = info->records[i];
            // The savetime is compared again and records without a file name are passed over, so
            // callers can use sr_filename from `mine` without a null test.
            if (r && r->sr_filename && r->sr_savetime == savetime &&
                strncmp(r->sr_filename, prefix.c_str(), prefix.size()) == 0)
                out.mine.push_back(r);
        }
        // The index answers a page at a time; its cursor asks for the next.
        token = info->token;
        // The cursor is taken out of the page so that it has one holder: freeing the page cannot
        // reach a cursor still in use.
        info->token = nullptr;
        if (!token)
            return nullptr;
    }
    // The page cap is used up. This is an error and not a short answer, since the entries gathered
    // so far may be incomplete.
    free(token);
    return msg_create(0, Code, "The client file index kept answering for savetime %s.",
                      ARGDESC_TIME, decimal(savetime).c_str());
}

struct IndexHandle {
    tqv_index_t idx;
    // Both users declare the handle before their SavetimeEntries, so the pages are freed first and
    // the index is closed last.
    ~IndexHandle() { tqv_index_destroy(idx); }
};

void promote_to_full(mysql_options_t *o, bool incomplete)
{
    // Taken before the level is set to 0, as the message has to name the level that was asked for.
    const char *level = leveltoname(o->level);
    errinfo *note =
        incomplete ? msg_create(95302, Code,
                                "The last full backup is incomplete. Promoting the level '%s' "
                                "backup to a full backup.",
                                ARGDESC_STRING, level)
                   : msg_create(91991, Code,
                                "Could not find a previous full backup. Promoting the level '%s' "
                                "backup to a full backup.",
                                ARGDESC_STRING, level);
    msg_post(MSG_STDERR, note);
    tqv_logger_errinfo_msg(o->logger, note);
    // From here on the run counts as full: update_lsn reads the level after this point and then
    // sets no start LSN.
    o->level = 0;
    if (o->scheduled)
        job_worker_update_level(0);
}

// Reverse of decimal(): the chain lists carry the savetime as the attribute's name. An empty list
// gives 0, which the callers take as "no such backup".
int64_t savetime_of(const attr *a)
{
    return a ? strtoll(a->name, nullptr, 10) : 0;
}

const attr *last_of(const attr *list)
{
    while (list && list->next)
        list = list->next;
    return list;
}

// Removes the entries below the open directory `dir`, which it closes.
int remove_below(int dir)
{
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // open and has to be closed by hand.
    DIR *d = fdopendir(dir);
    if (!d) {
        close(dir);
        return -1;
    }
    int rc = 0;
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        // Examines the entry itself, so a symbolic link to a directory goes to the plain unlink
        // below and its target is left alone.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A failure is remembered while the loop goes on, so that one stubborn entry does not
            // keep the others from being removed.
            rc = -1;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // An empty directory goes at once. One with contents is opened relative to its parent
            // and emptied first, so each level of nesting holds one more descriptor open.
            if (unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) == 0)
                continue;
            const int sub = openat(dirfd(d), e->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursive call closes `sub` whatever its result. The directory is removed after
            // its contents, and not tried when something inside could not be removed.
            if (sub < 0 || remove_below(sub) != 0 ||
                unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0)
                rc = -1;
        } else if (unlinkat(dirfd(d), e->d_name, 0) != 0) {
            rc = -1;
        }
    }
    closedir(d);
    return rc;
}

}  // namespace

errinfo *mysql_get_last_full_backup(tqv_logger_t logger, const char *server, const char *client,
                                    const char *backup_name, int64_t time, attr **list,
                                    int *incomplete)
{
    *incomplete = 0;
    select_mmdb(server);
    char *name = qxora_bp_name_to_mbt(backup_name);
    errinfo *err = nullptr;
    // Walks back in time, one saveset a query. For `time` 1000 the first bound is 1001; if the
    // answer is an incremental of 900, the next query asks with 900, and a complete full backup of
    // 500 then goes into the list and ends the loop.
    for (int64_t before = time + 1;;) {
        ss_lst *answer = nullptr;
        err = get_ss_byname(0, client, name ? name : backup_name, before, 1, nullptr, &answer, 0,
                            60);
        const ss_t *ss = !err && answer ? answer->ss : nullptr;
        bool again = false;
        if (ss && ss->ss_level != 0) {
            // The chain's incrementals share the name; only a full one is a base.
            again = ss->ss_time < before;
            before = ss->ss_time;
        } else if (ss && (ss->ss_flags & SSF_INCOMPLETE)) {
            // The flag set here stays set even if an older complete full backup is found
            // afterwards. get_previous_backup_details then promotes an incremental run instead of
            // building on the older one.
            tqv_logger_msg_level(logger, 3,
                                 "The saveset with savetime '%s' is incomplete. We will skip it.\n",
                                 decimal(ss->ss_time).c_str());
            *incomplete = 1;
            // A bound that does not fall would ask for the same one again.
            again = ss->ss_time < before;
            before = ss->ss_time;
        } else if (ss) {
            attrlist_add(list, decimal(ss->ss_time).c_str(), "full");
            tqv_logger_msg_level(logger, 3, "The savetime of the full backup is: %s.\n",
                                 decimal(ss->ss_time).c_str());
        }
        // `ss` points into this answer, so the new bound and the decision to go on are copied out
        // before it is freed.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_lst_ptr), &answer);
        if (!again)
            break;
    }
    free(name);
    // Nothing found is an empty answer, not a failure.
    if (mmdb_is_not_found(err)) {
        // The error is logged and dropped, so the caller sees success and has to look at the list
        // to learn that there is no full backup.
        tqv_logger_errinfo_msg(logger, err);
        err = nullptr;
    }
    return err;
}

errinfo *mysql_get_incr_backup(tqv_logger_t logger, const char *server, const char *client,
                               const char *backup_name, int64_t from, int64_t to, attr **list)
{
    select_mmdb(server);
    char *name = qxora_bp_name_to_mbt(backup_name);
    mmdb_range range{from, to, 0};
    ssr_rslt *result = nullptr;
    errinfo *err = old_get_ss_range(client, name ? name : backup_name, nullptr, &range, 12, nullptr,
                                    nullptr, &result, 0, 60);
    free(name);
    // The call can succeed while the result carries a failure status; MMDB_NODATA is the ordinary
    // empty case and passes.
    if (!err && result && result->status != MMDB_OK && result->status != MMDB_NODATA)
        err = msg_create(0, Code, "The media database query of the incremental backups failed.");
    std::vector<const ss_t *> kept;
    for (const ss_lst *n = !err && result ? result->list : nullptr; n; n = n->next) {
        const ss_t *ss = n->ss;
        // Level 1 is listed below as cumulative and level 10 as differential. `kept` points into
        // `result`, so that must stay allocated until the list is built.
        if (ss && !(ss->ss_flags & SSF_INCOMPLETE) && (ss->ss_level == 1 || ss->ss_level == 10))
            kept.push_back(ss);
    }
    if (!err && kept.empty())
        tqv_logger_msg(logger, "No incremental backups can be found in QX MMDB.\n");
    if (!kept.empty()) {
        // A cumulative backup holds everything since the full one, so the
        // chain starts at the last one and goes on with the differentials.
        size_t first = 0;
        // Searches from the end. Levels 10, 1, 10, 1, 10, 10 give the cumulative at index 3 and
        // the differentials at 4 and 5; the first three are dropped. Nothing is sorted here, so
        // position stands for age and the answer has to run from oldest to newest.
        for (size_t i = kept.size(); i-- > 0;)
            if (kept[i]->ss_level == 1) {
                first = i;
                const char *what = i + 1 == kept.size()
                                       ? "The savetime of the cumulative incremental backup is: "
                                         "%s.\n"
                                       : "The savetime of the leading cumulative incremental "
                                         "backup is: %s.\n";
                attrlist_add(list, decimal(kept[i]->ss_time).c_str(), "cumulative");
                tqv_logger_msg(logger, what, decimal(kept[i]->ss_time).c_str());
                // Steps past the cumulative backup just listed. Without one, `first` stays 0 and
                // every kept entry is listed as a differential.
                ++first;
                break;
            }
        for (size_t i = first; i < kept.size(); ++i) {
            attrlist_add(list, decimal(kept[i]->ss_time).c_str(), "differential");
            tqv_logger_msg(logger, "The savetime of the differential incremental backup is: %s.\n",
                           decimal(kept[i]->ss_time).c_str());
        }
    }
    if (result) {
        // Two steps: the XDR call releases what hangs from the result, and free() the struct
        // itself.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), result);
        free(result);
    }
    return err;
}

errinfo *mysql_get_attr_info(tqv_logger_t logger, const char *server, const char *client,
                             int64_t savetime, mysqlattr **attrs, char **data_file,
                             std::string_view image)
{
    IndexHandle h{tqv_index_create(logger, server, client, 60, 0)};
    if (!h.idx)
        return msg_create(93045, Code,
                          "Could not create an index structure for the client file index query.\n");
    const std::string when = decimal(savetime);
    SavetimeEntries found;
    errinfo *err = entries_of(h.idx, savetime, image_prefix(image), found);
    // A usable backup has at least two entries, data and metadata, so none and one are separate
    // errors before any decoding is tried.
    if (!err && found.mine.empty())
        err = msg_create(90925, Code, "There is no savefile for savetime %s.\n", ARGDESC_TIME,
                         when.c_str());
    else if (!err && found.mine.size() == 1)
        err = msg_create(90926, Code,
                         "One savefile found for savetime %s. However, there should be at least "
                         "two: one for data, and one for metadata.\n",
                         ARGDESC_TIME, when.c_str());
    mysqlattr *record = nullptr;
    std::string data;
    for (size_t i = 0; !err && i < found.mine.size(); ++i) {
        const saverec *entry = found.mine[i];
        if (!ends_with_meta(entry->sr_filename)) {
            tqv_logger_msg(logger, "Data savefile name for savetime %s is: %s.\n", when.c_str(),
                           entry->sr_filename);
            // With several data files the last name wins. The same holds for metadata below, where
            // the earlier record is freed before the next is decoded.
            data = entry->sr_filename;
            continue;
        }
        tqv_logger_msg(logger, "Metadata savefile name for savetime %s is: %s.\n", when.c_str(),
                       entry->sr_filename);
        mysql_attrs_free(record);
        record = nullptr;
        err = decode_mysql_attrs(entry, &record);
    }
    // Two data files and no "_meta" leave no end LSN to build on.
    if (!err && !record)
        err = msg_create(91981, Code, "Could not determine the MySQL client attributes.\n");
    // The copy is made before either output is touched, so any failure leaves the caller's old
    // record and file name as they were.
    char *copy = !err && data_file && !data.empty() ? strdup(data.c_str()) : nullptr;
    if (!err && data_file && !data.empty() && !copy)
        err = msg_create(0, Code, "Out of memory.");
    if (err) {
        mysql_attrs_free(record);
        return err;
    }
    if (attrs) {
        // The former value is freed, so the caller's pointer must be null or own a record on
        // entry. The file name below follows the same rule.
        mysql_attrs_free(*attrs);
        *attrs = record;
    } else {
        mysql_attrs_free(record);
    }
    if (data_file) {
        free(*data_file);
        *data_file = copy;
    }
    return nullptr;
}

errinfo *mysql_get_savefile_name(tqv_logger_t logger, const char *server, const char *client,
                                 attr *list, std::string_view image)
{
    IndexHandle h{tqv_index_create(logger, server, client, 60, 0)};
    if (!h.idx)
        return msg_create(93045, Code,
                          "Could not create an index structure for the client file index query.\n");
    const std::string prefix = image_prefix(image);
    // A chain is of use only when whole, so the first savetime without its files ends the call;
    // file names added before that stay in the list.
    for (attr *a = list; a; a = a->next) {
        SavetimeEntries found;
        errinfo *err = entries_of(h.idx, savetime_of(a), prefix, found);
        if (err)
            return err;
        if (found.mine.empty())
            return msg_create(91977, Code, "Could not find a save file for the save time '%s'.\n",
                              ARGDESC_TIME, a->name);
        if (found.mine.size() == 1)
            return msg_create(91978, Code,
                              "Found one save file for the save time '%s'. There should be at "
                              "least two save files for the save time, one for data and one for "
                              "metadata.\n",
                              ARGDESC_TIME, a->name);
        for (const saverec *entry : found.mine) {
            if (ends_with_meta(entry->sr_filename)) {
                tqv_logger_msg(logger, "Metadata savefile name for savetime %s is: %s.\n", a->name,
                               entry->sr_filename);
                continue;
            }
            // The file name is added under its savetime's own name, which ties it to the backup it
            // belongs to.
            attrlist_add(&list, a->name, entry->sr_filename);
            tqv_logger_msg(logger, "Data savefile name for savetime %s is: %s.\n", a->name,
                           entry->sr_filename);
        }
    }
    if (!list)
        return msg_create(92856, Code, "Could not find a value for the 'savetime' timestamp.\n");
    // A chain rises with its savetimes. The image names do not: a full
    // backup's "_full_" sorts after a later "_differential_".
    for (const attr *a = list; a && a->next; a = a->next) {
        const char *x = a->name;
        const char *y = a->next->name;
        // The names are compared as text, which agrees with number order while they have the same
        // number of digits, as "1700000000" and "1700003600" do. Equal neighbours are refused too.
        if (strcmp(x, y) >= 0) {
            tqv_logger_msg_level(
                logger, 3,
                "The order of the save files is incorrect. The save file '%s' appears before "
                "'%s.\n",
                x, y);
            return msg_create(92857, Code, "Failed to obtain the save file name\n");
        }
    }
    return nullptr;
}

errinfo *get_previous_backup_details(mysql_options_t *o)
{
    const int64_t now = qj_time(nullptr);
    attr *fulls = nullptr;
    int incomplete = 0;
    errinfo *err = mysql_get_last_full_backup(o->logger, o->server, o->client, o->backup_name, now,
                                              &fulls, &incomplete);
    // The number is read out before the list that holds its text is freed.
    const int64_t full = savetime_of(last_of(fulls));
    attrlist_free(fulls);
    if (err || !full || incomplete) {
        // A full run needs no base: a failed query is returned, while a missing or incomplete full
        // backup passes with the savetime fields unset. For other levels the error is logged and
        // the run promoted.
        if (o->level == 0)
            return err;
        if (err)
            tqv_logger_errinfo_msg(o->logger, err);
        promote_to_full(o, incomplete);
        return nullptr;
    }
    o->last_full_savetime = full;
    if ((err = mysql_get_attr_info(o->logger, o->server, o->client, full, &o->last_full_attrs,
                                   nullptr, o->backup_name ? o->backup_name : ""))) {
        // A full backup needs nothing of the last one but the objects
        // check, which has nothing to compare then; an incremental without
        // its base's end LSN runs full.
        tqv_logger_errinfo_msg(o->logger, err);
        if (o->level != 0)
            promote_to_full(o, false);
        return nullptr;
    }
    attr *incrs = nullptr;
    err = mysql_get_incr_backup(o->logger, o->server, o->client, o->backup_name, full, now, &incrs);
    // On an error the list may be empty or partial, so it is not read, but it is freed either way.
    const int64_t incr = err ? 0 : savetime_of(last_of(incrs));
    attrlist_free(incrs);
    if (err)
        return err;
    if (!incr) {
        tqv_logger_msg(o->logger, "No incremental backups found since last full backup.");
        return nullptr;
    }
    o->last_incr_savetime = incr;
    // Unlike a failure for the full backup's attributes, one here goes back to the caller and
    // causes no promotion.
    return mysql_get_attr_info(o->logger, o->server, o->client, incr, &o->last_incr_attrs, nullptr,
                               o->backup_name ? o->backup_name : "");
}

errinfo *update_lsn(mysql_options_t *o)
{
    static const char fn[] = "update_lsn";
    tqv_logger_entry_msg(o->logger, fn);
    // Has to come first: it may change the level to 0, and it fills the attributes used below.
    // When it succeeds and the level is still 1 or 10, last_full_attrs is set.
    errinfo *err = get_previous_backup_details(o);
    // A differential starts where the newest backup ended, a cumulative one where the last full
    // ended. With end LSN 5000 for the full and 7000 for a later incremental, level 10 starts at
    // 7000 and level 1 at 5000.
    if (!err && o->level == 10)
        o->start_lsn = o->last_incr_savetime > o->last_full_savetime && o->last_incr_attrs
                           ? o->last_incr_attrs->end_lsn
                           : o->last_full_attrs->end_lsn;
    else if (!err && o->level == 1)
        o->start_lsn = o->last_full_attrs->end_lsn;
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

errinfo *decode_mysql_attrs(const saverec *entry, mysqlattr **out)
{
    // Without input or output this reports no error and leaves *out alone, so a caller has to
    // check that it got a record.
    if (!entry || !out)
        return nullptr;
    // Zeroed memory matters twice: the XDR decoder allocates where it finds null pointers, and a
    // half-decoded record can be freed.
    auto *record = static_cast<mysqlattr *>(calloc(1, sizeof(mysqlattr)));
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, entry->sr_cattr.clientattr_val,
                         static_cast<int>(entry->sr_cattr.clientattr_len), XDR_DECODE);
    // The tests run left to right, so decoding starts only with both a record and a buffer at
    // hand. All three failures give the same error.
    if (!record || !entry->sr_cattr.clientattr_val || !xdr_mysqlattr(&xdrs, record)) {
        mysql_attrs_free(record);
        return msg_create(91981, Code, "Could not determine the MySQL client attributes.\n");
    }
    *out = record;
    return nullptr;
}

void mysql_attrs_free(mysqlattr *attrs)
{
    if (!attrs)
        return;
    // Frees what the record points at, then the record, which therefore must come from calloc or
    // malloc as in decode_mysql_attrs.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), attrs);
    free(attrs);
}

int remove_tree(const char *path)
{
    struct stat st {};
    if (!path || lstat(path, &st) != 0)
        return -1;
    // lstat does not follow links, so a link given as `path` is itself removed and the directory
    // it points to stays.
    if (!S_ISDIR(st.st_mode))
        return unlink(path) == 0 ? 0 : -1;
    if (rmdir(path) == 0)
        return 0;
    // A link swapped in after the lstat is refused here, not followed.
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return -1;
    // The result can be ignored: if anything is left inside, the rmdir below fails and reports it.
    remove_below(dir);
    return rmdir(path) == 0 ? 0 : -1;
}
