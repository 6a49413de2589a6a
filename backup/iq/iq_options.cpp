// The SAP IQ run's options: reading, defaults, the save-set name and checks.
#include "backup/iq/iq_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/app/tqv_client.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/save/save_start.h"

namespace {

// Turns a parameter list into a filled and checked options record. set_iq_save_options reads the
// settings in a fixed order through small typed readers, parses the save-set name into the
// database object, sets locale and PATH variables, then validates the result and probes the
// server. Later steps lean on earlier ones: the read-only lists, for example, are stored in the
// object the parser made. Most steps return a message record or null, and the first record ends
// the sequence. Separate functions fill in a missing client or server, log the parameters and free
// the record.
constexpr int Code = 53000;

// Type 0 stands for a name the list does not hold. Having no list at all counts the same, so the
// readers then keep the defaults.
bool held(iq_options *o, const char *name)
{
    return o->parameters && tqv_parms_list_get_type(o->parameters, name) != 0;
}

// The list's own error is released here after conversion, so a caller has just the returned record
// to deal with.
errinfo *as_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// Each reader leaves the field alone when the list does not hold the name.
errinfo *get_text(iq_options *o, const char *name, std::string *field)
{
    if (!held(o, name))
        return nullptr;
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(o->parameters, name, &text))
        return as_errinfo(e);
    // A held name with null text keeps the field's old value, while an empty string overwrites it.
    if (text)
        *field = text;
    free(text);
    return nullptr;
}

template <typename T>
errinfo *get_value(iq_options *o, const char *name, T *field)
{
    if (!held(o, name))
        return nullptr;
    // Reading into a local keeps a failed read from leaving a partial or zeroed value in the
    // field.
    T value{};
    if (tqv_error_t e = tqv_parms_list_get(o->parameters, name, &value))
        return as_errinfo(e);
    *field = value;
    return nullptr;
}

errinfo *get_bool(iq_options *o, const char *name, int32_t *field)
{
    return get_value<int32_t>(o, name, field);
}

errinfo *get_long(iq_options *o, const char *name, int64_t *field)
{
    return get_value<int64_t>(o, name, field);
}

errinfo *get_time(iq_options *o, const char *name, time_t *field)
{
    // The seed matters because the value is stored back unconditionally: after an absent name or a
    // failed read the old time is simply written again.
    int64_t value = *field;
    errinfo *err = get_value<int64_t>(o, name, &value);
    *field = static_cast<time_t>(value);
    return err;
}

errinfo *get_list(iq_options *o, const char *name, std::vector<std::string> *field)
{
    if (!held(o, name))
        return nullptr;
    val *list = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(o->parameters, name, &list))
        return as_errinfo(e);
    // The list replaces the field instead of adding to it, so a held but empty list clears earlier
    // entries.
    field->clear();
    for (const val *v = list; v; v = v->next)
        field->push_back(v->text);
    vallist_free(list);
    return nullptr;
}

void debug(iq_options *o, int level, const char *format, const char *a = "", const char *b = "")
{
    if (o->debug_logger)
        tqv_logger_msg_level(o->debug_logger, level, format, a, b);
}

// Names compare without regard to case, and an absent or empty one means 0, the same as
// ALL_INCLUSIVE. READONLY gives 4 for now; read_readonly_lists changes that to 2 or 3 when just
// one of its two lists is filled.
errinfo *read_selective_type(iq_options *o)
{
    std::string type;
    if (errinfo *e = get_text(o, "IQ_SELECTIVE_TYPE", &type))
        return e;
    if (type.empty())
        o->selective_type = 0;
    else if (strcasecmp(type.c_str(), "ALL_INCLUSIVE") == 0)
        o->selective_type = 0;
    else if (strcasecmp(type.c_str(), "READWRITE") == 0)
        o->selective_type = 1;
    else if (strcasecmp(type.c_str(), "READONLY") == 0)
        o->selective_type = 4;
    else
        return msg_create(
            170494, Code,
            "The parameter specifies an invalid value for the SAP IQ selective type.");
    return nullptr;
}

