// Traces of the XBSA calls' arguments, enumerated-value names and byte dumps.
#include "xbsa/qxbsa_argtrace.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_mask.h"
#include "module/parm/tqv_nameval.h"
#include "xbsa/qxbsa_message.h"

namespace {

// Gate for the session functions below: each public function that takes a session calls this first
// and returns BSA_RC_BAD_HANDLE when it fails, before s->options is read. The helpers in this
// namespace don't repeat the check, so call them only with a session that has passed it.
bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// The trace runs before the arguments are checked, so a field the caller did
// not terminate is read no further than its declared size.
template <size_t N>
std::string field(const char (&f)[N])
{
    // An array with no terminator yields exactly N characters. The result is a temporary: callers
    // use field(...).c_str() inside the call that prints it, and a pointer kept longer would
    // dangle.
    return std::string(f, strnlen(f, N));
}

const char *copytype_name(uint32_t v)
{
    static const char *const n[] = {"BSACopyType_ANY", "BSACopyType_ARCHIVE", "BSACopyType_BACKUP",
                                    "BSACopyType_PROXY"};
    // Values count from 1 while the table counts from 0, so 3 picks n[2], "BSACopyType_BACKUP". 0
    // and anything above 4 give "unknown" instead of reading outside the table. A new name needs
    // the bound raised with it.
    return v >= 1 && v <= 4 ? n[v - 1] : "unknown";
}
const char *objecttype_name(uint32_t v)
{
    static const char *const n[] = {"BSAObjectType_ANY", "BSAObjectType_FILE",
                                    "BSAObjectType_DIRECTORY", "BSAObjectType_DATABASE"};
    return v >= 1 && v <= 4 ? n[v - 1] : "unknown";
}
const char *objectstatus_name(uint32_t v)
{
    static const char *const n[] = {"BSAObjectStatus_ANY", "BSAObjectStatus_ACTIVE",
                                    "BSAObjectStatus_INACTIVE"};
    // This table has three names, so the upper bound is 3 here and not 4 as in the two above.
    return v >= 1 && v <= 3 ? n[v - 1] : "unknown";
}

void param_info(qxbsa_session_t *s, const char *label)
{
    _qxbsa_message(s, QXBSA_PARAM_INFO, QXBSA_FORM_LONG, label);
}
void string_param(qxbsa_session_t *s, const char *label, const char *value)
{
    _qxbsa_message(s, QXBSA_STRING_PARAM, QXBSA_FORM_LONG, label, value ? value : "");
}
void enum_param(qxbsa_session_t *s, const char *label, const char *name, uint32_t v)
{
    // The number goes out beside the name, so a value shown as "unknown" can still be told from
    // the trace.
    _qxbsa_message(s, QXBSA_ENUM_PARAM, QXBSA_FORM_LONG, label, name, static_cast<int>(v));
}
void uint64_param(qxbsa_session_t *s, const char *label, const BSA_UInt64 &v)
{
    _qxbsa_message(s, QXBSA_UINT64_PARAM, QXBSA_FORM_LONG, label,
                   static_cast<unsigned long>(v.left), static_cast<unsigned long>(v.right));
}
// Shows a broken-down time as text plus seconds. An unset time, a failed conversion and any result
// at or before the epoch all come out the same way: empty text and 0.
void time_param(qxbsa_session_t *s, const char *label, const struct tm &t)
{
    static const struct tm zero {};
    unsigned long secs = 0;
    // Compares the whole struct, so one nonzero field, even tm_isdst alone, sends it on to the
    // conversion.
    if (memcmp(&t, &zero, sizeof t) != 0) {
        // Converts a copy, because mktime-style functions normalise the struct they are given and
        // the caller's descriptor must not change under a trace.
        struct tm copy = t;
        time_t v = qj_mktime(&copy);
        if (v > 0)
            secs = static_cast<unsigned long>(v);
    }
    char text[64] = "";
    if (secs > 0) {
        nctime(static_cast<time_t>(secs), text, sizeof text);
        // Keeps at most 24 characters, the length of a ctime-style date without its newline.
        text[24] = '\0';
    }
    _qxbsa_message(s, QXBSA_TIME_PARAM, QXBSA_FORM_LONG, label, text, secs);
}
void owner_lines(qxbsa_session_t *s, const ObjectOwner *o)
{
    // The heading is printed for a null owner too, so the trace still shows that the argument has
    // its place in the call.
    param_info(s, "ObjectOwnerPtr");
    if (o)
        _qxbsa_message(s, QXBSA_OBJECTOWNER_PARAM, QXBSA_FORM_LONG,
                       field(o->appObjectOwner).c_str(), field(o->bsaObjectOwner).c_str());
}
// Needs a non-null name: callers pass the address of a descriptor's member or test the pointer
// first.
void name_line(qxbsa_session_t *s, const ObjectName *n)
{
    _qxbsa_message(s, QXBSA_OBJECTNAME_PARAM, QXBSA_FORM_LONG, field(n->objectSpaceName).c_str(),
                   field(n->pathName).c_str());
}

// Writes one value to the dump file twice, as text and as hex, so that bytes a terminal or editor
// would show wrongly can still be read. A null value gives two empty entries.
void dump_text(FILE *f, const char *title, const char *value)
{
    fprintf(f, "%s\n", title);
    fprintf(f, "value: \t%s\n", value ? value : "");
    char *hex = _qxbsa_hex_dump(value);
    fprintf(f, "hex: %s\n", hex ? hex : "");
    // The hex text is allocated by _qxbsa_hex_dump and owned here; free accepts the null it
    // returns for a null value.
    free(hex);
}

}  // namespace

