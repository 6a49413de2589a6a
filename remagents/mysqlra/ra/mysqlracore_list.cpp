// The MySQL recovery wizard's listings: backup names from the media
// database's save sets, a backup's images from the "_meta" save files of
// the client file index, and the binary logs of a backup's "_LOGS" sets.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_mysql.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "remagents/mysqlra/ra/mysqlracore.h"
#include "remagents/mysqlra/ra/mysqlracore_util.h"
#include "rpc/lib/xdr/xdr_mem.h"

using mysqlra::Trace;

namespace {

// Turns save-set names and client file index records into the wizard's three listings. Each
// handler reads its target from the request, fetches the client's save sets from the media
// database, and keeps those whose name starts with this prefix. The name listing needs no more
// than that; the image and binary log listings reduce the matching sets to a list of save times,
// then walk the file index once per save time. The lists passed between these steps are attr lists
// whose names serve as keys, so a repeated backup name or log path appears once. A failed query or
// walk yields an error object instead of a shortened listing.
constexpr char Prefix[] = "MYSQL:/";
constexpr size_t PrefixLen = sizeof Prefix - 1;
constexpr uint32_t NameSpace = 60;
// A page cap far above any index: a server that repeats its cursor cannot
// keep the agent here.
constexpr int MaxPages = 1 << 20;

// The length test comes first because the sizes are unsigned: for a string shorter than the tail,
// the subtraction would wrap to a huge offset and compare would throw std::out_of_range.
bool ends_with(const std::string &s, const char *tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The request's server, client and (when asked for) backup name, or the
// message error of the first one missing.
struct Target {
    // The three pointers are borrowed from the request: nothing here frees them, so a Target must
    // not outlive the request it was read from.
    const char *server = nullptr;
    const char *client = nullptr;
    const char *backup = nullptr;
};

// The missing_backup text doubles as the switch for the third field. When it is none, the backup
// name is neither read nor required and t->backup stays none. When it is given, backup_log must be
// a format with a single %s, since it goes to the trace as the format itself.
gt_obj_t *read_target(gt_obj_t *request, Target *t, const char *missing_backup,
                      const char *backup_log)
{
    t->server = ra_request_string(request, "MYSQLRA_QX_SERVER");
    if (!t->server)
        return gt_error_new(4, 43, 1, "163566:No Corvane Server specified.");
    DPRINTF(3, "The Corvane Server is: %s.\n", t->server);
    t->client = ra_request_string(request, "MYSQLRA_QX_CLIENT");
    if (!t->client)
        return gt_error_new(4, 43, 1, "163567:No Corvane Client specified.");
    DPRINTF(3, "The Corvane Client is: %s.\n", t->client);
    if (!missing_backup)
        return nullptr;
    t->backup = ra_request_string(request, "backup_name");
    if (!t->backup)
        return gt_error_new(4, 43, 1, missing_backup);
    DPRINTF(3, backup_log, t->backup);
    return nullptr;
}

// The client's save sets from the media database. None with *error none:
// nothing came back; *error says why the query failed (the caller reports
// it: a failure is never an empty listing).
ss_lst *query_save_sets(const Target &t, gt_obj_t **error)
{
    // There are three outcomes to tell apart: a list, none with *error set, and none without an
    // error. Callers have to test *error before they look at the list. The list is the caller's to
    // release with ss_lst_free_all.
    Trace tr("mysqlra_query_save_sets");
    *error = nullptr;
    // The server is selected before the status call and the query, neither of which takes a server
    // name of its own.
    mmdb_server(t.server);
    // A wizard waits for the answer: a server that cannot be reached fails
    // the query at once instead of being tried again and again.
    mmdb_control(1);
    if (mmdb_getstatus() < 0) {
        DPRINTF(1, "Unable to get MMDB status.\n");
        // The conversion is given a duplicate, so the error record that the media-database client
        // handed out is not passed on itself.
        errinfo *e = mmdb_get_error();
        *error = e ? mysqlra::from_errinfo(err_dup(e))
                   : gt_error_new(4, 43, 1, "0:Unable to get MMDB status.");
        return nullptr;
    }
    const mmdb_range range{0, 2147483647, 0};
    ssr_rslt *r = old_fetchss_range(t.client, nullptr, nullptr, &range, 0, nullptr, nullptr, 0);
    // A result without a list is only suspicious when the client layer also holds an error;
    // without one it counts as a genuine empty answer. In the suspicious case the query is
    // repeated exactly once on a new connection.
    if ((!r || !r->list) && mmdb_get_error()) {
        DPRINTF(1, "Try to connect the qvrmmdbd again.\n");
        if (r) {
            // The first result is released before r is overwritten by the second query. The XDR
            // routine releases what the structure points to, and free then releases the structure
            // itself.
            xdr_ssr_rslt(&__xdr, r);
            free(r);
        }
        // The old connection is dropped and the server named again before the second query, so
        // that the retry does not run over the connection that has just failed.
        mmdb_deactivate();
        mmdb_server(t.server);
        r = old_fetchss_range(t.client, nullptr, nullptr, &range, 0, nullptr, nullptr, 0);
    }
    // With no result and no recorded error, *error stays none, and the caller sees the same
    // outcome as for an empty listing.
    if (!r) {
        errinfo *e = mmdb_get_error();
        DPRINTF(1, "%s: The qvrmmdbd returned empty set with '%s'.\n", "query_save_sets",
                e && e->text ? e->text : "");
        if (e)
            *error = mysqlra::from_errinfo(err_dup(e));
        return nullptr;
    }
    ss_lst *list = nullptr;
    // A result can arrive and still carry a failed status. The server's own text is preferred;
    // without one, the numeric status is put into a generic message.
    if (r->status != MMDB_OK) {
        DPRINTF(1, "%s: The qvrmmdbd returned the result with '%s'.\n", "query_save_sets",
                r->err.text ? r->err.text : "");
        *error = r->err.text ? mysqlra::from_errinfo(err_dup(&r->err))
                             : gt_error_new(4, 43, 1, "0:The qvrmmdbd returned the status %d.",
                                            ARGDESC_INT, inttostr(r->status));
    } else {
        list = r->list;
        // The list is detached from the result before the XDR routine runs. Otherwise that call
        // would release the list along with the result and the caller would receive a dangling
        // pointer.
        r->list = nullptr;
        if (!list)
            DPRINTF(1, "%s: The qvrmmdbd returned empty set.\n", "query_save_sets");
    }
    xdr_ssr_rslt(&__xdr, r);
    free(r);
    return list;
}

// The candidates after "MYSQL:/", by date, in the callback.
template <typename Fn>
void for_each_candidate(ss_lst *sets, Fn &&fn)
{
    // The sort fills an array of pointers to the entries of the list. Only that array is freed at
    // the end; the entries still belong to sets, so the callback must not keep a reference to them
    // after the list is released.
    ss_t **sorted = nullptr;
    const uint32_t n = ss_sortbydate(sets, &sorted);
    for (uint32_t i = 0; i < n; ++i) {
        const char *name = sorted[i]->ss_name;
        // Save sets of other applications are passed over here, as are unnamed ones. The name is
        // tested for null first because strncmp may not be given a null pointer.
        if (!name || !*name || *name == ' ' || std::strncmp(name, Prefix, PrefixLen) != 0)
            continue;
        // The callback receives the name without its prefix: "MYSQL:/nightly_LOGS" arrives as
        // "nightly_LOGS".
        fn(*sorted[i], std::string(name + PrefixLen));
    }
    free(sorted);
}

// The kind is a two-bit set: 1 for data, 2 for logs, 3 for both. No text gives 0, which is what a
// name that has not been entered yet produces, so the caller can combine old and new bits without
// a special case.
int kind_bits(const char *text)
{
    if (!text)
        return 0;
    if (std::strcmp(text, "DATA_ONLY") == 0)
        return 1;
    if (std::strcmp(text, "LOG_ONLY") == 0)
        return 2;
    if (std::strcmp(text, "DATA_LOG") == 0)
        return 3;
    return 0;
}

// This is the inverse of kind_bits for 1 to 3. A 0 would come out as "DATA_LOG"; the one caller
// has always set a bit before it asks.
const char *kind_text(int bits)
{
    return bits == 1 ? "DATA_ONLY" : bits == 2 ? "LOG_ONLY" : "DATA_LOG";
}

// A module error that means "nothing there" rather than a failure.
bool is_not_found(tqv_error_t err)
{
    return err && err->code == TQV_ERR_NOT_FOUND;
}

// One page after another of the save files of a save time; fn sees each
// page's records. The first lookup error other than "not found" is
// returned; not found ends the walk quietly.
template <typename Fn>
tqv_error_t walk_savetime(tqv_index_t idx, int64_t savetime, Fn &&fn)
{
    // The token is the cursor between pages: none asks for the first page, and each answer
    // supplies the one for the next.
    qvrfx_last *token = nullptr;
    for (int page = 0; page < MaxPages; ++page) {
        tqv_ssinfo_s *info = nullptr;
        tqv_error_t err = tqv_index_cfx_lookup(idx, nullptr, &token, &info, 1, savetime, savetime);
        if (err) {
            // The page is released on the error path too, since the lookup may have filled info
            // before it failed.
            tqv_free_ssinfo_t(info);
            // "Not found" can also come after several good pages. The records already given to fn
            // stand, and the walk counts as complete.
            if (is_not_found(err)) {
                tqv_error_destroy(err);
                return nullptr;
            }
            return err;
        }
        // Neither an error nor a page breaks the lookup's contract. It is reported as bad data,
        // because ending quietly would make the listing look complete.
        if (!info) {
            DPRINTF(3, "The tqv_ssinfo is empty.");
            return tqv_error_raise("walk_savetime", TQV_AREA_INDEX, TQV_ERR_BAD_DATA, 0,
                                   "The client file index answered no records.");
        }
        for (uint32_t i = 0; i < info->count; ++i)
            if (info->records[i])
                fn(*info->records[i]);
        // The cursor is moved out of the page and its field cleared before the page is freed;
        // otherwise the next lookup would be given a token that has already been released.
        token = info->token;
        info->token = nullptr;
        tqv_free_ssinfo_t(info);
        if (!token)
            return nullptr;
    }
    // Reached only when the page cap is used up with a cursor still in hand. That cursor has no
    // further lookup to go to, so it is freed here.
    free(token);
    return tqv_error_raise("walk_savetime", TQV_AREA_INDEX, TQV_ERR_RETRIES, 0,
                           "The client file index kept answering for one save time.");
}

// Owns one index handle for the length of a scope, so the early returns of the listing functions
// close it as well. The constructor cannot report a failure: whoever creates an Index must test
// idx before using it. Copying is disabled because two copies would destroy the same handle twice.
struct Index {
    tqv_index_t idx;
    Index(const Target &t) : idx(tqv_index_create(nullptr, t.server, t.client, NameSpace, 0))
    {
        // The result of setting the retries is discarded on purpose: if it fails, the index is
        // still used with the settings it has.
        if (idx)
            tqv_error_destroy(tqv_index_set_retries(idx, 1, 0));
    }
    ~Index() { tqv_index_destroy(idx); }
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;
};

gt_obj_t *index_unavailable()
{
    DPRINTF(1, "The tqv_index_create returns NULL.");
    return gt_error_new(4, 43, 1, "0:The client file index of the server could not be opened.");
}

std::string decimal(uint64_t v)
{
    return std::to_string(v);
}

// The image's attribute list, or none when its record does not decode.
gt_attrlist_t image_attrs(const idxrec6 &rec, uint64_t data_size, const char *set_size)
{
    // The structure starts zeroed because both exits hand it to the XDR free routine, even when
    // decoding stopped early or never began. Pointers that were not filled in must be null by
    // then.
    mysqlattr m{};
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, rec.sr_cattr.clientattr_val,
                         static_cast<int>(rec.sr_cattr.clientattr_len), XDR_DECODE);
    // The null test stands before the decoder in the condition, so a record without client
    // attributes never reaches it. Such a record is treated like one that fails to decode, and the
    // image is left out.
    if (!rec.sr_cattr.clientattr_val || !xdr_mysqlattr(&xdrs, &m)) {
        DPRINTF(1, "Could not determine the MySQL client attributes.\n");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &m);
        return nullptr;
    }
    char name[1536];
    std::snprintf(name, sizeof name, "%s", rec.sr_filename);
    const size_t len = std::strlen(name);
    // Cuts the five characters of "_meta", so "nightly_full_1_meta" becomes "nightly_full_1", the
    // name of the image itself. A shorter name becomes empty instead of being indexed before its
    // start.
    name[len >= 5 ? len - 5 : 0] = '\0';
    char when[256] = "";
    i18n_date_time(static_cast<time_t>(rec.sr_savetime), when, sizeof when);
    // The size of the data file wins. If it is 0, the save set's size is used, parsed from the
    // decimal text that mysqlra_saveset_times_of stored. For example, data_size 0 and set_size
    // "4096" report 4096.
    const uint64_t size = data_size ? data_size
                                    : std::strtoull(set_size ? set_size : "0", nullptr, 10);
    gt_attrlist_t out = nullptr;
    // The additions are chained with &&, so the first failure skips the rest and a half-filled
    // list is dropped below instead of being sent.
    bool ok =
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_IMAGE_NAME", name) &&
        gt_attrlist_addtime(&out, "MYSQL_BACKUP_SAVE_TIME", rec.sr_savetime) &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_SAVE_TIME_STR", when) &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_START_LSN", decimal(m.start_lsn).c_str()) &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_END_LSN", decimal(m.end_lsn).c_str()) &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_BACKUP_LEVEL",
                              m.backup_level == 0 ? "Full" : "Diff") &&
        gt_attrlist_addint(&out, "MYSQL_BACKUP_BINLOG_POS",
                           static_cast<int32_t>(m.binlog_position)) &&
        gt_attrlist_add(&out, "MYSQL_BACKUP_BACKED_UP_DB_SIZE", GT_ULONG, &size, 0) &&
        gt_attrlist_add(&out, "MYSQL_BACKUP_IS_PARTIAL", GT_BOOLEAN, &m.partial, 0) &&
        gt_attrlist_add(&out, "MYSQL_COMPRESS", GT_BOOLEAN, &m.compressed, 0) &&
        gt_attrlist_addint(&out, "MYSQL_COMPRESS_LEVEL", static_cast<int32_t>(m.compress_level)) &&
        gt_attrlist_add(&out, "MYSQL_BACKUP_IS_ONLYINNODB", GT_BOOLEAN, &m.only_innodb, 0) &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_DATADIR", m.datadir ? m.datadir : "") &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_LOGBIN_SWITCH", m.log_bin ? m.log_bin : "") &&
        gt_attrlist_addstring(&out, "MYSQL_BACKUP_LAST_BINLOG",
                              m.binlog_file ? m.binlog_file : "") &&
        gt_attrlist_addint(&out, "MYSQL_INNODB_LOG_FILES_IN_GROUP",
                           static_cast<int32_t>(m.innodb_log_files_in_group)) &&
        gt_attrlist_addstring(&out, "MYSQL_INNODB_LOG_FILE_SIZE",
                              m.innodb_log_file_size ? m.innodb_log_file_size : "") &&
        gt_attrlist_add(&out, "MYSQL_BACKUP_IS_INCREMENTAL_WITH_REDO_LOG_ONLY", GT_BOOLEAN,
                        &m.incremental_with_redo_log_only, 0);
    // The decoded strings are released only now, after the last attribute that reads them has been
    // added.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &m);
    if (!ok) {
        gt_attrlist_free(out);
        return nullptr;
    }
    return out;
}

