// krixdocrestore: parameters, targets, the restore into the temporary area,
// the document copy and the run with its end sequence.
#include "lotus/notes_doc.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"
#include "lotus/doc_engine.h"
#include "lotus/program_start.h"
#include "lotus/recov_batch.h"
#include "lotus/recov_list.h"
#include "lotus/recov_logs.h"
#include "lotus/recov_write.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "module/session/tqv_qx_sess.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/aes_wrap.h"

namespace {

// Recovers a backup of a Notes database into a temporary area, then copies documents from that
// copy into the live database. notes_doc_main drives the run: it gathers the parameters into a
// notes_doc_t, opens the session and job, hands over to performRestore and unwinds everything in
// one end sequence. The recovery code calls back through Doc_restore_target to choose and write
// the temporary file. Parameter steps depend on their order, and init_data_path comes last because
// it passes on the checked fields. Errors travel upwards as errinfo records: null means success,
// and whoever receives a record must log, free or return it.
constexpr char OPTIONS[] = "c:d:p:s:t:T:D:xz:";
constexpr size_t PATH_BYTES = 1024;

// Consumes the error: the record is taken before the destroy, so err must not be used after this
// call, and the caller owns the record.
errinfo *record_of(tqv_error_t err)
{
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// Logs and frees in one step, so a record built in the call's own argument list needs no variable.
// A caller must not touch the record afterwards.
void note(tqv_logger_t logger, int level, errinfo *record)
{
    tqv_logger_errinfo_msg_level(logger, level, record);
    msg_free(record);
}

// A parameter's help text, or the note that there is none (62470/62473,
// freed here) and the error that hid it.
void log_help(notes_doc_t *ctx, const char *name, errinfo *noHelp)
{
    errinfo *help = nullptr;
    // Help counts as found only when there is no error and a record came back. The other branch
    // therefore also covers a null h with no help, where just the noHelp note is logged.
    if (tqv_error_t h = tqv_parms_list_get_help(ctx->parms, name, &help); !h && help) {
        tqv_logger_errinfo_msg_level(ctx->logger, 0, help);
        msg_free(noHelp);
    } else {
        note(ctx->logger, 0, noHelp);
        if (h)
            tqv_logger_errinfo_msg_level(ctx->logger, 0, tqv_error_to_errinfo(h));
        tqv_error_destroy(h);
    }
}

// Stores one option's value; null means it was accepted. For a bad value it first logs the option,
// its help text and the specific error, and still returns the error so that notes_doc_getopt
// stops.
errinfo *set(notes_doc_t *ctx, char letter, const char *name, const char *value)
{
    tqv_error_t err = tqv_parms_list_set(ctx->parms, name, value);
    if (!err)
        return nullptr;
    // The code has to be read before record_of below destroys err. Other errors skip the
    // explanation and are simply returned.
    if (err->code == TQV_ERR_BAD_VALUE) {
        const char text[2] = {letter, '\0'};
        note(ctx->logger, 0,
             msg_create(62469, 53000, "The -%c (%s) command line option was invalid.", ARGDESC_CHAR,
                        text, ARGDESC_STRING, name));
        log_help(ctx, name,
                 msg_create(62470, 53000,
                            "No help text could be obtained for the command line option -%c "
                            "because of error:",
                            ARGDESC_CHAR, text));
        note(ctx->logger, 0, msg_create(62471, 53000, "The specific error received was:"));
        tqv_logger_errinfo_msg_level(ctx->logger, 0, tqv_error_to_errinfo(err));
    }
    return record_of(err);
}

// Typed read of a parameter; T selects the tqv_parms_list_get overload, so the field's type must
// match one, such as int32_t, int64_t or val *.
template <typename T>
errinfo *get(notes_doc_t *ctx, const char *name, T *value)
{
    tqv_error_t err = tqv_parms_list_get(ctx->parms, name, value);
    return err ? record_of(err) : nullptr;
}

// Reads a parameter as text, with an unset (null) value turned into an empty string. Callers
// therefore test empty() to learn whether something was given. On error *out keeps its former
// value.
errinfo *get_text(notes_doc_t *ctx, const char *name, std::string *out)
{
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(ctx->parms, name, &text))
        return record_of(err);
    *out = text ? text : "";
    free(text);
    return nullptr;
}

// The part after the last slash, or the whole path without one: "/data/mail/jo.nsf" gives
// "jo.nsf", and "/data/mail/" gives an empty string, which doc_target_path checks for.
std::string last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The target of a non-log item: the temporary area and the name's last
// component; "." and ".." would leave the area, so they give no target.
errinfo *doc_target_path(qxlotus_recov_t *ctx, recov_item *item)
{
    // An empty recFileName is the sign for "no target". It is cleared first so that an early
    // return cannot leave the previous item's name in place; doc_target_begin turns the empty name
    // into an error.
    ctx->recFileName[0] = '\0';
    // Transaction logs keep the relocation path already set on the item, unchanged; without one
    // they have no target here.
    if (bmlGetFileKind(item->obj.descriptor.objectInfo) == BML_KIND_TXNLOG) {
        if (item->reloc)
            notes_strlcpy(item->reloc, ctx->recFileName, sizeof ctx->recFileName);
        return nullptr;
    }
    // One trailing slash is dropped before joining, so area "/tmp/work/" and path
    // "/data/mail/jo.nsf" give "/tmp/work/jo.nsf". The directories of the original path are not
    // recreated, so two databases with the same last component would map to the same target.
    std::string area = ctx->relocation ? ctx->relocation : "";
    if (!area.empty() && area.back() == '/')
        area.pop_back();
    const char *path = item->obj.descriptor.objectName.pathName;
    const std::string name = last_component(path);
    if (!strchr(path, '/') || name.empty() || name == "." || name == "..")
        return nullptr;
    snprintf(ctx->recFileName, sizeof ctx->recFileName, "%s%c%s", area.c_str(), '/', name.c_str());
    return nullptr;
}

// Starts a new target: drops whatever an earlier unfinished write left, works out the name and
// opens the file. The discard comes first because the open reuses the same context's write state.
errinfo *doc_target_begin(qxlotus_recov_t *ctx, recov_item *item)
{
    recov_write_discard(ctx);
    ctx->modeRestored = 0;
    doc_target_path(ctx, item);
    // Beside the copy's name, private while written; the saved mode (or 0755) follows.
    const int code = ctx->recFileName[0] ? recov_write_open(ctx, ctx->recFileName) : EINVAL;
    // The code is an errno value: EINVAL when doc_target_path found no usable name, otherwise what
    // recov_write_open returned. The log gets the system's reason, while the returned record
    // carries the general advice.
    if (code) {
        tqv_logger_msg_level(ctx->logger, 0, "Unable to create a file beside %s: %s",
                             ctx->recFileName, strerror(code));
        return msg_create(31098, 53000,
                          "The file creation for '%s' failed. Please ensure that the directory "
                          "exists and it has the proper permissions.",
                          ARGDESC_STRING, ctx->recFileName);
    }
    return nullptr;
}

errinfo *doc_target_end(qxlotus_recov_t *ctx, recov_item *)
{
    return recov_write_end(ctx);
}

}  // namespace

