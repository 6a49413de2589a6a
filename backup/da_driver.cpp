// krixsave's driver: parameter gathering from the command line, the
// configuration file or client resource, names, template and policies; the
// DB2 run's cancel handlers; the program's main.
#include "backup/da_driver.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "backup/app_handle.h"
#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/save/run/blocksave.h"
#include "backup/save/save_main.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/app/krix_runhelp.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/session/tqv_qx_sess.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/client/timestr.h"
#include "qvr/lib/direct/bkup_template.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

// Used both by krixsave_main's early scan and by doGetopt, so the two accept the same letters. A
// colon marks an option that takes an argument. A letter listed here but without a case in
// doGetopt is accepted and ignored there.
const char Optstring[] = "A:BD:EF:I:LN:O:T:U:W:a:b:c:e:f:g:hik:l:m:no:qs:t:vw:xy:z:CH:P:XZ";
constexpr size_t HOST_SIZE = 256;

// The module error as the run's record; the object is freed.
errinfo *to_errinfo(tqv_error_t err)
{
    // Null passes straight through, so the result of a parameter-list call can be wrapped directly
    // and tested as the run's error.
    if (!err)
        return nullptr;
    errinfo *record = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return record;
}

// Tells a refusal because the parameter already has a value from a real failure. It does not free
// err; the caller still has to.
bool already_set(tqv_error_t err)
{
    return err && err->code == TQV_ERR_ALREADY_SET;
}

// The parameter's text; empty when it has none (or is not held).
std::string text_of(tqv_parms_list_t *list, const char *name)
{
    char *value = nullptr;
    tqv_error_t err = tqv_parms_list_get_string(list, name, &value);
    tqv_error_destroy(err);
    // Only whether there was an error matters here: err has been destroyed and must not be
    // dereferenced. The text is copied before value, which this function owns, is freed.
    std::string out = (!err && value) ? value : "";
    free(value);
    return out;
}

// Whether a source has set the parameter (a default does not count).
bool was_set(tqv_parms_list_t *list, const char *name)
{
    tqv_parms_list_t *node = nullptr;
    tqv_error_t err = tqv_parms_list_get_param(list, name, &node);
    tqv_error_destroy(err);
    return !err && node && node->is_set;
}

// A time parameter in seconds; -1 when no source set it.
int64_t time_of(tqv_parms_list_t *list, const char *name)
{
    if (!was_set(list, name))
        return -1;
    // A failed read also gives -1, so callers cannot tell it from an unset parameter. Zero is a
    // value of its own: checkPolicies keeps it, while the template step treats it like -1.
    int64_t seconds = -1;
    tqv_error_t err = tqv_parms_list_get(list, name, &seconds);
    tqv_error_destroy(err);
    return err ? -1 : seconds;
}

// Empty when the name cannot be found; checkClientAndServer turns that into an error.
std::string local_host()
{
    char host[HOST_SIZE] = "";
    if (!qj_getlocalhost(host, sizeof host))
        host[0] = '\0';
    return host;
}

// Passes an "already set" refusal on as an ordinary error. Code that tolerates that refusal calls
// tqv_parms_list_set itself and tests the result with already_set.
errinfo *set_parm(tqv_parms_list_t *list, const char *name, const char *value)
{
    return to_errinfo(tqv_parms_list_set(list, name, value));
}

// For values that must replace what the list holds, such as a default, an empty text or a zero
// retention.
errinfo *overwrite_parm(tqv_parms_list_t *list, const char *name, const char *value)
{
    return to_errinfo(tqv_parms_list_overwrite(list, name, value));
}

// Debug lines of the template step: level 1, or always with QVR_DPRINTF.
int template_debug_level(tqv_parms_list_t *list)
{
    return was_set(list, "QVR_DPRINTF") ? 0 : 1;
}

}  // namespace

// The logger is borrowed: the destructor drops the pointer without destroying it.
DaDriver::DaDriver(tqv_logger_t logger) : logger_(logger) {}

DaDriver::~DaDriver()
{
    free(config_file_);
    free(template_name_);
    config_file_ = template_name_ = nullptr;
    scheduled_ = direct_access_decided_ = client_server_checked_ = 0;
    // The handle goes first, then the factory that made it, then the parameter list it was made
    // from: the reverse of the order in which they came to be.
    delete handle_;
    delete factory_;
    da_parms_list_destroy(parms_list_);
    parms_list_ = nullptr;
    logger_ = nullptr;
}

errinfo *DaDriver::createDaParmsList()
{
    // Zeroed memory matters: app_type 0 later means "not determined", and a null resources pointer
    // means the client resource has not been read.
    parms_list_ = static_cast<da_parms_list_t *>(calloc(1, sizeof *parms_list_));
    tqv_parms_list_t *list = parms_list_ ? tqv_parms_list_create(logger_, 0) : nullptr;
    // One test covers both allocations. If only the inner list failed, the outer block stays in
    // parms_list_ for the destructor.
    if (!list)
        return msg_create(72576, 53000, "The parameter list could not be initialized.\n");
    parms_list_->parms = list;
    if (errinfo *err = to_errinfo(tqv_parms_list_init(list, QXDA_Common_Parms_Defs)))
        return err;
    return to_errinfo(tqv_parms_list_set_recognized(list, KRIX_All_Recognized_Parms_Defs));
}

