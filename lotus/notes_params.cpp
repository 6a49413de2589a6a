// krixnotesrestore's parameter phase: options, configuration file,
// environment, fields, checks, recover list file, common path, search paths.
#include "lotus/notes_params.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/notes/notes_util.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "messages/msglog.h"
#include "module/app/krix_runhelp.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "module/util/tqv_file.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/savestream/aes_wrap.h"

namespace {

// Checked for the -p option: 512 characters pass, 513 give error 28981.
constexpr size_t LOG_DIR_MAX = 512;

// A module error's record, the object released.
errinfo *record_of(tqv_error_t err)
{
    // Converts before destroying, as the record is made from the error object. The object is gone
    // afterwards, so anything that still wants to read it, such as explain_invalid, has to run
    // earlier.
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// A parameter's help text, or the note that there is none (freed here) and
// the error that hid it; then 62471, which the error's own lines follow.
void log_help(notes_recov_t *ctx, const char *name, errinfo *noHelp)
{
    // The parameter's own help text wins; noHelp is logged only if there is none, and is freed
    // here either way. The closing 62471 line announces the actual error, which the caller must
    // log or return next.
    tqv_logger_t log = ctx->logger;
    errinfo *help = nullptr;
    if (tqv_error_t h = tqv_parms_list_get_help(ctx->parms, name, &help); !h && help) {
        tqv_logger_errinfo_msg_level(log, 0, help);
    } else {
        tqv_logger_errinfo_msg_level(log, 0, noHelp);
        if (h) {
            errinfo *cause = tqv_error_to_errinfo(h);
            tqv_logger_errinfo_msg_level(log, 0, cause);
            msg_free(cause);
        }
        tqv_error_destroy(h);
    }
    msg_free(noHelp);
    errinfo *second = msg_create(62471, 53000, "The specific error received was:");
    tqv_logger_errinfo_msg_level(log, 0, second);
    msg_free(second);
}

// 62469 or 62525 with the parameter's help, then 62471 and the error.
void explain_invalid(notes_recov_t *ctx, const std::string &what, const char *name, tqv_error_t err)
{
    tqv_logger_t log = ctx->logger;
    // The length of the text tells the two sources apart: "c" is an option letter, "QVR_CLIENT" an
    // environment variable. A one-letter variable name would be taken for an option.
    const bool option = what.size() == 1;
    errinfo *first = option
                         ? msg_create(62469, 53000, "The -%c (%s) command line option was invalid.",
                                      ARGDESC_CHAR, what.c_str(), ARGDESC_STRING, name)
                         : msg_create(62525, 53000,
                                      "The value of the environment variable '%s' was invalid.",
                                      ARGDESC_STRING, name);
    tqv_logger_errinfo_msg_level(log, 0, first);
    msg_free(first);
    log_help(ctx, name,
             option ? msg_create(62470, 53000,
                                 "No help text could be obtained for the command line option -%c "
                                 "because of error:",
                                 ARGDESC_CHAR, what.c_str())
                    : msg_create(62526, 53000,
                                 "No help text could be obtained for the environment variable "
                                 "'%s' because of error:",
                                 ARGDESC_STRING, name));
    // The error object is only read here; the caller still owns it and turns it into its result.
    errinfo *cause = tqv_error_to_errinfo(err);
    tqv_logger_errinfo_msg_level(log, 0, cause);
    msg_free(cause);
}

// Only a bad value is explained with the parameter's help text. Other errors, for example a
// parameter that is already set, are returned without extra log lines.
errinfo *set(notes_recov_t *ctx, char letter, const char *name, const char *value)
{
    tqv_error_t err = tqv_parms_list_set(ctx->parms, name, value);
    if (!err)
        return nullptr;
    if (err->code == TQV_ERR_BAD_VALUE)
        explain_invalid(ctx, std::string(1, letter), name, err);
    return record_of(err);
}

// -a key=value from the parent: the five child keys only.
errinfo *getoptSentFromParent(notes_recov_t *ctx, const char *text)
{
    char *key = nullptr, *value = nullptr;
    // A text without "=" stops the run, whereas one that has it but cannot be split is only logged
    // and ignored.
    if (!strchr(text, '='))
        return msg_create(67322, 53000, "Cannot retrieve '-a key=value' from %s.", ARGDESC_STRING,
                          text);
    if (!get_keyvalue(text, &key, &value)) {
        const std::string name(text, strchr(text, '='));
        tqv_logger_msg_level(ctx->logger, 7, "Ignoring -a %s=%s", name.c_str(), "");
        return nullptr;
    }
    // Only these keys may be set this way. Any other key, and a known key with an empty value, is
    // logged and dropped, so -a cannot change an ordinary parameter.
    static const char *const keys[] = {"CHILD_RECOV_LB_TIME", "CHILD_RECOV_STREAM_SHMEM_NAME",
                                       "CHILD_RECOV_STREAM_SHMEM_SIZE",
                                       "CHILD_RECOV_ITEM_SHMEM_NAME",
                                       "CHILD_RECOV_ITEM_SHMEM_SIZE"};
    bool known = false;
    for (const char *k : keys)
        known = known || (key && strcmp(key, k) == 0);
    errinfo *err = nullptr;
    if (known && value && *value)
        err = set(ctx, 'a', key, value);
    else
        tqv_logger_msg_level(ctx->logger, 7, "Ignoring -a %s=%s", key ? key : "",
                             value ? value : "");
    free(key);
    free(value);
    return err;
}

// Removes the prefix in any letter case and only at the start: "notes:/local/db" becomes
// "/local/db", and other text comes back unchanged.
std::string strip_notes(const char *text)
{
    return strncasecmp(text, "NOTES:", 6) == 0 ? text + 6 : text;
}

// Options are stored as parameters and not in the fields, so that the configuration file and the
// environment, read later, meet them in the same list. The fields are filled from that list at the
// end.
errinfo *one_option(notes_recov_t *ctx, int c, const char *arg)
{
    switch (c) {
    case 'a':
        return getoptSentFromParent(ctx, arg);
    case 'A':
        return set(ctx, 'A', "QVR_AUTO_RESTORE", "TRUE");
    case 'B':
        // Also set as a field at once, because notes_recov_getopt needs to know it right after the
        // loop, before the fields are filled from the parameters.
        ctx->child = 1;
        return set(ctx, 'B', "QVR_RECOV_CHILD", "TRUE");
    case 'c':
        return set(ctx, 'c', "QVR_CLIENT", arg);
    case 'd':
        return set(ctx, 'd', "QVR_RELOCATION_DEST", strip_notes(arg).c_str());
    case 'D':
        return set(ctx, 'D', "QVR_DEBUG_LEVEL", arg);
    // These letters are accepted and have no effect, so a command line that carries them still
    // runs.
    case 'f':
    case 'n':
    case 'q':
    case 'I':
        return nullptr;
    case 'H':
        // Remembers that the list file came with -H: it is deleted after reading, and a clash with
        // recover paths gets its own message.
        ctx->guiList = 1;
        return set(ctx, 'H', "QVR_RECOV_LIST_FILE", arg);
    case 'i':
        return set(ctx, 'i', "QVR_RECOV_INTERACT", arg);
    case 'j':
        return set(ctx, 'j', "QVR_PARENT_JOBID", arg);
    case 'J':
        return set(ctx, 'J', "QVR_RESTORED_LIST_FILE", arg);
    case 'k':
        return set(ctx, 'k', "QVR_FOLLOW_LINKS", "FALSE");
    case 'l':
        return set(ctx, 'l', "QVR_NUMBER_LOGS", arg);
    case 'L':
        return set(ctx, 'L', "QVR_PREFETCH_LOGS", arg);
    case 'N':
        return set(ctx, 'N', "QVR_NO_NOTES_INIT", "TRUE");
    case 'p':
        if (strlen(arg) > LOG_DIR_MAX)
            return msg_create(28981, 53000,
                              "The log directory may only be %d characters in length.", ARGDESC_INT,
                              inttostr(static_cast<int>(LOG_DIR_MAX)));
        return set(ctx, 'p', "QVR_LOG_DIR", arg);
    case 'P':
        return set(ctx, 'P', "QVR_PARALLELISM", arg);
    case 's':
        return set(ctx, 's', "QVR_SERVER", arg);
    case 't':
        return set(ctx, 't', "QVR_RECOVER_TIME", arg);
    case 'X':
        return set(ctx, 'X', "QVR_APPLY_LOGS", "FALSE");
    case 'z':
        return set(ctx, 'z', "QVR_CONFIG_FILE", arg);
    case 'Z':
        // Only counted here, since the value depends on how often the letter appears; it is set
        // after the option loop.
        ++ctx->dbiidCount;
        return nullptr;
    default:
        return nullptr;
    }
}

errinfo *recover_paths(notes_recov_t *ctx, int first, int argc, char **argv)
{
    val *paths = nullptr, *tail = nullptr;
    for (int i = first; i < argc; ++i) {
        // The bare keyword asks for everything and is not a path, so it sets a flag and stays out
        // of the list.
        if (strcasecmp(argv[i], "NOTES") == 0 || strcasecmp(argv[i], "NOTES:") == 0) {
            ctx->wholeNotes = 1;
            continue;
        }
        std::string path = strip_notes(argv[i]);
        // Quotes go after the prefix, so NOTES:"/a b" becomes /a b. The length test keeps a lone
        // quote character from being counted as both ends.
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
            path = path.substr(1, path.size() - 2);
        char encoded[1024];
        size_t length = 0;
        // A path that cannot be encoded is used as it was typed rather than refused.
        if (qj_ensure_path_encoding(encoded, path.c_str(), sizeof encoded, &length) != 0)
            notes_strlcpy(path.c_str(), encoded, sizeof encoded);
        vallist_append(&paths, &tail, encoded);
    }
    // Without paths the parameter stays unset, which leaves room for the configuration file to
    // supply them.
    if (!paths)
        return nullptr;
    tqv_error_t err = tqv_parms_list_set(ctx->parms, "QVR_BACKUP_PATHS", paths);
    vallist_free(paths);
    return err ? record_of(err) : nullptr;
}

template <typename T>
errinfo *get(notes_recov_t *ctx, const char *name, T *value)
{
    tqv_error_t err = tqv_parms_list_get(ctx->parms, name, value);
    return err ? record_of(err) : nullptr;
}

// A parameter without a value gives an empty string, so callers test empty() for "not set". On an
// error the output keeps its old content.
errinfo *get_text(notes_recov_t *ctx, const char *name, std::string *out)
{
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(ctx->parms, name, &text))
        return record_of(err);
    *out = text ? text : "";
    free(text);
    return nullptr;
}

bool resolves(const std::string &host)
{
    return qj_inet_isvalidhost(host.c_str()) != 0;
}

}  // namespace

