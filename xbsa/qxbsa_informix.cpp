// How sessions opened by Informix ON-Bar behave: levels, pools, estimates, options, owners.
#include "xbsa/qxbsa_informix.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "qvr/lib/client/clu_pathbuild.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "module/parm/krix_dedup_check.h"
#include "module/app/krix_install.h"
#include "module/app/krix_runhelp.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/sessions/mmdb/mdb_ops.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_util.h"
#include "liblocal/text/qjtime.h"

namespace {

bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// A null a matches nothing; b must not be null.
bool icase(const char *a, const char *b)
{
    return a && strcasecmp(a, b) == 0;
}
bool empty(const char *v)
{
    return !v || !*v;
}

void information(qxbsa_session_t *s, const std::string &text)
{
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text.c_str());
}

// The recorded value of name, absent when the options vector lacks it.
const char *recorded(qxbsa_session_t *s, const char *name)
{
    const char *value = nullptr;
    if (!s->options.vector)
        return nullptr;
    // Results other than BSA_RC_MATCH_EXISTS give null, so callers see a failed lookup as a name
    // that isn't set.
    return _qxbsa_get_environ(s, &value, name, s->options.vector) == BSA_RC_MATCH_EXISTS ? value
                                                                                         : nullptr;
}

bool log_object(const ObjectDescriptor *d)
{
    // The match is exact: resource types other than "L" are handled as data. Backup level, volume
    // pool and save set name all depend on this test.
    return strcmp(d->resourceType, "L") == 0;
}

int appliance_failure(qxbsa_session_t *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Posts the formatted text, cut at 255 characters, and returns the code it posted, so a check can
// report and fail in one statement.
int appliance_failure(qxbsa_session_t *s, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
    return BSA_RC_ABORT_SYSTEM_ERROR;
}

void close_job_channel()
{
    qvr_t *t = get_qvr_t_varp();
    // Clearing the pointer afterwards keeps a second call from closing the same channel again.
    if (t->ssnchn)
        close_jobs_chnl(t->ssnchn);
    t->ssnchn = nullptr;
}

// Guards Debug_name, which is built once and then shared by later callers in the process.
std::mutex Debug_name_lock;
char *Debug_name = nullptr;

}  // namespace

// A 0 can also mean a bad handle or a refused entry, so it doesn't prove that another application
// owns the session.
int _qxbsa_is_informix_session(qxbsa_session_t *s)
{
    if (!valid(s))
        return 0;
    if (_qxbsa_enter(s, QXBSA_ID("_qxbsa_is_informix_session")))
        return 0;
    int yes = strcmp(s->owner.bsaObjectOwner, "INFORMIX") == 0 ? 1 : 0;
    _qxbsa_return(s, 0);
    return yes;
}

// Sets o->backup_level. A log object gets 0; for other objects a recorded QVR_BACKUP_LEVEL wins
// over the level read from the end of the path name.
int _qxbsa_informix_backup_level(qxbsa_session_t *s, qxbsa_options_t *o, ObjectDescriptor *d)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_backup_level"), [&]() -> int {
        if (int r = _qxbsa_check_qxbsa_options_t(s, o))
            return r;
        if (!d) {  // checked whole where the save path came in
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "ObjectDescriptor", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // Tests the owner in the descriptor, not the session's owner.
        if (strcmp(d->objectOwner.bsaObjectOwner, "INFORMIX") != 0) {
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "bsaObjectOwner",
                           d->objectOwner.bsaObjectOwner);
            return QXBSA_RC_BAD_PARAMETER;
        }
        // Leaves before the options vector is read, so QVR_BACKUP_LEVEL has no effect on logs.
        if (log_object(d)) {
            o->backup_level = 0;
            return 0;
        }
        size_t n = strlen(d->objectName.pathName);
        // Passes just the last character of the path name: for "rootdbs/1" that is "1". An empty
        // name gives level 0 and avoids reading before the string.
        int level = n ? nametolevel(d->objectName.pathName + n - 1) : 0;
        if (level == -2)
            level = 0;
        // A level above 2 is reported and then replaced, not refused. If the name gives 7, the
        // message carries 0, 7 and 2, and the level becomes 0.
        if (level > 2) {
            _qxbsa_message(s, QXBSA_RC_OUT_OF_RANGE, QXBSA_FORM_LONG, "backup_level", 0, level, 2);
            level = 0;
        }
        const char *value = nullptr;
        // A session without an options vector is treated like one where the name isn't recorded,
        // so the level from the name applies.
        int r = o->vector ? _qxbsa_get_environ(s, &value, "QVR_BACKUP_LEVEL", o->vector)
                          : BSA_RC_NO_MATCH;
        if (r == BSA_RC_MATCH_EXISTS)
            o->backup_level = nametolevel(value);
        else if (r == BSA_RC_NO_MATCH || r == QXBSA_RC_BAD_PARAMETER)
            o->backup_level = level;
        else
            return r;
        // Here r still holds the lookup's result, such as match or no match. Neither is an error
        // for this method, so it is turned into 0.
        _qxbsa_change_result(s, &r, 0, 1);
        return r;
    });
}