errinfo *DaDriver::readCommandLine(int argc, char **argv)
{
    // krixsave_main calls this first, to reject a bad command line early, and getParms calls it
    // again. The flag makes the second call do nothing, so the list is not created twice.
    if (command_line_read_)
        return nullptr;
    if (errinfo *err = createDaParmsList())
        return err;
    if (errinfo *err = doGetopt(argc, argv))
        return err;
    command_line_read_ = 1;
    // A scheduled run may do without a file, because getConfigRapParms then takes its settings
    // from the client resource. An ad hoc run has no such source.
    if (!config_file_ && !scheduled_) {
        usage();
        return msg_create(75189, 53000,
                          "The configuration file is not provided for the ad hoc backup.");
    }
    return nullptr;
}

// Gathers the parameters in an order the steps depend on: the command line, then the file or
// client resource, then the application type, whose program name the module is initialised with.
// The client and server are settled before the template look-up that needs them, and the policies
// come after the template that may change them. The first error ends the sequence.
errinfo *DaDriver::getParms(int argc, char **argv)
{
    if (errinfo *err = readCommandLine(argc, argv))
        return err;
    tqv_parms_list_t *parms = parms_list_->parms;
    if (config_file_) {
        std::string ssname = text_of(parms, "QVR_SAVESET_NAME");
        if (errinfo *err = getConfigFileParms(logger_, config_file_,
                                              ssname.empty() ? nullptr : ssname.c_str(),
                                              parms_list_, static_cast<int>(scheduled_)))
            return err;
    } else if (errinfo *err = getConfigRapParms()) {
        return err;
    }
    // The file's server deadlines bound this process's own calls (the
    // drivers' summaries and look-ups, the children's sessions) too: without
    // them a frozen server holds each for a quarter of an hour.
    if (errinfo *err = to_errinfo(tqv_qx_export_deadlines(parms)))
        return err;
    da_update_client_name_from_rap(parms);
    // Skipped when -a DIRECT_ACCESS=No has already decided the matter. Otherwise the attribute
    // only has to have a value: what it says is not looked at, and the parameter becomes
    // "default".
    if (scheduled_ && !direct_access_decided_) {
        attr *direct = nullptr;
        errinfo *err = getQVRClientAttr("Client direct", &direct);
        (void)err;  // the attribute is optional: a failed query leaves the default
        if (direct && direct->values) {
            if (errinfo *set = overwrite_parm(parms, "QVR_DIRECT_ACCESS", "default")) {
                // The attribute is the caller's own copy, so this early return has to free it as
                // the normal path does.
                attrlist_free(direct);
                return set;
            }
            direct_access_decided_ = 1;
        }
        attrlist_free(direct);
    }
    uint32_t type = parms_list_->app_type;
    static constexpr char Type_unknown[] =
        "The application type cannot be determined from the command "
        "line options or the configuration file.";
    static constexpr char Type_no_driver[] =
        "The application type cannot be determined from the "
        "\t\t\t\t\t\t\tcommand line options or the configuration file.";
    const char *program = nullptr;
    switch (type) {
    // Zero means that no type was determined, so the usage is shown. The default case below is for
    // a type that has a number but no program name here.
    case 0:
        usage();
        return msg_create(73202, 53000, Type_unknown);
    case KRIX_APP_DB2:
        program = "qvr-db2";
        break;
    case KRIX_APP_INFORMIX:
        program = "qvr-informix";
        break;
    case KRIX_APP_LOTUS:
        program = "qvr-lotus";
        break;
    case KRIX_APP_ORACLE:
        program = "qvr-oracle";
        break;
    case KRIX_APP_SYBASE:
        program = "qvr-sybase";
        break;
    case KRIX_APP_MYSQL:
        program = "qvr-mysql";
        break;
    case KRIX_APP_IQ:
        program = "qvr-iq";
        break;
    default:
        return msg_create(73710, 53000, Type_no_driver);
    }
    char *dir = find_krix_mes_dir();
    // krixsave_main has already initialised the module as "qvr-krix"; this call repeats it under
    // the application's own program name.
    errinfo *init = tqv_init(program, dir, argc, argv);
    // Freed before the result is tested, so the failing path releases it as well.
    free(dir);
    if (init)
        return init;
    char *logfile = nullptr;
    if (errinfo *err = generate_logfile(parms, nullptr, "krixsave", type, 0, &logfile))
        return err;
    if (logfile && *logfile) {
        // A debug file the user named wins over the generated one.
        tqv_error_t err = tqv_parms_list_set(parms, "QVR_DEBUG_FILE", logfile);
        free(logfile);
        // A refusal because the parameter is already set is no failure here: the error object is
        // destroyed and the run goes on. Other errors are returned below.
        if (already_set(err)) {
            tqv_error_destroy(err);
            err = nullptr;
        }
        if (err)
            return to_errinfo(err);
    } else {
        free(logfile);
    }
    if (errinfo *err = set_parm(parms, "QVR_KRIXSAVE_PID", std::to_string(getpid()).c_str()))
        return err;
    // Must precede the template step, which reads QVR_CLIENT and QVR_SERVER and looks the template
    // up with them.
    if (errinfo *err = checkClientAndServer())
        return err;
    // Templates apply to ad hoc runs only; a scheduled run skips the look-up.
    if (!scheduled_)
        if (errinfo *err = getQVRBackupTemplateParms())
            return err;
    // Must follow the template step, which may supply the retention that is copied to the browse
    // time here.
    if (errinfo *err = checkPolicies())
        return err;
    // If no origin is found for the program, QVR_QXPATH is left as it is. A value set earlier is
    // kept too.
    const char *origin = find_origin(argv[0]);
    if (origin && *origin) {
        tqv_error_t err = tqv_parms_list_set(parms, "QVR_QXPATH", origin);
        if (already_set(err)) {
            tqv_error_destroy(err);
            err = nullptr;
        }
        return to_errinfo(err);
    }
    return nullptr;
}