void notes_recov_usage()
{
    msg_print(20493, 50000, 130, "Usage:\n");
    msg_print(0, 50000, 130, "\n");
    msg_print(73112, 50000, 130, "%s -z configuration_file_path\n", ARGDESC_STRING,
              "krixnotesrestore");
}

errinfo *notes_recov_getopt(notes_recov_t *ctx, int argc, char **argv)
{
    // 0, not 1: a parse that stopped early leaves glibc state that only 0 resets.
    optind = 0;
    // Silences getopt's own messages; bad letters are reported by this function with the usage
    // text.
    opterr = 0;
    int c = 0;
    for (;;) {
        if ((c = getopt(argc, argv, "a:ABc:d:D:fH:i:I:j:J:kl:L:nNp:P:qs:t:T:vXZz:?")) == -1)
            break;
        // Ends the run: an unsupported relocation must never restore in place.
        if (c == 'T') {
            return msg_create(72310, 51000,
                              "The '-T' option is not supported.  Please use the '-d' option to "
                              "relocate your restore.");
        }
        // getopt answers "?" for -? itself and for a letter it does not know;
        // its optopt keeps an old letter, so the argument tells them apart.
        const char *last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (c == '?' && last && strcmp(last, "-?") == 0) {
            notes_recov_usage();
            return msg_create(28727, 53000, "Request for usage.");
        }
        if (c == '?' || c == 'v') {
            // For "?" the offending letter is in optopt. The letter v is known to getopt but
            // refused here in the same way as an unknown one.
            const char letter[2] = {static_cast<char>(c == '?' ? optopt : c), '\0'};
            notes_recov_usage();
            return msg_create(38547, 53000, "Invalid parameter: %c", ARGDESC_CHAR, letter);
        }
        if (errinfo *err = one_option(ctx, c, optarg))
            return err;
    }
    // One -Z gives "1", two or more give "2"; without it the parameter is not touched.
    if (ctx->dbiidCount)
        if (errinfo *err = set(ctx, 'Z', "QVR_DBIID", ctx->dbiidCount == 1 ? "1" : "2"))
            return err;
    // A child takes no paths from its command line, as its items reach it through shared memory.
    return ctx->child ? nullptr : recover_paths(ctx, optind, argc, argv);
}

