// The resource database handle and the queries that run on any back end.
#include "qvr/lib/rap/resdb.h"

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdb_internal.h"

namespace {

// Runs queries on a resource database handle through its operation table and supplies small
// helpers that the local back ends share. A query is two calls: getids finds the matching ids and
// retrieve_list fetches their attributes. resdb_query_string first turns text into attribute
// lists, while resdb_querypat sends a weakened query to the back end and filters the answers
// itself. Error records come from a per-thread ring, so an error that must outlive other calls
// goes through resdb_held_error. Threads share the atomic Regexp_rule, which a pattern query
// settles on first need.
constexpr int TYPES_MAX = 134217727;

// 0: not read yet, 1: default rule, 2: old rule (values-less attribute matches).
std::atomic<int> Regexp_rule{0};

// Threads that arrive together may each read the environment, but the compare-and-exchange lets
// one of them store its answer. The value is then loaded again so that they all follow the stored
// rule.
bool old_regexp_rule()
{
    int rule = Regexp_rule.load();
    if (rule == 0) {
        const char *v = qj_getenv("QVR_REGEXP_OLD");
        static const char *const old[] = {"YES", "Y", nullptr};
        rule = qj_yesno(v, qj_yesno_words{old, nullptr}) == QJ_WORD_YES ? 2 : 1;
        int expected = 0;
        if (Regexp_rule.compare_exchange_strong(expected, rule) && rule == 2)
            DPRINTF(1, "REGEXP: Old Behavior has been turned ON.\n");
        rule = Regexp_rule.load();
    }
    return rule == 2;
}

bool is_pattern_attr(const attr *a)
{
    for (const val *v = a->values; v; v = v->next)
        if (std::strpbrk(v->text, "\\.^$*[]"))
            return true;
    return false;
}

// getids then retrieve_list; the ids are freed, *result is empty on failure.
errinfo *query_ids_then_list(resdb *db, attr *query, attr *selection, int max, reslist **result,
                             bool debug)
{
    residlist *ids = nullptr;
    // The handle's mutex is not held between the two calls, so a resource can vanish after its id
    // was collected; the directory back end then leaves it out of the result.
    errinfo *err = db->ops->getids(db, query, max, &ids);
    if (!err)
        err = db->ops->retrieve_list(db, ids, selection, result);
    residlist_free(ids);
    if (err) {
        if (debug)
            DPRINTF(1, "RAP Database query failed. errnum = %d and errstr = %s\n", err->code,
                    err->text ? err->text : "");
        reslist_free(*result);
        *result = nullptr;
    }
    return err;
}

bool pattern_attr_matches(const attr *pattern, const attr *candidate, bool old_rule)
{
    const attr *have = attrlist_find(candidate, pattern->name);
    if (!have)
        return false;
    if (!have->values)
        return old_rule;
    return vallist_patmatch(pattern->values, have->values) != 0;
}

// One "name:value;..." text read into an attribute list.
attr *parse_query_text(const char *text)
{
    attr *list = nullptr;
    if (!text)
        return list;
    std::string_view s(text);
    size_t start = s.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return list;
    s.remove_prefix(start);
    if (s.front() == '"') {
        s.remove_prefix(1);
        s = s.substr(0, s.find('"'));
    } else {
        size_t end = s.find_last_not_of(" \t");
        s = s.substr(0, end + 1);
    }
    // In "a:1;b:" the first pass sets a to 1 and the second sets b without a value. The split is
    // at the first colon, so "t:10:30" gives the value 10:30. A section without a colon is
    // reported and skipped, and the sections after it still count.
    for (;;) {
        size_t semi = s.find(';');
        std::string section(s.substr(0, semi));
        size_t colon = section.find(':');
        if (colon == std::string::npos) {
            msg_print(204938, 172000, MSG_STDERR, "ignoring bad section \"%s\"\n", ARGDESC_STRING,
                      section.empty() ? "UNKNOWN" : section.c_str());
        } else {
            std::string name = section.substr(0, colon);
            std::string value = section.substr(colon + 1);
            attrlist_set(&list, name.c_str(), value.empty() ? nullptr : value.c_str());
        }
        if (semi == std::string_view::npos)
            break;
        s.remove_prefix(semi + 1);
    }
    return list;
}

}  // namespace

