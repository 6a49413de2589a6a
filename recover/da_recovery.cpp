// The recovery flow: the steps every recovery runs, the factory, the command body and the command-line check.
#include "recover/da_recovery.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_product.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/restext.h"
#include "qvr/lib/rap/server_resdb.h"
#include "recover/da_utility.h"
#include "recover/dadb2_recovery.h"
#include "recover/dalotus_recovery.h"
#include "recover/damysql_recovery.h"
#include "recover/daora_recovery.h"
#include "recover/dasyb_recovery.h"
#include "remagents/common/ra/ra_wizparms.h"

namespace {

// Runs one recovery from the command line to the final report. The command body finds the
// application type, makes the logger and signal monitor, and calls runRecovery, which gets a
// recovery object from the factory and drives it through common setup, application environment,
// job registration, application setup and the main step. Common setup fills the parameter list
// from the options and from the application information stored on the server. Errors travel as
// errinfo records, returned or thrown, and are merged into one failure result. Once a recovery
// object exists, result logging and teardown follow success and failure alike.
constexpr const char kOptions[] = "aJ:T:c:s:g:A:o:";
constexpr const char kResType[] = "QVR recover";
constexpr const char kAI[] = "application information";

// Throws the pointer itself, which is the form the first handler in caught looks for.
[[noreturn]] void fail(errinfo *err)
{
    throw err;
}

errinfo *no_resource_name()
{
    return msg_create(113628, 53000, "The resource name of '%s' was not provided.", ARGDESC_STRING,
                      kResType);
}

// The error of a caught exception, as the flow's one handler makes it.
errinfo *caught()
{
    // Rethrows the exception in flight to sort it by type, so this may be called only from inside
    // a catch block; with no active exception, throw ends the program. The bad_alloc handler must
    // stand before the std::exception one, its base class, or memory failures would get the
    // general message.
    try {
        throw;
    } catch (errinfo *err) {
        return err;
    } catch (const std::bad_alloc &e) {
        return msg_create(18470, 53000, "Unable to allocate memory: %s\n", ARGDESC_STRING,
                          e.what());
    } catch (const std::exception &e) {
        return msg_create(113632, 53000, "Caught unexpected error: %s\n", ARGDESC_STRING, e.what());
    } catch (...) {
        return msg_create(113633, 53000, "Unexpected error occurred.");
    }
}

}  // namespace

// The start time is taken at construction, so the reported run time includes all of the setup.
DARecovery::DARecovery(uint32_t app_type) : app_type_(app_type), start_(qj_time(nullptr)) {}

DARecovery::~DARecovery()
{
    freeArgv();
    reslist_free(ai_);
    vallist_free(options_);
}

// Needs a registered job, as a job id of 0 is refused. A module error is converted and destroyed
// as in da_throw, but returned instead of thrown.
errinfo *DARecovery::setupParentJobId()
{
    if (job_.jobId() == 0)
        return msg_create(148026, 53000, "Unable to obtain the parent job ID.\n");
    if (tqv_error_t err = tqv_parms_list_putenv(parms_.list(), "QVR_PARENT_JOBID")) {
        errinfo *record = tqv_error_to_errinfo(err);
        tqv_error_destroy(err);
        return record;
    }
    return nullptr;
}

// text must come from the malloc family, because it is freed here when it cannot be added. After a
// successful add it is left alone, and the caller must not free it if this method reports that
// failure.
errinfo *DARecovery::addArgv(char *text)
{
    if (!text || qj_add_argv(&child_argc_, &child_argv_, text) == 0) {
        errinfo *err = msg_create(148025, 53000, "Unable to add the argv '%s'.", ARGDESC_STRING,
                                  text ? text : "");
        free(text);
        return err;
    }
    // A child's vector ends with none; the vector grows ten entries at a time.
    if (child_argc_ % 10 == 0) {
        // With 10 entries there is no spare slot, so the end marker is added like an entry to make
        // the vector grow, and the count goes from 11 back to 10. With 7 entries, slot 7 is
        // already there and is written directly.
        if (qj_add_argv(&child_argc_, &child_argv_, nullptr) == 0)
            return msg_create(148025, 53000, "Unable to add the argv '%s'.", ARGDESC_STRING, "");
        --child_argc_;
    } else {
        child_argv_[child_argc_] = nullptr;
    }
    return nullptr;
}

// The end marker is not counted, so the loop frees only the entries. Resetting both members lets a
// new vector be built with addArgv.
void DARecovery::freeArgv()
{
    if (!child_argv_ || child_argc_ == 0)
        return;
    for (int32_t i = 0; i < child_argc_; ++i)
        free(child_argv_[i]);
    free(child_argv_);
    child_argv_ = nullptr;
    child_argc_ = 0;
}

