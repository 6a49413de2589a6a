// The MySQL restore program's spine: start-up, parameters, authentication, job, dispatch and end.
#include "mysql/restore/mysql_rc.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "backup/mysql/mysqlsv_chain.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/session/tqv_qx_sess.h"
#include "module/util/tqv_init.h"
#include "mysql/restore/mysql_rc_binlog.h"
#include "mysql/restore/mysql_rc_meb.h"
#include "mysql/restore/mysql_rc_pit.h"
#include "mysql/restore/mysql_rc_spawn.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/direct/direct_install.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"

// Runs one restore from command line to exit status. The main routine checks the options, has the
// start-up build a context, dispatches on the operation found there and hands context and error to
// the end routine, which runs even after a failed start-up. Settings from the command line and
// then the configuration file meet in one parameter list, from which small getters copy them into
// context fields that the context owns. Order matters: logging comes before the other settings,
// client before server, authentication before the job. A signal handler shares this flag and the
// published context with the main flow, which polls the flag.
volatile sig_atomic_t mysql_rc_signal = 0;

namespace {

constexpr int Code = MYSQL_RC_CODE;
// Each letter takes an argument. The option scanner and getopt read the same string, so that they
// agree on what is valid.
constexpr char Options[] = "i:j:p:z:";

// The run's context, for the signal handler only.
mysql_rc_ctx *volatile published = nullptr;

// Does no more than set a flag, read the context and call kill, which is allowed in a signal
// handler; logging or freeing memory here could deadlock or corrupt the heap.
void on_signal(int sig)
{
    mysql_rc_signal = sig;
    // Read once into a local, so the test and the use see the same pointer. The child must be
    // above 0, because kill with 0 or -1 would reach this process's own group or nearly every
    // process of the user.
    mysql_rc_ctx *ctx = published;
    if (ctx && ctx->child_pid > 0)
        kill(ctx->child_pid, sig);
}

// Takes over the error: it is converted, then destroyed, so callers must not touch it afterwards.
// A null error stays null, which lets the result of a call be passed straight in.
errinfo *as_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// Logs the entry when built and the exit when its scope ends, so every return path is traced
// without extra code. The logger handle is copied at construction: a trace opened before the
// logger exists keeps the earlier value. The name is not copied and has to outlive the object, as
// string literals do.
struct Trace {
    tqv_logger_t logger;
    const char *name;
    Trace(tqv_logger_t l, const char *n) : logger(l), name(n)
    {
        tqv_logger_msg(logger, "%s: Entering.", name);
    }
    ~Trace() { tqv_logger_msg(logger, "%s: Exiting.", name); }
};

// A text parameter into *field (replaced); an unset one gives none.
errinfo *get_text(mysql_rc_ctx *ctx, const char *name, char **field)
{
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, name, &text))
        return as_errinfo(e);
    // The old value is freed only after the new one was read, so a failed read leaves the field as
    // it was. The new text belongs to the context and is released by free_texts.
    free(*field);
    *field = text;
    return nullptr;
}

// A boolean parameter (int32) into *field.
errinfo *get_bool(mysql_rc_ctx *ctx, const char *name, int32_t *field)
{
    int32_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, name, &value))
        return as_errinfo(e);
    *field = value;
    return nullptr;
}

// A long parameter (int64) into an int32 field.
errinfo *get_long32(mysql_rc_ctx *ctx, const char *name, int32_t *field)
{
    // The list writes 64 bits through this pointer for a long parameter, hence the wide local; a
    // pointer to the int32 field itself would let the write spill into the next field.
    int64_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, name, &value))
        return as_errinfo(e);
    *field = static_cast<int32_t>(value);
    return nullptr;
}

// The value passes through a local, so a failed read leaves the default in *field.
errinfo *get_int64(mysql_rc_ctx *ctx, const char *name, int64_t *field)
{
    int64_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, name, &value))
        return as_errinfo(e);
    *field = value;
    return nullptr;
}

bool present(const char *s)
{
    return s && *s;
}

void usage(const char *program)
{
    msg_post(MSG_STDERR, msg_create(20493, 0, "Usage:\n"));
    msg_post(MSG_STDERR, msg_create(89183, 0, "\t%s -z Krix_MySQL_restore_config_file\n",
                                    ARGDESC_STRING, program));
    fprintf(stderr, "\t\t[-i overwrite_answer] [-j parent_jobid] [-p transaction_file]\n");
}

// A configured name wins; otherwise the local host name is used. The fallback is a heap copy
// because free_texts later frees the field.
errinfo *set_client(mysql_rc_ctx *ctx)
{
    if (errinfo *e = get_text(ctx, "QVR_CLIENT", &ctx->client))
        return e;
    if (!present(ctx->client)) {
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        free(ctx->client);
        // An empty host name becomes null, which the check below turns into error 93083.
        ctx->client = host[0] ? strdup(host) : nullptr;
    }
    if (!present(ctx->client))
        return msg_create(93083, Code, "Could not set the %s parameter to the local hostname.\n",
                          ARGDESC_STRING, "QVR_CLIENT");
    return nullptr;
}