// Works in two stages: the loop stores each option as it comes, and the rules that relate options
// to each other are checked after it, so the order of options on the command line does not matter
// for them.
errinfo *DaDriver::doGetopt(int argc, char **argv)
{
    tqv_parms_list_t *parms = parms_list_->parms;
    val *ruv_opts = nullptr;
    bool name_given = false;
    errinfo *err = nullptr;
    optind = 0;  // a fresh scan (glibc), also when called again in one process
    int option;
    // Testing err first ends the scan at the first option that fails, before getopt moves on.
    while (!err && (option = getopt(argc, argv, Optstring)) != -1) {
        switch (option) {
        case 'A':
            // The option may be repeated. The values are gathered in one list and stored after the
            // loop, when it is known whether -L was given.
            vallist_add(&ruv_opts, optarg);
            break;
        case 'D':
            err = set_parm(parms, "QVR_DEBUG", optarg);
            break;
        case 'L':
            scheduled_ = 1;
            err = set_parm(parms, "QVR_SCHEDULED_BACKUP", "TRUE");
            break;
        case 'N':
            err = set_parm(parms, "QVR_SAVESET_NAME", optarg);
            name_given = true;
            break;
        case 'T':
            err = set_parm(parms, "QVR_APP_TYPE", optarg);
            break;
        case 'a':
            err = getoptAdditionalParms(optarg);
            break;
        case 'b':
            err = set_parm(parms, "QVR_DATA_VOLUME_POOL", optarg);
            break;
        case 'c':
            err = set_parm(parms, "QVR_CLIENT", optarg);
            break;
        case 'g':
            err = set_parm(parms, "QVR_GROUP", optarg);
            break;
        case 'l':
            err = set_parm(parms, "QVR_BACKUP_LEVEL", optarg);
            break;
        case 'm':
            err = set_parm(parms, "QVR_MASQUERADE", optarg);
            break;
        case 'n':
            err = set_parm(parms, "QVR_DRYRUN", "TRUE");
            break;
        case 'o':
            err = set_parm(parms, "QVR_VSS_OPTIONS", optarg);
            break;
        case 's':
            err = set_parm(parms, "QVR_SERVER", optarg);
            break;
        case 't':
            err = set_parm(parms, "QVR_ASOF", optarg);
            break;
        case 'y':
            // One option gives both times. checkPolicies later sets the browse time from the
            // retention again.
            err = set_parm(parms, "QVR_SAVESET_RETENTION", optarg);
            if (!err)
                err = set_parm(parms, "QVR_SAVESET_BROWSE", optarg);
            break;
        case 'z':
            // Kept in the parameter list for now; the copy in config_file_, which the other
            // methods test, is made at the end.
            err = set_parm(parms, "QVR_CONFIG_FILE", optarg);
            break;
        case '?':
            // getopt has printed its diagnostic; the run fails later, when the
            // configuration or the application type is missing.
            vallist_free(ruv_opts);
            return nullptr;
        default:
            break;  // accepted and left to the drivers
        }
    }
    if (err) {
        vallist_free(ruv_opts);
        return err;
    }
    err = to_errinfo(tqv_parms_list_set_mode(parms, 1));
    if (!err && scheduled_ && !name_given) {
        // After the loop optind is the index of the first argument that is not an option, as
        // glibc's getopt moves those to the end. For "-L -g nightly /data" the save set name
        // becomes "/data".
        const char *operand = optind < argc ? argv[optind] : nullptr;
        if (!operand || !*operand)
            err = msg_create(
                72171, 53000,
                "A saveset name could not be determined.  Either the -N option was not set or no "
                "backup path was specified.");
        else
            err = set_parm(parms, "QVR_SAVESET_NAME", operand);
    }
    // This can only be judged here, because -L may stand after -A on the command line.
    if (!err && ruv_opts) {
        if (!scheduled_)
            err = msg_create(72172, 53000, "The -A option can not be used during manual backups.");
        else
            err = to_errinfo(tqv_parms_list_set(parms, "QVR_RUV_OPTS", ruv_opts));
    }
    vallist_free(ruv_opts);
    if (err)
        return err;
    std::string dedup_client = text_of(parms, "QVR_DEDUP_CLIENT");
    // The de-duplication client stands in for the client only when -c gave none.
    if (text_of(parms, "QVR_CLIENT").empty() && !dedup_client.empty())
        if ((err = set_parm(parms, "QVR_CLIENT", dedup_client.c_str())))
            return err;
    // An explicit -T wins over the type derived from the save set name. An unknown -T is an error
    // at once, while a name that yields 0 is left for getParms to reject.
    std::string type = text_of(parms, "QVR_APP_TYPE");
    if (!type.empty()) {
        parms_list_->app_type = str_to_app_type(type.c_str());
        if (parms_list_->app_type == 0)
            return msg_create(72577, 53000,
                              "The application type specified on command line is not valid - '%s'.",
                              ARGDESC_STRING, type.c_str());
    } else {
        parms_list_->app_type = krix_ssname_get_apptype(text_of(parms, "QVR_SAVESET_NAME").c_str());
    }
    std::string config = text_of(parms, "QVR_CONFIG_FILE");
    // The old copy is freed first, so that a repeated scan does not leak it. An empty name becomes
    // null, which is what the callers test for.
    free(config_file_);
    config_file_ = config.empty() ? nullptr : strdup(config.c_str());
    return nullptr;
}