errinfo *notes_recov_read_parameter_file(notes_recov_t *ctx)
{
    std::string file;
    if (errinfo *err = get_text(ctx, "QVR_CONFIG_FILE", &file))
        return err;
    // Having no configuration file is not an error; the run goes on with the options and the
    // environment.
    if (file.empty())
        return nullptr;
    ctx->configFile = file;
    da_parms_list_t chain{};
    chain.operation = 1;
    chain.app_type = 3;
    chain.parms = ctx->parms;
    errinfo *err = getConfigFileParms(ctx->logger, file.c_str(), nullptr, &chain, 0);
    // The first element is the program's own list; later ones are not kept.
    da_parms_list_destroy(chain.next);
    return err;
}

errinfo *notes_recov_get_parameters_from_env(notes_recov_t *ctx)
{
    for (const char *name :
         {"QVR_SERVER", "QVR_CLIENT", "QVR_DEBUG_FILE", "QVR_DEBUG_LEVEL", "PATH",
          "Notes_ExecDirectory", "QVRKXL_RECOVCMD", "QVR_NO_BUSY_ERRORS"}) {
        // An empty variable counts as unset, so it cannot blank out a parameter.
        const char *value = getenv(name);
        if (!value || !*value)
            continue;
        std::string text = value;
        // PATH is the one variable that adds to an earlier value instead of giving way to it:
        // "/usr/bin" from the environment and "/opt/notes" from the list give
        // "/usr/bin:/opt/notes". Mode 0 lets the joined text replace the value already set.
        if (strcmp(name, "PATH") == 0) {
            std::string listed;
            if (errinfo *err = get_text(ctx, "PATH", &listed))
                return err;
            if (!listed.empty()) {
                text += ":" + listed;
                tqv_parms_list_set_mode(ctx->parms, 0);
            }
        }
        tqv_error_t err = tqv_parms_list_set(ctx->parms, name, text.c_str());
        // Back to mode 1 straight after the store, so that the variables that follow cannot
        // replace values set earlier.
        tqv_parms_list_set_mode(ctx->parms, 1);
        // A value from the options or the configuration file wins over the environment, so this
        // error is expected and dropped.
        if (err && err->code == TQV_ERR_ALREADY_SET) {
            tqv_error_destroy(err);
            continue;
        }
        if (err) {
            if (err->code == TQV_ERR_BAD_VALUE)
                explain_invalid(ctx, name, name, err);
            return record_of(err);
        }
    }
    return nullptr;
}

