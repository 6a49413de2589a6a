// krixdb2logfetch's options, checks, temporary configuration and log loop.
#include "db2/tools/logfetch_run.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "db2/qvrdb2_params.h"
#include "db2/tools/logfetch_cfg.h"
#include "db2/tools/logfetch_session.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "module/app/krix_install.h"
#include "module/parm/krix_cfg_file.h"

namespace {

constexpr const char *kProgram = "krixdb2logfetch";
constexpr const char *kOptions = ":Fa:c:C:d:D:E:N:s:S:z:I:";

// NAME=value into the environment. The texts stay in slots of their own for
// the process (one per name; a later value of a name reuses its slot).
void put_env(tqv_logger_t logger, const std::string &text, size_t cut)
{
    static char slots[3][12288];
    static const char *const names[3] = {"DB2INSTANCE=", "QVR_CLIENT=", "QVR_SERVER="};
    for (int i = 0; i < 3; ++i) {
        if (text.rfind(names[i], 0) != 0)
            continue;
        snprintf(slots[i], std::min(cut + 1, sizeof slots[i]), "%s", text.c_str());
        if (qj_putenv(slots[i]) == 0)
            tqv_logger_msg_level(logger, 5, "qj_putenv(%s)", slots[i]);
    }
}

// Decimal digits only, within 0..9999999.
bool check_value(const char *text, int32_t *out)
{
    if (!*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 9) {
        fprintf(stderr, "Invalid integer.\n");
        return false;
    }
    long v = strtol(text, nullptr, 10);
    if (v > 9999999) {
        fprintf(stderr, "%ld must be within the range[%d,%d].\n", v, 0, 9999999);
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

bool parse_number(const char *text, int64_t *out)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (!*text || errno || *end)
        return false;
    *out = v;
    return true;
}

// One option; false stops the parsing with the offending argument.
bool set_option(int c, const char *value, logfetch_options *o, log_range *r, int *status)
{
    switch (c) {
    case 'S':
        return check_value(value, &r->first);
    case 'E':
        return check_value(value, &r->last);
    case 'C':
        return check_value(value, &r->chain);
    case 'I':
        if (!*value) {
            fprintf(stderr, "DB2 instance is not defined.\n");
            return false;
        }
        o->instance = value;
        put_env(nullptr, "DB2INSTANCE=" + o->instance, 256);
        return true;
    case 'c':
        o->client = value;
        if (*value)
            put_env(nullptr, "QVR_CLIENT=" + o->client, 255);
        return true;
    case 'D': {
        int64_t v = 0;
        if (parse_number(value, &v))
            o->debug = v, o->debug_given = true;
        return true;
    }
    case 'N': {
        int64_t v = 0;
        if (!parse_number(value, &v) || v < 0 || v > 32767) {
            fprintf(stderr, "The node number %s is invalid.\n", value);
            *status = LOGFETCH_EXIT_USAGE;
            return false;
        }
        o->node = static_cast<int32_t>(v), o->node_given = true;
        return true;
    }
    case 'a':
        o->database = value;
        for (char &ch : o->database)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        return true;
    case 'd':
        o->destination = value;
        return true;
    case 's':
        o->server = value;
        return true;
    case 'z':
        o->cfg_file = value;
        return true;
    case 'F':
        o->overwrite = 1;
        return true;
    }
    return false;
}

const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    if (!a || !a->values)
        return nullptr;
    const char *t = a->values->text;
    return t[strspn(t, " \t")] ? t : nullptr;
}

// The -z file's fields where the command line left them empty.
bool read_cfg_file(logfetch_options *o)
{
    attr *list = nullptr;
    if (errinfo *err = kxdb2utl_process_cfg_file(o->cfg_file.c_str(), &list)) {
        fprintf(stderr, "Unable to read the configuration file '%s': %s.\n", o->cfg_file.c_str(),
                err->text ? err->text : "");
        err_free(err);
        return false;
    }
    std::unique_ptr<attr, void (*)(attr *)> held(list, attrlist_free);
    if (!list) {
        fprintf(stderr, "Check if the configuration file '%s' is empty.\n", o->cfg_file.c_str());
        return false;
    }
    auto fill = [&](std::string &field, const char *name) {
        if (const char *v = value_of(list, name); v && field.empty())
            field = v;
    };
    fill(o->database, "DB2_ALIAS");
    fill(o->server, "QVR_SERVER");
    fill(o->instance, "DB2INSTANCE");
    fill(o->client, "QVR_CLIENT");
    if (const char *v = value_of(list, "DB2_VENDOR_LIB_PATH"))
        o->vendor_lib = v;
    if (!o->node_given) {
        o->node = 0;
        if (const char *v = value_of(list, "DB2_NODE_NUM")) {
            int64_t n = 0;
            if (!parse_number(v, &n) || n < 0 || n > 32767) {
                fprintf(stderr, "The node number %s is invalid.\n", v);
                return false;
            }
            o->node = static_cast<int32_t>(n);
        }
    }
    return true;
}

bool validate(logfetch_options *o, std::unique_ptr<char[]> *buffer)
{
    tqv_logger_t lg = o->logger;
    if (!o->cfg_file.empty() && !read_cfg_file(o)) {
        tqv_logger_msg_level(lg, 0,
                             "Invalid configuration file '%s' is provided. Make sure that a "
                             "valid pathname is provided and correct syntax used in the "
                             "configuration file.",
                             o->cfg_file.c_str());
        return false;
    }
    if (o->database.empty()) {
        tqv_logger_msg_level(lg, 0, "Mandatory DB2 database name is not provided.");
        return false;
    }
    if (o->instance.empty()) {
        tqv_logger_msg_level(lg, 1, "Mandatory DB2 instance name is not provided.");
        return false;
    }
    if (o->server.empty()) {
        char host[256] = "";
        o->server = qj_getlocalhost(host, sizeof host) ? host : "localhost";
        tqv_logger_msg_level(lg, 1, "Corvane server is not provided.  The local host '%s' is used.",
                             o->server.c_str());
    }
    struct stat st {};
    if (stat(o->destination.c_str(), &st) != 0) {
        tqv_logger_msg_level(lg, 5, "Directory '%s' does not exist.", o->destination.c_str());
        if (!qj_mkdirpath(o->destination.c_str(), 01775)) {
            tqv_logger_msg_level(lg, 0, "Unable to create the directory '%s'.\n",
                                 o->destination.c_str());
            return false;
        }
        tqv_logger_msg_level(lg, 5, "Directory '%s' is successfully created.",
                             o->destination.c_str());
    } else if (!S_ISDIR(st.st_mode)) {
        tqv_logger_msg_level(lg, 0, "Destination '%s' is not a directory.\n",
                             o->destination.c_str());
        return false;
    }
    tqv_logger_msg_level(lg, 5, "Using %iMB buffer size.", 8);
    buffer->reset(new (std::nothrow) char[LOGFETCH_BUFFER_SIZE]);
    if (!*buffer) {
        tqv_logger_msg_level(lg, 0,
                             "Could not allocate data buffer. Buffer size specified by option -X "
                             "might be too large. Current buffer size setting is %iMB.\n",
                             8);
        return false;
    }
    if (o->cfg_file.empty()) {
        const std::pair<const char *, const std::string *> env[] = {{"QVR_SERVER", &o->server},
                                                                    {"QVR_CLIENT", &o->client},
                                                                    {"DB2INSTANCE", &o->instance}};
        for (const auto &[name, value] : env) {
            if (value->empty())
                tqv_logger_msg_level(lg, 5, "'%s' is not defined.", name);
            else
                put_env(lg, std::string(name) + "=" + *value, 12287);
        }
    }
    return true;
}

extern "C" void logfetch_signal_handler(int)
{
    logfetch_cfg_remove_at_signal();
    _exit(LOGFETCH_EXIT_FAILED);
}

// The -z file's parameters plus the run's, as NAME=VALUE lines for the
// configuration each session start reads (logfetch_cfg.h); the files of
// runs that ended are removed first.
bool generate_temp_cfg_file(logfetch_options *o, log_range *r)
{
    tqv_logger_msg_level(o->logger, 5, "Entering function: generate_temp_cfg_file()");
    const qj_shared_path tmp = get_da_tmpdir();
    const char *dir = tmp.shown();
    if (!*dir) {
        fprintf(stderr, "Unable to find the temporary directory path '%s'.\n", "");
        return false;
    }
    logfetch_cfg_sweep(o->logger, dir);
    attr *list = nullptr;
    if (!o->cfg_file.empty())
        if (errinfo *err = kxdb2utl_process_cfg_file(o->cfg_file.c_str(), &list)) {
            fprintf(stderr, "Unable to read specified configuration file '%s' : '%s'.\n",
                    o->cfg_file.c_str(), err->text ? err->text : "");
            err_free(err);
            return false;
        }
    std::unique_ptr<attr, void (*)(attr *)> held(list, attrlist_free);
    const std::pair<const char *, const std::string *> set[] = {{"QVR_SERVER", &o->server},
                                                                {"QVR_CLIENT", &o->client},
                                                                {"DB2_ALIAS", &o->database},
                                                                {"DB2_NODE_NAME", &o->instance}};
    for (const auto &[name, value] : set)
        if (!value->empty())
            attrlist_set(&list, name, value->c_str());
    held.release();
    held.reset(list);
    if (errinfo *err = krix_cfg_file_attrlist_text(0, list, &o->temp_cfg.text)) {
        fprintf(stderr, "Unable to write the temporary configuration file '%s' : '%s').\n", dir,
                err->text ? err->text : "");
        err_free(err);
        return false;
    }
    o->temp_cfg.dir = dir;
    r->temp_cfg = true;
    tqv_logger_msg_level(o->logger, 5, "Leaving function: generate_temp_cfg_file()");
    return true;
}

void check_log_range(log_range *r)
{
    if (r->first < 0) {
        debugprintf_0("Starting log not specified using S0000000.LOG\n");
        r->first = 0;
    }
    if (r->last < 0) {
        debugprintf_0("Ending log not specified using S9999999.LOG\n");
        r->last = 9999999;
    }
    if (r->chain < 0) {
        debugprintf_0("Log chain not specified using C0000000\n");
        r->chain = 0;
    }
}

// The logs of the range, first to last; 0 when each was retrieved, or when
// an open-ended range reached its first log that is not there.
int retrieve(logfetch_options *o, const log_range &r, bool open_end, char *buffer)
{
    db2_vendor_functions *f =
        load_db2_functions(o->logger, o->vendor_lib.empty() ? nullptr : o->vendor_lib.c_str());
    if (!f) {
        tqv_logger_msg_level(o->logger, 0, "Unable to load the DB2 vendor library.");
        return LOGFETCH_EXIT_FAILED;
    }
    auto block = std::make_unique<sqluv_call_block>();
    int status = 0;
    char *chain = chain_name(r.chain);
    for (int32_t n = r.first; n <= r.last; ++n) {
        char *log = log_file_name(n);
        std::string db2_name = std::string(chain) + "_" + log;
        free(log);
        std::string output = db2_name.substr(9);
        debugprintf_0("Retrieving the log file '%s'.\n", output.c_str());
        logfetch_session_args a{o->logger,
                                o->database.c_str(),
                                o->instance.c_str(),
                                o->node,
                                o->action.c_str(),
                                db2_name.c_str(),
                                output.c_str(),
                                o->destination.c_str(),
                                o->overwrite,
                                r.temp_cfg ? &o->temp_cfg : nullptr,
                                buffer};
        logfetch_result got = fetch_one_file(f, block.get(), &a);
        if (got == LOGFETCH_RETRIEVED)
            continue;
        if (got == LOGFETCH_FAILED || !open_end)
            status = LOGFETCH_EXIT_FAILED;
        break;
    }
    free(chain);
    close_library(o->logger);
    free(f);
    return status;
}

}  // namespace