// The template and the volume pool are handled here; other keys go on to getoptDedup with the
// whole argument. It splits arg a second time, so get_keyvalue must leave the text as it found it.
errinfo *DaDriver::getoptAdditionalParms(char *arg)
{
    char *key = nullptr, *value = nullptr;
    if (!get_keyvalue(arg, &key, &value))
        return msg_create(67322, 0, "Cannot retrieve '-a key=value' from %s.", ARGDESC_STRING, arg);
    errinfo *err = nullptr;
    if (strcmp(key, "template") == 0) {
        // When the option is repeated the last template wins, and the earlier name is freed.
        free(template_name_);
        template_name_ = strdup(value);
    } else if (strcmp(key, "volume pool") == 0) {
        // Kept apart from QVR_DATA_VOLUME_POOL, which -b sets, so giving both options does not
        // make one collide with the other.
        err = set_parm(parms_list_->parms, "QVR_DATA_VOLUME_POOL_ADDITIONAL", value);
    } else {
        err = getoptDedup(arg);
    }
    free(key);
    free(value);
    return err;
}

// The middle step for -a options: the keys known here are translated into parameters, and the rest
// are given to krix_additional_parms_getopt.
errinfo *DaDriver::getoptDedup(char *arg)
{
    char *key = nullptr, *value = nullptr;
    if (!get_keyvalue(arg, &key, &value))
        return msg_create(67322, 0, "Cannot retrieve '-a key=value' from %s.", ARGDESC_STRING, arg);
    tqv_parms_list_t *parms = parms_list_->parms;
    errinfo *err = nullptr;
    bool taken = true;
    // Some branches test the value as well as the key. "De-duplication backup=no" or a device
    // interface other than "stovane" therefore matches nothing here and falls through to the
    // general handler with its original text.
    if (strcmp(key, "De-duplication backup") == 0 &&
        qj_yesno(value, QJ_YES_NO_WORDS) == QJ_WORD_YES)
        err = set_parm(parms, "QVR_DEDUP_BACKUP", "TRUE");
    else if (strcmp(key, "De-duplication node") == 0)
        err = set_parm(parms, "QVR_DEDUP_NODE", value);
    else if (strcmp(key, "De-duplication client name") == 0)
        err = set_parm(parms, "QVR_DEDUP_CLIENT", value);
    else if (strcmp(key, "device interface") == 0 && strcmp(value, "stovane") == 0)
        err = set_parm(parms, "QVR_DEVICE_INTERFACE", "STOVANE");
    else if (strcmp(key, "Stovane interface") == 0)
        err = set_parm(parms, "QVR_STOVANE_INTERFACE", value);
    else if (strcmp(key, "DIRECT_ACCESS") == 0 && qj_yesno(value, QJ_YES_NO_WORDS) == QJ_WORD_NO) {
        err = set_parm(parms, "QVR_DIRECT_ACCESS", "No");
        // The flag stops getParms from replacing this choice with the client's attribute, and
        // makes getConfigRapParms drop QVR_DIRECT_ACCESS from the resources it reads.
        if (!err)
            direct_access_decided_ = 1;
    } else
        taken = false;
    if (!taken) {
        tqv_logger_msg_level(logger_, 5, "Retrieving -a %s=%s", key, value);
        err = to_errinfo(krix_additional_parms_getopt(logger_, parms, arg));
    }
    free(key);
    free(value);
    return err;
}