// Prepares the session's options for one object: level, encryption, deduplication checks, cache
// tag, then the pool warning. It stops at the first failure, and changes made before that point
// stay in the options.
int _qxbsa_informix_set_options(qxbsa_session_t *s, ObjectDescriptor *d)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    qxbsa_options_t &o = s->options;
    int r = _qxbsa_informix_backup_level(s, &o, d);
    if (r) {
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
        return r;
    }
    // When both kinds are switched on, AES wins. The other setting is freed and nulled, so later
    // code sees it as not set and the old pointer isn't used again.
    if (qj_yesno(o.encryption, QJ_TRUE_ELSE_NO) == QJ_WORD_YES &&
        qj_yesno(o.aes_encryption, QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
        free(o.encryption);
        o.encryption = nullptr;
        information(s, "Ignoring QVR_ENCRYPTION setting");
    }
    // Must come before the tag is built, so that a refused combination of settings leaves the
    // cache tag unchanged.
    if ((r = _qxbsa_informix_check_dedup_settings(s, 0)))
        return r;
    // Only an answer of QJ_WORD_NO turns the tag off; an object without a path name gets none
    // either.
    if (qj_yesno(attrlist_getvalue(o.dedup_attrs, "De-duplication cache enabled"),
                 QJ_YES_NO_WORDS) != QJ_WORD_NO &&
        *d->objectName.pathName) {
        const char *tag = attrlist_getvalue(o.dedup_attrs, "De-duplication cache tag");
        // Puts a configured tag in front of the path: "nightly" and "rootdbs" give
        // "nightly/rootdbs". Without a tag the path name stands alone.
        std::string value = empty(tag) ? std::string(d->objectName.pathName)
                                       : std::string(tag) + "/" + d->objectName.pathName;
        // An overlong tag is shortened to 12287 bytes, not reported as an error.
        if (value.size() > 12287)
            value.resize(12287);
        attrlist_set(&o.dedup_attrs, "De-duplication cache tag", value.c_str());
    }
    auto blank = [&](const char *key) {
        const char *v = attrlist_getvalue(o.pool_options, key);
        // Missing, empty and made up of spaces and tabs all count as blank: strspn then covers the
        // whole length, which for an empty string is 0 on both sides.
        return !v || strspn(v, " \t") == strlen(v);
    };
    // One filled pool parameter, data or log, is enough to silence this message. It is a notice:
    // the call still returns 0.
    if (o.group && !o.scheduled_backup && blank("QVR_DATA_VOLUME_POOL") &&
        blank("QVR_LOG_VOLUME_POOL")) {
        char text[1024];
        snprintf(
            text, sizeof text,
            "Ignoring the %s = %s setting. The %s parameter setting is not supported during manual backups. "
            "Set the %s or %s parameter to direct this backup to a pool other than Default.",
            "QVR_GROUP", o.group, "QVR_GROUP", "QVR_DATA_VOLUME_POOL", "QVR_LOG_VOLUME_POOL");
        _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG, text);
    }
    return 0;
}

int _qxbsa_informix_setMinZvlinkVersion(qxbsa_session_t *s)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_setMinZvlinkVersion"), [] { return 0; });
}

