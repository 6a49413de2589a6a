// Field-by-field matching of XBSA descriptors against a query pattern.
#include "xbsa/qxbsa_compare.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "xbsa/qxbsa_argtrace.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_result.h"

namespace {

// Comparison frame: handle check, enter, body, return.
template <class Body>
int comparing(qxbsa_session_t *s, int id, Body body)
{
    // Any nonzero result of the handle check comes back as BSA_RC_BAD_HANDLE, before a frame is
    // opened. A refused enter also leaves without _qxbsa_return, so that call pairs only with an
    // enter that succeeded.
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, id))
        return r;
    // The body is a lambda, so its early returns end only the lambda and every result still passes
    // through _qxbsa_return. A comparer that calls another one nests a second frame inside its
    // own.
    return _qxbsa_return(s, body());
}

// The pattern goes before the candidate in the message, the reverse of the comparers' parameter
// order. Both must already be text, which is why the helpers below format numbers and times first.
int no_match(qxbsa_session_t *s, const char *label, const std::string &pattern,
             const std::string &candidate)
{
    _qxbsa_message(s, BSA_RC_NO_MATCH, QXBSA_FORM_LONG, label, pattern.c_str(), candidate.c_str());
    return BSA_RC_NO_MATCH;
}

// Text fields end at their width even when a caller left them unterminated.
template <size_t W>
std::string field(const char (&text)[W])
{
    return std::string(text, strnlen(text, W));
}
// Same cut-off for a pointer, which no longer carries its array bound: the caller must pass the
// field's real width, since an unterminated field is read up to exactly that many bytes.
std::string field(const char *text, size_t width)
{
    return std::string(text, strnlen(text, width));
}

// Shared by the text fields that arrive as plain pointers. The candidate is checked before the
// pattern, so when both are bad the candidate's code is returned; neither text is read here until
// both have passed.
int text_compare(qxbsa_session_t *s, int id, int (*check)(qxbsa_session_t *, const char *),
                 const char *label, const char *candidate, const char *pattern, size_t width)
{
    return comparing(s, id, [&] {
        int r = check(s, candidate);
        if (!r)
            r = check(s, pattern);
        if (r)
            return r;
        std::string p = field(pattern, width), c = field(candidate, width);
        // An empty pattern accepts any candidate, but not the other way round: pattern "db1"
        // refuses candidate "". Otherwise equality is exact within the width, so "db1" does not
        // match "db10".
        if (p.empty() || p == c)
            return static_cast<int>(BSA_RC_MATCH_EXISTS);
        return no_match(s, label, p, c);
    });
}

// Writes the two halves as separate decimals, not as one 64-bit number: left 1 and right 5 give
// "1.5". Two 20-digit halves, the dot and the terminator need 42 bytes, so 48 is enough.
std::string pair_text(const BSA_UInt64 *v)
{
    char b[48];
    snprintf(b, sizeof b, "%lu.%lu", static_cast<unsigned long>(v->left),
             static_cast<unsigned long>(v->right));
    return b;
}

int pair_compare(qxbsa_session_t *s, int id, int (*check)(qxbsa_session_t *, const BSA_UInt64 *),
                 const char *label, const BSA_UInt64 *candidate, const BSA_UInt64 *pattern)
{
    return comparing(s, id, [&] {
        int r = check(s, candidate);
        if (!r)
            r = check(s, pattern);
        if (r)
            return r;
        // A pattern of 0.0 accepts any candidate, so it cannot ask for a value of exactly zero.
        // Both halves must agree otherwise: pattern 0.5 matches 0.5 but not 1.5.
        if ((pattern->left == 0 && pattern->right == 0) ||
            (pattern->left == candidate->left && pattern->right == candidate->right))
            return static_cast<int>(BSA_RC_MATCH_EXISTS);
        return no_match(s, label, pair_text(pattern), pair_text(candidate));
    });
}

using enum_check = int (*)(qxbsa_session_t *, const uint32_t *);
using enum_name = int (*)(qxbsa_session_t *, const char **, const uint32_t *);

int enum_compare(qxbsa_session_t *s, int id, enum_check check, enum_name name, const char *label,
                 const uint32_t *candidate, const uint32_t *pattern)
{
    return comparing(s, id, [&] {
        int r = check(s, candidate);
        if (!r)
            r = check(s, pattern);
        if (r)
            return r;
        // The value 1 in the pattern accepts any candidate value that passed the check. In the
        // candidate it has no such effect: pattern 3 against candidate 1 is no match.
        if (*pattern == 1 || *pattern == *candidate)
            return static_cast<int>(BSA_RC_MATCH_EXISTS);
        // The names serve only the message, so the lookups' return codes are not used. Presetting
        // them to "" and testing for null below keeps a std::string from being built from a null
        // pointer.
        const char *p = "", *c = "";
        name(s, &p, pattern);
        name(s, &c, candidate);
        return no_match(s, label, p ? p : "", c ? c : "");
    });
}