// Builds the settings of a run without a configuration file: the values of the client's "backup
// config" attribute are joined into one text and parsed as resources.
errinfo *DaDriver::getConfigRapParms()
{
    // A stored resource list marks the work as done, so a second call returns at once.
    if (parms_list_->resources)
        return nullptr;
    tqv_parms_list_t *parms = parms_list_->parms;
    std::string host = local_host();
    std::string client = text_of(parms, "QVR_CLIENT");
    // Noted before the host name is filled in below. That name serves only the error messages, and
    // must not stop QVR_CLIENT from being taken out of the resources.
    bool client_known = !client.empty();
    if (!client_known)
        client = host;
    parms_list_->operation = 0;
    if (errinfo *err = add_app_parmlist(0, parms_list_->app_type, parms))
        return err;
    attr *config = nullptr;
    if (errinfo *err = getQVRClientAttr("backup config", &config))
        return err;
    if (!config)
        return msg_create(190229, 55000,
                          "The Corvane client resource for '%s' does not have a '%s' attribute.\n",
                          ARGDESC_HOST, client.c_str(), ARGDESC_STRING, "backup config");
    // An attribute without values gets its own message, distinct from a missing attribute. From
    // here on config is an owned copy, to be freed on each way out.
    if (!config->values) {
        attrlist_free(config);
        return msg_create(
            190230, 55000,
            "The Corvane client resource for '%s' does not contain any backup configuration.\n",
            ARGDESC_HOST, client.c_str());
    }
    // Each value becomes one line: the values "a" and "b" give "a\nb\n", so the parser sees them
    // as it would see the lines of a file.
    std::string text;
    for (const val *v = config->values; v; v = v->next) {
        text += v->text;
        text += "\n";
    }
    attrlist_free(config);
    // The cursor points into text's own buffer, so text must stay alive and unchanged until
    // parsing is over.
    const char *cursor = text.c_str();
    int line = 0, column = 0;
    reslist *resources = nullptr;
    if (errinfo *err = reslist_parsebuf(&cursor, &line, &column, &resources)) {
        // The parser may have produced part of the list before it failed, so that part is released
        // here.
        reslist_free(resources);
        return err;
    }
    // The command line has already decided on direct access, so a setting in the resources must
    // not bring it up again.
    if (direct_access_decided_)
        for (reslist *r = resources; r; r = r->next)
            attr_delete(&r->res.attrs, "QVR_DIRECT_ACCESS");
    if (!client_known)
        for (reslist *r = resources; r; r = r->next) {
            const char *value = attrlist_getvalue(r->res.attrs, "QVR_CLIENT");
            if (!value)
                continue;
            // The error is discarded on purpose: a client name that cannot be set here does not
            // end the run.
            tqv_error_destroy(tqv_parms_list_set(parms, "QVR_CLIENT", value));
        }
    // Stored only once everything above has succeeded, because a non-null pointer is what makes
    // later calls return early.
    parms_list_->resources = resources;
    return nullptr;
}

// Looks up one attribute of the client resource that matches this run's client, save set and
// group. Success with *out null means that the resource lacks the attribute; otherwise the caller
// owns the copy and frees it.
errinfo *DaDriver::getQVRClientAttr(const char *attr_name, attr **out)
{
    if (!attr_name || !out)
        return msg_create(0, 55000, "%s: The internal input argument is missing.\n", ARGDESC_STRING,
                          "getQVRClientAttr");
    *out = nullptr;
    tqv_parms_list_t *parms = parms_list_->parms;
    std::string host = local_host();
    std::string server = text_of(parms, "QVR_SERVER");
    // A server found here is used for this query only and is not stored; checkClientAndServer
    // settles the parameter later.
    if (server.empty()) {
        char *found = qvr_findserver(host.c_str(), nullptr, 0);
        server = found ? found : "";
        free(found);
    }
    if (server.empty())
        return msg_create(181008, 53000, "Unable to determine the Corvane server name.\n");
    std::string client = text_of(parms, "QVR_CLIENT");
    // The client name is resolved against the server, so the server has to be known first.
    if (client.empty()) {
        char *canonical = nullptr;
        if (errinfo *err = to_errinfo(
                tqv_get_canonical_clientname(server.c_str(), host.c_str(), &canonical)))
            return err;
        client = canonical ? canonical : "";
        free(canonical);
    }
    // Group and save set name are both part of the query below, so neither may be missing.
    std::string group = text_of(parms, "QVR_GROUP");
    if (group.empty())
        return msg_create(72578, 53000, "The Corvane group is not set.\n");
    std::string ssname = text_of(parms, "QVR_SAVESET_NAME");
    if (ssname.empty())
        return msg_create(
            93983, 55000,
            "A valid save set name is not specified in the Corvane client resource.\n");
    if (ssname == "/")
        return msg_create(93984, 55000,
                          "The save set name in the Corvane client resource is set to 'All'. "
                          "Specify a valid save "
                          "set name in the client resource.\n");
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server.c_str(), &db))
        return err;
    // Each attribute name is followed by its values and a null, and one more null ends the list.
    // The request below has names with no values, which say what to return.
    attr *query = attrlist_build("type", "QVR client", nullptr, "name", client.c_str(), nullptr,
                                 "save set", ssname.c_str(), nullptr, "protection group list",
                                 group.c_str(), nullptr, nullptr);
    attr *wanted = attrlist_build("name", nullptr, attr_name, nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, wanted, 1, &found);
    attrlist_free(query);
    attrlist_free(wanted);
    // The connection is closed before the result is judged, so both outcomes pass through here. An
    // error from closing is freed and does not replace the query's own.
    err_free(db->ops->close(db));
    if (!err && !found)
        err = msg_create(72580, 53000, "The QVR client resource for %s could not be located.\n",
                         ARGDESC_HOST, client.c_str());
    if (!err) {
        // Only the first resource found is used. The attribute is copied because it belongs to the
        // list freed just below.
        const attr *a = attrlist_find(found->res.attrs, attr_name);
        *out = a ? attr_dup(a) : nullptr;
    }
    reslist_free(found);
    return err;
}