// The three callbacks the recovery code uses for its output, handed over by the notes_doc_t
// constructor. Their order must match the fields of qxlotus_recov_target.
const qxlotus_recov_target Doc_restore_target = {doc_target_path, doc_target_begin, doc_target_end};

// The logger is borrowed, both here and by recov. notes_doc_main creates it and destroys it only
// after this object is gone.
notes_doc_t::notes_doc_t(tqv_logger_t logger_in)
    : recov(logger_in, &Doc_restore_target), logger(logger_in)
{}

notes_doc_t::~notes_doc_t()
{
    // The member recov is destroyed after this body has run, so the path list and the parameter
    // list passed to it in init_data_path are already released by then.
    vallist_free(recoverPaths);
    vallist_free(phrases);
    tqv_parms_list_destroy(parms);
}

// Just sets a flag, since a signal can arrive in the middle of an allocation or a log write, where
// calling those functions again is not allowed.
void notes_doc_signal_handler(int)
{
    Doc_interrupted = 1;
}

void notes_doc_usage()
{
    msg_print(20493, 50000, 138, "Usage:\n");
    msg_print(0, 50000, 138, "\n");
    msg_print(73112, 50000, 138, "%s -z configuration_file_path\n", ARGDESC_STRING,
              "krixdocrestore");
}