// Step 6: the plain settings, in their order.
errinfo *read_settings(iq_options *o)
{
    errinfo *e = nullptr;
    // The locals start from the record's values, so an absent switch keeps its default, such as 1
    // for checksum. The chain of || below stops at the first reader that returns a record, and the
    // settings after it are not read.
    int32_t compression = o->compression, checksum = o->checksum, aes = o->aes_encryption;
    int32_t xbsa = o->xbsa_debug;
    (e = get_text(o, "QVR_DEVICE_INTERFACE", &o->device_interface)) ||
        (e = get_text(o, "QVR_DIRECT_ACCESS", &o->direct_access)) ||
        (e = get_text(o, "QVR_DATA_VOLUME_POOL", &o->data_pool)) ||
        (e = get_text(o, "QVR_LOG_VOLUME_POOL", &o->log_pool)) ||
        (e = get_list(o, "IQ_PIT_RESTORE_LOG_PATH", &o->log_paths)) ||
        (e = get_text(o, "IQ_PITR_LOG_RETENTION_PATH", &o->retention_path)) ||
        (e = get_long(o, "IQ_PITR_LOG_RETENTION_TIME", &o->log_retention_days)) ||
        (e = get_text(o, "QVR_CLIENT", &o->client)) ||
        (e = get_long(o, "QVR_DEBUG_LEVEL", &o->debug_level)) ||
        (e = get_text(o, "QVR_DIAGNOSTIC_DEST", &o->diagnostic_dest)) ||
        (e = get_bool(o, "QVR_XBSA_DEBUG", &xbsa)) ||
        (e = get_bool(o, "QVR_COMPRESSION", &compression)) ||
        (e = get_bool(o, "QVR_CHECKSUM", &checksum)) ||
        (e = get_bool(o, "QVR_AES_ENCRYPTION", &aes)) ||
        (e = get_text(o, "QVR_DATE_FILE", &o->date_file));
    // The write-back happens after an error too; a switch the chain did not reach gets its old
    // value again.
    o->compression = compression;
    o->checksum = checksum;
    o->aes_encryption = aes;
    o->xbsa_debug = xbsa;
    return e;
}

errinfo *read_date_file(iq_options *o)
{
    if (o->date_file.empty())
        return nullptr;
    struct stat st {};
    if (stat(o->date_file.c_str(), &st) != 0)
        return msg_create(170495, Code,
                          "Unable to obtain the status information for the file '%s'. Error code: "
                          "%lu.",
                          ARGDESC_STRING, o->date_file.c_str(), ARGDESC_STRING,
                          ulongtostr(static_cast<unsigned long>(errno)));
    // The file's modification time becomes the as-of time, until a positive QVR_ASOF, read later,
    // takes its place.
    o->asof_time = st.st_mtime;
    return nullptr;
}

void put_locale(const std::string &locale)
{
    if (locale.empty())
        return;
    // LC_ALL outranks the other locale variables and LANG is the fallback for them, so both get
    // the same value, cut to 1022 characters.
    for (const char *name : {"LC_ALL", "LANG"}) {
        const std::string setting = std::string(name) + "=" + locale.substr(0, 1022);
        qj_putenv2(setting.c_str());
    }
}

// Step 13: PATH, with the program directory behind it.
void put_path(iq_options *o, const std::string &path)
{
    // PATH "/usr/bin" with QVR_QXPATH "/opt/q" gives "/usr/bin:/opt/q", so the configured PATH is
    // searched first. With just one of them set no colon is added; a stray one would mean the
    // current directory.
    if (!path.empty())
        o->path_value = o->qxpath.empty() ? path : path + ":" + o->qxpath;
    else
        o->path_value = o->qxpath;
    if (o->path_value.empty())
        return;
    // The 5 characters of "PATH=" and at most 12282 of the value make 12287. path_value itself
    // keeps the full text.
    const std::string setting = "PATH=" + o->path_value.substr(0, 12282);
    qj_putenv2(setting.c_str());
}