// The order matters. The list gets its logger before create, and both definition sets are loaded
// before doGetOpt sets parameters. doGetOpt supplies the server and resource names that readAI
// needs, and readAI supplies ai_ for the two setParmsWithAI steps. The debug destination and level
// come after these, because they are worked out from the filled list.
void DARecovery::setupCommon(DALogger &logger, int argc, char **argv, const std::string &program)
{
    logger_ = logger.logger();
    parms_.setLogger(logger_);
    setCommandLine(argc, argv);
    program_ = program;
    parms_.create(0);
    parms_.init(QXDA_Common_Parms_Defs);
    parms_.add(getAppParmsDef());
    doGetOpt(kOptions);
    readAI();
    postReadAI();
    setParmsWithAIUsingCommonDefs();
    setParmsWithAIUsingAppDefs();
    logger.addDebugDestination(parms_);
    debug_level_ = krix_get_debug_level(parms_.list(), nullptr);
    krix_log_parms_list(logger_, parms_.list());
    tqv_logger_exit_msg(logger_, "DARecovery::setupCommon", nullptr);
}

// Options end up in members, parameters or both: c and s go to both, g only to a member, and J
// only to a parameter. A and o can be repeated and are gathered in value lists. The remaining
// accepted letters are skipped here; the application type reaches the object through its
// constructor. If several required names are missing, only the first in the order client, server,
// resource is reported.
void DARecovery::doGetOpt(const char *optstring)
{
    const char *fn = "DARecovery::doGetOpt";
    tqv_logger_entry_msg(logger_, fn);
    if (!argv_ || argc_ == 0)
        fail(msg_create(113625, 53000, "The command line options were not provided."));
    val *ruv = nullptr;
    // With GNU getopt, 0 forces a full restart of the scan, even if the arguments were scanned
    // before. Setting opterr to 0 keeps getopt from printing its own messages.
    optind = 0;
    opterr = 0;
    for (int c; (c = getopt(argc_, argv_, optstring)) != -1;) {
        switch (c) {
        case 'c':
            client_ = optarg;
            parms_.set("QVR_CLIENT", optarg);
            break;
        case 's':
            server_ = optarg;
            parms_.set("QVR_SERVER", optarg);
            break;
        case 'g':
            resource_ = optarg;
            break;
        case 'J':
            parms_.set("QVR_FORCED_VOLLOC", optarg);
            break;
        case 'A':
            vallist_add(&ruv, optarg);
            break;
        case 'o':
            vallist_add(&options_, optarg);
            break;
        default:
            break;
        }
    }
    optind = 0;
    errinfo *err = nullptr;
    if (client_.empty())
        err = msg_create(113626, 53000, "The client name was not provided.");
    else if (server_.empty())
        err = msg_create(113627, 53000, "The server name was not provided.");
    else if (resource_.empty())
        err = no_resource_name();
    if (!err && ruv) {
        // set can throw, and ruv is a plain C list, so it is freed before the exception goes on.
        try {
            parms_.set("QVR_RUV_OPTS", ruv);
        } catch (...) {
            vallist_free(ruv);
            throw;
        }
    }
    vallist_free(ruv);
    tqv_logger_exit_msg_errinfo(logger_, fn, err);
    if (err)
        fail(err);
}

// Looks up the resource named by the g option on the server, takes its application information
// attribute and parses that text into ai_. Each step runs only while err is null and no step
// returns early, so the shared cleanup frees whatever was made before the error is thrown.
void DARecovery::readAI()
{
    const char *fn = "DARecovery::readAI";
    tqv_logger_entry_msg(logger_, fn);
    if (server_.empty())
        fail(msg_create(113627, 53000, "The server name was not provided."));
    if (resource_.empty())
        fail(no_resource_name());
    resdb *db = nullptr;
    errinfo *err = qvr_resdb_net(server_.c_str(), &db);
    reslist *found = nullptr;
    attr *query = nullptr, *select = nullptr;
    if (!err) {
        attrlist_set(&query, "type", kResType);
        attrlist_set(&query, "name", resource_.c_str());
        attrlist_addempty(&select, kAI, nullptr);
        err = resdb_query(db, query, select, 1, &found);
    }
    if (!err && (!found || !found->res.attrs))
        err = msg_create(113629, 53000, "Unable to query the '%s' resource with the name '%s'.",
                         ARGDESC_STRING, kResType, ARGDESC_STRING, resource_.c_str());
    // found may be null after a failed query, so it is read only when err is null; the check above
    // has then shown that it holds attributes.
    const char *text = !err ? attrlist_getvalue(found->res.attrs, kAI) : nullptr;
    if (!err && !text)
        err = msg_create(113630, 53000, "Unable to find the '%s' attribute in the '%s' resource.",
                         ARGDESC_STRING, kAI, ARGDESC_STRING, kResType);
    if (!err) {
        // The copy gives the text a closing line end. It must live through the parse, because at
        // points into it.
        std::string buffer = std::string(text) + "\n";
        const char *at = buffer.c_str();
        int line = 0, column = 0;
        reslist *parsed = nullptr;
        err = reslist_parsebuf(&at, &line, &column, &parsed);
        // The parser's own error stays in err and is thrown at the end; the extra message only
        // tells which attribute was being read. A partial result is freed and ai_ is left
        // unchanged.
        if (err) {
            tqv_logger_errinfo_msg(logger_,
                                   msg_create(113631, 53000, "Unable to parse the '%s' attribute.",
                                              ARGDESC_STRING, kAI));
            reslist_free(parsed);
        } else {
            ai_ = parsed;
        }
    }
    attrlist_free(query);
    attrlist_free(select);
    reslist_free(found);
    if (db)
        db->ops->close(db);
    tqv_logger_exit_msg_errinfo(logger_, fn, err);
    if (err)
        fail(err);
}