// Looks at the raw bytes, padding included, so only a wholly zeroed structure counts as unset; one
// nonzero byte anywhere makes it set.
bool unset(const struct tm *t)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(t);
    for (size_t i = 0; i < sizeof *t; ++i)
        if (p[i])
            return false;
    return true;
}

// Gives the seconds followed by the calendar text, for instance "0 Thu Jan  1 00:00:00 1970". The
// fields are printed as passed in, so a caller can show a time whose conversion gave -1. A null t
// leaves only the number and a space.
std::string time_text(time_t seconds, const struct tm *t)
{
    char b[64] = "";
    if (t)
        asctime_r(t, b);
    // asctime_r ends its text with a newline, which would split the message; on an empty buffer
    // this just rewrites the terminator.
    b[strcspn(b, "\n")] = '\0';
    char out[96];
    snprintf(out, sizeof out, "%ld %s", static_cast<long>(seconds), b);
    return out;
}

// Local-time text for messages, or an empty string when the time cannot be converted. The usual 24
// characters stay well under the cut at 36.
std::string ctime_text(time_t t)
{
    char b[64] = "";
    if (!ctime_r(&t, b))
        return "";
    b[strcspn(b, "\n")] = '\0';
    return std::string(b).substr(0, 36);
}

// A creation bound against the record's save time: 0 when it holds, else
// the check failure or BSA_RC_NO_MATCH.
int bound_compare(qxbsa_session_t *s, const char *label, const struct tm *bound, int64_t savetime,
                  bool lower)
{
    // The check may normalise its argument, so it gets a copy and the query's own bound stays as
    // it was for the next object.
    struct tm t = *bound;
    int r = _qxbsa_check_struct_tm(s, &t);
    // An invalid time here means that the query sets no bound on this side, so the object passes.
    // Other check failures are returned and end the comparison.
    if (r == BSA_RC_INVALID_TIME)
        return 0;
    if (r)
        return r;
    time_t limit = qj_mktime(&t);
    // A limit of zero or below, including a conversion result of -1, is treated as no bound at
    // all.
    if (limit <= 0)
        return 0;
    // Both bounds are inclusive. With a limit of 1000, a lower bound accepts 1000 and refuses 999,
    // and an upper bound accepts 1000 and refuses 1001.
    if (lower ? savetime >= limit : savetime <= limit)
        return 0;
    return no_match(s, label, ctime_text(limit), ctime_text(static_cast<time_t>(savetime)));
}

}  // namespace

// Both owners are checked before the Informix branch, so the special comparison and the plain one
// below start from owners that passed the same checks.
int _qxbsa_compare_objectowner(qxbsa_session_t *s, const ObjectOwner *candidate,
                               const ObjectOwner *pattern)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_objectowner"), [&] {
        int r = _qxbsa_check_objectowner(s, candidate);
        if (!r)
            r = _qxbsa_check_objectowner(s, pattern);
        if (r)
            return r;
        // ON-Bar runs as informix or root: either finds the other's objects.
        if (_qxbsa_is_informix_session(s))
            return _qxbsa_informix_compare_objectowner(s, candidate, pattern);
        // Each half of the owner is its own wildcard: an empty appObjectOwner with bsaObjectOwner
        // "root" accepts any application owner under "root". The first half that differs is
        // reported and the second is then not looked at.
        std::string p = field(pattern->appObjectOwner), c = field(candidate->appObjectOwner);
        if (!p.empty() && p != c)
            return no_match(s, "ObjectOwner.appObjectOwner", p, c);
        p = field(pattern->bsaObjectOwner);
        c = field(candidate->bsaObjectOwner);
        if (!p.empty() && p != c)
            return no_match(s, "ObjectOwner.bsaObjectOwner", p, c);
        return static_cast<int>(BSA_RC_MATCH_EXISTS);
    });
}