// Logs the recorded settings and, with mode 0, refuses combinations that can't work together.
// Other modes skip those checks, so settings that would stop a backup don't stop a restore.
int _qxbsa_informix_check_dedup_settings(qxbsa_session_t *s, int mode)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_check_dedup_settings"), [&]() -> int {
        const char *device = recorded(s, "QVR_DEVICE_INTERFACE");
        const char *direct = recorded(s, "QVR_DIRECT_ACCESS");
        const char *dedup = recorded(s, "QVR_DEDUP_BACKUP");
        const char *zvlink = recorded(s, "QVR_LIBZVLINK_SUPPORTED");
        const bool dedup_on = qj_yesno(dedup, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
        // Keeps the full answer, not a bool: "default" is neither yes nor no, and the check below
        // must tell it from an invalid word.
        const qj_yesno_answer direct_says = qj_yesno(direct, QJ_YES_NO_WORDS);
        const char *names[] = {"QVR_DEVICE_INTERFACE", "QVR_DIRECT_ACCESS", "QVR_DEDUP_BACKUP"};
        const char *values[] = {device, direct, dedup};
        // Runs before the checks, so the messages show the values behind a refusal. Names that
        // aren't recorded are skipped.
        for (int i = 0; i < 3; ++i) {
            if (!values[i])
                continue;
            char text[256];
            snprintf(text, sizeof text, "%s=%s", names[i], values[i]);
            information(s, text);
        }
        if (mode == 0) {
            // A nonempty device conflicts with deduplication whatever it says. This check precedes
            // the one on the value, so an unsupported device name with deduplication on is
            // reported as the conflict.
            if (dedup_on && !empty(device))
                return appliance_failure(
                    s,
                    "Dedvane backups to a Stovane device are not supported. Do not set both "
                    "of the parameters %s=%s and %s=%s.",
                    "QVR_DEDUP_BACKUP", "TRUE", "QVR_DEVICE_INTERFACE", "STOVANE");
            if (dedup_on && direct_says == QJ_WORD_YES)
                return appliance_failure(
                    s,
                    "Dedvane backups through direct file access are not supported. If you set "
                    "%s=%s, then set either %s=%s or %s=%s.",
                    "QVR_DEDUP_BACKUP", "TRUE", "QVR_DIRECT_ACCESS", "default", "QVR_DIRECT_ACCESS",
                    "No");
            if (!empty(device) && !icase(device, "STOVANE"))
                return appliance_failure(
                    s, "%s is set to an invalid value. Only the %s=%s setting is supported.",
                    "QVR_DEVICE_INTERFACE", "QVR_DEVICE_INTERFACE", "STOVANE");
            // Yes, no and "default" in any letter case pass, and so does an empty value. A word
            // such as "maybe" is refused.
            if (!empty(direct) && direct_says == QJ_WORD_UNKNOWN && !icase(direct, "default"))
                return appliance_failure(s,
                                         "%s is set to an invalid value (%s). Set %s to %s or %s.",
                                         "QVR_DIRECT_ACCESS", direct, "QVR_DIRECT_ACCESS", "No",
                                         "default");
        }
        if (qj_yesno(zvlink, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
            information(s, "QVR_LIBZVLINK_SUPPORTED=TRUE.");
        else
            _qxbsa_informix_setMinZvlinkVersion(s);
        if (mode != 0) {
            // The restore session carries no direct-access attribute here:
            // restores always take the default path.
            information(s, "RESTORE: Ignore DIRECT_ACCESS and set it set to Default.");
        } else if (direct_says == QJ_WORD_YES) {
            // Yes is still accepted, with a notice. Together with deduplication it was already
            // refused above.
            char text[256];
            snprintf(text, sizeof text, "%s value %s is deprecated.", "QVR_DIRECT_ACCESS", "Yes");
            _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG, text);
        }
        return 0;
    });
}