// Has to run after set_client, since the search for a server is made on behalf of ctx->client.
errinfo *set_server(mysql_rc_ctx *ctx)
{
    if (errinfo *e = get_text(ctx, "QVR_SERVER", &ctx->server))
        return e;
    if (!present(ctx->server)) {
        free(ctx->server);
        ctx->server = qvr_findserver(nullptr, ctx->client, 0);
    }
    if (!present(ctx->server))
        return msg_create(92020, Code, "Could not set %s.", ARGDESC_STRING, "QVR_SERVER");
    // The addresses are looked up only to learn whether the name resolves, and are then dropped. A
    // misspelt server is thus reported here by name and not later as a failed call.
    addrinfo *found = nullptr;
    if (qj_getaddrinfo(ctx->server, nullptr, nullptr, &found) != 0 || !found)
        return msg_create(92021, Code, "The Corvane server name, '%s', is unknown.\n",
                          ARGDESC_STRING, ctx->server);
    qj_freeaddrinfo(found);
    return nullptr;
}

errinfo *set_meb_options(mysql_rc_ctx *ctx)
{
    val *list = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, "MYSQL_MEB_OPTIONS", &list))
        return as_errinfo(e);
    errinfo *err = nullptr;
    // Stops at the first value that is not supported; flags set by earlier values stay set, but
    // the error ends the start-up anyway.
    for (const val *v = list; v && !err; v = v->next) {
        const char *t = v->text;
        // Upper and lower case are equal, and just the leading characters are compared, 10 for
        // "uncompress" and 5 for "force".
        if (strncasecmp(t, "uncompress", 10) == 0)
            ctx->uncompress = 1;
        else if (strncasecmp(t, "force", 5) == 0)
            ctx->force = 1;
        else
            err = msg_create(92022, Code, "The value '%s' is not supported for the %s parameter.\n",
                             ARGDESC_STRING, t, ARGDESC_STRING, "MYSQL_MEB_OPTIONS");
    }
    vallist_free(list);
    return err;
}

// The settings of the list the program reads, in the set-up's order.
errinfo *read_settings(mysql_rc_ctx *ctx)
{
    // Pairs each text parameter with the field it fills. A new text setting needs a row here and
    // an entry in free_texts, or it is never read or never freed.
    struct Text {
        const char *name;
        char **field;
    } const texts[] = {
        {"QVR_RECOVER_POOL", &ctx->recover_pool},
        {"MYSQL_BACKUP_DIR", &ctx->backup_dir},
        {"MYSQL_BACKUP_NAME", &ctx->backup_name},
        {"MYSQL_BINLOG", &ctx->binlog},
        {"MYSQL_BINLOG_RANGE", &ctx->binlog_range},
        {"MYSQL_CFG_FILE", &ctx->cfg_file},
        {"MYSQL_DATADIR", &ctx->datadir},
        {"MYSQL_DST_ENTRY", &ctx->dst_entry},
        {"MYSQL_EXTRACT_PATHS", &ctx->extract_paths},
        {"MYSQL_INCR_DIR", &ctx->incr_dir},
        {"MYSQL_MEB_PATH", &ctx->meb_path},
    };
    if (errinfo *e = get_bool(ctx, "QVR_NO_BUSY_ERRORS", &ctx->no_busy_errors))
        return e;
    for (const Text &t : texts)
        if (errinfo *e = get_text(ctx, t.name, t.field))
            return e;
    if (errinfo *e = get_int64(ctx, "QVR_RECOVER_TIME", &ctx->recover_time))
        return e;
    if (errinfo *e = get_text(ctx, "MYSQL_RESTORE_OPERATION", &ctx->restore_operation))
        return e;
    // With no operation given, the context keeps MYSQL_RC_PIT from mysql_rc_ctx_new, so a plain
    // run is a point-in-time recovery.
    if (present(ctx->restore_operation))
        if (errinfo *e = mysql_rc_set_rc_op(ctx, ctx->restore_operation))
            return e;
    if (errinfo *e = get_text(ctx, "MYSQL_SBT_LIB_PATH", &ctx->sbt_lib_path))
        return e;
    // An empty setting counts as unset and is replaced by the library's installed path.
    if (!present(ctx->sbt_lib_path)) {
        free(ctx->sbt_lib_path);
        ctx->sbt_lib_path = get_krix_lib_pathname("libkrixmeb.so");
    }
    if (errinfo *e = set_meb_options(ctx))
        return e;
    return get_text(ctx, "MYSQL_SRC_ENTRY", &ctx->src_entry);
}