// Turns the command line into parameter settings and stops at the first error. Values go into
// ctx->parms and not into the fields; set_fields copies them over later, once the file and the
// environment have been added.
errinfo *notes_doc_getopt(notes_doc_t *ctx, int argc, char **argv)
{
    // Zero makes glibc's getopt start afresh, needed if the arguments were scanned before. With
    // opterr at 0 getopt prints nothing itself, and the default case below reports instead.
    optind = 0;
    opterr = 0;
    val *paths = nullptr, *tail = nullptr;
    errinfo *err = nullptr;
    for (int c; !err && (c = getopt(argc, argv, "c:d:p:s:t:T:D:xz:?")) != -1;) {
        // The argument getopt has just finished. It tells a typed "-?" from the '?' that getopt
        // also returns for an unknown option or a missing argument.
        const char *last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (c) {
        case 'c':
            err = set(ctx, 'c', "QVR_CLIENT", optarg);
            break;
        case 'T':
            note(ctx->logger, 0,
                 msg_create(28972, 51000,
                            "The '-T' option has been deprecated.  Please use the '-d' option to "
                            "relocate your restore."));
            [[fallthrough]];
        // Reached from 'T' as well; c still holds the letter typed, so a bad value is reported
        // under the option the user gave.
        case 'd':
            err = set(ctx, static_cast<char>(c), "QVR_RELOCATION_DEST", optarg);
            break;
        case 'D':
            err = set(ctx, 'D', "QVR_DEBUG_LEVEL", optarg);
            break;
        case 'p': {
            char encoded[PATH_BYTES];
            size_t length = 0;
            // A non-zero result means no encoded path was produced, and the argument is taken as
            // typed, limited to the buffer. Repeated -p options add to one list, which is set as a
            // whole after the loop.
            if (qj_ensure_path_encoding(encoded, optarg, sizeof encoded, &length) != 0)
                notes_strlcpy(optarg, encoded, sizeof encoded);
            vallist_append(&paths, &tail, encoded);
            break;
        }
        case 's':
            err = set(ctx, 's', "QVR_SERVER", optarg);
            break;
        case 't':
            err = set(ctx, 't', "QVR_RECOVER_TIME", optarg);
            break;
        case 'x':
            // A flag: keep the temporary copy.
            err = set(ctx, 'x', "QVR_DELETE_AFTER_RESTORE", "FALSE");
            break;
        case 'z':
            err = set(ctx, 'z', "QVR_CONFIG_FILE", optarg);
            break;
        default:
            // For an unknown option c is '?' and optopt holds the letter: "-q" is reported as 'q'.
            // Both outcomes print the usage and end the loop with an error, so a request for usage
            // also ends the run.
            if (c == '?' && last && strcmp(last, "-?") == 0) {
                err = msg_create(28727, 50000, "Request for usage.");
            } else {
                const char letter[2] = {static_cast<char>(c == '?' ? optopt : c), '\0'};
                err = msg_create(38549, 53000, "The argument '%c' was not recognized.",
                                 ARGDESC_CHAR, letter);
            }
            notes_doc_usage();
        }
    }
    // Set once, after the loop, so that several -p options do not collide as repeated settings of
    // one parameter. The local list is freed below whether or not this succeeds.
    if (!err && paths)
        if (tqv_error_t e = tqv_parms_list_set(ctx->parms, "QVR_BACKUP_PATHS", paths))
            err = record_of(e);
    vallist_free(paths);
    return err;
}