// Tests whether reference fits predicate. An empty predicate field places no condition on its
// counterpart. A fit is reported as BSA_RC_MATCH_EXISTS, so callers must compare with that code; a
// failed owner check returns its own code.
int _qxbsa_informix_compare_objectowner(qxbsa_session_t *s, const ObjectOwner *reference,
                                        const ObjectOwner *predicate)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_compare_objectowner"), [&]() -> int {
        if (int r = _qxbsa_check_objectowner(s, reference))
            return r;
        if (int r = _qxbsa_check_objectowner(s, predicate))
            return r;
        auto peer = [](const char *v) {
            return strcmp(v, "informix") == 0 || strcmp(v, "root") == 0;
        };
        const char *pa = predicate->appObjectOwner, *ra = reference->appObjectOwner;
        // The users informix and root stand for each other: predicate "root" accepts reference
        // "informix", but not "oper". Other names must be equal.
        if (*pa && strcmp(pa, ra) != 0 && !(peer(pa) && peer(ra))) {
            _qxbsa_message(s, BSA_RC_NO_MATCH, QXBSA_FORM_LONG, "ObjectOwner.appObjectOwner", pa,
                           ra);
            return BSA_RC_NO_MATCH;
        }
        const char *pb = predicate->bsaObjectOwner, *rb = reference->bsaObjectOwner;
        // There are no interchangeable names for this field: a nonempty predicate must match
        // exactly.
        if (*pb && strcmp(pb, rb) != 0) {
            _qxbsa_message(s, BSA_RC_NO_MATCH, QXBSA_FORM_LONG, "ObjectOwner.bsaObjectOwner", pb,
                           rb);
            return BSA_RC_NO_MATCH;
        }
        return BSA_RC_MATCH_EXISTS;
    });
}

int _qxbsa_informix_estimate(qxbsa_session_t *s, uint32_t *estimate, const BSA_UInt64 *size)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_estimate"), [&]() -> int {
        // The size is checked before its left member is read below.
        if (int r = _qxbsa_check_objectsize(s, size))
            return r;
        if (!estimate) {
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "estimate_p", "NULL");
            return QXBSA_RC_BAD_PARAMETER;
        }
        // A wrapped product would tell the server a huge object is tiny.
        uint64_t product = static_cast<uint64_t>(size->left) * 2048u;
        *estimate = product > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(product);
        // With left at 3 the estimate is 6144. The largest left that fits is 2097151, giving
        // 4294965248; from 2097152 on, the estimate stays at UINT32_MAX.
        return 0;
    });
}

// Adds SM_ID, set to the server name or an empty string, to the environment. Sessions of other
// owners return 0 with the environment unchanged.
int _qxbsa_informix_get_environ(qxbsa_session_t *s, char ***environment)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_get_environ"), [&]() -> int {
        if (strcmp(s->owner.bsaObjectOwner, "INFORMIX") != 0)
            return 0;
        int r = _qxbsa_set_environ(s, environment, "SM_ID",
                                   s->options.server_name ? s->options.server_name : "");
        // A rejected parameter is deliberately not passed on as a failure of the call; other codes
        // are returned as they are.
        if (r == QXBSA_RC_BAD_PARAMETER)
            _qxbsa_change_result(s, &r, 0, 1);
        return r;
    });
}

// Looks up the pool attribute for the object's kind, log or data. One pool doesn't stand in for
// the other, and the call returns 0 whatever the lookup finds, so the caller must check *pool.
int _qxbsa_informix_volume_pool(qxbsa_session_t *s, attr **pool, attr *pools, ObjectDescriptor *d)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_volume_pool"), [&]() -> int {
        if (!d) {  // checked whole where the save path came in
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "ObjectDescriptor", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!pool) {
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "pool_p", "NULL");
            return QXBSA_RC_BAD_PARAMETER;
        }
        *pool = attrlist_find(pools,
                              log_object(d) ? "QVR_LOG_VOLUME_POOL" : "QVR_DATA_VOLUME_POOL");
        return 0;
    });
}