namespace {

errinfo *set_overwrite(notes_recov_t *ctx)
{
    int32_t automatic = 0;
    if (errinfo *err = get(ctx, "QVR_AUTO_RESTORE", &automatic))
        return err;
    // Automatic restore answers for all files in advance, and the prompt is switched off with it.
    ctx->overwrite.answer.forAll = automatic;
    if (automatic)
        ctx->overwrite.prompt = 0;
    char answer = 0;
    if (errinfo *err = get(ctx, "QVR_RECOV_INTERACT", &answer))
        return err;
    ctx->interact = answer;
    if (answer) {
        // Parsing the letter writes into the same answer structure, so the flag from
        // QVR_AUTO_RESTORE is kept aside and joined in afterwards. Without this an interactive
        // letter could undo automatic restore.
        const int32_t forAll = ctx->overwrite.answer.forAll;
        const char text[2] = {answer, '\0'};
        parseOverwriteOption(text, &ctx->overwrite.answer);
        ctx->overwrite.answer.forAll = ctx->overwrite.answer.forAll || forAll;
        *getIflg() = answer;
    }
    return nullptr;
}

errinfo *set_paths(notes_recov_t *ctx)
{
    val *paths = nullptr;
    if (errinfo *err = get(ctx, "QVR_BACKUP_PATHS", &paths))
        return err;
    // Appending needs the last element, so a list that already has entries is walked to its end
    // and extended, not replaced.
    val *tail = ctx->recoverPaths;
    while (tail && tail->next)
        tail = tail->next;
    for (const val *v = paths; v; v = v->next) {
        // Only the form with the colon sets the flag here. The plain word NOTES stays in the list,
        // where notes_recov_check_parameters looks for it.
        if (strcasecmp(v->text, "NOTES:") == 0) {
            ctx->wholeNotes = 1;
            continue;
        }
        vallist_append(&ctx->recoverPaths, &tail, strip_notes(v->text).c_str());
    }
    vallist_free(paths);
    // The old phrases are released and the pointer cleared before the new value is read; if the
    // read fails, no pointer to freed memory is left behind.
    vallist_free(ctx->phrases);
    ctx->phrases = nullptr;
    return get(ctx, "QVR_ENCRYPTION_PHRASES", &ctx->phrases);
}

// The names and sizes come from the parent's -a options. Each size is read into a signed variable
// and stored only if the read succeeded.
errinfo *set_child_fields(notes_recov_t *ctx)
{
    int64_t size = 0;
    errinfo *err = get_text(ctx, "CHILD_RECOV_STREAM_SHMEM_NAME", &ctx->streamShmName);
    if (!err && !(err = get(ctx, "CHILD_RECOV_STREAM_SHMEM_SIZE", &size)))
        ctx->streamShmSize = static_cast<uint64_t>(size);
    if (!err)
        err = get_text(ctx, "CHILD_RECOV_ITEM_SHMEM_NAME", &ctx->itemShmName);
    if (!err && !(err = get(ctx, "CHILD_RECOV_ITEM_SHMEM_SIZE", &size)))
        ctx->itemShmSize = static_cast<uint64_t>(size);
    return err;
}

}  // namespace