errinfo *read_readonly_lists(iq_options *o)
{
    // The database object must exist already because it holds both lists; any type other than 4
    // has nothing to read here.
    if (o->selective_type != 4 || !o->database)
        return nullptr;
    if (errinfo *e = get_list(o, "IQ_READONLY_DBSPACES", &o->database->readonly_dbspaces))
        return e;
    if (errinfo *e = get_list(o, "IQ_READONLY_DBFILES", &o->database->readonly_dbfiles))
        return e;
    const bool spaces = !o->database->readonly_dbspaces.empty();
    const bool files = !o->database->readonly_dbfiles.empty();
    if (!spaces && !files)
        return msg_create(170499, Code,
                          "At least one dbspace or dbfile value must be specified if the selective "
                          "type is readonly.");
    // Both lists filled keeps 4, dbspaces alone gives 2 and dbfiles alone gives 3.
    // iq_validate_options treats all three as read-only.
    o->selective_type = spaces && files ? 4 : spaces ? 2 : 3;
    return nullptr;
}

// Step 20: the server answers, or the run ends. Only the last try's record
// is kept: each earlier one is released before the next try.
errinfo *check_server(iq_options *o)
{
    errinfo *last = nullptr;
    for (int attempt = 1; attempt <= Iq_run.server_tries; ++attempt) {
        errinfo *err = qvr_init(o->server.c_str());
        // Runs after each qvr_init, whether that succeeded or not, since the call serves here as a
        // probe of the server.
        qvr_exit();
        if (last)
            err_free(last);
        last = nullptr;
        if (!err)
            return nullptr;
        // Codes 24000 to 24999 are worth another try: 24005 gives n = 4005, and 4005 / 1000 is 4.
        // With 25001 the quotient is 5 and with 19999 n is negative, so both end the run at once
        // with 170502.
        const int n = err->code - 20000;
        if (!(n >= 0 && n <= 9999 && n / 1000 == 4)) {
            err_free(err);
            char program[4097] = "";
            qj_get_progname(program, sizeof program);
            return msg_create(170502, Code,
                              "Unable to connect the '%s' program to Corvane server '%s'. Exiting "
                              "the program.",
                              ARGDESC_STRING, program, ARGDESC_STRING, o->server.c_str());
        }
        msg_print(170500, 50000, 2, "The Corvane server is set to %s: %s\n", ARGDESC_STRING,
                  o->server.c_str(), ARGDESC_STRING, err->text ? err->text : "");
        msg_print(170501, 50000, 2, "Waiting %u seconds, then retrying.\n", ARGDESC_STRING,
                  uinttostr(static_cast<unsigned>(Iq_run.server_wait_seconds)));
        qj_sleep_ms(Iq_run.server_wait_seconds * 1000);
        last = err;
    }
    // Reached when the tries ran out on retryable errors; the caller then owns the last server
    // record, not a 170502 one.
    return last;
}

}  // namespace

errinfo *iq_parse_database_object(iq_options *o)
{
    debug(o, 5, "%s: Parsing the save set name '%s'.", "iq_parse_database_object",
          o->saveset_name.c_str());
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at <= o->saveset_name.size()) {
        size_t slash = o->saveset_name.find('/', at);
        if (slash == std::string::npos)
            slash = o->saveset_name.size();
        if (slash > at)
            pieces.push_back(o->saveset_name.substr(at, slash - at));
        // For "IQ:/sales" the last slash position is the length, 9, so at becomes 10 and the loop
        // ends. An empty name runs the loop once and yields no piece.
        at = slash + 1;
    }
    if (pieces.empty() || pieces[0] != "IQ:")
        return msg_create(172215, Code,
                          "The command line '%s' must start with '%s'. The correct format in the "
                          "command line is IQ:/database.",
                          ARGDESC_STRING, o->saveset_name.c_str(), ARGDESC_STRING, "IQ:");
    if (pieces.size() < 2)
        return msg_create(170542, Code,
                          "The database name was not provided in the command line '%s'. The "
                          "correct format in the command line is IQ:/database.",
                          ARGDESC_STRING, o->saveset_name.c_str());
    // The library specifier is split at dots and quoted; the name must
    // survive both whole.
    for (unsigned char c : pieces[1])
        if (c == '.' || c == '\'' || c == '"' || c < 0x20 || c == 0x7f)
            return msg_create(0, Code,
                              "The database name in the save set name '%s' holds a character that "
                              "the SAP IQ library specifier cannot carry.",
                              ARGDESC_STRING, o->saveset_name.c_str());
    if (pieces[1].size() > 1512)
        return msg_create(0, Code, "The database name in the save set name '%s' is too long.",
                          ARGDESC_STRING, o->saveset_name.c_str());
    // Built after the checks, so a rejected name leaves the former object in place. The new object
    // has empty read-only lists, so those have to be read after this call.
    auto *object = new iq_database_object{"IQ:", pieces[1], {}, {}};
    iq_free_database_object(o->database);
    o->database = object;
    return nullptr;
}