const char *qxbsa_vote_name(unsigned vote)
{
    return vote == BSAVote_COMMIT  ? "BSAVote_COMMIT"
           : vote == BSAVote_ABORT ? "BSAVote_ABORT"
                                   : "unknown";
}

// On success *name points to a static string that the caller must not free. A value out of range
// is no error: it returns 0 with "unknown". On an error return *name is left untouched.
int _qxbsa_get_copytype_str(qxbsa_session_t *s, const char **name, const BSA_CopyType *v)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!v || !name)
        return QXBSA_RC_BAD_PARAMETER;
    *name = copytype_name(*v);
    return 0;
}
int _qxbsa_get_objectstatus_str(qxbsa_session_t *s, const char **name, const BSA_ObjectStatus *v)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!v || !name)
        return QXBSA_RC_BAD_PARAMETER;
    *name = objectstatus_name(*v);
    return 0;
}
int _qxbsa_get_objecttype_str(qxbsa_session_t *s, const char **name, const BSA_ObjectType *v)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!v || !name)
        return QXBSA_RC_BAD_PARAMETER;
    *name = objecttype_name(*v);
    return 0;
}

// Returns a malloc'd string the caller frees, or null for null text. Empty text gives an empty
// string. Each group of eight bytes starts with a newline, the first group included.
char *_qxbsa_hex_dump(const char *text)
{
    if (!text)
        return nullptr;
    std::string out;
    size_t n = strlen(text);
    // Each item takes 11 characters ("0x", eight digits, a space) and a newline comes once per
    // eight, so 12 per byte is enough: 9 bytes need 99 + 2 = 101 of the 109 reserved.
    out.reserve(12 * n + 1);
    char item[16];
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0)
            out += '\n';
        // The byte is sign-extended to 32 bits whatever the platform's plain char is: 'A' prints
        // as 0x00000041, byte 0xC3 as 0xffffffc3.
        snprintf(item, sizeof item, "0x%08x ",
                 static_cast<unsigned>(static_cast<int32_t>(static_cast<signed char>(text[i]))));
        out += item;
    }
    return strdup(out.c_str());
}

// Traces the two lengths and the buffer's address; the data in the buffer is not read. A null
// block prints nothing and counts as success.
int _qxbsa_print_datablock(qxbsa_session_t *s, const DataBlock *b)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!b)
        return 0;
    param_info(s, "DataBlockPtr");
    _qxbsa_message(s, QXBSA_UINT16_PARAM, QXBSA_FORM_LONG, "bufferLen",
                   static_cast<unsigned>(b->bufferLen));
    _qxbsa_message(s, QXBSA_UINT16_PARAM, QXBSA_FORM_LONG, "numBytes",
                   static_cast<unsigned>(b->numBytes));
    _qxbsa_message(s, QXBSA_POINTER_PARAM, QXBSA_FORM_LONG, "bufferPtr", b->bufferPtr);
    return 0;
}