// Splits at commas and drops empty phrases: the text red\,blue,,green gives "red,blue" and
// "green". Null or empty text gives an empty list.
std::vector<std::string> qxbsa_split_phrases(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; p && *p; ++p) {
        // A backslash escapes just a comma or another backslash. Before other characters, or at
        // the end of the text, it is kept as an ordinary character.
        if (*p == '\\' && (p[1] == '\\' || p[1] == ',')) {
            cur += *++p;
        } else if (*p == ',') {
            if (!cur.empty())
                out.push_back(cur);
            // clear() sets the length to 0 but leaves the bytes in the buffer, so they are
            // overwritten first. The phrase in out is a separate copy and isn't affected.
            explicit_bzero(cur.data(), cur.size());
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    explicit_bzero(cur.data(), cur.size());
    return out;
}

// Registers each phrase of the list as a key, in the order given. Text without a phrase, such as a
// lone comma, adds no key and still returns 0.
int _qxbsa_informix_set_aes_phrases(qxbsa_session_t *s, const char *phrases)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!phrases) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "phrase", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    std::vector<std::string> list = qxbsa_split_phrases(phrases);
    for (std::string &p : list) {
        aes_add_key(p.c_str());
        // Wipes this method's copy as soon as the key is added. The caller's own string isn't
        // touched and remains the caller's to clear.
        explicit_bzero(p.data(), p.size());
    }
    return 0;
}

// The first successful call fixes the name for the process; later calls ignore prefix, pid and
// second. The result, also stored in *name, is a fresh copy that the caller frees.
char *_qxbsa_informix_create_dbg_file_name(const char *prefix, long pid, long second, char **name)
{
    if (!name)
        return nullptr;
    // Held for the whole call, so two threads arriving first at the same time still end up with
    // one name.
    std::lock_guard<std::mutex> g(Debug_name_lock);
    if (!Debug_name) {
        if (!prefix)
            return *name = nullptr;
        char when[64];
        time_t now = qj_time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        strftime(when, sizeof when, "%Y_%m_%d.%H_%M_%S", &tm);
        std::string n = std::string(prefix) + "_" + when;
        // The optional parts follow the time stamp: pid 4121 and second 2 end the name in
        // ".4121_2.log", while zeros leave just ".log".
        if (pid > 0)
            n += "." + std::to_string(pid);
        if (second > 0)
            n += "_" + std::to_string(second);
        n += ".log";
        Debug_name = strdup(n.c_str());
        // Debug_name is still null after a failed copy, so the next call builds the name again.
        if (!Debug_name)
            return *name = nullptr;
    }
    return *name = strdup(Debug_name);
}

// Gives log objects a save set name made from owner and object space, then converts the name to
// UTF-8 where needed. Other objects keep the configured name. Without a descriptor, or for another
// owner, nothing changes.
int _qxbsa_informix_update_ss_name(qxbsa_session_t *s, ObjectDescriptor *d)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!_qxbsa_is_informix_session(s) || !d)
        return 0;
    // A reference to the option itself, so the assignments below replace the session's name.
    char *&name = s->options.saveset_name;
    if (log_object(d)) {
        // Owner "INFORMIX" and object space "prod" give "INFORMIX:prod_log".
        std::string n = std::string(d->objectOwner.bsaObjectOwner) + ":" +
                        d->objectName.objectSpaceName + "_log";
        // Copied before the old name is freed, so running out of memory leaves the old name in
        // place.
        char *copy = strdup(n.c_str());
        if (!copy)
            return QXBSA_RC_ALLOCATION_FAILURE;
        free(name);
        name = copy;
    }
    if (name && !is_utf8_mbs(name)) {
        char out[4096];
        size_t len = 0;
        // If the conversion or the copy fails, the name stays as it was and the call still returns
        // 0.
        if (qj_mbs_to_utf8s(out, name, sizeof out, &len) == 0) {
            if (char *copy = strdup(out)) {
                free(name);
                name = copy;
            }
        }
    }
    return 0;
}

char *find_ifmx_mes_dir()
{
    return find_krix_mes_dir();
}

// Levels up to 5 pass unchanged, 6 to 9 become 5, and higher ones become 9: 7 gives 5, 12 gives 9.
int _qxbsa_informix_change_debug_level(int level)
{
    if (level <= 5)
        return level;
    return level <= 9 ? 5 : 9;
}