// Settles QVR_CLIENT and QVR_SERVER. The flag is set only on success, so a later call returns at
// once after that but tries again after a failure.
errinfo *DaDriver::checkClientAndServer()
{
    if (client_server_checked_)
        return nullptr;
    tqv_parms_list_t *parms = parms_list_->parms;
    std::string client = text_of(parms, "QVR_CLIENT");
    // Only a name that some source has set is checked here; a default is not. A non-zero result
    // from tqv_validhost means that the name is not valid.
    if (was_set(parms, "QVR_CLIENT") && tqv_validhost(logger_, client.c_str()) != 0)
        return msg_create(73099, 53000,
                          "The Corvane client is set to an invalid host name. Make sure that the "
                          "client name is set "
                          "to a valid host name.");
    if (client.empty()) {
        client = local_host();
        if (client.empty())
            return msg_create(72351, 53000, "The host name of the client could not be determined.");
        // Overwrites rather than sets, so that an empty value already held does not get in the
        // way.
        if (errinfo *err = overwrite_parm(parms, "QVR_CLIENT", client.c_str()))
            return err;
        // Records that the name is this host's own and was not given as a parameter.
        client_specified_ = 0;
    } else {
        client_specified_ = 1;
    }
    std::string server = text_of(parms, "QVR_SERVER");
    // A server that was given is checked and kept. Otherwise one is searched for, starting from
    // the client name settled above.
    if (was_set(parms, "QVR_SERVER")) {
        if (tqv_validhost(logger_, server.c_str()) != 0)
            return msg_create(73100, 53000,
                              "The Corvane server is set to an invalid host name. Make sure that "
                              "the server name is "
                              "set to a valid host name.");
        client_server_checked_ = 1;
        return nullptr;
    }
    char *found = qvr_findserver(client.c_str(), nullptr, 0);
    server = found ? found : "";
    free(found);
    if (server.empty())
        return msg_create(72352, 53000, "The Corvane server could not be determined.");
    if (errinfo *err = set_parm(parms, "QVR_SERVER", server.c_str()))
        return err;
    client_server_checked_ = 1;
    return nullptr;
}