bool is_image_meta(const std::string &file, const std::string &backup)
{
    // Compares only the leading part, so a file name shorter than the backup name simply does not
    // match. The match also guarantees that the substr below starts within the string.
    if (!ends_with(file, "_meta") || file.compare(0, backup.size(), backup) != 0)
        return false;
    const std::string rest = file.substr(backup.size());
    // The text right after the backup name has to be one of the two level markers. For the backup
    // "nightly", "nightly_full_1_meta" passes, while "nightly2_full_1_meta" leaves "2_full_1_meta"
    // and is refused.
    return rest.rfind("_full_", 0) == 0 || rest.rfind("_differential_", 0) == 0;
}

}  // namespace

gt_attr_t *mysqlra_get_backup_name_from_ss_name(const attr *ss_names)
{
    // Works in two passes: the first folds data and log names into one kind per backup, the second
    // turns that list into reply entries. "nightly" followed by "nightly_LOGS" gives the bits 1
    // and then 1|2 = 3, hence a single entry "nightly" of kind "DATA_LOG".
    Trace t("mysqlra_get_backup_name_from_ss_name");
    attr *kinds = nullptr;
    for (const attr *a = ss_names; a; a = a->next) {
        std::string name = a->name;
        int bit = 1;
        // The name must be longer than the suffix: a set called just "_LOGS" would otherwise
        // become an empty backup name. It is kept whole and counted as data.
        if (name.size() > 5 && ends_with(name, "_LOGS")) {
            name.resize(name.size() - 5);
            bit = 2;
        }
        const int old = kind_bits(attrlist_getvalue(kinds, name.c_str()));
        // The bit is already recorded, so the entry would not change.
        if (old & bit)
            continue;
        attrlist_set(&kinds, name.c_str(), kind_text(old | bit));
    }
    gt_attr_t *out = gt_attr_new_optional("backup_name", GT_LIST, nullptr, 0);
    for (const attr *k = kinds; k && out; k = k->next) {
        gt_attrlist_t entry = nullptr;
        if (!gt_attrlist_addstring(&entry, "name", k->name) ||
            !gt_attrlist_addstring(&entry, "MYSQLRA_BACKUP_KIND", k->values->text)) {
            DPRINTF(1, "The gt_attr_new returned NULL.\n");
            gt_attrlist_free(entry);
            break;
        }
        // Until it has been added, the entry belongs to this function, which is why the failure
        // branch frees it.
        if (!gt_attr_addvalptr(out, gt_val_new(GT_LIST, entry, 0))) {
            DPRINTF(1, "The gt_attr_addvalue returned FALSE.\n");
            gt_attrlist_free(entry);
            break;
        }
    }
    attrlist_free(kinds);
    return out;
}