errinfo *notes_recov_set_fields_using_tqv_parms(notes_recov_t *ctx)
{
    // Every step below runs only while err is null, so the first failure skips the rest and is the
    // result. Fields after that point keep their earlier values.
    errinfo *err = set_overwrite(ctx);
    int32_t flag = 0;
    int64_t jobid = 0, cached = 0;
    if (!err && !(err = get(ctx, "QVR_RECOV_CHILD", &flag)))
        ctx->child = flag;
    if (!err)
        err = get_text(ctx, "QVR_CLIENT", &ctx->client);
    // "/restore/" becomes "/restore", while a lone "/" is kept. A child leaves the value as it got
    // it, since a destination extended by notes_recov_remove_common_path ends in a slash that
    // belongs to the common path.
    if (!err && !(err = get_text(ctx, "QVR_RELOCATION_DEST", &ctx->relocation)) && !ctx->child &&
        ctx->relocation.size() > 1 && ctx->relocation.back() == '/')
        ctx->relocation.pop_back();
    if (!err)
        err = get(ctx, "QVR_DEBUG_LEVEL", &ctx->debugLevel);
    if (!err)
        err = get_text(ctx, "QVR_RECOV_LIST_FILE", &ctx->recovListFile);
    if (!err && !(err = get(ctx, "QVR_PARENT_JOBID", &jobid)))
        ctx->parentJobId = static_cast<uint32_t>(jobid);
    if (!err)
        err = get_text(ctx, "QVR_RESTORED_LIST_FILE", &ctx->restoredListFile);
    if (!err)
        err = get(ctx, "QVR_FOLLOW_LINKS", &ctx->followLinks);
    if (!err)
        err = get(ctx, "QVR_NUMBER_LOGS", &ctx->numberLogs);
    if (!err)
        err = get(ctx, "QVR_PREFETCH_LOGS", &ctx->prefetchLogs);
    if (!err)
        err = get_text(ctx, "QVR_LOG_DIR", &ctx->logDir);
    if (!err)
        err = get(ctx, "QVR_PARALLELISM", &ctx->parallelism);
    if (!err && !(err = get(ctx, "QVR_NUMBER_OF_FILES_CACHED", &cached))) {
        // The number of cached files is shared among the children: 5000 with a parallelism of 4
        // gives batches of 1250, and with 0 a single batch size of 5000. With 3 files and 4
        // children the division gives 0, which is refused, as addItem needs a positive size to
        // fill a batch.
        ctx->batchSize = ctx->parallelism > 0 ? cached / ctx->parallelism : cached;
        if (ctx->batchSize <= 0)
            err = msg_create(81347, 53000, "Parameter %s value is too small or invalid.",
                             ARGDESC_STRING, "QVR_NUMBER_OF_FILES_CACHED");
    }
    if (!err)
        err = get(ctx, "QVR_NO_NOTES_INIT", &ctx->noNotesInit);
    if (!err)
        err = get_text(ctx, "QVR_SERVER", &ctx->server);
    if (!err)
        err = get(ctx, "QVR_RECOVER_TIME", &ctx->recoverTime);
    if (!err)
        err = get(ctx, "QVR_APPLY_LOGS", &ctx->applyLogs);
    if (!err)
        err = get(ctx, "QVR_DBIID", &ctx->dbiid);
    if (!err)
        err = set_paths(ctx);
    // A debug file the administrator named is the debug file; else one is made.
    if (!err)
        err = get_text(ctx, "QVR_DEBUG_FILE", &ctx->debugFile);
    if (!err && ctx->debugFile.empty()) {
        char *path = nullptr;
        err = generate_logfile(ctx->parms, nullptr, "krixnotesrestore", 3, 0, &path);
        if (!err && path && *path) {
            ctx->debugFile = path;
            // Mode 0 lets the generated name replace a value that is already set. A failure to
            // store it is dropped, because the field already has the path.
            tqv_parms_list_set_mode(ctx->parms, 0);
            tqv_error_destroy(tqv_parms_list_set(ctx->parms, "QVR_DEBUG_FILE", path));
            tqv_parms_list_set_mode(ctx->parms, 1);
        }
        free(path);
    }
    if (!err)
        err = get(ctx, "QVR_VERBOSITY", &ctx->verbosity);
    if (!err && ctx->child)
        err = set_child_fields(ctx);
    return err;
}

errinfo *notes_recov_verify_server_and_client(notes_recov_t *ctx)
{
    char host[256] = "";
    // The buffer starts out zeroed and the call gets one byte less, so the name stays terminated
    // even if it is cut.
    gethostname(host, sizeof host - 1);
    ctx->localHost = host;
    errinfo *err = nullptr;
    // Follows the check that is under way, so the note and the help text logged at the end are
    // about the right parameter.
    const char *which = "QVR_SERVER";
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
    if (!err && !resolves(ctx->server))
        err = msg_create(28734, 53000, "The QX server name '%s' is not a valid host name.",
                         ARGDESC_STRING, ctx->server.c_str());
    if (!err) {
        // The name found or confirmed goes back into the parameter list, so later readers of the
        // list see the same server as the field. A failed store does not end the run.
        tqv_error_destroy(tqv_parms_list_set(ctx->parms, "QVR_SERVER", ctx->server.c_str()));
        which = "QVR_CLIENT";
        // Without a client name this host is the client, and the name must resolve just like one
        // that was given.
        if (ctx->client.empty())
            ctx->client = host;
        if (!resolves(ctx->client))
            err = msg_create(28735, 53000, "The QX client host name '%s' is not a valid host name.",
                             ARGDESC_STRING, ctx->client.c_str());
        else
            tqv_error_destroy(tqv_parms_list_set(ctx->parms, "QVR_CLIENT", ctx->client.c_str()));
    }
    if (err) {
        // The note and the help are only logged; err itself is still the result, so the caller
        // reports the exact reason.
        const bool server = strcmp(which, "QVR_SERVER") == 0;
        errinfo *note = server ? msg_create(62475, 53000, "The QX server name '%s' is not valid.",
                                            ARGDESC_STRING, ctx->server.c_str())
                               : msg_create(62474, 53000, "The QX client name '%s' is not valid.",
                                            ARGDESC_STRING, ctx->client.c_str());
        tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
        msg_free(note);
        log_help(ctx, which,
                 msg_create(62473, 53000,
                            "No help text could be obtained for the parameter '%s' because of "
                            "error:",
                            ARGDESC_STRING, which));
    }
    return err;
}