// Has generate_parms build attributes from the first parsed resource and the given definitions,
// then puts them in the parameter list. Without definitions or application information it does
// nothing. The temporary list is freed on each way out, including when setFromAttrList throws.
void DARecovery::setParmsWithAI(const tqv_parm_def_t *const *defs)
{
    if (!defs || !ai_)
        return;
    attr *kept = nullptr;
    if (tqv_error_t err = generate_parms(ai_->res.attrs, defs, &kept)) {
        attrlist_free(kept);
        // Does not return here, because err is known to be set.
        da_throw(err);
    }
    try {
        parms_.setFromAttrList(kept);
    } catch (...) {
        attrlist_free(kept);
        throw;
    }
    attrlist_free(kept);
}

void DARecovery::setParmsWithAIUsingCommonDefs()
{
    setParmsWithAI(QXDA_Common_Parms_Defs);
}

void DARecovery::setParmsWithAIUsingAppDefs()
{
    setParmsWithAI(getAppParmsDef());
}

// A failed registration does not stop the recovery; it is only noted as a warning.
void DARecovery::setupRecoveryJob()
{
    if (!job_.setupJob(logger_, server_.c_str(), client_.c_str(), 3))
        setWarning();
}

// Status 2 is "succeeded" in DAJob::statusName. The severity is fixed at this moment, 10 or 30, so
// a warning has to be noted before this call to count in it.
void DARecovery::setSucceeded()
{
    job_.setCompletionStatus(2);
    job_.setCompletionSeverity(warning_ ? 30 : 10);
}

// Status 3 is "failed". This replaces any status and severity set earlier.
void DARecovery::setFailed()
{
    job_.setCompletionStatus(3);
    job_.setCompletionSeverity(50);
}

void DARecovery::setCancelled()
{
    job_.setCompletionStatus(4);
    job_.setCompletionSeverity(50);
}

// Reads the status that setSucceeded or setFailed stored, so it must run after them. Statuses
// other than 2, 3 and 4 get the summary but no closing result message.
void DARecovery::logRecoveryResult()
{
    end_ = qj_time(nullptr);
    char started[36] = "", ended[36] = "";
    nctime(start_, started, sizeof started);
    nctime(end_, ended, sizeof ended);
    const std::string bar(57, '=');
    // With a null value the format is the whole message and takes no argument, which is how the
    // bars and the blank line are made.
    auto line = [&](int number, const char *format, const char *value) {
        errinfo *e = value ? msg_create(number, 50000, format, ARGDESC_STRING, value)
                           : msg_create(number, 50000, format);
        tqv_logger_errinfo_msg_level(logger_, 3, e);
    };
    line(0, bar.c_str(), nullptr);
    line(113616, "Recovery Name: %s", resource_.c_str());
    line(113617, "Type: %s", app_type_to_str(app_type_));
    line(113618, "Client: %s", client_.c_str());
    line(113619, "Server: %s", server_.c_str());
    line(43708, "Start time: %s", started);
    line(113620, "End time: %s", ended);
    line(0, " ", nullptr);
    errinfo *final = nullptr;
    switch (job_.completionStatus()) {
    case 2:
        final = warning_ ? msg_create(113622, 50000, "The recovery completed with a warning.")
                         : msg_create(113621, 50000, "The recovery completed successfully.");
        break;
    case 3:
        final = msg_create(113623, 53000, "The recovery did not succeed.");
        break;
    case 4:
        final = msg_create(113624, 52000, "The recovery was cancelled.");
        break;
    default:
        break;
    }
    if (final)
        tqv_logger_errinfo_msg(logger_, final);
    line(0, bar.c_str(), nullptr);
}

// Sends the stored status to the job daemon, so the outcome must be set before this.
void DARecovery::teardownCommon()
{
    job_.teardownJob();
}

