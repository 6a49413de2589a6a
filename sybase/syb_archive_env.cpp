// libkrixaseapi's stripe specifier, parameter file and XBSA environment.
#include "sybase/syb_archive_env.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_textconv.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "sybase/syb_archive_files.h"
#include "sybase/syb_envvec.h"

namespace {

// Turns one stripe's specifier and optional parameter file into session fields and the NAME=value
// list for XBSA. parse_stripe_specified has to run first: create_env_vector chooses its branch by
// the spec.param_file left there, and the save set suffix uses the database name stored there.
// With a parameter file the entries come from that file, without one from a fixed list of host
// variables. Pass phrases are kept out of that list and reach the key cache through
// syb_add_pass_phrases.
constexpr size_t Entry_max = 12287;

// A failed conversion does not fail the caller: the text is then used unconverted, cut to 179
// bytes.
std::string converted(int (*convert)(char *, const char *, size_t, size_t *), const char *text)
{
    char out[181] = "";
    size_t length = 0;
    if (convert(out, text, sizeof out - 1, &length) != 0)
        std::snprintf(out, sizeof out, "%.179s", text);
    return out;
}

void set_database(syb_session_t *s, const std::string &db)
{
    s->db = db.substr(0, 180);
    s->db_utf8 = converted(tqv_to_utf8s, s->db.c_str());
    s->db_mbts = converted(tqv_to_mbts, s->db.c_str());
}

bool digits(const char *text)
{
    if (!text || !*text)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

// By the host's numbering a log dump (0) gets the name of level 10, a cumulative one (2) that of
// level 1, and anything else, a full dump included, that of level 0.
const char *level_name(uint64_t dump_type)
{
    return leveltoname(dump_type == 0 ? 10 : dump_type == 2 ? 1 : 0);
}

// The starting program's flag file: "<tmp>/syb_flag_<pid>.tmp".
int set_flag_path(syb_session_t *s, const attr *list)
{
    const char *pid = first_value(attrlist_find(list, "QVR_KRIXSAVE_PID"));
    // A missing or zero save pid falls back to the restore's: with QVR_KRIXSAVE_PID=0 and
    // QVR_KRIXSYBRESTORE_PID=4711 the file is syb_flag_4711.tmp.
    if (!pid || !std::strcmp(pid, "0"))
        pid = first_value(attrlist_find(list, "QVR_KRIXSYBRESTORE_PID"));
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    // The value names a file: only a process id may do so.
    if (!digits(pid) || !std::strcmp(pid, "0") || tmp.empty())
        return -1;
    s->flag_path = (tmp / (std::string("syb_flag_") + pid + ".tmp")).shown();
    return 0;
}

// Needs owner and name filled in before the environment is built. Owner sa, space SRV and path
// /pubs give sa:SRV/pubs.
std::string default_saveset(const syb_session_t *s)
{
    return std::string(s->owner.bsaObjectOwner) + ":" + s->name.objectSpaceName + s->name.pathName;
}

// The entry a list attribute gives, or "" when it is refused (-1).
int entry_of(syb_session_t *s, const attr *a, std::string *entry)
{
    // The caller must have seen a first value, since the general case below reads a->values
    // untested; set_parms_in_bsa_env skips attributes without one.
    const char *name = a->name;
    if (!std::strcmp(name, "QVR_ENCRYPTION_PHRASES")) {
        size_t room = 0;
        std::string joined;
        for (const val *v = a->values; v; v = v->next) {
            // Each value is charged its length plus 10 against Entry_max, empty ones too, though
            // those are not joined: ab and cd cost 24 and give "ab, cd". The separator is one that
            // syb_add_pass_phrases splits on.
            room += std::strlen(v->text) + 10;
            if (!*v->text)
                continue;
            joined += (joined.empty() ? "" : ", ") + std::string(v->text);
        }
        if (room > Entry_max)
            return -1;
        *entry = joined;
        return 0;
    }
    if (!std::strcmp(name, "QVR_APPS_PASS_THROUGH")) {
        char *text = krix_additional_attrs_to_env_str(s->logger, 0, a);
        *entry = text ? text : "";
        std::free(text);
        return 0;
    }
    *entry = std::string(name) + "=" + a->values->text;
    // A cut value would hand XBSA another setting than the file's.
    return entry->size() > Entry_max ? -1 : 0;
}

// Step 3 of the open's environment without a parameter file: the host's
// environment variables that reach XBSA.
int take_host_environment(syb_session_t *s)
{
    static const char *const names[] = {"QVR_CLIENT",
                                        "QVR_COMPRESSION",
                                        "QVR_CHECKSUM",
                                        "QVR_AES_ENCRYPTION",
                                        "QVR_DEBUG_FILE",
                                        "QVR_DATA_VOLUME_POOL",
                                        "QVR_LOG_VOLUME_POOL",
                                        "QVR_ENCRYPTION_KEY",
                                        "QVR_PARENT_JOBID",
                                        "QVR_SAVESET_BROWSE",
                                        "QVR_SAVESET_RETENTION",
                                        "QVR_GROUP",
                                        "QVR_SERVER",
                                        "QVR_DEDUP_BACKUP",
                                        "QVR_DEDUP_NODE",
                                        "QVR_DEDUP_CACHE_TAG",
                                        "QVR_DEDUP_CACHE_ENABLED",
                                        "QVR_DEDUP_CHUNK_SIZE",
                                        "QVR_QXPATH",
                                        "QVR_DEDUP_PROGRESS_MONITORING",
                                        "QVR_DEBUG_LEVEL",
                                        "QVR_DPRINTF",
                                        "QVR_XBSA_DEBUG"};
    for (const char *name : names) {
        const char *value = std::getenv(name);
        if (!value)
            continue;
        std::string v = value;
        // Client, server and parent job id go into the session as well as into the entry. The
        // cache tag gets the zero-based stripe appended, so nightly on stripe 2 becomes nightly_2
        // and differs from the other stripes' tags.
        if (!std::strcmp(name, "QVR_CLIENT"))
            s->client = v;
        else if (!std::strcmp(name, "QVR_SERVER"))
            s->qvr_server = v;
        else if (!std::strcmp(name, "QVR_PARENT_JOBID"))
            str_to_jobid(value, &s->parent_jobid);
        else if (!std::strcmp(name, "QVR_DEDUP_CACHE_TAG"))
            v += "_" + std::to_string(s->stripe);
        if (int r = syb_env_add_limited(s, std::string(name) + "=" + v))
            return r;
    }
    const char *zv = std::getenv("ZVLINK_COMPRESSED_RESTORE");
    s->compressed_restore = qj_yesno(zv) == QJ_WORD_YES;
    return 0;
}

int env_without_file(syb_session_t *s)
{
    // syb_setup_debug looks its settings up in a list, so the host variables are put into a
    // temporary one. QVR_DIAGNOSTIC_DEST is not among them, which sends the debug log to the logs
    // directory. This route leaves flag_path alone, and syb_flag_present takes an empty path as
    // present.
    attr *list = nullptr;
    for (const char *name : {"QVR_DEBUG_LEVEL", "QVR_DPRINTF"})
        if (const char *v = std::getenv(name))
            attrlist_set(&list, name, v);
    errinfo *e = syb_setup_debug(s, list);
    attrlist_free(list);
    if (e) {
        msg_free(e);
        return -1;
    }
    if (int r = take_host_environment(s))
        return r;
    return syb_env_add_limited(s, "QVR_SAVESET_NAME=" + default_saveset(s));
}

int env_with_file(syb_session_t *s)
{
    attr *list = nullptr;
    if (tqv_error_t err = tqv_syb_get_parameters_from_file(s->spec.param_file, &list, 1)) {
        tqv_error_destroy(err);
        attrlist_free(list);
        return -1;
    }
    int r = 0;
    if (errinfo *e = syb_setup_debug(s, list)) {
        msg_free(e);
        r = -1;
    }
    // Has to come after syb_setup_debug, which works out debug_file, and before
    // set_parms_in_bsa_env, which turns the list into entries.
    if (r == 0 && !s->debug_file.empty())
        attrlist_set(&list, "QVR_DEBUG_FILE", s->debug_file.c_str());
    if (r == 0)
        r = set_flag_path(s, list);
    if (r == 0)
        syb_dump_options(&list);
    int given = 0;
    if (r == 0)
        r = set_parms_in_bsa_env(s, list, &given);
    attrlist_free(list);
    // A save set name in the file wins over the default. set_parms_in_bsa_env appends without a
    // limit, but this add counts those entries, so a long file that names no save set ends with
    // -4.
    if (r == 0 && !given)
        r = syb_env_add_limited(s, "QVR_SAVESET_NAME=" + default_saveset(s));
    return r;
}

}  // namespace

int syb_env_add_limited(syb_session_t *s, const std::string &entry)
{
    if (s->env.size() >= static_cast<size_t>(SYB_ENV_MAX_ENTRIES))
        return -4;
    s->env.push_back(entry);
    return 0;
}

int parse_stripe_specified(syb_session_t *s, const char *archive)
{
    const int split = syb_split_specifier(archive, &s->spec);
    // Done before the split result is tested, so a database name is set even when the specifier is
    // refused. Without one in the specifier, record_db is used.
    set_database(s, s->spec.database[0] ? s->spec.database : s->record_db);
    if (split != 0)
        return split;
    s->spec_stripes = std::atoi(s->spec.count);
    if (s->spec.time[0]) {
        if (!digits(s->spec.time))
            return -3;
        s->stripe_time = static_cast<time_t>(std::strtoll(s->spec.time, nullptr, 10));
    } else {
        s->stripe_time = qj_time(nullptr);
        s->no_time = 1;
    }
    if (s->spec.param_file[0]) {
        attr *list = nullptr;
        if (tqv_error_t err = tqv_syb_get_parameters_from_file(s->spec.param_file, &list, 1)) {
            tqv_error_destroy(err);
            attrlist_free(list);
            return -7;
        }
        // An absent index becomes -1 and leaves the database alone. Index 3 looks up
        // sybase_db_name_3, and a hit replaces the name in all three encodings.
        const int index = s->spec.index[0] ? std::atoi(s->spec.index) : -1;
        if (index >= 0) {
            const std::string key = "sybase_db_name_" + std::to_string(index);
            if (const char *db = first_value(attrlist_find(list, key.c_str())))
                set_database(s, converted(tqv_to_mbs, db));
        }
        if (const char *space = first_value(attrlist_find(list, "src_instance")))
            s->space_server = std::string(space).substr(0, 30);
        attrlist_free(list);
    }
    // Tested last, so the session is already filled when a dump that names a time gets -5.
    return s->mode == SYB_MODE_DUMP && !s->no_time ? -5 : 0;
}

int create_env_vector(syb_session_t *s)
{
    s->env.clear();
    s->env.push_back("QVR_PROCESS_ENVIRON=FALSE");
    s->env.push_back(std::string("QVR_BACKUP_LEVEL=") + level_name(s->dump_type));
    return s->spec.param_file[0] ? env_with_file(s) : env_without_file(s);
}

int set_parms_in_bsa_env(syb_session_t *s, const attr *list, int *saveset_given)
{
    *saveset_given = 0;
    for (const attr *a = list; a; a = a->next) {
        const char *name = a->name;
        const char *value = first_value(a);
        if (!value || !std::strncmp(name, "sybase_db_name", 14))
            continue;
        if (!std::strcmp(name, "QVR_SERVER"))
            s->qvr_server = value;
        else if (!std::strcmp(name, "QVR_CLIENT"))
            s->client = value;
        else if (!std::strcmp(name, "QVR_PARENT_JOBID"))
            str_to_jobid(value, &s->parent_jobid);
        else if (!std::strcmp(name, "QVR_CALLING_OS_USER"))
            s->calling_user = value;
        else if (!std::strcmp(name, "QVR_KRIXSAVE_PID") && *value)
            s->krixsave_pid = std::atoi(value);
        if (!std::strcmp(name, "ZVLINK_COMPRESSED_RESTORE")) {
            s->compressed_restore = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
            continue;
        }
        std::string entry;
        if (entry_of(s, a, &entry) != 0)
            return -1;
        if (!std::strcmp(name, "QVR_SAVESET_NAME")) {
            *saveset_given = 1;
            // The save set suffix counts stripes from 1, the cache tag from 0: for database pubs
            // on stripe 0, QVR_SAVESET_NAME=x becomes QVR_SAVESET_NAME=x/pubs.1, while a tag t
            // becomes t_0.
            entry += "/" + s->db_mbts + "." + std::to_string(s->stripe + 1);
        } else if (!std::strcmp(name, "QVR_DEDUP_CACHE_TAG")) {
            entry += "_" + std::to_string(s->stripe);
        } else if (!std::strcmp(name, "QVR_DEBUG_LEVEL")) {
            // Held back until after the loop, because the level sent also depends on
            // QVR_XBSA_DEBUG, which may come later in the list.
            s->debug_level = std::atoi(value);
            continue;
        } else if (!strcasecmp(name, "QVR_XBSA_DEBUG")) {
            s->xbsa_trace = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
            continue;
        } else if (!std::strcmp(name, "QVR_ENCRYPTION_PHRASES")) {
            // Kept in the session: the server's environment is readable by
            // whatever it starts, and other dumps of it.
            s->phrases = entry;
            continue;
        }
        s->env.push_back(entry);
        if (!std::strcmp(name, "QVR_ENCRYPTION_KEY"))
            tqv_logger_msg(s->logger, "Added QVR_ENCRYPTION_KEY=****");
        else
            tqv_logger_msg(s->logger, "Added %s", entry.c_str());
    }
    if (s->debug_level < 1)
        s->debug_level = 1;
    // The debug level is passed on only when the XBSA trace is on: with level 5 and the trace off
    // the entry is QVR_DEBUG_LEVEL=0, while the session keeps 5.
    const int trace = s->xbsa_trace ? get_xbsa_level(s->debug_level) : 0;
    s->env.push_back("QVR_DEBUG_LEVEL=" + std::to_string(trace));
    tqv_logger_msg(s->logger, "QVR_DEBUG_LEVEL=%d", trace);
    return 0;
}

int syb_add_pass_phrases(syb_session_t *s, syb_error_record *record)
{
    std::string text = s->phrases;
    // With a parameter file the host variable is ignored, even if the file gave no phrases.
    if (!s->spec.param_file[0]) {
        const char *host = std::getenv("QVR_ENCRYPTION_PHRASES");
        text = host ? host : "";
    }
    std::string phrase;
    size_t i = 0;
    int result = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '\\') {
            // A backslash may only escape a backslash or a comma; before anything else, or at the
            // end of the text, it is an error. The text ab\,c, de yields the phrases "ab,c" and
            // "de".
            if (i < text.size() && (text[i] == '\\' || text[i] == ',')) {
                phrase += text[i++];
                continue;
            }
            syb_set_error(s, record, msg_lit_create(43400, "Bad AES pass phrase.\n"));
            result = -1;
            break;
        }
        if (c != ',') {
            phrase += c;
            continue;
        }
        if (!phrase.empty())
            aes_add_key(phrase.c_str());
        // clear only resets the length, so the bytes are overwritten first.
        std::fill(phrase.begin(), phrase.end(), '\0');
        phrase.clear();
        // Swallows blanks and further commas after a separator, so empty phrases vanish. Blanks
        // before a comma or at the start of the text stay part of the phrase.
        while (i < text.size() &&
               (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i]))))
            ++i;
    }
    // The last phrase has no comma behind it to trigger the add; after a bad escape the partial
    // phrase is dropped.
    if (result == 0 && !phrase.empty())
        aes_add_key(phrase.c_str());
    std::fill(phrase.begin(), phrase.end(), '\0');
    std::fill(text.begin(), text.end(), '\0');
    return result;
}