errinfo *iq_validate_options(iq_options *o)
{
    if (!o->database)
        return o->scheduled
                   ? msg_create(170727, Code, "The database to back up is not specified.")
                   : msg_create(170489, Code,
                                "The QVR_SAVESET_NAME parameter was not set in the configuration "
                                "file.");
    // No lookup happens here: the server must come from QVR_SERVER or already be in the record.
    if (o->server.empty())
        return msg_create(170490, Code, "A Corvane server was not specified.");
    // After read_readonly_lists the read-only forms are 2, 3 and 4. A full backup (level 0)
    // accepts them, while levels 1, 10 and 12 refuse them.
    const bool readonly = o->selective_type != 0 && o->selective_type != 1;
    switch (o->level) {
    case 0:
        return nullptr;
    case 1:
    case 10:
        return readonly ? msg_create(186341, Code,
                                     "Incremental backup does not support the read-only selective "
                                     "type.")
                        : nullptr;
    case 12:
        return readonly ? msg_create(186340, Code,
                                     "SAP IQ log backup does not support the read-only selective "
                                     "type.")
                        : nullptr;
    default:
        return msg_create(170492, Code,
                          "An invalid backup level was specified. Valid backup levels are full, "
                          "incremental, incremental since full.");
    }
}

errinfo *iq_check_username(const char *user)
{
    if (!user || !*user)
        return msg_create(170540, Code, "Username is required and was not specified.");
    return nullptr;
}

void iq_fill_client_and_server(std::string *client, std::string *server, int flag)
{
    // The client comes first because the server search below uses its name. If the host name
    // cannot be had, the client stays empty and the search runs with an empty name.
    if (client->empty()) {
        char host[257] = "";
        if (qj_getlocalhost(host, 256))
            *client = host;
    }
    if (server->empty()) {
        if (char *found = qvr_findserver(client->c_str(), nullptr, flag)) {
            *server = found;
            free(found);
        }
    }
}

void iq_check_network_options(iq_options *o)
{
    iq_fill_client_and_server(&o->client, &o->server, static_cast<int>(o->debug_level));
    debug(o, 5, "%s: optp->client = %s, optp->server = %s\n", o->client.c_str(), o->server.c_str());
    // A copy that is already set is kept; otherwise it takes the client name as just filled in.
    if (o->client_copy.empty())
        o->client_copy = o->client;
}

namespace {

// Every value as the dump may show it: a secret one (USER_PSWD, the
// appliance's password, ...) masked, and line breaks escaped, so that a value
// such as a save-set name never writes lines of its own into the dump.
void mask_for_dump(attr *attrs)
{
    for (attr *a = attrs; a; a = a->next) {
        // The new list is finished before the old one is freed, since each shown text is made from
        // the old value. Masking goes by the attribute's name. The value a, newline, b comes out
        // as the four characters a, backslash, n, b.
        val *shown = nullptr, *tail = nullptr;
        for (const val *v = a->values; v; v = v->next) {
            std::string text;
            for (const char c : tqv_masked_value(a->name, v->text))
                text += c == '\n'   ? std::string("\\n")
                        : c == '\r' ? std::string("\\r")
                                    : std::string(1, c);
            vallist_append(&shown, &tail, text.c_str());
        }
        vallist_free(a->values);
        a->values = shown;
    }
}

}  // namespace