errinfo *notes_recov_check_parameters(notes_recov_t *ctx)
{
    // Asking for logs brings three conditions: a destination, no Notes initialisation, and a
    // number that fits one batch.
    if (ctx->numberLogs > 0) {
        if (ctx->relocation.empty())
            return msg_create(97535, 55000,
                              "QVR_RELOCATION_DEST parameter is not set. Set the "
                              "QVR_RELOCATION_DEST parameter when the QVR_NUMBER_LOGS parameter is "
                              "set to a value greater than zero in the configuration file.");
        if (!ctx->noNotesInit)
            return msg_create(97544, 55000,
                              "Set the QVR_NO_NOTES_INIT parameter to TRUE when the "
                              "QVR_NUMBER_LOGS parameter is set in the configuration file.");
        // recoverAllLogs puts logs on the list with addRecovItem, past the size check in addItem
        // that sends full batches. This limit keeps a child's set within one batch. With a batch
        // size of 1250, 1250 logs pass and 1251 do not.
        if (ctx->numberLogs > ctx->batchSize)
            return msg_create(97537, 53000,
                              "The value of QVR_NUMBER_LOGS cannot be larger than %lu.",
                              ARGDESC_LONG, longtostr(static_cast<long>(ctx->batchSize)));
    }
    // Paths and a list file exclude each other. The test has to come before
    // notes_recov_read_recov_list_file, which adds the file's lines to recoverPaths; run later, it
    // would refuse every filled list file.
    if (!ctx->recovListFile.empty() && ctx->recoverPaths) {
        if (ctx->guiList)
            return msg_create(28986, 53000,
                              "You cannot set QVR_BACKUP_PATHS parameter for a GUI recovery.");
        return msg_create(75458, 53000, "You cannot set %s parameter together with %s.",
                          ARGDESC_STRING, "QVR_BACKUP_PATHS", ARGDESC_STRING,
                          "QVR_RECOV_LIST_FILE");
    }
    bool notes = false;
    for (const val *v = ctx->recoverPaths; v; v = v->next)
        notes = notes || strcasecmp(v->text, "NOTES") == 0;
    // notes can only be true if the list has an element, so reading next is valid here. The
    // keyword on its own passes.
    if (notes && ctx->recoverPaths->next)
        return msg_create(72010, 53000,
                          "The keyword 'NOTES' was set along with another path.  The 'NOTES' "
                          "keyword specifies that that all backups for the machine will be "
                          "restored.  If this is what you desire please re-run this binary with "
                          "only 'NOTES' set.");
    if (ctx->wholeNotes && ctx->recoverPaths)
        return msg_create(28988, 53000,
                          "The 'NOTES:' recover path was set along with other paths.  The "
                          "'NOTES:' recover path specifies that all backed up files should be "
                          "recovered.  Please do not set 'NOTES:' along with other recover "
                          "paths.");
    return nullptr;
}

errinfo *notes_recov_read_recov_list_file(notes_recov_t *ctx)
{
    if (ctx->recovListFile.empty())
        return nullptr;
    val *lines = nullptr;
    if (tqv_error_t err = tqv_read_lines_from_file(ctx->recovListFile.c_str(), &lines, 0))
        return record_of(err);
    val *tail = ctx->recoverPaths;
    while (tail && tail->next)
        tail = tail->next;
    for (const val *v = lines; v; v = v->next) {
        std::string line = v->text;
        // A line of blanks is emptied by the first erase. One with only a line end is emptied by
        // the second, where "not found" plus one wraps to 0. Inner blanks stay, as they can be
        // part of a path.
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r\n") + 1);
        if (!line.empty())
            vallist_append(&ctx->recoverPaths, &tail, strip_notes(line.c_str()).c_str());
    }
    vallist_free(lines);
    if (ctx->guiList) {
        // The list from -H is used once and deleted after it was read. Clearing the flag keeps a
        // second call from deleting the file again.
        unlink(ctx->recovListFile.c_str());
        ctx->guiList = 0;
    }
    return nullptr;
}