// Object space and path are compared as whole strings, with no prefix or wildcard characters:
// pattern path "/a" does not match "/a/b". Only an empty pattern field accepts everything.
int _qxbsa_compare_objectname(qxbsa_session_t *s, const ObjectName *candidate,
                              const ObjectName *pattern)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_objectname"), [&] {
        int r = _qxbsa_check_objectname(s, candidate);
        if (!r)
            r = _qxbsa_check_objectname(s, pattern);
        if (r)
            return r;
        std::string p = field(pattern->objectSpaceName), c = field(candidate->objectSpaceName);
        if (!p.empty() && p != c)
            return no_match(s, "ObjectName.objectSpaceName", p, c);
        p = field(pattern->pathName);
        c = field(candidate->pathName);
        if (!p.empty() && p != c)
            return no_match(s, "ObjectName.pathName", p, c);
        return static_cast<int>(BSA_RC_MATCH_EXISTS);
    });
}

int _qxbsa_compare_struct_tm(qxbsa_session_t *s, const struct tm *candidate,
                             const struct tm *pattern)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_struct_tm"), [&] {
        // Handing null to the checker lets it choose the code for a missing time, so the comparer
        // needs no message of its own.
        if (!candidate || !pattern)
            return _qxbsa_check_struct_tm(s, nullptr);
        // The checks normalise what they are given: work on copies.
        struct tm c = *candidate, p = *pattern;
        int rc = _qxbsa_check_struct_tm(s, &c);
        // An invalid candidate time is let through at this point, because an unset pattern must
        // still match it; only other failures stop here.
        if (rc && rc != BSA_RC_INVALID_TIME) {
            _qxbsa_message(s, rc, QXBSA_FORM_SHORT);
            return rc;
        }
        int rp = _qxbsa_check_struct_tm(s, &p);
        // A pattern without a valid time puts no condition on the candidate, so this is a match,
        // not an error.
        if (rp == BSA_RC_INVALID_TIME)
            return static_cast<int>(BSA_RC_MATCH_EXISTS);
        if (rp)
            return rp;
        // The checks may have changed the copies, so they are reloaded and the conversion starts
        // from the callers' values.
        c = *candidate;
        p = *pattern;
        // A zeroed candidate is forced to -1 instead of being converted, so that it cannot pass
        // for a real date and match a set pattern.
        time_t tc = unset(candidate) ? static_cast<time_t>(-1) : qj_mktime(&c);
        time_t tp = qj_mktime(&p);
        // The -1 tests keep two failed conversions from counting as equal times. Beyond that, the
        // times must agree to the second.
        if (tc != static_cast<time_t>(-1) && tp != static_cast<time_t>(-1) && tc == tp)
            return static_cast<int>(BSA_RC_MATCH_EXISTS);
        return no_match(s, "struct tm", time_text(tp, pattern), time_text(tc, candidate));
    });
}

// The checker and the name lookup are passed as pointers to functions taking const uint32_t *, so
// this and the two wrappers below compile only while their value types are that same type.
int _qxbsa_compare_copytype(qxbsa_session_t *s, const BSA_CopyType *candidate,
                            const BSA_CopyType *pattern)
{
    return enum_compare(s, QXBSA_ID("_qxbsa_compare_copytype"), _qxbsa_check_copytype,
                        _qxbsa_get_copytype_str, "CopyType", candidate, pattern);
}
int _qxbsa_compare_objecttype(qxbsa_session_t *s, const BSA_ObjectType *candidate,
                              const BSA_ObjectType *pattern)
{
    return enum_compare(s, QXBSA_ID("_qxbsa_compare_objecttype"), _qxbsa_check_objecttype,
                        _qxbsa_get_objecttype_str, "ObjectType", candidate, pattern);
}
int _qxbsa_compare_objectstatus(qxbsa_session_t *s, const BSA_ObjectStatus *candidate,
                                const BSA_ObjectStatus *pattern)
{
    return enum_compare(s, QXBSA_ID("_qxbsa_compare_objectstatus"), _qxbsa_check_objectstatus,
                        _qxbsa_get_objectstatus_str, "ObjectStatus", candidate, pattern);
}

// CopyId has to stay the same type as BSA_UInt64 for its checker to fit pair_compare. As with the
// other pairs, a pattern of 0.0 accepts any copy.
int _qxbsa_compare_copyid(qxbsa_session_t *s, const CopyId *candidate, const CopyId *pattern)
{
    return pair_compare(s, QXBSA_ID("_qxbsa_compare_copyid"), _qxbsa_check_copyid, "CopyId",
                        candidate, pattern);
}
// Tests for an equal size, not a minimum or maximum; 0.0 in the pattern leaves the size open.
int _qxbsa_compare_objectsize(qxbsa_session_t *s, const BSA_UInt64 *candidate,
                              const BSA_UInt64 *pattern)
{
    return pair_compare(s, QXBSA_ID("_qxbsa_compare_objectsize"), _qxbsa_check_objectsize,
                        "ObjectSize", candidate, pattern);
}
// The descriptor comparisons below do not call this one, so a differing restore order does not
// keep two descriptors from matching.
int _qxbsa_compare_restoreorder(qxbsa_session_t *s, const BSA_UInt64 *candidate,
                                const BSA_UInt64 *pattern)
{
    return pair_compare(s, QXBSA_ID("_qxbsa_compare_restoreorder"), _qxbsa_check_restoreorder,
                        "RestoreOrder", candidate, pattern);
}