attr *mysqlra_saveset_times_of(ss_lst *sets, const char *backup, const char *suffix)
{
    Trace t("mysqlra_get_saveset_time_and_size");
    attr *times = nullptr;
    const std::string name = backup;
    const std::string tail = suffix ? suffix : "";
    for_each_candidate(sets, [&](const ss_t &ss, const std::string &candidate) {
        // The length test makes the match exact. For the backup "nightly" (7) with "_LOGS" (5),
        // only a candidate of 12 characters can match. Without a suffix the candidate must have 7,
        // so "nightly_LOGS" is not taken for the data set.
        if (candidate.size() != name.size() + tail.size() ||
            candidate.compare(0, name.size(), name) != 0 || !ends_with(candidate, tail.c_str()))
            return;
        if (suffix)
            DPRINTF(5, "The '%s' is matched with '%s'.\n", candidate.c_str(), suffix);
        else
            DPRINTF(5, "The '%s' is matched.\n", candidate.c_str());
        // The save time is the key and the size its value, both as decimal text. The index walks
        // parse the key back into a number, so the format here and the strtoll calls there have to
        // agree.
        attrlist_set(&times, std::to_string(ss.ss_time).c_str(),
                     std::to_string(static_cast<int64_t>(ss.ss_size)).c_str());
    });
    return times;
}

