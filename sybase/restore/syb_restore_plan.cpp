// The index queries and restore chains of the Sybase restore.
#include "sybase/restore/syb_restore_plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/sybase/syb_index.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_summary.h"
#include "qvr/lib/savestream/ntattr.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_current.h"
#include "xbsa/qxbsa_util.h"

namespace {

bool starts_with(const char *text, const char *prefix)
{
    // A null prefix matches nothing, so a level that leveltoname has no name for falls through to
    // the next test. Only the prefix's length is compared, and whatever follows it in text, such
    // as ":4", does not matter.
    return prefix && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void print_query_error(int rc)
{
    // The mapped text is used only when the mapper answers 1 and wrote something; otherwise the
    // generic 24245 goes out, so each failed query prints exactly one line.
    char err[1024] = "";
    if (map_common_bsa_errors(err, sizeof err, rc) == 1 && *err)
        msg_print(0, 53000, 2, "%s\n", ARGDESC_STRING, err);
    else
        msg_print(24245, 53000, 2, "Error: unable to query backup.\n");
}

void local_bound(int64_t t, struct tm *out)
{
    qj_localtime_r(static_cast<time_t>(t), out);
}

int64_t object_time(const ObjectDescriptor &d)
{
    // Works on a copy because qj_mktime2 takes a non-const pointer and the descriptor is const
    // here.
    struct tm tm = d.createTime;
    return static_cast<int64_t>(qj_mktime2(&tm));
}

// Runs the query and hands each answered object to take; -1 after a
// printed error, else 0 (no match is an empty answer).
template <typename Take>
int walk_query(BSA_Handle handle, QueryDescriptor *q, Take take)
{
    ObjectDescriptor d;
    // The descriptor is initialised before each call, here and in the loop, so that no field of
    // one answer can be taken for part of the next.
    _qxbsa_init_objectdescriptor(&d);
    int rc = BSAQueryObject(handle, q, &d);
    if (rc == BSA_RC_NO_MATCH)
        return 0;
    for (;;) {
        // Checks the first query and every later fetch alike. An object answered before the error
        // has already been handed to take, so callers must discard partial results when -1 comes
        // back.
        if (rc != BSA_RC_SUCCESS && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
            print_query_error(rc);
            return -1;
        }
        // Runs before the test for more data, because the last object arrives together with its
        // final code. Answers of MORE_DATA, MORE_DATA, NO_MORE_DATA therefore give three calls of
        // take.
        take(d);
        if (rc != BSA_RC_MORE_DATA)
            return 0;
        _qxbsa_init_objectdescriptor(&d);
        rc = BSAGetNextQueryObject(handle, &d);
    }
}

// The upper bound comes before the lower one in the arguments. A null db asks for the instance's
// directory object instead of a database object. False means that the object name could not be
// set, and nothing is printed for it here.
bool make_query(QueryDescriptor *q, int64_t upper, int64_t lower, const char *instance,
                const char *db)
{
    _qxbsa_init_querydescriptor(q);
    ObjectOwner owner{};
    set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
    q->objectOwner = owner;
    if (set_up_obj_name(&q->objectName, instance, db) != 0)
        return false;
    // A bound of 0 leaves the field as the initialiser set it, which is how "no bound" is
    // expressed.
    if (upper)
        local_bound(upper, &q->createTimeUB);
    if (lower)
        local_bound(lower, &q->createTimeLB);
    q->copyType = BSACopyType_BACKUP;
    q->objectType = db ? BSAObjectType_DATABASE : BSAObjectType_DIRECTORY;
    q->objectStatus = BSAObjectStatus_ANY;
    return true;
}

// The opaque data of the object the query answered last; false without
// memory.
bool current_opaque(BSA_Handle handle, std::string *out)
{
    out->clear();
    uint32_t length = 0;
    unsigned char *data = nullptr;
    // Reads from the session behind the handle, not from a descriptor, so it must be called while
    // the wanted object is still the last one answered, before the next fetch.
    if (_qxbsa_get_opaque_data(reinterpret_cast<qxbsa_session_t *>(handle), &length, &data) != 0)
        return false;
    if (data)
        out->assign(reinterpret_cast<const char *>(data), length);
    // The buffer belongs to this function once the call succeeds. It is freed after the copy, and
    // freeing a null pointer is harmless when the object had no data.
    std::free(data);
    return true;
}

void append_entries(dosdirentry **list, dosdirentry *more)
{
    // Walks the address of each next pointer, so an empty list and a filled one are extended by
    // the same assignment.
    while (*list)
        list = &(*list)->next;
    *list = more;
}

}  // namespace

syb_backup_entry syb_entry_from_info(const char *info, int64_t time)
{
    syb_backup_entry e;
    e.time = time;
    // A null text is read as an empty one, which leaves the stripe count at 0.
    info = info ? info : "";
    // Only the start of the text is compared, so the order of the tests matters: 10 is tried
    // before 1, and a text that begins with both names reads as 10.
    if (starts_with(info, leveltoname(0)))
        e.level = 0;
    else if (starts_with(info, leveltoname(10)))
        e.level = 10;
    else if (starts_with(info, leveltoname(1)))
        e.level = 1;
    else if (starts_with(info, leveltoname(9)))
        e.level = 9;
    else
        e.level = 0;
    // The count is parsed only when something follows the colon. A text ending in ":4" gives 4;
    // one without a colon, or ending in it, keeps 0.
    const char *colon = std::strchr(info, ':');
    if (colon && colon[1])
        e.stripes = std::atoi(colon + 1);
    return e;
}

void backup_list_insert(syb_backup_list *list, const syb_backup_entry &entry)
{
    // Searches from the back and stops at the first entry that is not later. With times 10, 20,
    // 20, a new 20 goes to the end and a new 15 goes between 10 and the first 20.
    auto at = list->end();
    while (at != list->begin() && (at - 1)->time > entry.time)
        --at;
    list->insert(at, entry);
}

void backup_list_from_last_full(syb_backup_list *list)
{
    // Counts down with the decrement inside the test, which keeps the unsigned index from
    // wrapping. Levels 0, 10, 0, 1, 10 stop at index 2 and leave 0, 1, 10.
    for (size_t i = list->size(); i-- > 0;)
        if ((*list)[i].level == 0) {
            list->erase(list->begin(), list->begin() + static_cast<long>(i));
            return;
        }
    list->clear();
}

void apply_cumulative_rule(syb_backup_list *list, int use_cumulative)
{
    if (list->empty() || list->front().level != 0)
        return;
    if (!use_cumulative) {
        // Levels 0, 10, 1, 10 become 0, 10, 10.
        std::erase_if(*list, [](const syb_backup_entry &e) { return e.level == 1; });
        return;
    }
    // Stops above index 0, so the full backup at the head is never a candidate. Levels 0, 10, 1,
    // 10, 1, 10 find the cumulative at index 4, erase indexes 1 to 3 and leave 0, 1, 10.
    for (size_t i = list->size(); i-- > 1;)
        if ((*list)[i].level == 1) {
            list->erase(list->begin() + 1, list->begin() + static_cast<long>(i));
            return;
        }
}

int32_t backup_list_max_stripes(const syb_backup_list &list)
{
    if (list.empty())
        return 0;
    // Starting at 1 makes a backup with an untold count of 0 stand for one stripe.
    int32_t most = 1;
    for (const syb_backup_entry &e : list)
        most = e.stripes > most ? e.stripes : most;
    return most;
}

const char *syb_level_name(int32_t level)
{
    switch (level) {
    case 0:
        return "full";
    case 1:
        return "cumulative";
    case 10:
        return "incremental";
    default:
        return "unknown";
    }
}

int syb_query_walk::add(syb_backup_list *list, const char *info, int64_t time)
{
    // The bound starts at 0, so a time of 0 or less is never entered. For answers 50 incremental,
    // 40 full, 30 incremental, the first two are entered and 30 is passed over. In the opposite
    // order all three enter, and backup_list_from_last_full drops 30 later.
    if (time <= newest_full)
        return 0;
    const syb_backup_entry e = syb_entry_from_info(info, time);
    if (e.level == 0)
        newest_full = time;
    backup_list_insert(list, e);
    return 1;
}

int syb_query_backups(BSA_Handle handle, int64_t upper, int64_t lower, const char *instance,
                      const char *db, std::string *opaque, syb_backup_list *out)
{
    out->clear();
    if (opaque)
        opaque->clear();
    QueryDescriptor q;
    if (!make_query(&q, upper, lower, instance, db)) {
        msg_print(24245, 53000, 2, "Error: unable to query backup.\n");
        return -1;
    }
    syb_query_walk walk;
    bool memory = true;
    // The bounds are kept here as well: an index that answers beyond them
    // must not put a later backup into the chain.
    const int rc = walk_query(handle, &q, [&](const ObjectDescriptor &d) {
        const int64_t t = object_time(d);
        // The opaque data is fetched only after add accepted the object, and each accepted object
        // replaces the data of the one before. After a failed copy the walk goes on but no further
        // copy is tried.
        if ((!upper || t <= upper) && (!lower || t >= lower) && walk.add(out, d.objectInfo, t) &&
            opaque && memory)
            memory = current_opaque(handle, opaque);
    });
    if (rc == 0 && !memory) {
        msg_print(24070, 53000, 2, "Error: insufficient memory.\n");
        out->clear();
        return -1;
    }
    return rc;
}

int syb_read_continuation_dirs(BSA_Handle handle, int64_t time, const char *instance,
                               dosdirentry **list)
{
    for (int n = 1;; ++n) {
        QueryDescriptor q;
        if (!make_query(&q, 0, time, instance, nullptr))
            return -1;
        // Replaces the path that make_query set for the instance directory and keeps its owner,
        // type and lower time bound. Only the first object answered for each number is read.
        std::snprintf(q.objectName.pathName, sizeof q.objectName.pathName, "//<%d>/", n);
        ObjectDescriptor d;
        _qxbsa_init_objectdescriptor(&d);
        const int rc = BSAQueryObject(handle, &q, &d);
        if (rc == BSA_RC_NO_MATCH)
            return 0;
        if (rc != BSA_RC_SUCCESS && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
            print_query_error(rc);
            return -1;
        }
        std::string opaque;
        if (!current_opaque(handle, &opaque)) {
            msg_print(24070, 53000, 2, "Error: insufficient memory.\n");
            return -1;
        }
        if (opaque.empty())
            return 0;
        dosdirentry *more = nullptr;
        char err[1024] = "";
        if (syb_decode_dir_entries(opaque.data(), static_cast<uint32_t>(opaque.size()), &more, err,
                                   sizeof err) != 0) {
            msg_print(0, 53000, 2, "%s", ARGDESC_STRING, err);
            return 0;
        }
        append_entries(list, more);
    }
}

bool syb_restore_instance(BSA_Handle handle, int64_t recover_time, const char *instance,
                          dosdirentry **dirs)
{
    *dirs = nullptr;
    std::string opaque;
    syb_backup_list list;
    if (syb_query_backups(handle, recover_time, 0, instance, nullptr, &opaque, &list) != 0)
        return false;
    // Afterwards the head of the list is the newest full backup, and its time is the lower bound
    // for the continuation objects below.
    backup_list_from_last_full(&list);
    if (list.empty()) {
        msg_print(170327, 53000, 2,
                  "Unable to find a backup of the instance for the specified time.\n");
        return false;
    }
    if (opaque.empty()) {
        msg_print(24234, 53000, 2, "Error: There are no databases to restore in instance \"%s\".\n",
                  ARGDESC_STRING, instance);
        return false;
    }
    char err[1024] = "";
    if (syb_decode_dir_entries(opaque.data(), static_cast<uint32_t>(opaque.size()), dirs, err,
                               sizeof err) != 0) {
        msg_print(0, 53000, 2, "%s", ARGDESC_STRING, err);
        return false;
    }
    if (syb_read_continuation_dirs(handle, list.front().time, instance, dirs) != 0) {
        // The caller frees the list only after true, so the entries decoded so far are released
        // here.
        syb_free_dir_entries(dirs);
        msg_print(170328, 53000, 2, "Unable to retrieve the continuous index directories.\n");
        return false;
    }
    return true;
}

bool syb_restore_chain(BSA_Handle handle, int64_t recover_time, int exact_savetime,
                       int use_cumulative, const char *instance, const char *db,
                       const char *display, syb_backup_list *chain)
{
    // With exact_savetime both bounds are the same second; otherwise only the upper one is set and
    // the chain is searched back from there.
    if (syb_query_backups(handle, recover_time, exact_savetime ? recover_time : 0, instance, db,
                          nullptr, chain) != 0)
        return false;
    if (chain->empty()) {
        msg_print(142219, 53000, 2, "Error: No backup was found for database \"%s\".\n",
                  ARGDESC_STRING, display);
        return false;
    }
    if (exact_savetime) {
        // The match need not be a full backup, which is why recover_db_to_time accepts a chain
        // without a full head when exact_savetime is set.
        std::erase_if(*chain, [&](const syb_backup_entry &e) { return e.time != recover_time; });
        return !chain->empty();
    }
    backup_list_from_last_full(chain);
    if (chain->empty()) {
        msg_print(170330, 53000, 2,
                  "Unable to find a full backup of database '%s' in instance '%s' for the "
                  "specified time.",
                  ARGDESC_STRING, display, ARGDESC_STRING, instance);
        return false;
    }
    // Must follow the cut to the last full backup, because the rule leaves a list alone whose head
    // is not full.
    apply_cumulative_rule(chain, use_cumulative);
    return true;
}

bool get_restore_element(BSA_Handle handle, int64_t now, int64_t recover_time, const char *instance,
                         const char *db, syb_backup_entry *out)
{
    // Set before the query, so that the caller can tell an answer without a usable backup from a
    // found one by the level alone.
    out->level = -1;
    QueryDescriptor q;
    if (!make_query(&q, now, recover_time, instance, db))
        return false;
    const int64_t started = static_cast<int64_t>(qj_time(nullptr));
    int64_t newest_full = started;
    bool first = true;
    const int rc = walk_query(handle, &q, [&](const ObjectDescriptor &d) {
        const int64_t t = object_time(d);
        // Starts at recover_time itself and ends before the clock time read above. Once a full
        // backup is seen, that bound moves down to it, so nothing later than it can be chosen.
        // With recover_time 100 and answers 130, 120 full, 110, the result moves from 130 to 120
        // to 110.
        const bool gives = t >= recover_time && t < started && t < newest_full;
        if (gives) {
            const syb_backup_entry e = syb_entry_from_info(d.objectInfo, t);
            if (e.level == 0)
                newest_full = t;
            if (first || (out->level != -1 && e.time < out->time))
                *out = e;
        }
        first = false;
    });
    return rc == 0;
}

void syb_announce_backup(const syb_backup_entry &entry, const char *display)
{
    struct tm tm {};
    char when[64] = "";
    qj_localtime_r(static_cast<time_t>(entry.time), &tm);
    qj_asctime_r(&tm, when);
    msg_print(186942, 50000, 1,
              "********\nRecovery for database '%s' will be performed for the '%s' backup "
              "performed at %s.********\n",
              ARGDESC_STRING, display, ARGDESC_STRING, syb_level_name(entry.level), ARGDESC_STRING,
              when);
}