namespace {

// Adds the settings of the -z file, if one was named. It runs after notes_doc_getopt, which
// supplies the file's name, and before the environment is consulted.
errinfo *read_parameter_file(notes_doc_t *ctx)
{
    if (errinfo *err = get_text(ctx, "QVR_CONFIG_FILE", &ctx->configFile))
        return err;
    if (ctx->configFile.empty())
        return nullptr;
    da_parms_list_t chain{};
    chain.operation = 1;
    chain.app_type = 3;
    chain.parms = ctx->parms;
    errinfo *err = getConfigFileParms(ctx->logger, ctx->configFile.c_str(), nullptr, &chain, 0);
    // The head of the chain is a local variable and its parms belong to ctx, so just the entries
    // linked behind it are destroyed.
    da_parms_list_destroy(chain.next);
    return err;
}

// Fills in from the environment what the command line and the file left open. Empty variables
// count as unset.
errinfo *parameters_from_env(notes_doc_t *ctx)
{
    for (const char *name :
         {"QVR_CLIENT", "QVR_DEBUG_FILE", "QVR_DEBUG_LEVEL", "QVR_SERVER", "Notes_ExecDirectory"}) {
        const char *value = getenv(name);
        if (!value || !*value)
            continue;
        tqv_error_t err = tqv_parms_list_set(ctx->parms, name, value);
        // A value set earlier wins over the environment: this error is expected and dropped, while
        // any other ends the step.
        if (err && err->code == TQV_ERR_ALREADY_SET) {
            tqv_error_destroy(err);
            continue;
        }
        if (err)
            return record_of(err);
    }
    const char *path = getenv("PATH");
    if (!path || !*path)
        return nullptr;
    std::string listed;
    if (errinfo *err = get_text(ctx, "PATH", &listed))
        return err;
    // Mode 0 lets an existing value be replaced; it is restored to 1 straight after. PATH is
    // joined instead of skipped: environment "/usr/bin" and a configured "/opt/x" give
    // "/usr/bin:/opt/x".
    tqv_parms_list_set_mode(ctx->parms, 0);
    const std::string value = listed.empty() ? path : std::string(path) + ":" + listed;
    tqv_error_t err = tqv_parms_list_set(ctx->parms, "PATH", value.c_str());
    tqv_parms_list_set_mode(ctx->parms, 1);
    return err ? record_of(err) : nullptr;
}

// Copies the merged parameters into the fields of ctx, which the later steps use. It must follow
// all three sources: command line, file and environment.
errinfo *set_fields(notes_doc_t *ctx)
{
    errinfo *err = get_text(ctx, "QVR_CLIENT", &ctx->client);
    if (!err)
        err = get_text(ctx, "QVR_RELOCATION_DEST", &ctx->tempArea);
    if (!err)
        err = get(ctx, "QVR_DEBUG_LEVEL", &ctx->debugLevel);
    if (!err) {
        vallist_free(ctx->recoverPaths);
        // Cleared before the read so that a failed get leaves null and not a freed pointer, which
        // the destructor would free a second time. The phrases below follow the same pattern.
        ctx->recoverPaths = nullptr;
        err = get(ctx, "QVR_BACKUP_PATHS", &ctx->recoverPaths);
    }
    if (!err)
        err = get_text(ctx, "QVR_SERVER", &ctx->server);
    int64_t when = 0;
    // Zero and negative times both become -1, the one value notes_doc_check_parameters rejects as
    // missing or invalid.
    if (!err && !(err = get(ctx, "QVR_RECOVER_TIME", &when)))
        ctx->recoverTime = when > 0 ? when : -1;
    if (!err)
        err = get(ctx, "QVR_DELETE_AFTER_RESTORE", &ctx->deleteAfterRestore);
    if (!err) {
        vallist_free(ctx->phrases);
        ctx->phrases = nullptr;
        err = get(ctx, "QVR_ENCRYPTION_PHRASES", &ctx->phrases);
    }
    // A debug file the administrator named is the debug file; else one is made.
    if (!err)
        err = get_text(ctx, "QVR_DEBUG_FILE", &ctx->debugFile);
    if (!err && ctx->debugFile.empty()) {
        char *path = nullptr;
        err = generate_logfile(ctx->parms, nullptr, "krixdocrestore", 3, 0, &path);
        if (!err && path && *path) {
            // The generated name is stored under mode 0 and then read back, so the list and
            // ctx->debugFile agree. If no name was produced, debugFile stays empty and run adds no
            // log destination.
            tqv_parms_list_set_mode(ctx->parms, 0);
            tqv_error_destroy(tqv_parms_list_set(ctx->parms, "QVR_DEBUG_FILE", path));
            tqv_parms_list_set_mode(ctx->parms, 1);
            err = get_text(ctx, "QVR_DEBUG_FILE", &ctx->debugFile);
        }
        free(path);
    }
    return err;
}

// Exports the Notes program directory and the search path to the process environment, where
// libraries and child processes look for them.
errinfo *set_env(notes_doc_t *ctx)
{
    std::string exec, path;
    errinfo *err = get_text(ctx, "Notes_ExecDirectory", &exec);
    if (!err)
        err = get_text(ctx, "PATH", &path);
    if (err)
        return err;
    if (!exec.empty())
        setenv("Notes_ExecDirectory", exec.c_str(), 1);
    if (!path.empty()) {
        // The program directory goes in front so that its programs are found first: "/opt/notes"
        // and "/usr/bin:/opt/x" give "/opt/notes:/usr/bin:/opt/x". With an empty PATH parameter
        // the process's PATH is left alone.
        const std::string value = exec.empty() ? path : exec + ":" + path;
        setenv("PATH", value.c_str(), 1);
        // Replacing PATH relies on mode 0, which notes_doc_get_parameters switches on before this
        // step and leaves on.
        tqv_error_destroy(tqv_parms_list_set(ctx->parms, "PATH", value.c_str()));
    }
    return nullptr;
}

// Hands the checked settings to the recovery context. Server, client and temporary area may be
// filled in by the two checking steps, so calling this earlier would pass empty strings.
errinfo *init_data_path(notes_doc_t *ctx, const char *argv0)
{
    int32_t monitoring = 1, xbsa_debug = 0;
    int64_t prefetch = 0;
    std::string pool;
    errinfo *err = get(ctx, "QVR_DEDUP_PROGRESS_MONITORING", &monitoring);
    if (!err)
        err = get_text(ctx, "QVR_RECOVER_POOL", &pool);
    if (!err)
        err = get(ctx, "QVR_XBSA_DEBUG", &xbsa_debug);
    if (!err)
        err = get(ctx, "QVR_PREFETCH_LOGS", &prefetch);
    if (err)
        return err;
    qxlotus_recov_options o;
    o.recoverTime = ctx->recoverTime;
    // One more than the parameter, so a setting of 0 gives 1 and a setting of 4 gives 5.
    o.prefetchLogs = prefetch + 1;
    o.followLinks = 1;
    o.recoveryType = QXLOTUS_RECOV_PATHS;
    o.dedupProgress = monitoring;
    o.xbsaDebug = xbsa_debug;
    o.verbosity = 1;
    // The pool name is duplicated because the local string ends with this function; null stands
    // for no pool chosen.
    qxlotus_recov_init(&ctx->recov, ctx->parms, ctx->recoverPaths, argv0, ctx->server.c_str(),
                       ctx->client.c_str(), ctx->tempArea.c_str(),
                       pool.empty() ? nullptr : strdup(pool.c_str()), o);
    return nullptr;
}

}  // namespace