// The 31 limits how much of either text is read and must not exceed the field's size in the
// descriptors; the same holds for the widths passed by the other text wrappers.
int _qxbsa_compare_lgname(qxbsa_session_t *s, const char *candidate, const char *pattern)
{
    return text_compare(s, QXBSA_ID("_qxbsa_compare_lgname"), _qxbsa_check_lgname, "LGName",
                        candidate, pattern, 31);
}
int _qxbsa_compare_copygpname(qxbsa_session_t *s, const char *candidate, const char *pattern)
{
    return text_compare(s, QXBSA_ID("_qxbsa_compare_copygpname"), _qxbsa_check_copygpname,
                        "CopyGpName", candidate, pattern, 31);
}
int _qxbsa_compare_resourcetype(qxbsa_session_t *s, const char *candidate, const char *pattern)
{
    return text_compare(s, QXBSA_ID("_qxbsa_compare_resourcetype"), _qxbsa_check_resourcetype,
                        "ResourceType", candidate, pattern, 31);
}
int _qxbsa_compare_description(qxbsa_session_t *s, const char *candidate, const char *pattern)
{
    return text_compare(s, QXBSA_ID("_qxbsa_compare_description"), _qxbsa_check_description,
                        "Description", candidate, pattern, 256);
}
int _qxbsa_compare_objectinfo(qxbsa_session_t *s, const char *candidate, const char *pattern)
{
    return text_compare(s, QXBSA_ID("_qxbsa_compare_objectinfo"), _qxbsa_check_objectinfo,
                        "ObjectInfo", candidate, pattern, 512);
}
int _qxbsa_compare_securitytokens(qxbsa_session_t *s, const char *candidate, const char *pattern)
{
    return text_compare(s, QXBSA_ID("_qxbsa_compare_securitytokens"), _qxbsa_check_securitytoken,
                        "SecurityToken", candidate, pattern, 64);
}

// Unlike the other fields, the version has no wildcard: whatever number the pattern holds must
// equal the candidate's.
int _qxbsa_compare_version(qxbsa_session_t *s, const ObjectDescriptor *candidate,
                           const ObjectDescriptor *pattern)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_version"), [&] {
        int r = _qxbsa_check_version(s, candidate);
        if (!r)
            r = _qxbsa_check_version(s, pattern);
        if (r)
            return r;
        if (candidate->version == pattern->version)
            return static_cast<int>(BSA_RC_MATCH_EXISTS);
        return no_match(s, "struct version", std::to_string(pattern->version),
                        std::to_string(candidate->version));
    });
}

// Runs the field comparers in turn, each with its own frame, and goes on only while the result is
// BSA_RC_MATCH_EXISTS. The first mismatch or check failure is thus the result, and its message
// names the field. Version, restore order and encoding list are not compared.
int _qxbsa_compare_objectdescriptor(qxbsa_session_t *s, const ObjectDescriptor *c,
                                    const ObjectDescriptor *p)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_objectdescriptor"), [&] {
        if (!c || !p)
            return _qxbsa_check_objectdescriptor(s, nullptr);
        int r = _qxbsa_compare_objectowner(s, &c->objectOwner, &p->objectOwner);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objectname(s, &c->objectName, &p->objectName);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_struct_tm(s, &c->createTime, &p->createTime);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_copytype(s, &c->copyType, &p->copyType);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_copyid(s, &c->copyId, &p->copyId);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_lgname(s, c->lGName, p->lGName);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_copygpname(s, c->copyGpName, p->copyGpName);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objectsize(s, &c->objectSize, &p->objectSize);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_resourcetype(s, c->resourceType, p->resourceType);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objecttype(s, &c->objectType, &p->objectType);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objectstatus(s, &c->objectStatus, &p->objectStatus);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_description(s, c->description, p->description);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objectinfo(s, c->objectInfo, p->objectInfo);
        return r;
    });
}