// Applies the template's attributes as fallbacks: the storage node, pool, retention, browse and
// lock times fill in what the run does not have yet, while the client list may refuse the run
// altogether.
errinfo *DaDriver::getQVRBackupTemplateParms()
{
    static const char fn[] = "getQVRBackupTemplateParms";
    tqv_parms_list_t *parms = parms_list_->parms;
    int level = template_debug_level(parms);
    DPRINTF(level, "%s: Entering\n", fn);
    std::string client = text_of(parms, "QVR_CLIENT");
    std::string server = text_of(parms, "QVR_SERVER");
    if (template_name_) {
        DPRINTF(level, "%s: Using QVR backup template='%s'\n", fn, template_name_);
        if (errinfo *err = set_parm(parms, "QVR_BACKUP_TEMPLATE", template_name_))
            return err;
    } else {
        DPRINTF(level, "%s: Using Default QVR backup template='%s'\n", fn, "default template");
    }
    attr *attrs = get_template_attrs(server.c_str(), template_name_, client.c_str());
    // A template asked for by name must exist. When none was named, having no default template is
    // normal and changes nothing.
    if (!attrs) {
        if (template_name_)
            return msg_create(206124, 55000, "Failed to retrieve requested backup template '%s'.\n",
                              ARGDESC_STRING, template_name_);
        DPRINTF(level, "%s: No default template for client: %s\n", fn, client.c_str());
        return nullptr;
    }
    for (const attr *a = attrs; a; a = a->next)
        DPRINTF(level, "qvr_backup_template_attr: %s - %s\n", a->name,
                a->values ? a->values->text : "");
    // Determined before the loop, because the lock time attribute may come ahead of the attribute
    // that switches the lock on.
    bool lock_on = attrlist_hasattr(attrs, "Apply ZV retention lock", "Yes");
    if (lock_on)
        DPRINTF(level, "%s: template has enabled %s\n", fn, "Apply ZV retention lock");
    // In both variables -1 means "not known". retention_seen is filled when the loop meets a
    // retention policy that is not empty; lock_found holds a lock time the run already had.
    int64_t retention_seen = -1;
    int64_t lock_found = -1;
    bool lock_from_template = false;
    errinfo *err = nullptr;
    for (const attr *a = attrs; a && !err; a = a->next) {
        // An attribute without text changes no parameter. For "clients" this means that an empty
        // list restricts nobody.
        if (!a->values || !*a->values->text)
            continue;
        const char *value = a->values->text;
        if (strcasecmp(a->name, "clients") == 0) {
            if (!template_allows_client(a->values, client.c_str()))
                err = msg_create(205131, 55012,
                                 "Client '%s' is not allowed to run the backup template\n",
                                 ARGDESC_HOST, client.c_str());
        } else if (strcasecmp(a->name, "storage node") == 0 ||
                   strcasecmp(a->name, "volume pool") == 0) {
            const char *parm = strcasecmp(a->name, "storage node") == 0 ? "QVR_FORCED_VOLLOC"
                                                                        : "QVR_DATA_VOLUME_POOL";
            // A node or pool the run already has is kept; the template fills only an empty one.
            if (text_of(parms, parm).empty()) {
                err = overwrite_parm(parms, parm, value);
                DPRINTF(level, "%s: Setting %s from Template attr '%s'='%s'\n", fn, parm, a->name,
                        value);
            }
        } else if (strcasecmp(a->name, "retention policy") == 0 ||
                   strcasecmp(a->name, "browse policy") == 0) {
            bool retention = strcasecmp(a->name, "retention policy") == 0;
            const char *parm = retention ? "QVR_SAVESET_RETENTION" : "QVR_SAVESET_BROWSE";
            int64_t current = time_of(parms, parm);
            if (retention)
                retention_seen = current;
            time_t policy = get_timeval_from_policy(value);
            // Both -1 (unset) and 0 count as "no time chosen", so either gives way to the
            // template. A policy that yields -1 or 0 is ignored in turn and leaves the parameter
            // alone.
            if ((current == -1 || current == 0) && policy != -1 && policy != 0) {
                err = overwrite_parm(parms, parm,
                                     std::to_string(static_cast<int64_t>(policy)).c_str());
                // Follows the value just written, so that the step after the loop works with the
                // retention now in force and not the one read before.
                if (retention)
                    retention_seen = policy;
                DPRINTF(level, "%s: Setting %s from Template attr '%s'='%s'\n", fn, parm, a->name,
                        value);
            }
        } else if (lock_on && strcasecmp(a->name, "ZV retention lock time") == 0) {
            int64_t current = time_of(parms, "QVR_ZVRL_TIME");
            time_t policy = get_timeval_from_policy(value);
            // A lock time the run already has wins over the template's; it is remembered so that
            // the step after the loop does not replace it.
            if (current != -1 && current != 0) {
                lock_found = current;
            } else if (policy != -1 && policy != 0) {
                err = overwrite_parm(parms, "QVR_ZVRL_TIME",
                                     std::to_string(static_cast<int64_t>(policy)).c_str());
                lock_from_template = true;
                DPRINTF(level, "%s: Setting %s from Template attr '%s'='%s'\n", fn, "QVR_ZVRL_TIME",
                        a->name, value);
            }
        }
    }
    // The names and values used in the loop point into this list, so nothing below may refer to
    // them.
    attrlist_free(attrs);
    if (!err && lock_on && !lock_from_template) {
        err = overwrite_parm(parms, "QVR_APPLY_ZVRL", "TRUE");
        // An unknown retention gives no lock time: a lock of "all ones"
        // would hold the save set for ever.
        if (!err && (lock_found == -1 || lock_found == 0) && retention_seen != -1) {
            err = overwrite_parm(parms, "QVR_ZVRL_TIME", std::to_string(retention_seen).c_str());
            DPRINTF(level, "%s: Setting %s from retention=%lu\n", fn, "QVR_ZVRL_TIME",
                    static_cast<unsigned long>(retention_seen));
        }
    }
    DPRINTF(level, "%s: Exiting\n", fn);
    return err;
}

// Makes the browse time equal to the retention. A retention of 500 with a browse time of 300 ends
// as 500 for both; with no retention set, both become 0. Browse times given earlier, by -y or a
// template, are overwritten.
errinfo *DaDriver::checkPolicies()
{
    tqv_parms_list_t *parms = parms_list_->parms;
    int64_t retention = time_of(parms, "QVR_SAVESET_RETENTION");
    if (retention == -1) {
        if (errinfo *err = set_parm(parms, "QVR_SAVESET_RETENTION", "0"))
            return err;
        retention = 0;
    }
    return overwrite_parm(parms, "QVR_SAVESET_BROWSE", std::to_string(retention).c_str());
}