void iq_dump_options_log(tqv_parms_list_t *parms, int child)
{
    attr *attrs = nullptr;
    if (tqv_error_t e = tqv_parms_list_to_attrlist(parms, &attrs, 0)) {
        tqv_error_destroy(e);
        return;
    }
    const qj_shared_path logs = find_qvrapps_logsdir();
    // Mode 01777 lets different users create files in the directory, and the sticky bit keeps them
    // from removing each other's.
    if (logs.empty() || qj_shared_dir(logs, 01777, QJ_SHARED_PARENTS, nullptr) != 0) {
        attrlist_free(attrs);
        return;
    }
    // Has to come before the attributes are printed, because attrlist_print below gets this same
    // list.
    mask_for_dump(attrs);
    attrlist_set(&attrs, "PROCESS ID", std::to_string(getpid()).c_str());
    // The logs directory is shared: a planted name gets nothing, and the
    // dump is its writer's alone to change, whatever the umask.
    qj_shared_path made;
    // Append mode keeps earlier dumps, so a parent's and a child's blocks follow one another, told
    // apart by their headings and process IDs.
    FILE *f = qj_shared_fopen_beside(logs / "krix_options_backup.log", "a", 0644,
                                     QJ_SHARED_SET_MODE, &made);
    if (f) {
        std::fprintf(f, child
                            ? "*********** IQ Child Process Parameters (Start) ******************\n"
                            : "*********** IQ Parameters (Start) ******************\n");
        std::fprintf(f, "Process ID: %d\n", static_cast<int>(getpid()));
        attrlist_print(f, attrs);
        std::fprintf(f, child
                            ? "*********** IQ Child Process Parameters (End) ******************\n\n"
                            : "*********** IQ Parameters (End) ******************\n\n");
        fclose(f);
    }
    attrlist_free(attrs);
}