// The caller owns the new object and must delete it. An unknown type throws a record instead of
// returning null.
DARecovery *DARecoveryFactory::create(uint32_t app_type)
{
    switch (app_type) {
    case KRIX_APP_DB2:
        return new DADB2Recovery(app_type);
    case KRIX_APP_SYBASE:
        return new DASybaseRecovery(app_type);
    case KRIX_APP_LOTUS:
        return new DALotusRecovery(app_type);
    case KRIX_APP_ORACLE:
        return new DAOracleRecovery(app_type);
    case KRIX_APP_MYSQL:
        return new DAMySQLRecovery(app_type);
    default:
        throw msg_create(72904, 53000, "The application type specified is unknown: %d.",
                         ARGDESC_INT, std::to_string(app_type).c_str());
    }
}

// Returns 0 only when every step ends without an error. A returned error skips the steps after it,
// and a thrown one is turned into a record by caught, so both end in the same failure branch.
int runRecovery(int argc, char **argv, const std::string &program, DALogger &logger,
                uint32_t app_type)
{
    // Created outside the try block: if this throws there is no object to report on or tear down,
    // and runRecoveryCommand handles the error.
    DARecovery *recovery = DARecoveryFactory::create(app_type);
    int result = 1;
    errinfo *err = nullptr;
    try {
        recovery->setupCommon(logger, argc, argv, program);
        err = recovery->setupAppEnv();
        if (!err) {
            recovery->setupRecoveryJob();
            err = recovery->setupApp();
        }
        if (!err)
            err = recovery->recoveryAppMain();
        if (!err) {
            recovery->setSucceeded();
            result = 0;
        }
    } catch (...) {
        err = caught();
    }
    if (err) {
        tqv_logger_errinfo_msg(logger.logger(), err);
        recovery->setFailed();
        result = 1;
    }
    // These calls also run when setup stopped half way, so teardownApp must cope with an
    // application that was never set up. teardownCommon comes after it, so the job is reported
    // finished only once the application has been torn down.
    recovery->logRecoveryResult();
    recovery->teardownApp();
    recovery->teardownCommon();
    delete recovery;
    return result;
}

int runRecoveryCommand(int argc, char **argv, DAExecutable &executable)
{
    DALogger logger;
    logger.logMessage(msg_create(141628, 53000, "The krixrecover command is starting.\n"));
    const uint32_t type = getAppType(argc, argv, kOptions);
    tqv_set_module_info_func(product_get_module_info_string);
    const std::string program = executable.programName();
    logger.createStderrLogger(type, program.c_str());
    // Every type but KRIX_APP_ORACLE gets the monitor for these three signals. The stop call
    // further down runs for all types, so it must accept a monitor that was not started here.
    if (type != KRIX_APP_ORACLE) {
        DASignalMonitor *monitor = startSignalMonitor();
        setSignalMonitorLogger(logger.logger());
        for (int signal : {SIGINT, SIGTERM, SIGQUIT})
            monitorSignal(monitor, signal);
    }
    int status = 1;
    errinfo *err = nullptr;
    try {
        status = runRecovery(argc, argv, program, logger, type);
    } catch (...) {
        err = caught();
    }
    if (err)
        logger.logMessage(err);
    // status starts at 1, so an exception leads here as well. The arguments are joined with
    // spaces: a failed run of krixrecover with -g pay is reported as 'krixrecover -g pay'.
    if (status == 1) {
        std::string line = argc > 0 && argv[0] ? argv[0] : "";
        for (int i = 1; i < argc; ++i)
            line += std::string(" ") + argv[i];
        logger.logMessage(msg_create(141629, 53000, "The recovery command '%s' failed.\n",
                                     ARGDESC_STRING, line.c_str()));
    }
    // The monitor is stopped and its logger cleared before destroy, so it is not left holding a
    // logger that no longer exists.
    stopSignalMonitor();
    setSignalMonitorLogger(nullptr);
    logger.destroy();
    return status;
}

// Gives an exit code when the command should end here, and -1 when the options scan without a
// problem. A call without arguments or with a bad option prints the usage to standard error and
// gives 1; a help request prints it to standard output and gives 0. Missing client, server or
// resource names are not noticed here but later in doGetOpt.
int krixrecover_check_command_line(int argc, char **argv)
{
    const char *usage = "usage: krixrecover -c client -s server -g resource -T type [-J location] "
                        "[-A name=value]... [-o option]... [-a]\n";
    if (argc < 2) {
        fputs(usage, stderr);
        return 1;
    }
    const qj_optscan scan = qj_scan_options(argc, argv, kOptions);
    if (scan.kind == QJ_OPTSCAN_HELP) {
        fputs(usage, stdout);
        return 0;
    }
    if (scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, "krixrecover");
        fputs(usage, stderr);
        return 1;
    }
    return -1;
}