// Needs the parameters getParms has gathered, so it is called after that and before createHandle.
errinfo *DaDriver::convertPaths()
{
    return convertBackupPaths(parms_list_->parms);
}

// The factory is made on first use and kept until the destructor. Its create reports failure by
// throwing an errinfo pointer, which is caught and returned here like the other steps' errors;
// exceptions of other types pass through.
errinfo *DaDriver::createHandle()
{
    if (!factory_)
        factory_ = new AppHandleFactory;
    try {
        handle_ = factory_->create(parms_list_);
    } catch (errinfo *err) {
        return err;
    }
    return nullptr;
}

// Requires a successful createHandle: before that handle_ does not point to an application.
errinfo *DaDriver::launch(int argc, char **argv)
{
    return handle_->launchApp(argc, argv);
}

// Uses no parameter list, so it can be called on a driver that has not read its command line, as
// krixsave_main does for the help option.
void DaDriver::usage()
{
    char name[4096] = "";
    if (!qj_get_progname(name, sizeof name))
        name[0] = '\0';
    msg_print(43592, 50000, 2, "usage:\n");
    msg_print(206526, 50000, 2,
              "\t%s -z config_file [-a template='template_name'] [-T app_type] [grprun_opts]\n",
              ARGDESC_PROGRAM, name);
}

// Posts the run's error on standard error; true when there was one.
static bool post_failure(errinfo *err)
{
    // Takes ownership of the record: it is freed after posting, and the caller must not use it
    // again. Null is accepted and means there was nothing to post.
    if (!err)
        return false;
    msg_post(2, err);
    err_free(err);
    return true;
}

// Returns 0 for a completed run or a request for help, and -1 for a bad option or any error that
// was posted.
int krixsave_main(int argc, char **argv)
{
    // The save program's block-based save sets run the image save of this
    // program.
    blocksave_install(&bbb_blocksave_ops);
    // With both streams unbuffered, output appears as it is written and the two keep their order
    // when they go to the same place.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    char *dir = find_krix_mes_dir();
    bool failed = false;
    int status = 0;
    if (errinfo *init = tqv_init("qvr-krix", dir, argc, argv)) {
        failed = post_failure(init);
    } else {
        printby_utf8();
        product_whatinfo();
        // Comes before the driver is used, because usage prints this name.
        qj_set_progname(argv[0]);
        DaDriver *driver = new DaDriver(nullptr);
        // The command line is read before anything is contacted: a wrong one
        // answers at once, without the client service's wait.
        qj_optscan scan = qj_scan_options(argc, argv, Optstring);
        errinfo *err = nullptr;
        if (scan.kind == QJ_OPTSCAN_HELP) {
            driver->usage();
        } else if (scan.kind != QJ_OPTSCAN_OK) {
            qj_optscan_report(&scan, argv[0]);
            driver->usage();
            // A bad option has no error record to post, so the status carries the failure on its
            // own.
            status = -1;
        } else if (!(err = driver->readCommandLine(argc, argv))) {
            char host[12288] = "";
            // The host name is not required at this point: if it cannot be found, an empty one is
            // passed on.
            if (!qj_getlocalhost(host, sizeof host))
                host[0] = '\0';
            qvrlib_init(host);
            // Without an application identity every credential request fails
            // before it leaves the process: the job registration, the client
            // resource and the backup template would all be refused.
            krix_auth_as_module();
            err = driver->getParms(argc, argv);
            // Each step runs only if the one before succeeded, since each needs its result: the
            // paths are parameters, the handle is made from the parameters, and launch uses the
            // handle.
            if (!err)
                err = driver->convertPaths();
            if (!err)
                err = driver->createHandle();
            if (!err)
                err = driver->launch(argc, argv);
        }
        // The record lives in this thread's ring: post it before the
        // driver's clean-up makes more.
        failed = post_failure(err);
        delete driver;
    }
    free(dir);
    // Reached whether or not the initialisation succeeded. An error from the shutdown is posted
    // but does not change the exit status.
    post_failure(tqv_end());
    return failed ? -1 : status;
}

// Compares the last part of the path exactly: "/usr/sbin/save" and "save" match, "save.old" does
// not. A null name counts as no match.
bool krixsave_runs_as_save(const char *argv0)
{
    if (!argv0)
        return false;
    const char *slash = strrchr(argv0, '/');
    return strcmp(slash ? slash + 1 : argv0, "save") == 0;
}

int krixsave_save_main(int argc, char **argv)
{
    // Both installs come before save_main, so that the hooks are in place when the save begins.
    blocksave_install(&bbb_blocksave_ops);
    asm_layer_install();
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    // The product's directories (its tmp holds a multi-stream save's plex
    // files) and the message catalogue, as every program of it has them.
    _qjinit("qvr-save", argc, argv);
    // The server knows the save program's sessions by the module's identity.
    krix_auth_as_module();
    // Reduced to 0 or 1 because an exit status keeps only its low eight bits: a result of 256
    // would otherwise read as success.
    return save_main(argc, argv, nullptr, 1, nullptr, nullptr, 0) == 0 ? 0 : 1;
}