// Follows read_settings because the version query is handed the context that those settings have
// just filled. A version that cannot be found ends the start-up.
errinfo *read_late_settings(mysql_rc_ctx *ctx)
{
    const int version = get_meb_major_version(ctx);
    if (version < 0)
        return msg_create(187329, Code,
                          "Unable to determine the MySQL Enterprise Backup version from "
                          "mysqlbackup command.\n");
    // The two InnoDB log settings are read for major versions up to 4. For later ones the fields
    // keep 0 and null, even when the configuration file sets them.
    if (version <= 4) {
        if (errinfo *e = get_long32(ctx, "MYSQL_INNODB_LOG_FILES_IN_GROUP",
                                    &ctx->innodb_log_files_in_group))
            return e;
        if (errinfo *e = get_text(ctx, "MYSQL_INNODB_LOG_FILE_SIZE", &ctx->innodb_log_file_size))
            return e;
    }
    if (errinfo *e = get_text(ctx, "MYSQL_TTYRECOV_OVERWRITE", &ctx->ttyrecov_overwrite))
        return e;
    if (errinfo *e = get_long32(ctx, "QVR_PARENT_JOBID", &ctx->parent_jobid))
        return e;
    if (errinfo *e = get_text(ctx, "MYSQL_PIT_TXN_FILE", &ctx->txn_file))
        return e;
    // The starting 'y' is overwritten by the parameter's default, so the character alone cannot
    // tell a chosen 'n' from a default one. That is why the parameter's node is looked up as well.
    char interact = 'y';
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, "QVR_RECOV_INTERACT", &interact))
        return as_errinfo(e);
    // The shared definition defaults to 'n'; this program asks unless told not to.
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_param(ctx->parms, "QVR_RECOV_INTERACT", &node))
        tqv_error_destroy(e);
    // An explicit 'n' gives 1; a defaulted 'n', an explicit 'y' or a node that was not found gives
    // 0, and the program asks.
    ctx->non_interactive = node && node->is_set && (interact == 'n' || interact == 'N');
    return nullptr;
}

// Lists the context's owned strings; one left out would leak. Pointers are cleared after the free,
// so a second call does no harm.
void free_texts(mysql_rc_ctx *ctx)
{
    char **texts[] = {&ctx->client,
                      &ctx->server,
                      &ctx->recover_pool,
                      &ctx->config_file,
                      &ctx->tmp_cfg_file,
                      &ctx->cmd_file,
                      &ctx->cmderr_file,
                      &ctx->txn_file,
                      &ctx->binlog_name,
                      &ctx->backup_dir,
                      &ctx->backup_name,
                      &ctx->binlog,
                      &ctx->binlog_range,
                      &ctx->cfg_file,
                      &ctx->datadir,
                      &ctx->dst_entry,
                      &ctx->extract_paths,
                      &ctx->incr_dir,
                      &ctx->meb_path,
                      &ctx->restore_operation,
                      &ctx->sbt_lib_path,
                      &ctx->src_entry,
                      &ctx->ttyrecov_overwrite,
                      &ctx->innodb_log_file_size,
                      &ctx->diagnostic_dest};
    for (char **t : texts) {
        free(*t);
        *t = nullptr;
    }
}

// The recover command's questions in this program: always yes.
char *answer_yes(const char *, char *answer, size_t size, const char *, const char *)
{
    // Two bytes are needed for the letter and its terminator; a smaller or absent buffer is left
    // untouched.
    if (answer && size > 1) {
        answer[0] = 'y';
        answer[1] = '\0';
    }
    return answer;
}

}  // namespace

bool mysql_rc_signalled()
{
    return mysql_rc_signal != 0;
}

// The result is the caller's to free, or null when there is no temporary directory. Part
// "mysql_rc", pid 4711, time 1000 and suffix ".cfg" give "mysql_rc_4711_1000.cfg" in that
// directory, so runs of different processes do not share a name.
char *mysql_rc_tmp_name(const char *part, int pid, int64_t when, const char *suffix)
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty())
        return nullptr;
    std::string name = std::string(tmp.shown()) + '/' + part + '_' + std::to_string(pid) + '_' +
                       std::to_string(when) + suffix;
    return strdup(name.c_str());
}

mysql_rc_ctx *mysql_rc_ctx_new()
{
    // Zeroed memory makes pointers null and flags 0, so mysql_rc_ctx_free can take a context whose
    // start-up stopped at any step.
    auto *ctx = static_cast<mysql_rc_ctx *>(calloc(1, sizeof(mysql_rc_ctx)));
    if (!ctx)
        return nullptr;
    // These three need explicit values because 0 has another meaning for them: it is the code of
    // list-image and the state of a refused authentication, and as a pid it would name no
    // particular child.
    ctx->operation = MYSQL_RC_PIT;
    ctx->auth_state = -1;
    ctx->child_pid = -1;
    ctx->pid = static_cast<int32_t>(getpid());
    // A negative value or a text that is not a number becomes 0, which sets no bound.
    if (const char *t = getenv("KRIX_MYSQL_COMMAND_TIMEOUT"))
        ctx->command_timeout = atoll(t) > 0 ? atoll(t) : 0;
    return ctx;
}