// Settles both host names: a missing server is searched for on the network, and a missing client
// becomes this host. The accepted names are written back to the parameters, which needs mode 0 as
// they may already be set.
errinfo *notes_doc_verify_server_and_client(notes_doc_t *ctx)
{
    char host[256] = "";
    // One byte is held back because gethostname need not terminate a name it cuts short; the
    // zeroed array then supplies the end.
    gethostname(host, sizeof host - 1);
    errinfo *err = nullptr;
    bool serverStep = true;
    if (ctx->server.empty()) {
        tqv_logger_msg_level(ctx->logger, 3, "%s", "Finding Corvane server.");
        char *found = qvr_findserver(host, nullptr, static_cast<int>(ctx->debugLevel));
        if (found && *found) {
            ctx->server = found;
            tqv_logger_msg_level(ctx->logger, 3, "Using %s as Corvane server.", found);
        } else {
            err = msg_create(28733, 53000,
                             "A QX server with a QVR client resource for '%s' could not be "
                             "located on the network.",
                             ARGDESC_STRING, host);
        }
        free(found);
    }
    if (!err && !qj_inet_isvalidhost(ctx->server.c_str()))
        err = msg_create(28734, 53000, "The QX server name '%s' is not a valid host name.",
                         ARGDESC_STRING, ctx->server.c_str());
    if (!err) {
        tqv_error_destroy(tqv_parms_list_set(ctx->parms, "QVR_SERVER", ctx->server.c_str()));
        // From here on a failure concerns the client. The flag decides below which parameter's
        // name, value and help text are logged.
        serverStep = false;
        if (ctx->client.empty())
            ctx->client = host;
        if (!qj_inet_isvalidhost(ctx->client.c_str()))
            err = msg_create(28735, 53000, "The QX client host name '%s' is not a valid host name.",
                             ARGDESC_STRING, ctx->client.c_str());
        else
            tqv_error_destroy(tqv_parms_list_set(ctx->parms, "QVR_CLIENT", ctx->client.c_str()));
    }
    if (err) {
        const char *name = serverStep ? "QVR_SERVER" : "QVR_CLIENT";
        note(ctx->logger, 0,
             serverStep ? msg_create(62475, 53000, "The QX server name '%s' is not valid.",
                                     ARGDESC_STRING, ctx->server.c_str())
                        : msg_create(62474, 53000, "The QX client name '%s' is not valid.",
                                     ARGDESC_STRING, ctx->client.c_str()));
        log_help(ctx, name,
                 msg_create(62473, 53000,
                            "No help text could be obtained for the parameter '%s' because of "
                            "error:",
                            ARGDESC_STRING, name));
        // The last note announces the specific error, which is not logged here but returned, to be
        // reported by notes_doc_main.
        note(ctx->logger, 0, msg_create(62471, 53000, "The specific error received was:"));
    }
    return err;
}

// Refuses a run without a database or a recover time, and fills in a default temporary area. Just
// the first path is tested, the one perform takes as the live database.
errinfo *notes_doc_check_parameters(notes_doc_t *ctx)
{
    if (!ctx->recoverPaths || !*ctx->recoverPaths->text)
        return msg_create(28975, 53000, "No database was specified for document recovery.");
    if (ctx->recoverTime == -1)
        return msg_create(28976, 53000,
                          "The recover time '-t' was either not specified or contained an "
                          "invalid value.");
    if (ctx->tempArea.empty())
        ctx->tempArea = find_qvrapps_tmpdir().shown();
    return nullptr;
}