void logfetch_usage(FILE *stream)
{
    fputs("usage: krixdb2logfetch [<options>]\n", stream);
    fputs("\noptions: [-a database] [-c client] [-C chain id] [-d destination dir]\n", stream);
    fputs("         [-E ending log] [-N node number] [-S starting log] [-s server]\n", stream);
    fputs("         [-z configuration file] [-F] [-I DB2 instance]\n\nNote: -F is used to "
          "overwrite existing log files.\n",
          stream);
    fputs("      -I requires a DB2 instance name of the logs to be retrieved.\n", stream);
    fputs("      The command line options take precedence over the corresponding parameters in "
          "the configuration file.\n",
          stream);
}

int logfetch_parse(int argc, char **argv, logfetch_options *o, log_range *r, int *status)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            logfetch_usage(stdout);
            return 1;
        }
    *status = LOGFETCH_EXIT_USAGE;
    if (argc < 2) {
        logfetch_usage(stderr);
        return -1;
    }
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--", 2) == 0 && argv[i][2]) {
            fprintf(stderr, "%s: unknown option %s\n", kProgram, argv[i]);
            logfetch_usage(stderr);
            return -1;
        }
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;) {
        if (c == '?' || c == ':') {
            if (c == '?')
                fprintf(stderr, "%s: unknown option -%c\n", kProgram, optopt);
            else
                fprintf(stderr, "%s: option -%c needs a value\n", kProgram, optopt);
            logfetch_usage(stderr);
            return -1;
        }
        *status = LOGFETCH_EXIT_FAILED;
        if (!set_option(c, optarg ? optarg : "", o, r, status)) {
            if (*status != LOGFETCH_EXIT_USAGE)
                debugprintf_0("\"%s\" is not a valid argument.\n", optarg ? optarg : "");
            return -1;
        }
    }
    if (optind < argc) {
        *status = LOGFETCH_EXIT_USAGE;
        fprintf(stderr, "%s: unexpected argument %s\n", kProgram, argv[optind]);
        logfetch_usage(stderr);
        return -1;
    }
    return 0;
}