void mysql_rc_ctx_free(mysql_rc_ctx *ctx, bool all_trees)
{
    if (!ctx)
        return;
    // Withdrawn from the signal handler before anything is freed; a signal arriving later then
    // finds no context to read.
    if (published == ctx)
        published = nullptr;
    // The names are still needed here, so the files are deleted before free_texts releases the
    // strings.
    for (const char *f : {ctx->tmp_cfg_file, ctx->cmd_file, ctx->cmderr_file})
        if (f)
            unlink(f);
    // After a signal all_trees is true and the directories go even for an extraction, since an
    // interrupted one may be incomplete.
    const bool keep = !all_trees &&
                      (ctx->operation == MYSQL_RC_EXTRACT ||
                       ctx->operation == MYSQL_RC_EXTRACT_AND_PREPARE || ctx->prepared);
    if (!keep)
        for (const attr *a = ctx->savefiles; a; a = a->next) {
            // The extraction directory is the third value of an entry. Entries with fewer values
            // or an empty directory name are passed over.
            const val *dir = a->values && a->values->next ? a->values->next->next : nullptr;
            if (dir && *dir->text && remove_tree(dir->text) != 0)
                tqv_logger_msg(ctx->logger, "Could not remove the directory %s.\n", dir->text);
        }
    // The logger outlives the loop above, which may still write to it. The parameter list may be
    // null when its creation failed.
    tqv_parms_list_destroy(ctx->parms);
    attrlist_free(ctx->savefiles);
    tqv_logger_destroy(ctx->logger);
    free_texts(ctx);
    free(ctx);
}

// The common definitions are loaded first and the MySQL ones added to them. A list that fails
// half-way stays in ctx->parms and is released with the context.
errinfo *mysql_rc_tqv_parms_init(mysql_rc_ctx *ctx)
{
    ctx->parms = tqv_parms_list_create(nullptr, 0);
    if (!ctx->parms || tqv_parms_list_init(ctx->parms, QXDA_Common_Parms_Defs) ||
        tqv_parms_list_add(ctx->parms, QXMySQL_Parms_Defs))
        return msg_create(92015, Code,
                          "Could not initialize the parameter list for the krixmysqlrestore "
                          "program.\n");
    return nullptr;
}

errinfo *mysql_rc_parse_cmdline(mysql_rc_ctx *ctx, int argc, char **argv)
{
    // The main routine has already scanned the same arguments, but mysql_rc_init can be called
    // without it, so the check is made here as well.
    const qj_optscan scan = qj_scan_options(argc, argv, Options);
    const char *program = argc > 0 ? argv[0] : "krixmysqlrestore";
    if (scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, program);
        usage(program);
        return msg_create(89182, Code, "Usage error.");
    }
    // getopt starts at the first argument and prints no messages of its own, as the usage text
    // covers them.
    optind = 1;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, Options)) != -1;) {
        // Letters are turned into parameter names, so a value given on the command line goes
        // through the same parameter list as one from the file. A character getopt does not accept
        // maps to null and ends in the usage error.
        const char *name = c == 'i'   ? "MYSQL_TTYRECOV_OVERWRITE"
                           : c == 'j' ? "QVR_PARENT_JOBID"
                           : c == 'p' ? "MYSQL_PIT_TXN_FILE"
                           : c == 'z' ? "QVR_CONFIG_FILE"
                                      : nullptr;
        if (!name) {
            usage(program);
            return msg_create(89182, Code, "Usage error.");
        }
        if (tqv_error_t e = tqv_parms_list_set(ctx->parms, name, optarg))
            return as_errinfo(e);
    }
    return nullptr;
}

errinfo *mysql_rc_parse_krix_config_file(mysql_rc_ctx *ctx)
{
    Trace t(ctx->logger, "mysql_rc_parse_krix_config_file");
    krix_cfg_file_t *handle = krix_cfg_file_create(nullptr, ctx->config_file);
    if (!handle)
        return msg_create(93081, Code, "Could not create the Krix configuration file.\n");
    errinfo *err = krix_cfg_file_read(handle);
    // Just the first block of the file is used; a file without a block, or with an empty first
    // one, is refused.
    if (!err && (!handle->blocks || !handle->blocks->attrs))
        err = msg_create(93082, Code,
                         "Could not extract parameters from the Krix MySQL restore configuration "
                         "file for the krixmysqlrestore program.\n");
    // A value in the file replaces the command line's.
    for (const attr *a = err ? nullptr : handle->blocks->attrs; a && !err; a = a->next) {
        // A parameter written without a value is passed on as an empty text.
        const char *value = a->values ? a->values->text : "";
        // Parameters of type 7 receive the whole chain of values; the others receive the first
        // value's text.
        tqv_error_t e = tqv_parms_list_get_type(ctx->parms, a->name) == 7
                            ? tqv_parms_list_overwrite(ctx->parms, a->name, a->values)
                            : tqv_parms_list_overwrite(ctx->parms, a->name, value);
        err = as_errinfo(e);
    }
    // Destroyed after the loop, which walks attributes held by this handle.
    krix_cfg_file_destroy(handle);
    return err;
}