namespace {

// What of a save set the server reported removed is still there, asked
// afresh: the media database's record or the index entries of its save
// time (the object would still restore). Empty when both are gone.
std::string removal_left(qxbsa_session_t *s, const qjui_t &ssid, int64_t savetime)
{
    const qxbsa_options_t &o = s->options;
    char id[64] = "";
    qjui_to_string(&ssid, id, 2);
    // The record is needed just as proof that the save set exists, so it is freed at once.
    if (ss_t *after = fetchss_id(&ssid, 1)) {
        ss_rec_free(after);
        return std::string("The server reported the save set '") + id +
               "' removed, but the media database still holds it.";
    }
    // No record can mean that the save set is gone or that the question failed. The error code
    // tells the two apart, so a failed query isn't taken for a removal.
    if (errinfo *last = mmdb_get_error(); last && last->code)
        return std::string("The save set '") + id +
               "' could not be asked back: " + (last->text ? last->text : "");
    // The index is asked under its own client name where one is set, otherwise under the session's
    // client name.
    const char *client = o.index_client_name && *o.index_client_name ? o.index_client_name
                                                                     : o.client_name;
    tqv_index_t idx = tqv_index_create(nullptr, o.server_name, client,
                                       static_cast<uint32_t>(s->index.name_space), 0);
    // Not being able to ask also returns a text, so the caller reports an error and doesn't assume
    // that the entries are gone.
    if (!idx)
        return "The client file index could not be asked for the save set's entries.";
    bool kept = false;
    std::string said;
    if (tqv_error_t err = tqv_index_time_has_entries(idx, savetime, &kept)) {
        char *text = tqv_error_get_ascii_text(err);
        said = std::string("The client file index could not be asked for the entries of save "
                           "time ") +
               std::to_string(savetime) + ": " + (text ? text : "");
        // The text has been copied into said by now, so it can be freed.
        free(text);
        tqv_error_destroy(err);
    } else if (kept) {
        said = std::string("The server removed the save set '") + id +
               "' from the media database, but the client file index still holds its entries "
               "of save time " +
               std::to_string(savetime) + ": the backup can still be restored.";
    }
    tqv_index_destroy(idx);
    return said;
}

}  // namespace

// Deletes the save set whose save time is id->left. It looks the save set up, has the server
// remove it, then asks again through removal_left(); 0 is returned only when that check finds
// nothing left.
int qxbsa_informix_delete_object(qxbsa_session_t *s, const CopyId *id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!id)
        return BSA_RC_NULL_COPYID;
    const qxbsa_options_t &o = s->options;
    // Selects the session's media database server before the lookup below.
    if (o.server_name)
        mmdb_server(o.server_name);
    ss_t *ss = nullptr;
    const int64_t when = static_cast<int64_t>(id->left);
    errinfo *err = get_ss_bytime(o.client_name, when, &ss, 1, 30);
    int r = 0;
    // Not found is kept apart from other lookup errors, so the caller can tell an object that
    // doesn't exist from a database that couldn't answer.
    if (mmdb_is_not_found(err)) {
        char text[64];
        snprintf(text, sizeof text, "Savetime: %d not found", static_cast<int>(id->left));
        information(s, text);
        r = QXBSA_INFORMATION;
        _qxbsa_change_result(s, &r, BSA_RC_OBJECT_NOT_FOUND, 1);
    } else if (err || !ss) {
        information(s, err && err->text ? err->text : "The save set could not be looked up.");
        r = BSA_RC_ABORT_SYSTEM_ERROR;
    } else {
        qjui_t ssid = ss->ss_ssid;
        // Failures are the call's error, which ON-Bar logs.
        if (errinfo *e = do_mm_rap_op(o.server_name, 0, 0, nullptr, &ssid)) {
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                           e->text ? e->text : "The save set could not be deleted.");
            r = BSA_RC_ABORT_SYSTEM_ERROR;
        } else if (std::string left = removal_left(s, ssid, ss->ss_time); !left.empty()) {
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, left.c_str());
            r = BSA_RC_ABORT_SYSTEM_ERROR;
        }
    }
    // Errors are the thread's ring records: never freed here.
    if (ss)
        ss_rec_free(ss);
    return r;
}