int _qxbsa_print_objectdescriptor(qxbsa_session_t *s, const ObjectDescriptor *d)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!d)
        return 0;
    param_info(s, "ObjectDescriptorPtr");
    _qxbsa_message(s, QXBSA_UINT32_PARAM, QXBSA_FORM_LONG, "version",
                   static_cast<unsigned long>(d->version));
    owner_lines(s, &d->objectOwner);
    name_line(s, &d->objectName);
    time_param(s, "createTime", d->createTime);
    enum_param(s, "copyType", copytype_name(d->copyType), d->copyType);
    uint64_param(s, "copyId", d->copyId);
    uint64_param(s, "restoreOrder", d->restoreOrder);
    string_param(s, "lifeCycleGroupName", field(d->lGName).c_str());
    string_param(s, "copyGpName", field(d->copyGpName).c_str());
    uint64_param(s, "objectSize", d->objectSize);
    string_param(s, "resourceType", field(d->resourceType).c_str());
    enum_param(s, "objectType", objecttype_name(d->objectType), d->objectType);
    enum_param(s, "objectStatus", objectstatus_name(d->objectStatus), d->objectStatus);
    string_param(s, "description", field(d->description).c_str());
    string_param(s, "objectInfo", field(d->objectInfo).c_str());
    // The byte dump comes on top of the normal trace, and does nothing when the session has no
    // message file.
    if (s->options.i18n_dumps)
        _qxbsa_dump_obj_desc_i18n(s, d);
    return 0;
}

int _qxbsa_print_querydescriptor(qxbsa_session_t *s, const QueryDescriptor *q)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!q)
        return 0;
    param_info(s, "QueryDescriptorPtr");
    owner_lines(s, &q->objectOwner);
    name_line(s, &q->objectName);
    time_param(s, "createTimeLB", q->createTimeLB);
    time_param(s, "createTimeUB", q->createTimeUB);
    time_param(s, "expireTimeLB", q->expireTimeLB);
    time_param(s, "expireTimeUB", q->expireTimeUB);
    enum_param(s, "copyType", copytype_name(q->copyType), q->copyType);
    string_param(s, "lifeCycleGroupName", field(q->lGName).c_str());
    string_param(s, "copyGpName", field(q->copyGpName).c_str());
    string_param(s, "resourceType", field(q->resourceType).c_str());
    enum_param(s, "objectType", objecttype_name(q->objectType), q->objectType);
    enum_param(s, "objectStatus", objectstatus_name(q->objectStatus), q->objectStatus);
    string_param(s, "description", field(q->description).c_str());
    if (s->options.i18n_dumps)
        _qxbsa_dump_query_desc_i18n(s, q);
    return 0;
}

// Walks a vector that must end with a null pointer. Entries recognised as secret are left out
// altogether, name included; the others pass through the masking before they are printed.
int _qxbsa_print_char_vector(qxbsa_session_t *s, char **vector, const char *label)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!vector || !label)
        return 0;
    param_info(s, label);
    for (char **e = vector; *e; ++e) {
        if (qxbsa_is_secret_entry(*e))
            continue;
        string_param(s, label, qxbsa_masked_entry(*e).c_str());
    }
    return 0;
}

// Besides the object name, this writes the save set name, debug file path and save set attributes
// held in the session's options, so both descriptor dumps get them through this call.
int _qxbsa_dump_obj_name_i18n(qxbsa_session_t *s, const ObjectName *n)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    FILE *f = s->options.message_file;
    if (!f || !n)
        return 0;
    dump_text(f, "objectName.objectSpaceName:", field(n->objectSpaceName).c_str());
    fprintf(f, "\n");
    dump_text(f, "objectName.pathName:", field(n->pathName).c_str());
    fprintf(f, "\n");
    dump_text(f, "QVR_SAVESET_NAME:", s->options.saveset_name);
    fprintf(f, "\n");
    dump_text(f, "QVR_DEBUG_FILE:", s->options.debug_file_path);
    fprintf(f, "\n");
    char *attrs = nullptr;
    // A failed conversion is not reported: the error is destroyed and, with attrs still null, the
    // value is dumped as empty.
    if (tqv_error_t e = tqv_attrlist_to_comma_str(s->options.extended_ss_attrs, &attrs, 0))
        tqv_error_destroy(e);
    std::string shown_attrs;
    // The leading "=" presents the list to the masking as the value part of an entry, and
    // substr(1) takes it off again. The masking must therefore keep that first character; substr
    // would throw on an empty result.
    if (attrs)
        shown_attrs = qxbsa_masked_entry((std::string("=") + attrs).c_str()).substr(1);
    dump_text(f, "QVR_SAVESET_ATTRS:", attrs ? shown_attrs.c_str() : nullptr);
    free(attrs);
    fflush(f);
    return 0;
}

