// What libkrixiqapi's open makes of the IQ specifier and the parameter
// file: the session's names, its XBSA environment and the flag file.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/vallist.h"
#include "module/log/krix_debuglog.h"
#include "module/util/tqv_textconv.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/iqapi/iq_archive_session.h"

namespace {

// ASCII digits only: a sign, a space or an empty text fails, which matters both for the time field
// and for the process id that becomes part of a file name.
bool digits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A whole "%d" integer, nothing after it.
bool integer(const std::string &text, int *value)
{
    // strtol turns an empty text into 0 with end on the terminator, so without this test an empty
    // field would pass as 0.
    if (text.empty())
        return false;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // A leftover character such as the x of "1x" fails here. The range is tested on the long
    // before the cast, so 2147483647 passes and 2147483648 does not.
    if (*end || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

std::string converted(int (*convert)(char *, const char *, size_t, size_t *), const char *text)
{
    char out[1514] = "";
    size_t length = 0;
    // A nonzero return falls back to the unconverted text, cut to 1512 bytes. The caller's limit
    // on the database name keeps that cut from losing anything.
    if (convert(out, text, sizeof out - 1, &length) != 0)
        std::snprintf(out, sizeof out, "%.1512s", text);
    return out;
}

}  // namespace

// b.mode must be set before the call. A -1 leaves the session untouched, while the other failures
// come after the names have been stored, so db and param_file are then already filled.
int iq_parse_stripe_specified(iq_session_t *s, const char *archive)
{
    static const char Prefix[] = "qvriq::";
    std::string text = archive ? archive : "";
    // The prefix may stand anywhere, so an opening quote before it is dropped together with it.
    const size_t at = text.find(Prefix);
    if (at == std::string::npos)
        return -1;
    text = text.substr(at + sizeof Prefix - 1);
    // The driver quotes the device: the quotes are not part of any field.
    while (!text.empty() && (text.back() == '\'' || text.back() == '"'))
        text.pop_back();
    std::string field[5];
    size_t from = 0;
    // Only the first four dots separate fields; the rest is the file, dots included.
    // "db1..1.10./tmp/a.tmp" gives "db1", an empty time, "1", "10" and "/tmp/a.tmp". Fewer than
    // four dots is -1.
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', from);
        if (dot == std::string::npos)
            return -1;
        field[i] = text.substr(from, dot - from);
        from = dot + 1;
    }
    field[4] = text.substr(from);
    // Seventeen digits still fit the 64-bit strtoll below. The two integer fields need no length
    // limit because integer() checks their range.
    if (field[0].size() > 1512 || field[1].size() > 17 || field[4].size() > 100)
        return -1;
    syb_session_t &b = s->base;
    b.db = field[0];
    b.db_utf8 = converted(tqv_to_utf8s, b.db.c_str());
    b.db_mbts = converted(tqv_to_mbts, b.db.c_str());
    std::snprintf(b.spec.time, sizeof b.spec.time, "%s", field[1].c_str());
    std::snprintf(b.spec.param_file, sizeof b.spec.param_file, "%s", field[4].c_str());
    s->param_file = field[4];
    if (!field[1].empty() && !digits(field[1]))
        return -3;
    if (!integer(field[2], &s->selective_type))
        return -6;
    if (!integer(field[3], &b.level))
        return -2;
    // Without a time the stripe takes the current one, and no_time records that it was not given;
    // the last line needs this to tell the two cases apart.
    if (field[1].empty()) {
        b.stripe_time = qj_time(nullptr);
        b.no_time = 1;
    } else {
        b.stripe_time = static_cast<time_t>(std::strtoll(field[1].c_str(), nullptr, 10));
    }
    s->space_db = b.db;
    return b.mode == SYB_MODE_DUMP && !b.no_time ? -5 : 0;
}

// Only as many characters as the level's name has are compared, so for level 0 the text "1:full:0"
// matches on "full" and the ":0" is ignored. A null info or one without a colon never matches.
bool iq_level_matches(const char *info, int level)
{
    const char *colon = info ? std::strchr(info, ':') : nullptr;
    if (!colon)
        return false;
    const char *name = leveltoname(level);
    return name && std::strncmp(colon + 1, name, std::strlen(name)) == 0;
}

namespace {

const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

// Copies the settings the session itself needs; other names are ignored. It does not touch b.env,
// so the callers add the entry there themselves.
void take(syb_session_t &b, const char *name, const char *value)
{
    if (!std::strcmp(name, "QVR_SERVER"))
        b.qvr_server = value;
    else if (!std::strcmp(name, "QVR_CLIENT"))
        b.client = value;
    else if (!std::strcmp(name, "QVR_PARENT_JOBID"))
        str_to_jobid(value, &b.parent_jobid);
    else if (!std::strcmp(name, "QVR_CALLING_OS_USER"))
        b.calling_user = value;
}

// "<tmp>/iq_flag_<pid>.tmp" of the starting program; -1 without one.
int set_flag_path(syb_session_t &b, const attr *list)
{
    // The save's process id goes first; a missing one or "0" gives way to the restore's. The
    // second test for "0" below covers that fallback. With 4242 the file is iq_flag_4242.tmp.
    const char *pid = first_value(attrlist_find(list, "QVR_KRIXSAVE_PID"));
    if (!pid || !std::strcmp(pid, "0"))
        pid = first_value(attrlist_find(list, "QVR_KRIXIQRESTORE_PID"));
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    // The value names a file: only a process id may do so.
    if (!pid || !digits(pid) || !std::strcmp(pid, "0") || tmp.empty())
        return -1;
    b.flag_path = (tmp / (std::string("iq_flag_") + pid + ".tmp")).shown();
    return 0;
}

// Expects b.env to hold the two entries of iq_create_env_vector already, and room counts them too.
// After -4 the vector stays partly filled.
int env_with_file(iq_session_t *s, const attr *list, size_t room)
{
    syb_session_t &b = s->base;
    if (set_flag_path(b, list) != 0)
        return -1;
    bool saveset = false;
    int trace = 0;
    // Apart from the phrases, an attribute contributes only its first value. The branches that
    // continue keep their names out of b.env.
    for (const attr *a = list; a; a = a->next) {
        const char *value = first_value(a);
        if (!value)
            continue;
        const char *name = a->name;
        take(b, name, value);
        if (!std::strcmp(name, "src_database"))
            continue;
        if (!std::strcmp(name, "ZVLINK_COMPRESSED_RESTORE")) {
            b.compressed_restore = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
            continue;
        }
        // The file's own QVR_DEBUG_LEVEL is dropped, since the entry added after the loop is
        // computed from b.debug_level and the trace switch.
        if (!std::strcmp(name, "QVR_DEBUG_LEVEL") || !strcasecmp(name, "QVR_XBSA_DEBUG")) {
            if (!strcasecmp(name, "QVR_XBSA_DEBUG"))
                trace = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
            continue;
        }
        if (!std::strcmp(name, "QVR_ENCRYPTION_PHRASES")) {
            // Kept in the session, never in the server's environment.
            std::string joined;
            // Empty phrases are skipped and leave no stray separator: "a", "" and "b" become "a,
            // b".
            for (const val *v = a->values; v; v = v->next)
                if (*v->text)
                    joined += (joined.empty() ? "" : ", ") + std::string(v->text);
            b.phrases = joined;
            continue;
        }
        saveset = saveset || !std::strcmp(name, "QVR_SAVESET_NAME");
        if (b.env.size() >= room)
            return -4;
        b.env.push_back(std::string(name) + "=" + value);
        // The log shows asterisks for the encryption key, while b.env holds the real value.
        tqv_logger_msg(b.logger, "Added %s",
                       std::strcmp(name, "QVR_ENCRYPTION_KEY") ? b.env.back().c_str()
                                                               : "QVR_ENCRYPTION_KEY=****");
    }
    // The floor of 1 applies only when the trace is on; otherwise the entry is 0 whatever the
    // session's level.
    const int level = b.debug_level < 1 ? 1 : b.debug_level;
    b.env.push_back("QVR_DEBUG_LEVEL=" + std::to_string(trace ? get_xbsa_level(level) : 0));
    // b.name must be filled by now: "/IQ1" and "/db1" give "IQ:/IQ1/db1".
    if (!saveset)
        b.env.push_back(std::string("QVR_SAVESET_NAME=IQ:") + b.name.objectSpaceName +
                        b.name.pathName);
    return 0;
}

// Takes over just the listed variables. One that is set but empty is still passed on, as "NAME=".
// No flag path is set here, and the save set is always named after the object because
// QVR_SAVESET_NAME is not in the list.
int env_without_file(iq_session_t *s)
{
    static const char *const names[] = {"QVR_CLIENT",
                                        "QVR_COMPRESSION",
                                        "QVR_CHECKSUM",
                                        "QVR_AES_ENCRYPTION",
                                        "QVR_DEBUG_FILE",
                                        "QVR_DEBUG_LEVEL",
                                        "QVR_DATA_VOLUME_POOL",
                                        "QVR_LOG_VOLUME_POOL",
                                        "QVR_ENCRYPTION_KEY",
                                        "QVR_PARENT_JOBID",
                                        "QVR_SAVESET_BROWSE",
                                        "QVR_SAVESET_RETENTION",
                                        "QVR_GROUP",
                                        "QVR_SERVER",
                                        "QVR_QXPATH"};
    syb_session_t &b = s->base;
    for (const char *name : names)
        if (const char *value = std::getenv(name)) {
            take(b, name, value);
            b.env.push_back(std::string(name) + "=" + value);
        }
    b.env.push_back(std::string("QVR_SAVESET_NAME=IQ:") + b.name.objectSpaceName + b.name.pathName);
    return 0;
}

}  // namespace

// Clearing first lets a repeated call rebuild the vector instead of appending to it.
int iq_create_env_vector(iq_session_t *s, const attr *list)
{
    syb_session_t &b = s->base;
    b.env.clear();
    b.env.push_back("QVR_PROCESS_ENVIRON=FALSE");
    // The level comes from backup_type, not from the specifier's level field: 3 becomes 10, named
    // "incr", and anything but 3 and 4 becomes 0, named "full".
    const int level = s->backup_type == 3 ? 10 : s->backup_type == 4 ? 1 : 0;
    b.env.push_back(std::string("QVR_BACKUP_LEVEL=") + leveltoname(level));
    // The stored file name decides the source, not whether list is null.
    if (s->param_file.empty())
        return env_without_file(s);
    // Values are counted, not attributes, so a name with two phrases adds 2 to the 31.
    size_t room = 31;
    for (const attr *a = list; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            ++room;
    return env_with_file(s, list, room);
}