int logfetch_run(logfetch_options *o, log_range *r)
{
    if (o->debug_given) {
        Debug = static_cast<int32_t>(o->debug);
        if (tqv_error_t err = tqv_logger_set_level(o->logger, nullptr,
                                                   static_cast<int32_t>(o->debug))) {
            fprintf(stderr, "Cannot set the debug level %d: %s\n", static_cast<int>(o->debug),
                    "the logger refused it");
            tqv_error_destroy(err);
        }
    }
    if (!o->cfg_file.empty() && access(o->cfg_file.c_str(), R_OK) != 0) {
        fprintf(stderr, "Unable to find the configuration file '%s'.\n", o->cfg_file.c_str());
        return LOGFETCH_EXIT_FAILED;
    }
    o->action = "T";
    std::unique_ptr<char[]> buffer;
    if (!validate(o, &buffer))
        return LOGFETCH_EXIT_FAILED;
    struct sigaction sa {};
    sa.sa_handler = logfetch_signal_handler;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGUSR2, SIGINT, SIGTERM})
        sigaction(s, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGUSR2, SIGINT, SIGTERM})
        sigaddset(&set, s);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    if (!generate_temp_cfg_file(o, r))
        return LOGFETCH_EXIT_FAILED;
    if (!qj_inet_isvalidhost(o->server.c_str())) {
        debugprintf_0("The server is invalid: %s.\n", o->server.c_str());
        return LOGFETCH_EXIT_FAILED;
    }
    const bool open_end = r->last < 0;
    check_log_range(r);
    if (r->last < r->first) {
        debugprintf_0("The end log cannot be before the start log.\n");
        return LOGFETCH_EXIT_FAILED;
    }
    tqv_logger_msg_level(o->logger, 5, "Passed pre-processing checks");
    int status = retrieve(o, *r, open_end, buffer.get());
    logfetch_cfg_remove(&o->temp_cfg);
    return status;
}