errinfo *mysql_rc_setup_logging(mysql_rc_ctx *ctx)
{
    // With debugging off no file is created and ctx->logger stays null; the rest of the program
    // passes that null handle on to the logging calls.
    if (ctx->debug_level <= 0) {
        liblvars_set_debug(0);
        return nullptr;
    }
    char *name = nullptr;
    if (errinfo *e = get_app_debug_file("krixmysqlrestore", KRIX_APP_MYSQL, ctx->pid, 0, &name))
        return e;
    if (!name)
        return msg_create(93085, Code,
                          "The krixmysqlrestore program could not create the debug file with the "
                          "name '%s'.\n",
                          ARGDESC_STRING, "");
    // Kept in a named variable because dir may point into it until the path is built.
    const qj_shared_path logs = find_qvrapps_logsdir();
    const char *dir = present(ctx->diagnostic_dest) ? ctx->diagnostic_dest : logs.shown();
    // An empty directory name becomes ".", so the file lands in the current directory and not in
    // the root.
    std::string path = std::string(*dir ? dir : ".") + "/" + name;
    free(name);
    // With QVR_DPRINTF the client library's debug lines go to the same file.
    const uint32_t flags = TQV_LOG_TIME | TQV_LOG_PID | TQV_LOG_ENTRY_EXIT | TQV_LOG_EXIT_ERROR |
                           (ctx->dprintf ? uint32_t{TQV_LOG_DEBUG_FILE} : 0u);
    ctx->logger = tqv_logger_create(path.c_str(), flags, static_cast<int32_t>(ctx->debug_level));
    if (!ctx->logger)
        return msg_create(93085, Code,
                          "The krixmysqlrestore program could not create the debug file with the "
                          "name '%s'.\n",
                          ARGDESC_STRING, path.c_str());
    if (tqv_error_t e = tqv_logger_init(ctx->logger)) {
        tqv_logger_destroy(ctx->logger);
        // Cleared after the destroy, or mysql_rc_ctx_free would destroy the same logger again.
        ctx->logger = nullptr;
        return as_errinfo(e);
    }
    // The client library's debug level follows ctx->debug_level only with QVR_DPRINTF set;
    // otherwise it is switched off.
    liblvars_set_debug(ctx->dprintf ? get_dprintf_level(ctx->debug_level) : 0);
    return nullptr;
}

// Hyphen and underscore spellings are separate rows of the table. "Extract" gives code 1, while
// "extract-all" or a null gives an error and leaves ctx->operation unchanged. Point-in-time
// recovery has no name here: it is chosen by leaving the parameter out.
errinfo *mysql_rc_set_rc_op(mysql_rc_ctx *ctx, const char *value)
{
    struct Name {
        const char *text;
        int32_t code;
    } const names[] = {
        {"list-image", MYSQL_RC_LIST_IMAGE},
        {"list_image", MYSQL_RC_LIST_IMAGE},
        {"extract", MYSQL_RC_EXTRACT},
        {"prepare", MYSQL_RC_PREPARE},
        {"extract-and-prepare", MYSQL_RC_EXTRACT_AND_PREPARE},
        {"extract_and_prepare", MYSQL_RC_EXTRACT_AND_PREPARE},
        {"copy-back", MYSQL_RC_COPY_BACK},
        {"copy_back", MYSQL_RC_COPY_BACK},
        {"binlog-restore", MYSQL_RC_BINLOG_RESTORE},
        {"binlog_restore", MYSQL_RC_BINLOG_RESTORE},
        {"validate", MYSQL_RC_VALIDATE},
    };
    Trace t(ctx->logger, "mysql_rc_set_rc_op");
    for (const Name &n : names)
        if (value && strcasecmp(value, n.text) == 0) {
            ctx->operation = n.code;
            return nullptr;
        }
    return msg_create(102801, Code,
                      "The specified MySQL restore or recovery operation is not supported. Please "
                      "refer to Krix Administration Guide for supported MySQL restore/recovery "
                      "operations");
}

errinfo *mysql_rc_set_restore_options(mysql_rc_ctx *ctx)
{
    Trace t(ctx->logger, "mysql_rc_set_restore_options");
    // The three debug settings are read first because mysql_rc_setup_logging needs them, and the
    // logger should exist before the steps that follow write to it.
    if (errinfo *e = get_text(ctx, "QVR_DIAGNOSTIC_DEST", &ctx->diagnostic_dest))
        return e;
    if (errinfo *e = get_bool(ctx, "QVR_DPRINTF", &ctx->dprintf))
        return e;
    if (errinfo *e = get_int64(ctx, "QVR_DEBUG_LEVEL", &ctx->debug_level))
        return e;
    if (errinfo *e = mysql_rc_setup_logging(ctx))
        return e;
    if (errinfo *e = set_client(ctx))
        return e;
    if (errinfo *e = set_server(ctx))
        return e;
    if (errinfo *e = read_settings(ctx))
        return e;
    return read_late_settings(ctx);
}

