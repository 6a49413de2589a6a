// Validators, copies and initialisers of the XBSA descriptors and session records.
#include "xbsa/qxbsa_check.h"

#include <cstring>

#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "xbsa/qxbsa_message.h"

namespace {

bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// Validator frame: an enter failure becomes 3 (forced for a few) and ends
// the routine; nothing was pushed, so there is nothing to leave.
template <class Body>
int validate(qxbsa_session_t *s, int id, int force, Body body)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, id);
    if (r != 0) {
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, force);
        return r;
    }
    return _qxbsa_return(s, body());
}

// Copy frame: an enter failure is returned as it is.
template <class Body>
int copying(qxbsa_session_t *s, int id, Body body)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, id))
        return r;
    return _qxbsa_return(s, body());
}

// A text field of width n holds at most n-1 characters; an unterminated
// field counts as n long.
int text_check(qxbsa_session_t *s, int id, const char *v, size_t width, size_t limit, int code,
               const char *name)
{
    return validate(s, id, 0, [&] {
        if (!v) {
            _qxbsa_bad_param(s, name, "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        size_t len = strnlen(v, width);
        if (len > limit) {
            _qxbsa_message(s, code, QXBSA_FORM_LONG, static_cast<int>(len),
                           static_cast<int>(limit + 1));
            return code;
        }
        return 0;
    });
}

int range_check(qxbsa_session_t *s, int id, const uint32_t *v, uint32_t max, int code,
                const char *name)
{
    return validate(s, id, 0, [&] {
        if (!v) {
            _qxbsa_bad_param(s, name, "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (*v < 1 || *v > max) {
            _qxbsa_message(s, code, QXBSA_FORM_LONG, static_cast<int>(*v));
            return code;
        }
        return 0;
    });
}

int presence_check(qxbsa_session_t *s, int id, const void *v, const char *name, int force)
{
    return validate(s, id, force, [&] {
        if (!v) {
            _qxbsa_bad_param(s, name, "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        return 0;
    });
}

bool all_zero(const void *p, size_t n)
{
    auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// Copies a checked source text: destination first or source first.
int text_copy(qxbsa_session_t *s, int id, char *dst, const char *src, size_t width,
              int (*check)(qxbsa_session_t *, const char *), const char *name)
{
    return copying(s, id, [&] {
        if (!src)
            return check(s, src);
        if (!dst) {
            _qxbsa_bad_param(s, name, "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (int r = check(s, src))
            return r;
        qj_strlcpy(dst, src, width);
        return 0;
    });
}

template <class T>
int value_copy(qxbsa_session_t *s, int id, T *dst, const T *src,
               int (*check)(qxbsa_session_t *, const T *), const char *name)
{
    return copying(s, id, [&] {
        if (int r = check(s, src))
            return r;
        if (!dst) {
            _qxbsa_bad_param(s, name, "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        *dst = *src;
        return 0;
    });
}

// A time that may be unset (56) counts as given.
int optional_time(qxbsa_session_t *s, struct tm *t)
{
    int r = _qxbsa_check_struct_tm(s, t);
    if (r == BSA_RC_INVALID_TIME)
        _qxbsa_change_result(s, &r, 0, 1);
    return r;
}

int record_check(qxbsa_session_t *s, int id, const void *record, uint32_t magic, const char *name)
{
    return validate(s, id, 0, [&] {
        if (!record || magic != QXBSA_MAGIC) {
            _qxbsa_bad_param(s, name, record ? "(has a bad magic number)" : "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        return 0;
    });
}

}  // namespace

int _qxbsa_check_version(qxbsa_session_t *s, const ObjectDescriptor *d)
{
    return validate(s, QXBSA_ID("_qxbsa_check_version"), 1, [&] {
        if (!d) {
            _qxbsa_bad_param(s, "Version", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (d->version >= 2) {
            _qxbsa_message(s, BSA_RC_INVALID_VERSION, QXBSA_FORM_LONG,
                           static_cast<int>(d->version));
            return static_cast<int>(BSA_RC_INVALID_VERSION);
        }
        return 0;
    });
}

int _qxbsa_check_objectowner(qxbsa_session_t *s, const ObjectOwner *o)
{
    return validate(s, QXBSA_ID("_qxbsa_check_objectowner"), 0, [&] {
        if (!o) {
            _qxbsa_bad_param(s, "ObjectOwner", "NULL");
            int r = QXBSA_RC_BAD_PARAMETER;
            _qxbsa_change_result(s, &r, BSA_RC_NULL_OBJECTOWNER, 1);
            return r;
        }
        size_t app = strnlen(o->appObjectOwner, 64), bsa = strnlen(o->bsaObjectOwner, 64);
        if (app >= 64) {
            _qxbsa_message(s, BSA_RC_APP_OBJECTOWNER_TOO_LONG, QXBSA_FORM_LONG, 64, 64);
            return static_cast<int>(BSA_RC_APP_OBJECTOWNER_TOO_LONG);
        }
        if (bsa >= 64) {
            _qxbsa_message(s, BSA_RC_BSA_OBJECTOWNER_TOO_LONG, QXBSA_FORM_LONG, 64, 64);
            return static_cast<int>(BSA_RC_BSA_OBJECTOWNER_TOO_LONG);
        }
        return 0;
    });
}

int _qxbsa_check_objectname(qxbsa_session_t *s, const ObjectName *n)
{
    return validate(s, QXBSA_ID("_qxbsa_check_objectname"), 0, [&] {
        if (!n) {
            _qxbsa_bad_param(s, "ObjectName", "NULL");
            int r = QXBSA_RC_BAD_PARAMETER;
            _qxbsa_change_result(s, &r, BSA_RC_NULL_OBJECTNAME, 1);
            return r;
        }
        if (strnlen(n->objectSpaceName, 1024) >= 1024) {
            _qxbsa_message(s, BSA_RC_OBJECTSPACENAME_TOO_LONG, QXBSA_FORM_LONG, 1024, 1024);
            return static_cast<int>(BSA_RC_OBJECTSPACENAME_TOO_LONG);
        }
        if (strnlen(n->pathName, 1024) >= 1024) {
            _qxbsa_message(s, BSA_RC_PATHNAME_TOO_LONG, QXBSA_FORM_LONG, 1024, 1024);
            return static_cast<int>(BSA_RC_PATHNAME_TOO_LONG);
        }
        return 0;
    });
}

int _qxbsa_check_struct_tm(qxbsa_session_t *s, struct tm *t)
{
    return validate(s, QXBSA_ID("_qxbsa_check_struct_tm"), 1, [&] {
        if (!t) {
            _qxbsa_bad_param(s, "struct tm", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (all_zero(t, sizeof *t))
            return static_cast<int>(BSA_RC_INVALID_TIME);
        struct tm copy = *t;
        if (qj_mktime(&copy) == static_cast<time_t>(-1)) {
            _qxbsa_bad_param(s, "struct tm", "(value could not be converted)");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        *t = copy;
        return 0;
    });
}

int _qxbsa_check_copytype(qxbsa_session_t *s, const BSA_CopyType *v)
{
    return range_check(s, QXBSA_ID("_qxbsa_check_copytype"), v, 4, BSA_RC_INVALID_COPYTYPE,
                       "CopyType");
}
int _qxbsa_check_objecttype(qxbsa_session_t *s, const BSA_ObjectType *v)
{
    return range_check(s, QXBSA_ID("_qxbsa_check_objecttype"), v, 4, BSA_RC_INVALID_OBJECTTYPE,
                       "ObjectType");
}
int _qxbsa_check_objectstatus(qxbsa_session_t *s, const BSA_ObjectStatus *v)
{
    return range_check(s, QXBSA_ID("_qxbsa_check_objectstatus"), v, 3, BSA_RC_INVALID_OBJECTSTATUS,
                       "ObjectStatus");
}
int _qxbsa_check_copyid(qxbsa_session_t *s, const CopyId *v)
{
    return presence_check(s, QXBSA_ID("_qxbsa_check_copyid"), v, "CopyId", 0);
}
int _qxbsa_check_restoreorder(qxbsa_session_t *s, const BSA_UInt64 *v)
{
    return presence_check(s, QXBSA_ID("_qxbsa_check_restoreorder"), v, "RestoreOrder", 0);
}
int _qxbsa_check_objectsize(qxbsa_session_t *s, const BSA_UInt64 *v)
{
    return presence_check(s, QXBSA_ID("_qxbsa_check_objectsize"), v, "ObjectSize", 0);
}
int _qxbsa_check_streamhandle(qxbsa_session_t *s, const void *v)
{
    return presence_check(s, QXBSA_ID("_qxbsa_check_streamhandle"), v, "StreamHandle", 1);
}
int _qxbsa_check_lgname(qxbsa_session_t *s, const char *v)
{
    return text_check(s, QXBSA_ID("_qxbsa_check_lgname"), v, 31, 30, BSA_RC_LGNAME_TOO_LONG,
                      "LGName");
}
int _qxbsa_check_copygpname(qxbsa_session_t *s, const char *v)
{
    return text_check(s, QXBSA_ID("_qxbsa_check_copygpname"), v, 31, 30, BSA_RC_COPYGPNAME_TOO_LONG,
                      "CopyGpName");
}
int _qxbsa_check_resourcetype(qxbsa_session_t *s, const char *v)
{
    return text_check(s, QXBSA_ID("_qxbsa_check_resourcetype"), v, 31, 30,
                      BSA_RC_RESOURCETYPE_TOO_LONG, "ResourceType");
}
int _qxbsa_check_description(qxbsa_session_t *s, const char *v)
{
    return text_check(s, QXBSA_ID("_qxbsa_check_description"), v, 256, 255,
                      BSA_RC_DESCRIPTION_TOO_LONG, "Description");
}
int _qxbsa_check_objectinfo(qxbsa_session_t *s, const char *v)
{
    return text_check(s, QXBSA_ID("_qxbsa_check_objectinfo"), v, 512, 511,
                      BSA_RC_OBJECTINFO_TOO_LONG, "ObjectInfo");
}
int _qxbsa_check_securitytoken(qxbsa_session_t *s, const char *v)
{
    int id = QXBSA_ID("_qxbsa_check_securitytoken");
    if (!v) {
        return validate(s, id, 0, [&] {
            _qxbsa_bad_param(s, "SecurityToken", "NULL");
            int r = QXBSA_RC_BAD_PARAMETER;
            _qxbsa_change_result(s, &r, BSA_RC_NULL_SECURITYTOKEN, 1);
            return r;
        });
    }
    return text_check(s, id, v, 64, 63, BSA_RC_SECURITYTOKEN_TOO_LONG, "SecurityToken");
}

template <class Block>
static int check_block(qxbsa_session_t *s, int id, const Block *b)
{
    return validate(s, id, 0, [&] {
        if (!b) {
            _qxbsa_message(s, BSA_RC_NULL_DATABLOCK, QXBSA_FORM_SHORT);
            return static_cast<int>(BSA_RC_NULL_DATABLOCK);
        }
        if (b->numBytes > b->bufferLen) {
            _qxbsa_message(s, BSA_RC_INVALID_DATABLOCK, QXBSA_FORM_LONG,
                           static_cast<int>(b->bufferLen), reinterpret_cast<long>(b->bufferPtr),
                           static_cast<int>(b->numBytes));
            return static_cast<int>(BSA_RC_INVALID_DATABLOCK);
        }
        if (b->bufferLen != 0 && !b->bufferPtr) {
            _qxbsa_message(s, BSA_RC_NULL_BUFFER, QXBSA_FORM_LONG);
            return static_cast<int>(BSA_RC_NULL_BUFFER);
        }
        return 0;
    });
}

int _qxbsa_check_datablock(qxbsa_session_t *s, const DataBlock *b)
{
    return check_block(s, QXBSA_ID("_qxbsa_check_datablock"), b);
}
int _qxbsa_check_datablock32(qxbsa_session_t *s, const DataBlock32 *b)
{
    return check_block(s, QXBSA_ID("_qxbsa_check_datablock32"), b);
}

int _qxbsa_check_objectdescriptor(qxbsa_session_t *s, ObjectDescriptor *d)
{
    return validate(s, QXBSA_ID("_qxbsa_check_objectdescriptor"), 0, [&] {
        if (!d) {
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_SHORT);
            int r = QXBSA_RC_BAD_PARAMETER;
            _qxbsa_change_result(s, &r, BSA_RC_NULL_OBJECTDESCRIPTOR, 1);
            return r;
        }
        int r = _qxbsa_check_version(s, d);
        if (!r)
            r = _qxbsa_check_objectowner(s, &d->objectOwner);
        if (!r)
            r = _qxbsa_check_objectname(s, &d->objectName);
        if (!r)
            r = optional_time(s, &d->createTime);
        if (!r)
            r = _qxbsa_check_copytype(s, &d->copyType);
        if (!r)
            r = _qxbsa_check_copyid(s, &d->copyId);
        if (!r)
            r = _qxbsa_check_restoreorder(s, &d->restoreOrder);
        if (!r)
            r = _qxbsa_check_lgname(s, d->lGName);
        if (!r)
            r = _qxbsa_check_copygpname(s, d->copyGpName);
        if (!r)
            r = _qxbsa_check_objectsize(s, &d->objectSize);
        if (!r)
            r = _qxbsa_check_resourcetype(s, d->resourceType);
        if (!r)
            r = _qxbsa_check_objecttype(s, &d->objectType);
        if (!r)
            r = _qxbsa_check_objectstatus(s, &d->objectStatus);
        if (!r)
            r = _qxbsa_check_description(s, d->description);
        if (!r)
            r = _qxbsa_check_objectinfo(s, d->objectInfo);
        if (r)
            _qxbsa_message(s, r, QXBSA_FORM_SHORT);
        return r;
    });
}

int _qxbsa_check_querydescriptor(qxbsa_session_t *s, QueryDescriptor *q)
{
    return validate(s, QXBSA_ID("_qxbsa_check_querydescriptor"), 0, [&] {
        if (!q) {
            _qxbsa_bad_param(s, "QueryDescriptor", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        int r = _qxbsa_check_objectowner(s, &q->objectOwner);
        if (!r)
            r = _qxbsa_check_objectname(s, &q->objectName);
        if (!r)
            r = optional_time(s, &q->createTimeLB);
        if (!r)
            r = optional_time(s, &q->createTimeUB);
        if (!r)
            r = optional_time(s, &q->expireTimeLB);
        if (!r)
            r = optional_time(s, &q->expireTimeUB);
        if (!r)
            r = _qxbsa_check_copytype(s, &q->copyType);
        if (!r)
            r = _qxbsa_check_lgname(s, q->lGName);
        if (!r)
            r = _qxbsa_check_copygpname(s, q->copyGpName);
        if (!r)
            r = _qxbsa_check_resourcetype(s, q->resourceType);
        if (!r)
            r = _qxbsa_check_objecttype(s, &q->objectType);
        if (!r)
            r = _qxbsa_check_objectstatus(s, &q->objectStatus);
        if (!r)
            r = _qxbsa_check_description(s, q->description);
        if (r)
            _qxbsa_message(s, r, QXBSA_FORM_SHORT);
        return r;
    });
}

int _qxbsa_check_qxbsa_index_t(qxbsa_session_t *s, const qxbsa_index_t *r)
{
    return record_check(s, QXBSA_ID("_qxbsa_check_qxbsa_index_t"), r, r ? r->magic : 0,
                        "qxbsa_index_t");
}
int _qxbsa_check_qxbsa_options_t(qxbsa_session_t *s, const qxbsa_options_t *r)
{
    return record_check(s, QXBSA_ID("_qxbsa_check_qxbsa_options_t"), r, r ? r->magic : 0,
                        "qxbsa_options_t");
}
int _qxbsa_check_qxbsa_query_t(qxbsa_session_t *s, qxbsa_query_t *q)
{
    return validate(s, QXBSA_ID("_qxbsa_check_qxbsa_query_t"), 0, [&] {
        if (!q || q->magic != QXBSA_MAGIC) {
            _qxbsa_bad_param(s, "qxbsa_query_t", q ? "(has a bad magic number)" : "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        int r = _qxbsa_check_querydescriptor(s, &q->descriptor);
        if (r)
            _qxbsa_message(s, r, QXBSA_FORM_SHORT);
        return r;
    });
}

// --- copies ---

int _qxbsa_copy_objectname(qxbsa_session_t *s, ObjectName *dst, const ObjectName *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_objectname"), [&] {
        if (!dst) {
            _qxbsa_message(s, BSA_RC_NULL_OBJECTNAME, QXBSA_FORM_LONG);
            return static_cast<int>(BSA_RC_NULL_OBJECTNAME);
        }
        if (int r = _qxbsa_check_objectname(s, src))
            return r;
        dst->objectSpaceName[0] = dst->pathName[0] = '\0';
        qj_strlcpy(dst->objectSpaceName, src->objectSpaceName, sizeof dst->objectSpaceName);
        qj_strlcpy(dst->pathName, src->pathName, sizeof dst->pathName);
        return 0;
    });
}

int _qxbsa_copy_objectowner(qxbsa_session_t *s, ObjectOwner *dst, const ObjectOwner *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_objectowner"), [&] {
        if (!dst) {
            _qxbsa_message(s, BSA_RC_NULL_OBJECTOWNER, QXBSA_FORM_LONG);
            return static_cast<int>(BSA_RC_NULL_OBJECTOWNER);
        }
        if (int r = _qxbsa_check_objectowner(s, src))
            return r;
        dst->bsaObjectOwner[0] = dst->appObjectOwner[0] = '\0';
        qj_strlcpy(dst->bsaObjectOwner, src->bsaObjectOwner, sizeof dst->bsaObjectOwner);
        qj_strlcpy(dst->appObjectOwner, src->appObjectOwner, sizeof dst->appObjectOwner);
        return 0;
    });
}

int _qxbsa_copy_securitytoken(qxbsa_session_t *s, char *dst, const char *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_securitytoken"), [&] {
        if (!dst) {
            _qxbsa_message(s, BSA_RC_NULL_SECURITYTOKEN, QXBSA_FORM_LONG);
            return static_cast<int>(BSA_RC_NULL_SECURITYTOKEN);
        }
        if (int r = _qxbsa_check_securitytoken(s, src))
            return r;
        qj_strlcpy(dst, src, sizeof(SecurityToken));
        return 0;
    });
}

int _qxbsa_copy_struct_tm(qxbsa_session_t *s, struct tm *dst, const struct tm *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_struct_tm"), [&] {
        if (!dst) {
            _qxbsa_bad_param(s, msg_lit_create(18740, "destination struct tm pointer"), "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!src)
            return _qxbsa_check_struct_tm(s, nullptr);
        struct tm t = *src;
        int r = _qxbsa_check_struct_tm(s, &t);
        if (r == BSA_RC_INVALID_TIME)
            _qxbsa_change_result(s, &r, 0, 1);
        if (r) {
            _qxbsa_message(s, r, QXBSA_FORM_SHORT);
            return r;
        }
        *dst = *src;
        return 0;
    });
}

int _qxbsa_copy_version(qxbsa_session_t *s, ObjectDescriptor *dst, const ObjectDescriptor *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_version"), [&] {
        if (int r = _qxbsa_check_version(s, src))
            return r;
        if (!dst) {
            _qxbsa_bad_param(s, "version", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        dst->version = src->version;
        return 0;
    });
}

int _qxbsa_copy_copyid(qxbsa_session_t *s, CopyId *dst, const CopyId *src)
{
    return value_copy(s, QXBSA_ID("_qxbsa_copy_copyid"), dst, src, _qxbsa_check_copyid, "copyid");
}
int _qxbsa_copy_copytype(qxbsa_session_t *s, BSA_CopyType *dst, const BSA_CopyType *src)
{
    return value_copy(s, QXBSA_ID("_qxbsa_copy_copytype"), dst, src, _qxbsa_check_copytype,
                      "CopyType");
}
int _qxbsa_copy_objectsize(qxbsa_session_t *s, BSA_UInt64 *dst, const BSA_UInt64 *src)
{
    return value_copy(s, QXBSA_ID("_qxbsa_copy_objectsize"), dst, src, _qxbsa_check_objectsize,
                      "ObjectSize");
}
int _qxbsa_copy_restoreorder(qxbsa_session_t *s, BSA_UInt64 *dst, const BSA_UInt64 *src)
{
    return value_copy(s, QXBSA_ID("_qxbsa_copy_restoreorder"), dst, src, _qxbsa_check_restoreorder,
                      "RestoreOrder");
}
int _qxbsa_copy_objecttype(qxbsa_session_t *s, BSA_ObjectType *dst, const BSA_ObjectType *src)
{
    return value_copy(s, QXBSA_ID("_qxbsa_copy_objecttype"), dst, src, _qxbsa_check_objecttype,
                      "ObjectType");
}
int _qxbsa_copy_objectstatus(qxbsa_session_t *s, BSA_ObjectStatus *dst, const BSA_ObjectStatus *src)
{
    return value_copy(s, QXBSA_ID("_qxbsa_copy_objectstatus"), dst, src, _qxbsa_check_objectstatus,
                      "ObjectStatus");
}

int _qxbsa_copy_lgname(qxbsa_session_t *s, char *dst, const char *src)
{
    // Destination first for this one.
    return copying(s, QXBSA_ID("_qxbsa_copy_lgname"), [&] {
        if (!dst) {
            _qxbsa_bad_param(s, "LGName", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (int r = _qxbsa_check_lgname(s, src))
            return r;
        qj_strlcpy(dst, src, 31);
        return 0;
    });
}
int _qxbsa_copy_copygpname(qxbsa_session_t *s, char *dst, const char *src)
{
    return text_copy(s, QXBSA_ID("_qxbsa_copy_copygpname"), dst, src, 31, _qxbsa_check_copygpname,
                     "CopyGpName");
}
int _qxbsa_copy_resourcetype(qxbsa_session_t *s, char *dst, const char *src)
{
    return text_copy(s, QXBSA_ID("_qxbsa_copy_resourcetype"), dst, src, 31,
                     _qxbsa_check_resourcetype, "ResourceType");
}
int _qxbsa_copy_objectinfo(qxbsa_session_t *s, char *dst, const char *src)
{
    return text_copy(s, QXBSA_ID("_qxbsa_copy_objectinfo"), dst, src, 512, _qxbsa_check_objectinfo,
                     "ObjectInfo");
}
int _qxbsa_copy_description(qxbsa_session_t *s, char *dst, const char *src)
{
    return text_copy(s, QXBSA_ID("_qxbsa_copy_description"), dst, src, 256,
                     _qxbsa_check_description, "Description");
}

void qxbsa_copy_checked_objectdescriptor(ObjectDescriptor *dst, const ObjectDescriptor *src)
{
    _qxbsa_init_objectdescriptor(dst);
    dst->version = src->version;
    qj_strlcpy(dst->objectOwner.bsaObjectOwner, src->objectOwner.bsaObjectOwner,
               sizeof dst->objectOwner.bsaObjectOwner);
    qj_strlcpy(dst->objectOwner.appObjectOwner, src->objectOwner.appObjectOwner,
               sizeof dst->objectOwner.appObjectOwner);
    qj_strlcpy(dst->objectName.objectSpaceName, src->objectName.objectSpaceName,
               sizeof dst->objectName.objectSpaceName);
    qj_strlcpy(dst->objectName.pathName, src->objectName.pathName, sizeof dst->objectName.pathName);
    dst->createTime = src->createTime;
    dst->copyType = src->copyType;
    dst->copyId = src->copyId;
    qj_strlcpy(dst->lGName, src->lGName, sizeof dst->lGName);
    qj_strlcpy(dst->copyGpName, src->copyGpName, sizeof dst->copyGpName);
    dst->objectSize = src->objectSize;
    qj_strlcpy(dst->resourceType, src->resourceType, sizeof dst->resourceType);
    dst->objectType = src->objectType;
    dst->objectStatus = src->objectStatus;
    qj_strlcpy(dst->description, src->description, sizeof dst->description);
    qj_strlcpy(dst->objectInfo, src->objectInfo, sizeof dst->objectInfo);
}

int _qxbsa_copy_objectdescriptor(qxbsa_session_t *s, ObjectDescriptor *dst, ObjectDescriptor *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_objectdescriptor"), [&] {
        if (int r = _qxbsa_check_objectdescriptor(s, src))
            return r;
        if (!dst) {
            _qxbsa_bad_param(s, "ObjectDescriptor", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        qxbsa_copy_checked_objectdescriptor(dst, src);
        return 0;
    });
}

// The query fields shared by both query copies, after owner and name.
static int copy_query_tail(qxbsa_session_t *s, QueryDescriptor *dst, const QueryDescriptor *src)
{
    int r = _qxbsa_copy_copytype(s, &dst->copyType, &src->copyType);
    if (!r)
        r = _qxbsa_copy_lgname(s, dst->lGName, src->lGName);
    if (!r)
        r = _qxbsa_copy_copygpname(s, dst->copyGpName, src->copyGpName);
    if (!r)
        r = _qxbsa_copy_resourcetype(s, dst->resourceType, src->resourceType);
    if (!r)
        r = _qxbsa_copy_objecttype(s, &dst->objectType, &src->objectType);
    if (!r)
        r = _qxbsa_copy_objectstatus(s, &dst->objectStatus, &src->objectStatus);
    if (!r)
        r = _qxbsa_copy_description(s, dst->description, src->description);
    return r;
}

int _qxbsa_copy_querydescriptor(qxbsa_session_t *s, QueryDescriptor *dst, QueryDescriptor *src)
{
    return copying(s, QXBSA_ID("_qxbsa_copy_querydescriptor"), [&] {
        if (int r = _qxbsa_check_querydescriptor(s, src))
            return r;
        if (_qxbsa_init_querydescriptor(dst))
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        int r = _qxbsa_copy_objectowner(s, &dst->objectOwner, &src->objectOwner);
        if (!r)
            r = _qxbsa_copy_objectname(s, &dst->objectName, &src->objectName);
        if (!r)
            r = _qxbsa_copy_struct_tm(s, &dst->createTimeLB, &src->createTimeLB);
        if (!r)
            r = _qxbsa_copy_struct_tm(s, &dst->createTimeUB, &src->createTimeUB);
        if (!r)
            r = _qxbsa_copy_struct_tm(s, &dst->expireTimeLB, &src->expireTimeLB);
        if (!r)
            r = _qxbsa_copy_struct_tm(s, &dst->expireTimeUB, &src->expireTimeUB);
        if (!r)
            r = copy_query_tail(s, dst, src);
        return r;
    });
}

int _qxbsa_set_querydescriptor(qxbsa_session_t *s, QueryDescriptor *q, ObjectDescriptor *d)
{
    return copying(s, QXBSA_ID("_qxbsa_set_querydescriptor"), [&] {
        if (int r = _qxbsa_check_objectdescriptor(s, d))
            return r;
        if (_qxbsa_init_querydescriptor(q))
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        int r = _qxbsa_copy_objectowner(s, &q->objectOwner, &d->objectOwner);
        if (!r)
            r = _qxbsa_copy_objectname(s, &q->objectName, &d->objectName);
        if (!r)
            r = _qxbsa_copy_struct_tm(s, &q->createTimeLB, &d->createTime);
        if (!r && s->options.server_independent)
            r = _qxbsa_copy_struct_tm(s, &q->createTimeUB, &d->createTime);
        if (r)
            return r;
        QueryDescriptor from{};
        from.copyType = d->copyType;
        memcpy(from.lGName, d->lGName, sizeof from.lGName);
        memcpy(from.copyGpName, d->copyGpName, sizeof from.copyGpName);
        memcpy(from.resourceType, d->resourceType, sizeof from.resourceType);
        from.objectType = d->objectType;
        from.objectStatus = d->objectStatus;
        memcpy(from.description, d->description, sizeof from.description);
        return copy_query_tail(s, q, &from);
    });
}

// --- initialisers ---

int _qxbsa_init_objectdescriptor(ObjectDescriptor *d)
{
    if (!d)
        return QXBSA_RC_BAD_PARAMETER;
    memset(d, 0, sizeof *d);
    d->version = 1;
    d->copyType = BSACopyType_ANY;
    d->objectType = BSAObjectType_ANY;
    d->objectStatus = BSAObjectStatus_ANY;
    return 0;
}

int _qxbsa_init_querydescriptor(QueryDescriptor *q)
{
    if (!q)
        return QXBSA_RC_BAD_PARAMETER;
    memset(q, 0, sizeof *q);
    q->copyType = BSACopyType_ANY;
    q->objectType = BSAObjectType_ANY;
    q->objectStatus = BSAObjectStatus_ANY;
    return 0;
}

int _qxbsa_init_qxbsa_index_t(qxbsa_session_t *s, qxbsa_index_t *r)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!r) {
        _qxbsa_bad_param(s, "index_p", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    int32_t ns = s->index.name_space;
    memset(r, 0, sizeof *r);
    r->name_space = ns;
    r->magic = QXBSA_MAGIC;
    return 0;
}

int _qxbsa_init_qxbsa_query_t(qxbsa_session_t *s, qxbsa_query_t *r)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!r) {
        _qxbsa_bad_param(s, "query_p", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    memset(r, 0, sizeof *r);
    r->magic = QXBSA_MAGIC;
    return 0;
}