void notes_recov_remove_common_path(notes_recov_t *ctx)
{
    if (ctx->relocation.empty())
        return;
    val *options = nullptr;
    // The common path is optional, so a failure to read the options is logged and the destination
    // stays as it is.
    if (tqv_error_t err = tqv_parms_list_get(ctx->parms, "QVR_RECOVER_OPTIONS", &options)) {
        tqv_logger_errinfo_msg_level(ctx->logger, 5, tqv_error_to_errinfo(err));
        tqv_error_destroy(err);
        tqv_logger_msg_level(ctx->logger, 5, "%s",
                             "Failed to get QVR_RECOVER_OPTIONS from parms list.");
        return;
    }
    bool wanted = false;
    for (const val *v = options; v; v = v->next)
        wanted = wanted || strcasecmp(v->text, "REMOVE_COMMON_PATH") == 0;
    vallist_free(options);
    if (!wanted) {
        tqv_logger_msg_level(ctx->logger, 5, "%s",
                             "REMOVE_COMMON_PATH is not set in QVR_RECOVER_OPTIONS, stop finding "
                             "the common path.");
        return;
    }
    if (!ctx->recoverPaths) {
        tqv_logger_msg_level(ctx->logger, 5, "%s",
                             "Can't find the common path, no path is found in the recover list.");
        return;
    }
    std::string common = ctx->recoverPaths->text;
    // Reduces the first path to its directory with the slash: "/home/a/x.nsf" gives "/home/a/". A
    // path without a slash gives an empty string, and then nothing is common.
    common.resize(common.rfind('/') == std::string::npos ? 0 : common.rfind('/') + 1);
    for (const val *v = ctx->recoverPaths->next; v; v = v->next) {
        const std::string path = v->text;
        size_t n = 0;
        while (n < common.size() && n < path.size() && common[n] == path[n])
            ++n;
        common.resize(n);
        // Cuts back to a whole directory. "/home/a/" against "/home/ab/y.nsf" agrees up to
        // "/home/a", which is half a name, so "/home/" is what remains.
        common.resize(common.rfind('/') == std::string::npos ? 0 : common.rfind('/') + 1);
    }
    if (common.empty())
        return;
    tqv_logger_msg_level(ctx->logger, 5, "Found common path: %s", common.c_str());
    if (common == "/") {
        tqv_logger_msg_level(ctx->logger, 5, "%s",
                             "No common directories detected, no need to store common path.");
        return;
    }
    // The common part follows the destination after a comma and without its leading slash:
    // "/restore" and "/home/a/" give "/restore,home/a/".
    ctx->relocation += "," + common.substr(1);
    tqv_logger_msg_level(ctx->logger, 5, "New destination with common path: %s",
                         ctx->relocation.c_str());
}

errinfo *notes_recov_set_env(notes_recov_t *ctx)
{
    std::string path, exec, resources;
    errinfo *err = get_text(ctx, "PATH", &path);
    if (!err)
        err = get_text(ctx, "Notes_ExecDirectory", &exec);
    if (!err)
        err = get_text(ctx, "QVR_RESOURCE_DIR", &resources);
    if (err)
        return err;
    std::string value;
    // The Notes directory goes first so that its programs are found before others of the same
    // name. Empty parts are left out, because an empty element in PATH stands for the current
    // directory.
    for (const std::string *part : {&exec, &resources, &path})
        if (!part->empty())
            value += (value.empty() ? "" : ":") + *part;
    tqv_error_destroy(tqv_parms_list_set(ctx->parms, "PATH", value.c_str()));
    setenv("PATH", value.c_str(), 1);
    if (!exec.empty()) {
        const char *old = getenv("LD_LIBRARY_PATH");
        // The dynamic loader reads this variable when a process starts, so the change acts on
        // processes started later, not on this one. The old value is kept behind the Notes
        // directory.
        const std::string library = old && *old ? exec + ":" + old : exec;
        setenv("LD_LIBRARY_PATH", library.c_str(), 1);
        setenv("Notes_ExecDirectory", exec.c_str(), 1);
    }
    return nullptr;
}

// -1 from either query means no value. The smaller known value wins: server 8 and client 4 give 4,
// server 4 and client 8 give 4, and server 8 with an unknown client gives 8. With neither known,
// or no server name at all, the result is 4.
int setupMultipleStreams(qxlotus_recov_t *recov)
{
    const char *server = recov->server ? recov->server : getenv("QVR_SERVER");
    if (!server)
        return 4;
    const int s = getSrvParism(server, recov->logger);
    const int c = recov->client ? getParism(server, recov->client, recov->logger) : -1;
    if (s == -1 && c == -1)
        return 4;
    if (s != -1 && (c == -1 || c >= s))
        return s;
    return c;
}