errinfo *mysql_rc_authinit(mysql_rc_ctx *ctx)
{
    Trace t(ctx->logger, "mysql_rc_authinit");
    // Counts the retries after the first attempt, so 4 allows five attempts. A negative setting or
    // one that cannot be read falls back to 4.
    int64_t retries = 4;
    if (get_int64(ctx, "QVR_MAX_START_RETRIES", &retries) || retries < 0)
        retries = 4;
    krix_app_keys_load();
    qjmo_authinit(ctx->server, nullptr, 60, krix_app_key(60));
    errinfo *last = nullptr;
    // The signal flag is looked at before each attempt, so an interrupted run does not start
    // another one.
    for (int64_t attempt = 0; attempt <= retries && !mysql_rc_signalled(); ++attempt) {
        if (last)
            err_free(last);
        qjmoauth_parms *answer = nullptr;
        last = qjmo_parms(ctx->server, nullptr, "qvrstat", nullptr, 60, nullptr, &answer);
        // The contents of the answer are not used; the call is made to see whether the server
        // accepts these credentials.
        if (answer)
            free_qjmoauth_parms(answer);
        if (last)
            tqv_logger_errinfo_msg(ctx->logger, last);
        // Success or an error that a retry cannot cure ends the loop at once. After a retryable
        // error the next attempt waits 30 seconds.
        if (!last || !tqv_retryable_rpc_err(last))
            break;
        qj_sleep_ms(30000);
    }
    // Worked out before the record is freed below. The test wants 3 as the ten-thousands and 13 as
    // the last three digits: 39013 passes, while 13013 fails on the first part and 39012 on the
    // second.
    const bool refused = last && last->code / 10000 == 3 && last->code % 1000 == 13;
    if (last)
        err_free(last);
    // A refusal is the one outcome that stops the run here; another error left from the last
    // attempt has been logged and is dropped.
    if (refused) {
        ctx->auth_state = 0;
        return msg_create(92892, Code,
                          "Could not authenticate with the Corvane server as Krix MySQL.\n");
    }
    // The first set of credentials served for the check alone; calls after this point use the
    // module's own application id and key.
    qjmo_authinit(ctx->server, nullptr, KRIX_MODULE_APPID, krix_module_appkey());
    ctx->auth_state = 60;
    return nullptr;
}

errinfo *mysql_rc_setup_jobs(mysql_rc_ctx *ctx)
{
    Trace t(ctx->logger, "mysql_rc_setup_jobs");
    if (errinfo *err = job_worker_init(ctx->server, ctx->client, 3, ctx->parent_jobid,
                                       "Corvane Krix (krixmysqlrestore)")) {
        tqv_logger_msg(ctx->logger,
                       "The call to job_worker_init() failed. Unable to get the parent job id. "
                       "Continuing without Jobs initialization.");
        return err;
    }
    // Set only after a successful registration, so mysql_rc_teardown_jobs leaves a run without a
    // job alone.
    ctx->job_registered = 1;
    qj_putenv("QVR_STD_MSG_FD=");
    return nullptr;
}

// Does nothing unless a job was registered, and clears that mark at its end, so a second call is
// harmless. It needs the logger and therefore runs before the context is freed.
void mysql_rc_teardown_jobs(mysql_rc_ctx *ctx, bool failed)
{
    if (!ctx->job_registered)
        return;
    Trace t(ctx->logger, "mysql_rc_teardown_jobs");
    attr *attrs = nullptr;
    attrlist_set(&attrs, "completion status", failed ? "failed" : "succeeded");
    attrlist_set(&attrs, "completion severity", failed ? "50" : "10");
    qvr_t *q = get_qvr_t_varp();
    // Both marks are set before job_worker_end is called, so that they are in place while it runs.
    q->job_worker_update_completion = 1;
    q->job_worker_end_job = 1;
    if (errinfo *err = job_worker_end(failed ? 1 : 0, attrs)) {
        // The detailed error is dropped in favour of a general note in the debug log; a failed
        // unregistration does not change the run's exit status.
        err_free(err);
        errinfo *note = msg_create(91983, Code,
                                   "Could not perform unregistration to the jobs daemon.\n");
        tqv_logger_errinfo_msg(ctx->logger, note);
    } else if (q->ssnchn) {
        close_jobs_chnl(q->ssnchn);
        // Cleared after the close so that later code does not use a closed channel. After a failed
        // end the channel is left as it is.
        q->ssnchn = nullptr;
    }
    attrlist_free(attrs);
    ctx->job_registered = 0;
}