errinfo *set_iq_save_options(iq_options *o, int argc, char **argv, tqv_parms_list_t *parms)
{
    debug(o, 5, "%s: Entering.", "set_iq_save_options");
    o->parameters = parms;
    // These resets discard what the record held before. Fields not reset here keep the caller's
    // value unless a parameter replaces it, and the debug logger must already be set for the trace
    // lines to appear.
    o->level = 0;
    o->debug_level = 0;
    o->xbsa_debug = 0;
    o->parent_jobid = 0;
    o->browse_time = o->retention_time = o->zvrl_time = -1;
    o->pass_through = 1;
    // "-P" as the first argument marks a child process; here that selects the headings of the
    // dump.
    o->child = argc > 1 && argv && argv[1] && std::strcmp(argv[1], "-P") == 0 ? 1 : 0;
    errinfo *e = nullptr;
    if ((e = get_bool(o, "QVR_SCHEDULED_BACKUP", &o->scheduled)))
        return e;
    if ((e = get_text(o, "SYBASE", &o->sybase_dir)))
        return e;
    if (o->sybase_dir.empty())
        return msg_create(
            170728, Code,
            "The parameter SYBASE is not set for SAP IQ. Specify the parameter SYBASE "
            "in the configuration file.");
    if ((e = read_selective_type(o)) || (e = read_settings(o)) || (e = read_date_file(o)) ||
        (e = get_text(o, "QVR_GROUP", &o->group)) ||
        (e = get_value<int32_t>(o, "QVR_BACKUP_LEVEL", &o->level)) ||
        (e = get_text(o, "QVR_SAVESET_NAME", &o->saveset_name)))
        return e;
    if (o->saveset_name.empty())
        return msg_create(170496, Code, "The save set name is not set.");
    if ((e = iq_parse_database_object(o)) ||
        (e = get_long(o, "QVR_KRIXSAVE_PID", &o->krixsave_pid)) ||
        (e = get_text(o, "QVR_SERVER", &o->server)))
        return e;
    time_t asof = 0;
    if ((e = get_time(o, "QVR_ASOF", &asof)))
        return e;
    // Zero or a negative value leaves the date file's time in force, if one was read.
    if (asof > 0)
        o->asof_time = asof;
    if ((e = get_text(o, "IQ_USER", &o->iq_user)))
        return e;
    if (o->iq_user.empty())
        return msg_create(
            170497, Code,
            "The SAP IQ database username is not set. Specify the username by setting "
            "the IQ_USER parameter in the configuration file.");
    // A null password without an error is not refused here and leaves the field as it was. A
    // returned buffer belongs to this function, which frees it after copying the text.
    char *password = nullptr;
    if ((e = tqv_get_pwd_from_parms(o->debug_logger, parms, "USER_PSWD", &password)))
        return e;
    if (password) {
        o->password = password;
        std::memset(password, 0, std::strlen(password));
        free(password);
    }
    if ((e = get_time(o, "QVR_SAVESET_RETENTION", &o->retention_time)) ||
        (e = get_time(o, "QVR_SAVESET_BROWSE", &o->browse_time)) ||
        (e = get_time(o, "QVR_ZVRL_TIME", &o->zvrl_time)) ||
        (e = get_text(o, "QVR_FORCED_VOLLOC", &o->forced_volloc)) ||
        (e = get_text(o, "PRECMD", &o->precmd)) || (e = get_text(o, "POSTCMD", &o->postcmd)) ||
        (e = get_long(o, "QVR_MAX_START_RETRIES", &o->max_start_retries)) ||
        (e = get_text(o, "QVR_LOCALE", &o->locale)))
        return e;
    // Zero is how the list says "not set" for these times.
    for (time_t *t : {&o->retention_time, &o->browse_time, &o->zvrl_time})
        if (*t == 0)
            *t = -1;
    put_locale(o->locale);
    std::string path;
    if ((e = get_text(o, "QVR_QXPATH", &o->qxpath)) || (e = get_text(o, "PATH", &path)))
        return e;
    put_path(o, path);
    if ((e = get_text(o, "IQ_OCS_PATH", &o->ocs_path)))
        return e;
    // Only a scheduled run insists on the library path; an unscheduled one goes on with it empty.
    if (o->scheduled && o->ocs_path.empty())
        return msg_create(
            170498, Code,
            "Specify the Sybase OCS library location by setting the '%s' parameter in "
            "the configuration file.",
            ARGDESC_STRING, "IQ_OCS_PATH");
    if ((e = get_text(o, "QVR_APPS_TMPDIR", &o->tmpdir)))
        return e;
    // A configured directory wins, then the applications' temporary directory, and /tmp is the
    // last resort.
    if (o->tmpdir.empty())
        o->tmpdir = find_qvrapps_tmpdir().empty() ? "/tmp" : find_qvrapps_tmpdir().shown();
    // The lists must be settled before iq_validate_options looks at the selective type, and they
    // need the object made by iq_parse_database_object above.
    if ((e = read_readonly_lists(o)) || (e = iq_check_username(o->iq_user.c_str())) ||
        (e = get_bool(o, "QVR_DRYRUN", &o->dryrun)) ||
        (e = get_text(o, "QVR_DEBUG_FILE", &o->debug_file)))
        return e;
    // Placed ahead of the final checks, so a dry run logs its parameters even if validation or the
    // server probe then fails. An error in an earlier step returns before this point.
    if (o->dryrun)
        iq_dump_options_log(parms, o->child);
    // The probe comes last because each retryable failure costs a 30-second wait; options that
    // fail validation do not get that far.
    if ((e = iq_validate_options(o)) || (e = check_server(o)))
        return e;
    debug(o, 5, "%s: Exiting.", "set_iq_save_options");
    return nullptr;
}

// Deleting null does nothing, which iq_parse_database_object counts on when no object was set yet.
void iq_free_database_object(iq_database_object *object)
{
    delete object;
}

void iq_free_options(iq_options *o)
{
    if (!o)
        return;
    iq_free_database_object(o->database);
    // The record owns its two loggers, so they end with it; the parameter list is only borrowed
    // and is left alone.
    if (o->debug_logger)
        tqv_logger_destroy(o->debug_logger);
    if (o->message_logger)
        tqv_logger_destroy(o->message_logger);
    std::fill(o->password.begin(), o->password.end(), '\0');
    delete o;
}