errinfo *notes_recov_init_qxlotus_recov_t(notes_recov_t *ctx, const char *argv0)
{
    qxlotus_recov_options o;
    o.recoveryType = ctx->wholeNotes ? QXLOTUS_RECOV_FULL : QXLOTUS_RECOV_PATHS;
    int32_t monitoring = 1, xbsa_debug = 0;
    std::string pool;
    errinfo *err = get(ctx, "QVR_DEDUP_PROGRESS_MONITORING", &monitoring);
    if (!err)
        err = get_text(ctx, "QVR_RECOVER_POOL", &pool);
    if (!err)
        err = get(ctx, "QVR_XBSA_DEBUG", &xbsa_debug);
    if (err)
        return err;
    // Zero and negative times are passed on as -1, the one value for "no recover time".
    o.recoverTime = ctx->recoverTime > 0 ? ctx->recoverTime : -1;
    o.prefetchLogs = ctx->prefetchLogs;
    o.dbiidMode = ctx->dbiid;
    o.numberLogs = ctx->numberLogs;
    o.noNotesInit = ctx->noNotesInit;
    o.logDirectory = ctx->logDir.c_str();
    o.linkObjects = 1;
    o.followLinks = ctx->followLinks;
    o.dedupProgress = monitoring;
    o.xbsaDebug = xbsa_debug;
    o.verbosity = ctx->verbosity;
    qxlotus_recov_init(&ctx->recov, ctx->parms, ctx->recoverPaths, argv0, ctx->server.c_str(),
                       ctx->client.c_str(), ctx->relocation.c_str(),
                       pool.empty() ? nullptr : strdup(pool.c_str()), o);
    // Comes after the initialisation because it takes the server, the client and the logger from
    // the context just set up.
    const int streams = setupMultipleStreams(&ctx->recov);
    // The requested number is only ever lowered: 16 with 4 streams becomes 4, and 2 stays 2. A 0
    // passes this test unless streams is lower still, and is then raised to 1, so there is at
    // least one child.
    if (ctx->parallelism >= streams)
        ctx->parallelism = streams;
    if (ctx->parallelism == 0)
        ctx->parallelism = 1;
    ctx->recov.numberChildren = ctx->parallelism;
    // The batch size is the one worked out from the parallelism as requested; lowering the number
    // of children above does not change it.
    ctx->recov.batchSize = ctx->batchSize;
    return nullptr;
}

errinfo *notes_recov_get_parameters(notes_recov_t *ctx, int argc, char **argv)
{
    // An earlier list is released first, so a second call starts from an empty one.
    tqv_parms_list_destroy(ctx->parms);
    ctx->parms = tqv_parms_list_create(ctx->logger, 1);
    if (!ctx->parms)
        return record_of(tqv_error_create("notes_recov_get_parameters", 257, 1));
    if (tqv_error_t e = tqv_parms_list_init(ctx->parms, QXDA_Common_Parms_Defs))
        return record_of(e);
    if (tqv_error_t e = tqv_parms_list_add(ctx->parms, QXLotus_Parms_Defs))
        return record_of(e);
    // The order of the sources is their rank: options first, then the configuration file, then the
    // default below, then the environment. A later source does not replace what an earlier one
    // set, apart from PATH, which is joined.
    errinfo *err = notes_recov_getopt(ctx, argc, argv);
    if (!err)
        err = notes_recov_read_parameter_file(ctx);
    if (!err) {
        // The default goes in after the file, so "already set" just means that someone chose a
        // value, and that error is dropped.
        tqv_error_t e = tqv_parms_list_set(ctx->parms, "QVR_NUMBER_OF_FILES_CACHED", "5000");
        if (e && e->code != TQV_ERR_ALREADY_SET)
            err = record_of(e);
        else
            tqv_error_destroy(e);
    }
    if (!err)
        err = notes_recov_get_parameters_from_env(ctx);
    if (!err)
        err = convertBackupPaths(ctx->parms);
    if (!err)
        err = notes_recov_set_fields_using_tqv_parms(ctx);
    // From here on values may be replaced, which the later steps need when they write back the
    // server, the client and PATH.
    if (!err)
        tqv_parms_list_set_mode(ctx->parms, 0);
    // A child skips this check and the next, which are for the parent's run.
    if (!err && !ctx->child)
        err = notes_recov_verify_server_and_client(ctx);
    if (!err && !ctx->child)
        err = notes_recov_check_parameters(ctx);
    if (!err)
        err = notes_recov_read_recov_list_file(ctx);
    // Runs after the list file was read, so that its paths count towards the common directory too.
    if (!err && !ctx->child)
        notes_recov_remove_common_path(ctx);
    if (!err)
        err = notes_recov_set_env(ctx);
    // Keys are added only if every step before succeeded; after an error the loop does not start.
    for (const val *v = ctx->phrases; !err && v; v = v->next)
        aes_add_key(v->text);
    return err;
}