errinfo *mysql_rc_write_tmp_cfg_file(mysql_rc_ctx *ctx)
{
    Trace t(ctx->logger, "mysql_rc_write_tmp_cfg_file");
    char *path = mysql_rc_tmp_name("mysql_rc", ctx->pid, qj_time(nullptr), ".cfg");
    if (!path)
        return msg_create(92928, Code, "Could not create the temporary configuration file: %s.\n",
                          ARGDESC_STRING, "");
    // The file holds every setting, secrets among them, under a name others
    // can guess in a directory they can write: it is made new and this
    // user's only before a byte is written, and a name taken first is
    // refused, never written through nor removed.
    int fd = -1;
    errinfo *err = nullptr;
    if (qj_shared_open(path, O_WRONLY | O_CREAT | O_EXCL, 0600, QJ_SHARED_OWN, &fd) != 0)
        err = msg_create(0, Code, "%s: %s", ARGDESC_FILE, path, ARGDESC_STRING, strerror(errno));
    attr *attrs = nullptr;
    // Each step is skipped once err is set, so the flow falls through to one common clean-up and
    // the first failure is the one kept.
    if (!err)
        err = as_errinfo(tqv_parms_list_to_attrlist(ctx->parms, &attrs, 1));
    krix_cfg_file_t *handle = err ? nullptr : krix_cfg_file_create(nullptr, path);
    if (!err && handle)
        err = krix_cfg_file_write_attrlist(handle, KRIX_APP_MYSQL, attrs);
    if (!err && !handle)
        err = msg_create(0, Code, "out of memory");
    if (err) {
        // The precise reason goes to the debug log, while the caller receives the general message
        // with the path.
        tqv_logger_errinfo_msg(ctx->logger, err);
        err_free(err);
        err = msg_create(92928, Code, "Could not create the temporary configuration file: %s.\n",
                         ARGDESC_STRING, path);
        // An open descriptor proves that this call created the file, so it is removed only in that
        // case; the descriptor is handed over along with the name.
        if (fd >= 0)
            qj_shared_unlink(path, fd);
        free(path);
    } else {
        // The context now owns the path; mysql_rc_ctx_free deletes the file and then frees the
        // string.
        ctx->tmp_cfg_file = path;
    }
    if (fd >= 0)
        close(fd);
    krix_cfg_file_destroy(handle);
    attrlist_free(attrs);
    return err;
}

errinfo *mysql_rc_init(int argc, char **argv, mysql_rc_ctx **out)
{
    *out = nullptr;
    char *mes = find_krix_mes_dir();
    // A failure here returns before a context exists, with *out still null; mysql_rc_end copes
    // with that.
    errinfo *err = tqv_init("qvr-mysql", mes, argc, argv);
    free(mes);
    if (err)
        return err;
    printby_utf8();
    qj_set_progname(argc > 0 ? argv[0] : "krixmysqlrestore");
    if (const char *origin = argc > 0 ? find_origin(argv[0]) : nullptr) {
        std::string text = std::string("QVR_QXPATH=") + origin;
        // The copy is deliberately not freed, because an environment entry can keep pointing at
        // the string it was given for the rest of the process.
        qj_putenv(strdup(text.c_str()));
    }
    mysql_rc_ctx *ctx = mysql_rc_ctx_new();
    *out = ctx;
    if (!ctx)
        return msg_create(92015, Code,
                          "Could not initialize the parameter list for the krixmysqlrestore "
                          "program.\n");
    // Published before the handlers are installed, so that the first signal already finds the
    // context.
    published = ctx;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        // No restart: a prompt or a wait returns and sees the signal.
        action.sa_flags = 0;
        regevent(sig, &action);
    }
    // Unbuffered output keeps this program's lines in order with those of child processes writing
    // to the same descriptors.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    if ((err = mysql_rc_tqv_parms_init(ctx)) || (err = mysql_rc_parse_cmdline(ctx, argc, argv)))
        return err;
    // The name normally comes from -z, which the command-line step stored in the parameter list
    // just before.
    if ((err = get_text(ctx, "QVR_CONFIG_FILE", &ctx->config_file)))
        return err;
    if (!present(ctx->config_file))
        return msg_create(91982, Code,
                          "The Krix MySQL restore configuration file is not specified. Specify a "
                          "valid value for the configuration file.\n");
    if ((err = mysql_rc_parse_krix_config_file(ctx)))
        return err;
    // The file's server deadlines bound this program's own calls too (its
    // look-ups, its job's end): without them a frozen server holds each for
    // a quarter of an hour.
    if ((err = as_errinfo(tqv_qx_export_deadlines(ctx->parms))))
        return err;
    // The client library waits for the local daemons: not before the
    // command line and the file were judged.
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    qvrlib_init(host);
    if ((err = mysql_rc_set_restore_options(ctx)))
        return err;
    // Waits until here because the logger is created inside mysql_rc_set_restore_options.
    krix_dump_cfg_file(ctx->logger, 0, ctx->parms, nullptr);
    if (present(ctx->cfg_file))
        tqv_logger_dump_cfg_file(ctx->logger, 0, ctx->cfg_file);
    if ((err = mysql_rc_authinit(ctx)))
        return err;
    // A job that cannot be registered is logged and forgotten; the restore itself does not depend
    // on it.
    if (errinfo *jobs = mysql_rc_setup_jobs(ctx)) {
        tqv_logger_errinfo_msg(ctx->logger, jobs);
        err_free(jobs);
    }
    // Comes last so that the file holds the list with command line and configuration file already
    // merged. Its failure ends the run, since the SBT library reads its settings from this file.
    return mysql_rc_write_tmp_cfg_file(ctx);
}