// Builds the parameter list and everything derived from it. The sources are read from strongest to
// weakest, command line, file, then environment, because a value already set is not replaced by a
// later one.
errinfo *notes_doc_get_parameters(notes_doc_t *ctx, int argc, char **argv)
{
    tqv_parms_list_destroy(ctx->parms);
    ctx->parms = tqv_parms_list_create(ctx->logger, 1);
    if (!ctx->parms)
        return record_of(tqv_error_create("notes_doc_get_parameters", 258, 1));
    // Both definition tables must be in the list before the first option is set: the common ones
    // start it and the Lotus ones are added.
    if (tqv_error_t e = tqv_parms_list_init(ctx->parms, QXDA_Common_Parms_Defs))
        return record_of(e);
    if (tqv_error_t e = tqv_parms_list_add(ctx->parms, QXLotus_Parms_Defs))
        return record_of(e);
    errinfo *err = notes_doc_getopt(ctx, argc, argv);
    if (!err)
        err = read_parameter_file(ctx);
    if (!err)
        err = parameters_from_env(ctx);
    if (!err)
        err = set_fields(ctx);
    if (!err) {
        // From here on values may be replaced, which the server, client and PATH settings below
        // rely on. All user input has been merged by now, so the precedence among the sources is
        // no longer at risk.
        tqv_parms_list_set_mode(ctx->parms, 0);
        err = notes_doc_verify_server_and_client(ctx);
    }
    // The phrases are registered as keys before any data is read, so that encrypted backups can be
    // decoded during the restore.
    for (const val *v = ctx->phrases; !err && v; v = v->next)
        aes_add_key(v->text);
    if (!err)
        err = notes_doc_check_parameters(ctx);
    if (!err)
        err = set_env(ctx);
    // The deadlines hold for the whole process, the job daemon's calls among them.
    if (!err)
        if (tqv_error_t bad = tqv_qx_export_deadlines(ctx->parms))
            err = record_of(bad);
    if (!err)
        err = init_data_path(ctx, argv[0]);
    return err;
}

namespace {

// Steps 1 to 6 of RestoreFile inside its exception guard.
errinfo *restore_first_item(qxlotus_recov_t *ctx, RecovItemList &list, recov_item **item)
{
    if (errinfo *err = qxlotus_recov_BSA_open(ctx))
        return err;
    if (errinfo *err = queryPathsRecovList(ctx, &list))
        return err;
    // One database is restored per run: the first item of the first group is used and the others
    // stay with the list.
    auto &items = list.items()[0];
    if (items.empty())
        return msg_create(97541, 53000,
                          "Unable to find a full backup for the database '%s'. \nEnsure that the "
                          "database has had a full backup, the save set is browsable, and "
                          "QVR_BACKUP_PATHS has a valid value with the correct case.",
                          ARGDESC_STRING, ctx->recoverPaths ? ctx->recoverPaths->text : "");
    // The item leaves the list: it is this run's now.
    *item = *items.begin();
    // Taken out of the list and unlinked from its neighbours, because RestoreFile frees this item
    // itself after the list has been destroyed. *item is assigned first, so the caller can free it
    // even when a later step fails or throws.
    items.erase(items.begin());
    (*item)->next = nullptr;
    // A copy cut short never took its name (recov_write_commit).
    if (errinfo *err = singleItemRestore(ctx, *item))
        return err;
    // An item can come back without an error and still not be restored; that is reported in the
    // same words as an empty query result.
    if ((*item)->notRestored)
        return msg_create(97541, 53000,
                          "Unable to find a full backup for the database '%s'. \nEnsure that the "
                          "database has had a full backup, the save set is browsable, and "
                          "QVR_BACKUP_PATHS has a valid value with the correct case.",
                          ARGDESC_STRING, (*item)->obj.descriptor.objectName.pathName);
    // The session used for the database is closed before the transaction logs are recovered and
    // applied to the item.
    if (errinfo *err = qxlotus_recov_BSA_close(ctx))
        return err;
    ctx->dbiidMode = 2;
    return recovTxnLogsForItem(ctx, *item);
}

}  // namespace