namespace {

// The fields a query and a listed object share, after owner and name.
int query_tail(qxbsa_session_t *s, BSA_CopyType copy_type, const char *lg, const char *cg,
               const char *rt, BSA_ObjectType type, BSA_ObjectStatus status,
               const char *description, const QueryDescriptor *p)
{
    // The candidate's fields come in singly so that a QueryDescriptor or an ObjectDescriptor can
    // supply them; the pattern is a query in both cases. The enums are local copies whose
    // addresses can go to the comparers. No frame is opened here, as both callers already hold
    // one.
    int r = _qxbsa_compare_copytype(s, &copy_type, &p->copyType);
    if (r == BSA_RC_MATCH_EXISTS)
        r = _qxbsa_compare_lgname(s, lg, p->lGName);
    if (r == BSA_RC_MATCH_EXISTS)
        r = _qxbsa_compare_copygpname(s, cg, p->copyGpName);
    if (r == BSA_RC_MATCH_EXISTS)
        r = _qxbsa_compare_resourcetype(s, rt, p->resourceType);
    if (r == BSA_RC_MATCH_EXISTS)
        r = _qxbsa_compare_objecttype(s, &type, &p->objectType);
    if (r == BSA_RC_MATCH_EXISTS)
        r = _qxbsa_compare_objectstatus(s, &status, &p->objectStatus);
    if (r == BSA_RC_MATCH_EXISTS)
        r = _qxbsa_compare_description(s, description, p->description);
    return r;
}

}  // namespace

// Compares one query with another, field by field, stopping at the first result other than
// BSA_RC_MATCH_EXISTS.
int _qxbsa_compare_querydescriptor(qxbsa_session_t *s, const QueryDescriptor *c,
                                   const QueryDescriptor *p)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_querydescriptor"), [&] {
        if (!c || !p)
            return _qxbsa_check_querydescriptor(s, nullptr);
        int r = _qxbsa_compare_objectowner(s, &c->objectOwner, &p->objectOwner);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objectname(s, &c->objectName, &p->objectName);
        // The bounds are compared as plain times, not as a range: a candidate lower bound of 2000
        // does not match a pattern lower bound of 1000. An unset pattern bound accepts any.
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_struct_tm(s, &c->createTimeLB, &p->createTimeLB);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_struct_tm(s, &c->createTimeUB, &p->createTimeUB);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_struct_tm(s, &c->expireTimeLB, &p->expireTimeLB);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_struct_tm(s, &c->expireTimeUB, &p->expireTimeUB);
        if (r == BSA_RC_MATCH_EXISTS)
            r = query_tail(s, c->copyType, c->lGName, c->copyGpName, c->resourceType, c->objectType,
                           c->objectStatus, c->description, p);
        return r;
    });
}

// Decides whether one stored object answers a query. The object is first turned into a descriptor,
// so that owner, name and the shared fields go through the same comparers as elsewhere. The query
// is not const because its check takes it as modifiable. The expiry bounds take no part in the
// match.
int _qxbsa_compare_query_result(qxbsa_session_t *s, const qxbsa_object_t *o, QueryDescriptor *q)
{
    return comparing(s, QXBSA_ID("_qxbsa_compare_query_result"), [&] {
        if (!o) {
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "object_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // The query is checked before its fields are used below, and a null q is left to this
        // check.
        int r = _qxbsa_check_querydescriptor(s, q);
        if (r)
            return r;
        ObjectDescriptor d;
        if ((r = _qxbsa_set_objectdescriptor(s, &d, o)))
            return r;
        r = _qxbsa_compare_objectowner(s, &d.objectOwner, &q->objectOwner);
        if (r == BSA_RC_MATCH_EXISTS)
            r = _qxbsa_compare_objectname(s, &d.objectName, &q->objectName);
        // Success changes form after this point: the comparers report a match as
        // BSA_RC_MATCH_EXISTS, while bound_compare reports it as 0, hence the opposite tests
        // below.
        if (r != BSA_RC_MATCH_EXISTS)
            return r;
        // The creation bounds are held against the save time in the stored record, not against the
        // descriptor's createTime.
        if ((r = bound_compare(s, "createTimeLB", &q->createTimeLB, o->record.sr_savetime, true)))
            return r;
        if ((r = bound_compare(s, "createTimeUB", &q->createTimeUB, o->record.sr_savetime, false)))
            return r;
        // Reached only when owner, name and both bounds hold, so the result of these last fields
        // is the result for the whole object.
        return query_tail(s, d.copyType, d.lGName, d.copyGpName, d.resourceType, d.objectType,
                          d.objectStatus, d.description, q);
    });
}