int _qxbsa_dump_obj_desc_i18n(qxbsa_session_t *s, const ObjectDescriptor *d)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    FILE *f = s->options.message_file;
    if (!f || !d)
        return 0;
    fprintf(f, "%s\n",
            "\n****************************** QVR_DEBUG_I18N (ObjectDescriptor start) "
            "******************************");
    dump_text(f, "description:", field(d->description).c_str());
    dump_text(f, "ObjectInfo:", field(d->objectInfo).c_str());
    // Flushes its own part, so the lines between the two banners reach the file in order.
    _qxbsa_dump_obj_name_i18n(s, &d->objectName);
    fprintf(f, "%s\n",
            "****************************** QVR_DEBUG_I18N (ObjectDescriptor end) "
            "********************************");
    fflush(f);
    return 0;
}

int _qxbsa_dump_query_desc_i18n(qxbsa_session_t *s, const QueryDescriptor *q)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    FILE *f = s->options.message_file;
    if (!f || !q)
        return 0;
    fprintf(f, "%s\n",
            "\n****************************** QVR_DEBUG_I18N (QueryDescriptor start) "
            "******************************");
    dump_text(f, "description:", field(q->description).c_str());
    _qxbsa_dump_obj_name_i18n(s, &q->objectName);
    fprintf(f, "%s\n",
            "****************************** QVR_DEBUG_I18N (QueryDescriptor end) "
            "********************************");
    fflush(f);
    return 0;
}

// The id decides which types are read from args. The types and order in each case must match what
// the caller passed for that function, since va_arg cannot check them. An id without a case prints
// nothing and still returns 0.
int _qxbsa_print_args(qxbsa_session_t *s, int id, va_list args)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    va_list a;
    // Reads from a copy, so the caller's own list stays where it was and can be used again.
    va_copy(a, args);
    switch (id) {
    case QXBSA_FN_BSACreateObject:
    case QXBSA_FN_BSAGetObject: {
        auto *d = va_arg(a, ObjectDescriptor *);
        auto *b = va_arg(a, DataBlock *);
        _qxbsa_print_objectdescriptor(s, d);
        _qxbsa_print_datablock(s, b);
        break;
    }
    case QXBSA_FN_BSAEndTxn: {
        unsigned vote = va_arg(a, unsigned);
        enum_param(s, "vote", qxbsa_vote_name(vote), vote);
        break;
    }
    case QXBSA_FN_BSAGetData:
    case QXBSA_FN_BSASendData:
        _qxbsa_print_datablock(s, va_arg(a, DataBlock *));
        break;
    case QXBSA_FN_BSAGetEnvironment: {
        auto *o = va_arg(a, ObjectOwner *);
        auto ***env = va_arg(a, char ***);
        owner_lines(s, o);
        // env is the address of the caller's vector pointer, so it is tested before it is
        // dereferenced; a null vector behind it is handled by the print function.
        if (env)
            _qxbsa_print_char_vector(s, *env, "environmentPtr");
        break;
    }
    case QXBSA_FN_BSAGetNextQueryObject:
        _qxbsa_print_objectdescriptor(s, va_arg(a, ObjectDescriptor *));
        break;
    case QXBSA_FN_BSAInit: {
        (void)va_arg(a, void *);
        // The first argument was read only to step past it, as a va_list cannot skip ahead
        // otherwise.
        auto *o = va_arg(a, ObjectOwner *);
        auto **env = va_arg(a, char **);
        owner_lines(s, o);
        _qxbsa_print_char_vector(s, env, "environmentPtr");
        break;
    }
    case QXBSA_FN_BSAMarkObjectInactive: {
        auto *n = va_arg(a, ObjectName *);
        param_info(s, "ObjectNamePtr");
        if (n)
            name_line(s, n);
        break;
    }
    case QXBSA_FN_BSAQueryObject: {
        auto *q = va_arg(a, QueryDescriptor *);
        auto *d = va_arg(a, ObjectDescriptor *);
        _qxbsa_print_querydescriptor(s, q);
        _qxbsa_print_objectdescriptor(s, d);
        break;
    }
    case QXBSA_FN_BSASetEnvironment:
        _qxbsa_print_char_vector(s, va_arg(a, char **), "environmentPtr");
        break;
    default:
        break;
    }
    // Pairs with va_copy, so each case has to leave by break and not by return.
    va_end(a);
    return 0;
}

int qxbsa_is_secret_entry(const char *entry)
{
    if (!entry)
        return 0;
    if (tqv_is_secret_name(entry))
        return 1;
    // Finds these names anywhere in the entry and in any letter case, so an entry that merely
    // mentions one in its value is treated as secret too.
    return strcasestr(entry, "QVR_DFA_SI_ZV_PASSWORD") ||
           strcasestr(entry, "QVR_ENCRYPTION_PHRASES");
}

std::string qxbsa_masked_entry(const char *entry)
{
    return tqv_masked_options(entry);
}