// Restores the database file and its logs, turning any exception into an error record. On success
// *restored is the item's file name as a strdup copy for the caller to free, or null if the item
// has none.
errinfo *RestoreFile(qxlotus_recov_t *ctx, char **restored)
{
    const char *fn = "RestoreFile";
    *restored = nullptr;
    // Declared outside the try block so that it is still reachable, and freed, after an exception.
    recov_item *item = nullptr;
    errinfo *err = nullptr;
    try {
        RecovItemList list(ctx->logger, ctx);
        err = restore_first_item(ctx, list, &item);
    } catch (runtime_errinfo &e) {
        err = e.get_errinfo();
    } catch (logic_errinfo &e) {
        err = e.get_errinfo();
    } catch (std::exception &e) {
        err = msg_create(89781, 55000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                         ARGDESC_STRING, e.what());
    } catch (...) {
        err = msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
    // Copied before freeRecovItems below, since the name belongs to the item's record.
    if (!err && item && item->obj.record.sr_filename)
        *restored = strdup(item->obj.record.sr_filename);
    // Runs on every outcome, even though restore_first_item has closed the session once on its way
    // to the logs. The first error wins: a close failure is returned if nothing failed before,
    // otherwise just logged.
    if (errinfo *closed = qxlotus_recov_BSA_close(ctx)) {
        if (err)
            note(ctx->logger, 1, closed);
        else
            err = closed;
    }
    freeRecovItems(item);
    return err;
}

namespace {

// The name of the restored file within the temporary area. It comes from the restored name, or
// from the live path when that is null, "NOTES:" or empty after canon: live "/data/mail/jo.nsf"
// then gives "jo.nsf".
std::string temp_file_name(const char *restored, const char *live)
{
    std::string name = restored && strcmp(restored, "NOTES:") != 0 ? restored : "";
    if (!name.empty()) {
        std::string copy = name.substr(1);
        // Room for canon's result, two bytes more than its input. Assigning through c_str()
        // afterwards cuts the string at the terminator and drops the unused rest.
        std::string out(copy.size() + 2, '\0');
        canon(copy.c_str(), out.data());
        name = out.c_str();
    }
    if (name.empty())
        name = live;
    return last_component(name.c_str());
}

// The same file by its directory's real path: never a copy over the live database.
bool same_file(const std::string &a, const std::string &b)
{
    // Comparing device and inode sees through links and different spellings of a path. If either
    // file does not exist the answer is false, the usual case for a temporary copy not yet
    // written.
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The restore proper: checks the target, recovers the database into the area, copies the documents
// and removes the temporary copy. Needs recoverPaths to be set and Notes_session to be open.
errinfo *perform(notes_doc_t *ctx)
{
    const char *fn = "performRestore";
    const std::string live = ctx->recoverPaths->text;
    const char *area = ctx->recov.relocation ? ctx->recov.relocation : "NULL";
    // Where the copy will land, tested before anything is written. With live "/data/mail/jo.nsf"
    // and area "/data/mail" both names reach the same file, and the run stops here.
    const std::string planned = std::string(area) + "/" + last_component(live.c_str());
    if (same_file(planned, live))
        return msg_create(0, 53000,
                          "The temporary area '%s' holds the live database '%s'; choose another "
                          "with -d.",
                          ARGDESC_STRING, area, ARGDESC_STRING, live.c_str());
    note(ctx->logger, 0,
         msg_create(91010, 50000, "%s: Restoring database to temporary area: %s", ARGDESC_STRING,
                    fn, ARGDESC_STRING, area));
    tqv_logger_msg_level(ctx->logger, 3, "main: Entering RestoreFile for %s", live.c_str());
    char *restored = nullptr;
    if (errinfo *err = RestoreFile(&ctx->recov, &restored))
        return err;
    tqv_logger_msg_level(ctx->logger, 3, "%s: Exited RestoreFile", fn);
    note(ctx->logger, 0,
         msg_create(31096, 50000, "Restore of database to temporary area complete."));
    const std::string temp = std::string(area) + "/" + temp_file_name(restored, live.c_str());
    free(restored);
    tqv_logger_msg_level(ctx->logger, 3, "%s: Using %s as temp database.", fn, temp.c_str());
    tqv_logger_msg_level(ctx->logger, 3, "%s: Entering docRestoreMn.", fn);
    errinfo *err = docRestoreMn(temp.c_str(), live.c_str());
    tqv_logger_msg_level(ctx->logger, 3, "%s: Exiting docRestoreMn.", fn);
    // The temporary copy is kept when the document copy failed or when -x was given.
    if (err || !ctx->deleteAfterRestore)
        return err;
    // The Notes API expects path names in LMBCS, so the native name is converted for the call; the
    // messages show the native one.
    char lmbcs[QXLOTUS_RECFILENAME_SIZE] = "";
    notes_native_to_lmbcs(temp.c_str(), temp.size(), lmbcs, sizeof lmbcs);
    // A failed delete makes the whole run fail although the documents have already been copied by
    // this point.
    if (STATUS st = Notes_session->domino->api().NSFDbDelete(lmbcs)) {
        tqv_logger_msg_level(ctx->logger, 1,
                             "The call to NSFDbDelete() for (path='%s', lmbcsPath='%s') failed "
                             "with the error: %s",
                             temp.c_str(), lmbcs, notes_get_error_text(st));
        return msg_create(74218, 53000,
                          "The call to NSFDbDelete() for path='%s' failed with the "
                          "error: %s",
                          ARGDESC_STRING, temp.c_str(), ARGDESC_STRING, notes_get_error_text(st));
    }
    return nullptr;
}

}  // namespace

// Runs perform with a guard around it. RestoreFile catches its own exceptions, so this one covers
// the rest, such as building names and copying documents. std::bad_alloc has to come before
// std::exception, its base class, or its handler would never be reached.
errinfo *performRestore(notes_doc_t *ctx)
{
    const char *fn = "performRestore";
    try {
        return perform(ctx);
    } catch (runtime_errinfo &e) {
        return e.get_errinfo();
    } catch (logic_errinfo &e) {
        return e.get_errinfo();
    } catch (std::bad_alloc &e) {
        return msg_create(91008, 55000, "%s: Cannot allocate memory (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (std::exception &e) {
        return msg_create(89781, 55000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (...) {
        return msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
}

namespace {

// Steps 5 to 11 of the run, with the logger in place.
errinfo *run(notes_doc_t *ctx, int argc, char **argv, bool *early)
{
    *early = true;
    if (errinfo *err = notes_doc_get_parameters(ctx, argc, argv))
        return err;
    // The debug file is known only after the parameters are read. Once it is attached, early turns
    // false and notes_doc_main reports errors through the logger instead of msg_post.
    if (!ctx->debugFile.empty()) {
        tqv_logger_add_destination(ctx->logger, ctx->debugFile.c_str(), 163,
                                   static_cast<int32_t>(ctx->debugLevel));
        tqv_logger_set_level(ctx->logger, ctx->debugFile.c_str(),
                             static_cast<int32_t>(ctx->debugLevel));
    }
    *early = false;
    tqv_logger_system_info(ctx->logger);
    krix_dump_cfg_file(ctx->logger, 0, ctx->parms, nullptr);
    krix_log_parms_list(ctx->logger, ctx->parms);
    notes_set_signal_handler(notes_doc_signal_handler, 0);
    notes_sess *session = nullptr;
    if (errinfo *err = notes_sess_create(argv[0], ctx->parms, notes_doc_signal_handler, 0,
                                         ctx->logger, &session))
        return err;
    // Published before the job is set up, so that the end sequence in notes_doc_main closes the
    // session even if the next step fails.
    Notes_session = session;
    jobid_t job = 0;
    if (errinfo *err = notes_sess_setup_job(session, 3, &job))
        return err;
    return performRestore(ctx);
}

}  // namespace

// Returns 0 on success, 36 when the run failed and 1 when no logger could be made; if
// lotus_program_start ends the program itself, its own answer is returned. An error from that
// start-up skips the run but still passes through the end sequence.
int notes_doc_main(int argc, char **argv)
{
    errinfo *err = nullptr;
    int answered = 0;
    if (!lotus_program_start(argc, argv, OPTIONS, notes_doc_usage, &err, &answered))
        return answered;
    tqv_logger_t logger = tqv_logger_create("stderr", 32, 0);
    if (!logger) {
        msg_print(29923, 53000, 2, "Not enough memory for the tqv_logger_t.\n");
        return 1;
    }
    int status = 36;
    notes_doc_t *ctx = nullptr;
    bool early = true;
    if (!err) {
        try {
            ctx = new notes_doc_t(logger);
        } catch (std::bad_alloc &e) {
            err = msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n", ARGDESC_STRING,
                             argv[0], ARGDESC_STRING, e.what());
        }
    }
    if (!err)
        err = run(ctx, argc, argv, &early);
    if (!err)
        status = 0;
    // The end sequence, on every way out.
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(false);
    // The job is ended with the final status while the session still exists, and only if it was
    // registered. A failure here is dropped and does not alter the exit status.
    if (notes_sess *session = Notes_session) {
        if (session->jobRegistered)
            if (errinfo *ended = notes_sess_teardown_job(session, nullptr, status, 0))
                msg_free(ended);
    }
    if (err) {
        if (early)
            msg_post(2, err);
        else
            tqv_logger_errinfo_msg_level(logger, 0, err);
    }
    // The global is cleared before the session is destroyed, so nothing can reach a half-destroyed
    // session through it.
    if (notes_sess *session = Notes_session) {
        Notes_session = nullptr;
        notes_sess_destroy(session);
    }
    // Follows the session, which was created with ctx->parms. ctx is null if its allocation failed
    // or was skipped, and deleting null does nothing.
    delete ctx;
    if (errinfo *ended = tqv_end())
        msg_post(2, ended);
    // The logger goes after the session and ctx, since both were given it.
    tqv_logger_destroy(logger);
    msg_log_close();
    return status;
}