// The last three digits are compared, so 30012 and 35012 are both number 12, while 31018 is number
// 18. A null err, meaning success, gives 0.
int rap_errnum_is(const errinfo *err, int num)
{
    return err && err->code >= 30000 && err->code <= 39999 && err->code % 1000 == num;
}

// The signed 32-bit difference keeps the order right across the wrap: stored 1 against a caller's
// 0xFFFFFFFF gives 2, so stored is ahead and the update is refused. With stored 5, a caller's 5
// becomes 6, while a caller's 9 gives -4 and is left as it is.
errinfo *resdb_seqrule(uint64_t stored, uint64_t *caller, int code)
{
    auto ahead = static_cast<int32_t>(static_cast<uint32_t>(stored) -
                                      static_cast<uint32_t>(*caller));
    if (ahead > 0)
        return msg_create(82369, code, "Sequence number %lu should be %lu or greater\n",
                          ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(*caller)),
                          ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(stored)));
    if (ahead == 0) {
        // Zero stands for "no sequence number" in resdb_set and in the directory back end, so the
        // count steps over it when the low 32 bits wrap.
        uint64_t next = *caller + 1;
        if (static_cast<uint32_t>(next) == 0)
            next = 1;
        *caller = next;
    }
    return nullptr;
}

void resdb_querypat_reset_rule()
{
    Regexp_rule.store(0);
}

errinfo *resdb_query(resdb *db, attr *query, attr *selection, int max, reslist **result)
{
    if (!result)
        return msg_create(85179, 35017,
                          "Unable to return a list of resources from a database: the resource list "
                          "pointer passed is null.");
    if (!db)
        return msg_create(85180, 35017,
                          "Unable to return a list of resources from a database: the resource "
                          "database for query is null.");
    *result = nullptr;
    return query_ids_then_list(db, query, selection, max, result, true);
}

errinfo *resdb_querypat(resdb *db, attr *query, attr *selection, int max, reslist **result)
{
    if (!db || !result)
        return err_set(ERR_TYPE_RAP, 17);
    *result = nullptr;

    // The copy keeps each pattern attribute without values (presence only).
    attr *copy = attrlist_dup(query);
    attr *patterns = nullptr;
    // Pattern values move to a list of their own. With type "job" and host "a.*", the back end
    // returns the jobs that have a host at all, and the loop further down tests the host values.
    for (attr *a = copy; a; a = a->next) {
        if (!is_pattern_attr(a))
            continue;
        attrlist_setlist(&patterns, a->name, a->values);
        vallist_free(a->values);
        a->values = nullptr;
    }
    if (!patterns) {
        attrlist_free(copy);
        return query_ids_then_list(db, query, selection, max, result, false);
    }

    reslist *candidates = nullptr;
    // The selection is held back here because a pattern may name an attribute that the selection
    // leaves out; candidates need their full attributes for the match.
    errinfo *err = query_ids_then_list(db, copy, nullptr, max, &candidates, false);
    attrlist_free(copy);
    if (err) {
        attrlist_free(patterns);
        return err;
    }
    bool old_rule = old_regexp_rule();
    reslist **tail = result;
    // Each candidate is unlinked before it is judged, so reslist_free releases that one node. tail
    // points at the last link of the result, which keeps the candidates' order.
    while (reslist *c = candidates) {
        candidates = c->next;
        c->next = nullptr;
        bool keep = true;
        for (const attr *p = patterns; p && keep; p = p->next)
            keep = pattern_attr_matches(p, c->res.attrs, old_rule);
        if (!keep) {
            reslist_free(c);
            continue;
        }
        if (selection) {
            attr *names = selection;
            attrlist_intersect(&names, &c->res.attrs);
        }
        *tail = c;
        tail = &c->next;
    }
    attrlist_free(patterns);
    return nullptr;
}

val *resdb_types(resdb *db)
{
    // One list serves as query and selection. The directory back end answers a lone "type" without
    // values from its cache, with one node per type, so this does not fetch each resource there.
    attr *q = attr_new("type", nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, q, q, TYPES_MAX, &found);
    attrlist_free(q);
    if (err) {
        err_free(err);
        return nullptr;
    }
    val *types = nullptr;
    for (const reslist *r = found; r; r = r->next)
        if (const char *t = attrlist_getvalue(r->res.attrs, "type"))
            vallist_addsort(&types, t);
    reslist_free(found);
    return types;
}