// Registers the session as a job once: s->job at 1 makes later calls return 0 straight away, until
// a teardown sets it back to 0.
int _qxbsa_informix_setup_job(qxbsa_session_t *s)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_setup_job"), [&]() -> int {
        if (s->job == 1)
            return 0;
        qxbsa_options_t &o = s->options;
        if (int r = _qxbsa_check_qxbsa_options_t(s, &o))
            return r;
        // Stays 3, the recover job, unless a save set exists, which makes it 2. With neither a
        // save set nor a restore, 3 is an assumption and is logged as one.
        int32_t type = 3;
        if (s->saveset) {
            type = 2;
        } else if (!s->restore) {
            information(s, "Cannot determine job type. Assuming recover job.");
        }
        char text[128];
        snprintf(text, sizeof text, "Parent job id: %d.", o.parent_jobid);
        information(s, text);
        int r = 0;
        if (errinfo *err = job_worker_init(o.server_name, o.client_name, type,
                                           static_cast<uint32_t>(o.parent_jobid), "Corvane Krix")) {
            r = QXBSA_RC_BAD_PARAMETER;
            snprintf(text, 99, "Jobs registration failed. Error =[%s]", err->text ? err->text : "");
            information(s, text);
        } else {
            // Uses the level as it stands, so for a backup _qxbsa_informix_backup_level() must
            // have run before.
            job_worker_update_level(o.backup_level);
        }
        da_job_update_client_info(o.client_name);
        s->job = 1;
        return r;
    });
}

// Reports the outcome and ends the job that setup registered; without one it returns 0. Votes
// other than BSAVote_COMMIT are reported as failed, with severity 50 and an exit code of -1.
int _qxbsa_informix_teardown_job(qxbsa_session_t *s, int vote, int64_t save_time)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_informix_teardown_job"), [&]() -> int {
        if (s->job == 0)
            return 0;
        bool ok = vote == BSAVote_COMMIT;
        attr *completion = nullptr;
        attrlist_set(&completion, "completion status", ok ? "succeeded" : "failed");
        attrlist_set(&completion, "completion severity", ok ? "10" : "50");
        // A save time is reported just for a committed job, and 0 or less means there is none to
        // report.
        if (ok && save_time > 0) {
            std::string when = std::to_string(save_time);
            information(s,
                        "Add JOBATTR_COMPLETED_SAVETIME to job_worker_end(): completed savetime=" +
                            when + ".");
            attrlist_set(&completion, "completed savetime", when.c_str());
        }
        errinfo *err = job_worker_end(ok ? 0 : static_cast<uint32_t>(-1), completion);
        // The attributes are freed here on both outcomes, before err is looked at.
        attrlist_free(completion);
        // Leaves s->job at 1 and the channel open, so a later teardown can try again.
        if (err) {
            information(s, "Unregistration to jobs daemon failed.");
            return 1088;
        }
        close_job_channel();
        s->job = 0;
        return 0;
    });
}

// Returns 0 in each case; a bad handle or another owner just means that nothing is done.
int _qxbsa_informix_process_zvlink_parms(qxbsa_session_t *s)
{
    if (valid(s) && strcmp(s->owner.bsaObjectOwner, "INFORMIX") == 0)
        krix_process_zvlink_parms(nullptr, nullptr, s->options.client_attrs);
    return 0;
}

// Finds the host that the cluster path list gives for path. The result is a copy the caller frees;
// null means a bad argument, a refused entry or no host found.
char *_qxbsa_informix_chk_clus(qxbsa_session_t *s, const char *path)
{
    if (_qxbsa_check_bsahandle(s))
        return nullptr;
    // A refused entry leaves without _qxbsa_return, because there is nothing to pair it with.
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_informix_chk_clus"), path)) {
        _qxbsa_message(s, r, QXBSA_FORM_LONG, "BSA_RC_BAD_SEQUENCE", "NULL");
        return nullptr;
    }
    if (!path) {
        _qxbsa_message(s, BSA_RC_NULL_POINTER, QXBSA_FORM_LONG);
        _qxbsa_return(s, BSA_RC_NULL_POINTER, path);
        return nullptr;
    }
    clu_pathl_create(s->options.server_name, nullptr);
    // Starts empty, so a lookup that writes nothing is recognised below as no host.
    char host[256] = "";
    clu_pathl_gethost(path, host, sizeof host);
    // The path list can go now, because the host name is in the local buffer.
    clu_pathl_free();
    if (!host[0]) {
        _qxbsa_message(s, BSA_RC_NULL_POINTER, QXBSA_FORM_LONG);
        _qxbsa_return(s, BSA_RC_NULL_POINTER, path);
        return nullptr;
    }
    _qxbsa_return(s, 0, path);
    return strdup(host);
}