bool mysqlra_is_binlog_name(const char *path)
{
    if (!path || path[0] != '/')
        return false;
    // The last dot of the whole path is used, not that of the file name. This does no harm for
    // "/data.1/binlog": the text after the dot is "1/binlog", and the slash fails the digit test.
    // "/data/binlog.000012" passes, "/data/binlog.index" and "/data/binlog." do not.
    const char *dot = std::strrchr(path, '.');
    if (!dot || !dot[1])
        return false;
    for (const char *p = dot + 1; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

gt_obj_t *mysqlra_list_backup_name(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_list_backup_name");
    Target target;
    if (gt_obj_t *err = read_target(request, &target, nullptr, nullptr))
        return err;
    gt_obj_t *error = nullptr;
    ss_lst *sets = query_save_sets(target, &error);
    // The error is tested before the list, so a failed query is not reported as a backup name that
    // could not be found.
    if (error)
        return error;
    if (!sets)
        return gt_error_new(4, 43, 1, "163568:The Backup Name could not be found.");
    int count = 0;
    for (const ss_lst *s = sets; s; s = s->next)
        ++count;
    DPRINTF(3, "There are %d save set in the Corvane Server.\n", count);
    attr *names = nullptr;
    for_each_candidate(sets, [&](const ss_t &, const std::string &candidate) {
        // Sets whose name ends in "_DR_INFO" are not offered as backups. The suffix has 8
        // characters, so a set with exactly that name is still listed.
        if (candidate.size() > 8 && ends_with(candidate, "_DR_INFO"))
            return;
        // Used as a set: the same backup saved many times has many save sets but yields one name.
        // The "_LOGS" names stay in, because the next step derives the kind from them.
        attrlist_set(&names, candidate.c_str(), nullptr);
    });
    ss_lst_free_all(sets);
    gt_attr_t *list = mysqlra_get_backup_name_from_ss_name(names);
    attrlist_free(names);
    gt_obj_t *obj = MYSQLRA_REPLY("MYSQLRA_MESSAGE_RET_LIST_BACKUP_NAME");
    // Once gt_attrlist_addattrptr succeeds, the list belongs to obj. On any failure before that,
    // both are still separate and are freed separately.
    if (!obj || !list || !gt_attrlist_addattrptr(&obj->attrs, list)) {
        gt_attr_free(list);
        gt_obj_free(obj);
        return MYSQLRA_OOM();
    }
    return mysqlra::append(reply, obj);
}

namespace {

// The save-time list of the backup name (with the suffix), or the error of
// a failed query; an empty list when no save set matched.
gt_obj_t *savetimes(const Target &t, const char *suffix, attr **times)
{
    gt_obj_t *error = nullptr;
    ss_lst *sets = query_save_sets(t, &error);
    if (error)
        return error;
    *times = mysqlra_saveset_times_of(sets, t.backup, suffix);
    ss_lst_free_all(sets);
    return nullptr;
}

gt_obj_t *backup_metadata(const Target &t, const attr *times, gt_obj_t **out)
{
    Trace tr("mysqlra_get_backup_metadata");
    // One handle serves all the save times below and is closed by its destructor on whichever
    // return is taken.
    Index index(t);
    if (!index.idx)
        return index_unavailable();
    gt_attr_t *images = gt_attr_new_optional("MYSQL_BACKUP_IMAGE_NAME", GT_LIST, nullptr, 0);
    if (!images)
        return MYSQLRA_OOM();
    const std::string backup = t.backup;
    for (const attr *a = times; a; a = a->next) {
        const int64_t savetime = std::strtoll(a->name, nullptr, 10);
        // Starts at 0 for each save time, so an image never inherits the size found under another
        // one. It lives outside the callback because the data file and its "_meta" file may arrive
        // on different pages.
        uint64_t data_size = 0;
        tqv_error_t err = walk_savetime(index.idx, savetime, [&](const idxrec6 &rec) {
            if (!rec.sr_filename)
                return;
            const std::string file = rec.sr_filename;
            // A file of the backup that is not a "_meta" file only leaves its size behind; the
            // "_meta" file then produces the entry with the size seen last. If the "_meta" record
            // comes first, the size is still 0 and image_attrs falls back to the size of the save
            // set.
            if (file.compare(0, backup.size(), backup) == 0 && !ends_with(file, "_meta"))
                data_size = rec.sr_size;
            else if (is_image_meta(file, backup))
                if (gt_attrlist_t one = image_attrs(rec, data_size,
                                                    a->values ? a->values->text : "0"))
                    gt_attr_addvalptr(images, gt_val_new(GT_LIST, one, 0));
        });
        if (err) {
            DPRINTF(3, "The index lookup for the save time %" PRId64 " failed.\n", savetime);
            // The images gathered so far are dropped: one failed save time fails the whole
            // listing.
            gt_attr_free(images);
            return mysqlra::from_tqv_error(err);
        }
    }
    gt_obj_t *obj = MYSQLRA_REPLY("MYSQLRA_MESSAGE_RET_LIST_BACKUP_IMAGE");
    if (!obj || !gt_attrlist_addattrptr(&obj->attrs, images)) {
        DPRINTF(3, "The gt_attrlist_addattrptr failed.");
        gt_attr_free(images);
        gt_obj_free(obj);
        return MYSQLRA_OOM();
    }
    *out = obj;
    return nullptr;
}

gt_obj_t *binlog_names(const Target &t, const attr *times, attr **paths)
{
    Trace tr("mysqlra_get_binlog_name_from_cfx");
    Index index(t);
    if (!index.idx)
        return index_unavailable();
    for (const attr *a = times; a; a = a->next) {
        tqv_error_t err = walk_savetime(index.idx, std::strtoll(a->name, nullptr, 10),
                                        [&](const idxrec6 &rec) {
                                            // The path is the key, so a binary log found under
                                            // several save times is listed once.
                                            if (mysqlra_is_binlog_name(rec.sr_filename))
                                                attrlist_set(paths, rec.sr_filename, nullptr);
                                        });
        // Paths already collected stay in *paths; the caller frees them on success and failure
        // alike.
        if (err)
            return mysqlra::from_tqv_error(err);
    }
    return nullptr;
}

}  // namespace

gt_obj_t *mysqlra_list_backup_image(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace tr("mysqlra_list_backup_image");
    Target t;
    if (gt_obj_t *err = read_target(request, &t, "163569:No MySQL backup name specified.",
                                    "The MySQL backup name is: %s.\n"))
        return err;
    attr *times = nullptr;
    gt_obj_t *obj = nullptr;
    // No suffix is passed, so only the data sets of the backup match and its "_LOGS" sets are left
    // out.
    gt_obj_t *err = savetimes(t, nullptr, &times);
    if (!err)
        err = backup_metadata(t, times, &obj);
    // Freed before the error test so that both outcomes release it; the reply object does not
    // refer to this list.
    attrlist_free(times);
    if (err)
        return err;
    return mysqlra::append(reply, obj);
}

gt_obj_t *mysqlra_list_bin_log_in_backup(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace tr("mysqlra_list_bin_log_in_backup");
    Target t;
    if (gt_obj_t *err = read_target(request, &t, "163570:No MySQL Backup Name specified.",
                                    "The MySQL Backup Name is: %s.\n"))
        return err;
    attr *times = nullptr, *paths = nullptr;
    // The logs are found through the companion sets: for the backup "nightly", those named
    // "MYSQL:/nightly_LOGS".
    gt_obj_t *err = savetimes(t, "_LOGS", &times);
    if (!err)
        err = binlog_names(t, times, &paths);
    attrlist_free(times);
    gt_obj_t *obj = nullptr;
    if (!err) {
        obj = MYSQLRA_REPLY("MYSQLRA_MESSAGE_RET_LIST_BIN_LOG_IN_BACKUP");
        gt_attr_t *list = gt_attr_new_optional("MYSQLRA_LOGBIN_FILE_NAME", GT_LIST, nullptr, 0);
        bool ok = obj && list;
        // The loop stops at the first entry that cannot be added. If there are no paths, it does
        // not run and the reply carries an empty list, which is not an error.
        for (const attr *p = paths; p && ok; p = p->next) {
            gt_attrlist_t entry = nullptr;
            ok = gt_attrlist_addstring(&entry, "MYSQLRA_LOGBIN_FILE_NAME", p->name) &&
                 gt_attr_addvalptr(list, gt_val_new(GT_LIST, entry, 0));
            if (!ok)
                gt_attrlist_free(entry);
        }
        // When ok is false, the test ends before obj is used, which matters because obj itself may
        // be the allocation that failed.
        if (!ok || !gt_attrlist_addattrptr(&obj->attrs, list)) {
            gt_attr_free(list);
            gt_obj_free(obj);
            err = MYSQLRA_OOM();
            obj = nullptr;
        }
    }
    // Freed after the reply has been built, since the loop above reads the paths from it.
    attrlist_free(paths);
    if (err)
        return err;
    return mysqlra::append(reply, obj);
}