errinfo *resdb_query_string(resdb *db, const char *query, const char *selection, int max,
                            reslist **result)
{
    attr *q = parse_query_text(query);
    attr *s = parse_query_text(selection);
    errinfo *err = resdb_query(db, q, s, max, result);
    attrlist_free(q);
    attrlist_free(s);
    return err;
}

errinfo *resdb_set(resdb *db, resource *res)
{
    if (!db || !res)
        return err_set(ERR_TYPE_RAP, 17);
    if (res->id.seq != 0) {
        errinfo *err = db->ops->update(db, res);
        // A null err is success and returns here too; RAP number 12 alone falls through to create.
        // A sequence conflict, 31018 from a directory database, is thus reported and does not lead
        // to a create.
        if (!rap_errnum_is(err, 12))
            return err;
        err_free(err);
    }
    return db->ops->create(db, res);
}

int resdb_is_dirdb(const resdb *db)
{
    return db && db->ops == &dirdb_ops;
}

errinfo *resdb_typed(const resource *res, int no_type, const char **type)
{
    if (errinfo *err = attrlist_legal(res->attrs))
        return err;
    *type = attrlist_type(res->attrs);
    if (!*type || !**type)
        return err_set(ERR_TYPE_RAP, no_type);
    return nullptr;
}

void reslist_unlink(reslist **list, reslist *node)
{
    // link is the address of the pointer that leads to the current node, so the head needs no
    // special case. Clearing node->next lets the caller free this node without the rest of the
    // list.
    for (reslist **link = list; *link; link = &(*link)->next)
        if (*link == node) {
            *link = node->next;
            node->next = nullptr;
            return;
        }
}

void reslist_append(reslist **list, reslist *node)
{
    while (*list)
        list = &(*list)->next;
    *list = node;
}

// The result has the names of the selection, in its order. A name that the resource lacks stays in
// the result with the values the selection itself carried.
attr *resdb_selected(const attr *selection, const attr *attrs)
{
    attr *copy = attrlist_dup(selection);
    for (attr *a = copy; a; a = a->next)
        if (const attr *have = attrlist_find(attrs, a->name)) {
            vallist_free(a->values);
            a->values = vallist_dup(have->values);
        }
    return copy;
}

errinfo *resdb_open_failed(const char *name, int e, int code)
{
    return msg_create(82381, code, "Unable to open resource database file %s: %s", ARGDESC_STRING,
                      name, ARGDESC_ERRSTR, std::strerror(e));
}

errinfo *resdb_local_reserved(resdb *)
{
    return err_set(ERR_TYPE_RAP, 1);
}

reslist *resdb_copy_out(const resid *id, const attr *attrs, const attr *selection)
{
    return reslist_new(id, selection ? resdb_selected(selection, attrs) : attrlist_dup(attrs));
}

resdb_held_error::~resdb_held_error()
{
    // err_free is followed by delete because the copy's record was allocated with new and is not
    // part of the ring.
    if (copy_) {
        err_free(copy_);
        delete copy_;
    }
}

void resdb_held_error::keep(errinfo *err)
{
    if (!err)
        return;
    if (!copy_) {
        copy_ = new errinfo{};
        err_dup2(err, copy_);
    }
    err_free(err);
}

void resdb_held_error::keep_last(errinfo *err)
{
    if (!err)
        return;
    // The old copy must go first, since keep copies nothing while one is held.
    if (copy_) {
        err_free(copy_);
        delete copy_;
        copy_ = nullptr;
    }
    keep(err);
}

errinfo *resdb_held_error::take()
{
    if (!copy_)
        return nullptr;
    // If no record can be built from the structured text, the code is split for err_setstr: 31018
    // becomes type 3 and number 1018. The held copy is released last because both calls read from
    // it.
    errinfo *err = msg_create_from_structext(copy_->code, &copy_->structext);
    if (!err)
        err = err_setstr(copy_->code / 10000, copy_->code % 10000, copy_->text ? copy_->text : "");
    err_free(copy_);
    delete copy_;
    copy_ = nullptr;
    return err;
}