errinfo *mysql_rc_perform_restore(mysql_rc_ctx *ctx)
{
    Trace t(ctx->logger, "mysql_rc_perform_restore");
    switch (ctx->operation) {
    case MYSQL_RC_PIT:
        return mysql_rc_pit_recovery(ctx);
    case MYSQL_RC_LIST_IMAGE:
        return mysql_rc_list_image(ctx);
    case MYSQL_RC_EXTRACT:
        return mysql_rc_extract_images(ctx);
    case MYSQL_RC_EXTRACT_AND_PREPARE:
        // The backup is prepared only when the extraction reported no error; otherwise that error
        // is the result.
        if (errinfo *err = mysql_rc_extract_images(ctx))
            return err;
        return mysql_rc_prepare_backup(ctx);
    case MYSQL_RC_COPY_BACK:
        return mysql_rc_copy_back(ctx);
    case MYSQL_RC_BINLOG_RESTORE:
        return mysql_rc_binlog_restore(ctx);
    case MYSQL_RC_VALIDATE:
        return mysql_rc_validate(ctx);
    default:
        return msg_create(91992, Code,
                          "The specified MySQL restore or recovery operation is unsupported.\n");
    }
}

int mysql_rc_end(mysql_rc_ctx *ctx, errinfo *err)
{
    // Read once, so that the job's status, the message and the exit status agree even when another
    // signal arrives during the clean-up.
    const int sig = mysql_rc_signal;
    // A run cut by a signal ends as failed, whatever its last step said.
    const bool failed = err || sig;
    // An error already at hand is kept, as it says more than the signal; the interruption is
    // reported only when there is none.
    if (sig && !err)
        err = msg_create(0, Code, "The restore was interrupted by signal %d.\n", ARGDESC_INT,
                         std::to_string(sig).c_str());
    if (err)
        tqv_logger_errinfo_msg(ctx ? ctx->logger : nullptr, err);
    if (ctx) {
        // Has to come before the context is freed, which deletes the command's output files. The
        // context can be null when the start-up failed early.
        if (errinfo *log = mysql_rc_log_cmd_output(ctx))
            err_free(log);
        mysql_rc_teardown_jobs(ctx, failed);
        mysql_rc_ctx_free(ctx, sig != 0);
    }
    // Posted after the job's end, whose own complaints about a server gone
    // come first: the run's last line says why it failed.
    if (err) {
        // The error record is separate from the context and is still valid after the context was
        // freed.
        msg_post(MSG_STDERR, err);
        err_free(err);
    }
    if (errinfo *end = tqv_end())
        err_free(end);
    // A signal takes precedence over an error: 15 after a signal, 1 after an error without one,
    // otherwise 0.
    return sig ? 15 : failed ? 1 : 0;
}

int mysql_rc_main(int argc, char **argv)
{
    // A wrong command line answers before anything is set up or asked.
    const qj_optscan scan = qj_scan_options(argc, argv, Options);
    const char *program = argc > 0 ? argv[0] : "krixmysqlrestore";
    // Asking for help is a success and ends with 0, while a wrong option prints the same usage and
    // ends with 1.
    if (scan.kind == QJ_OPTSCAN_HELP) {
        usage(program);
        return 0;
    }
    if (scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, program);
        usage(program);
        msg_post(MSG_STDERR, msg_create(89182, Code, "Usage error."));
        return 1;
    }
    asm_layer_install();
    direct_install();
    // Registered before any recovery can start, so that its questions are answered without waiting
    // for a user.
    set_recover_confirm(answer_yes);
    mysql_rc_ctx *ctx = nullptr;
    errinfo *err = mysql_rc_init(argc, argv, &ctx);
    // A signal during the start-up skips the operation even when the start-up itself succeeded.
    if (!err && !mysql_rc_signalled())
        err = mysql_rc_perform_restore(ctx);
    // Reached after success, failure and interruption alike, so the job, the temporary files and
    // the context are dealt with in one place.
    return mysql_rc_end(ctx, err);
}
