// The probe driver DAProbe: options, configuration, application type, the
// debug logger and the run of one probe object.
#include "probe/daprobe.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "liblocal/net/qjaddr.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/tqv_nameval.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_init.h"
#include "probe/probe.h"
#include "probe/probe_parms.h"

// Written to standard error by getProbeCommandOptions when it returns an error. The option string
// there also accepts -N, -P and -T, which this text does not list.
const char *const KRIXPROBE_USAGE =
    "usage: krixprobe -s server_name -c client_name -g group_name \n"
    "                  [-t state] [-o cmd_options] save_set_name \n";

namespace {

// Takes ownership of e, which is destroyed once converted, so the caller must not use it again. A
// null e gives null, which lets a call be wrapped as err = from_tqv(call) without a test of its
// own. When the conversion yields no text, message 73556 is returned so that the caller has
// something to print.
errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

// Names the -o items may carry besides the probe table's: dropped with a
// warning rather than refused.
const tqv_parm_def_t *const *const kRecognized[] = {QXDA_Common_Parms_Defs, nullptr};

}  // namespace

DAProbe::~DAProbe()
{
    tqv_logger_destroy(logger_);
    tqv_parms_list_destroy(parms_);
}

// Runs once per object, before launch, since parms_ is assigned without looking at an earlier
// list. The steps are chained on err and their order matters: the option pass stores PROBE_CONFIG,
// which getProbeConfig then reads and unpacks into the same list. On failure the list stays with
// the object and is freed by the destructor.
errinfo *DAProbe::getParms(int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "DAProbe::getParms");
    errinfo *err = nullptr;
    parms_ = tqv_parms_list_create(logger_, 1);
    if (!parms_)
        err = msg_create(80347, 53000, "Failed to create parameter list.\n");
    else if (tqv_error_t e = tqv_parms_list_init(parms_, QXDA_Probe_Parms_Defs))
        err = from_tqv(e);
    // Registered before any value is set, so that the -o items are judged against both tables.
    if (!err)
        tqv_parms_list_set_recognized(parms_, kRecognized);
    if (!err)
        err = getProbeCommandOptions(argc, argv);
    if (!err)
        err = getProbeConfig();
    tqv_logger_exit_msg_errinfo(logger_, "DAProbe::getParms", err);
    return err;
}

// Maps each option letter to a parameter name and stores the operand at the foot of the loop; -T
// goes to cli_type_ instead. Server, client and group are checked here, before getProbeConfig
// runs, so they cannot be supplied through -o. The saveset name is not checked at this stage.
errinfo *DAProbe::getProbeCommandOptions(int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "DAProbe::getProbeCommandOptions");
    errinfo *err = nullptr;
    // getopt keeps its position in globals, so it is put back to the first argument in case
    // something parsed before. With opterr at 0 getopt prints nothing itself; the messages come
    // from the cases below.
    optarg = nullptr;
    optind = 1;
    opterr = 0;
    int c;
    // The leading colon makes getopt return ':' for a missing operand and '?' for an unknown
    // letter, with the letter in optopt in both cases. The first error ends the loop.
    while (!err && (c = getopt(argc, argv, ":c:g:N:o:P:s:t:T:")) != -1) {
        const char *name = nullptr;
        switch (c) {
        case 'c':
            name = "QVR_CLIENT";
            break;
        case 'g':
            name = "QVR_GROUP";
            break;
        case 'N':
            name = "QVR_SAVESET_NAME";
            break;
        case 'o':
            name = "PROBE_CONFIG";
            break;
        case 'P':
            name = "PROBE_CHILD";
            break;
        case 's':
            name = "QVR_SERVER";
            break;
        case 't':
            name = "PROBE_STATE";
            break;
        // name stays null here, so nothing is stored in the list. launch later compares this type
        // with the one taken from the saveset name.
        case 'T':
            cli_type_ = static_cast<int32_t>(str_to_app_type(optarg));
            break;
        case ':':
            fprintf(stderr, "krixprobe: option -%c needs a value\n", optopt);
            // The temporary string turns the single character into C text and lives until the
            // whole statement has finished, so its c_str() stays valid throughout msg_create.
            err = from_tqv(tqv_error_from_errinfo(
                "DAProbe::getProbeCommandOptions", TQV_AREA_PARMLIST, TQV_ERR_MISSING_ARG,
                msg_create(80348, 53000, "Option -%c requires an operand\n", ARGDESC_CHAR,
                           std::string(1, static_cast<char>(optopt)).c_str())));
            break;
        // Reached for the '?' that getopt returns for a letter outside the option string.
        default:
            fprintf(stderr, "krixprobe: unknown option -%c\n", optopt);
            err = from_tqv(tqv_error_from_errinfo(
                "DAProbe::getProbeCommandOptions", TQV_AREA_PARMLIST, TQV_ERR_MISSING_ARG,
                msg_create(80349, 53000, "Unknown option: -%c\n", ARGDESC_CHAR,
                           std::string(1, static_cast<char>(optopt)).c_str())));
            break;
        }
        // name is null for -T and for both error cases, so an error set in the switch is not
        // overwritten here.
        if (name)
            err = from_tqv(tqv_parms_list_set(parms_, name, optarg));
    }
    // A saveset name given with -N wins over the positional one. For "krixprobe -s a -c b -g c
    // NAME" the loop ends with optind at 7, and argv[7] is NAME. Further operands are ignored.
    if (!err && krix_parm_text(parms_, "QVR_SAVESET_NAME").empty() && optind < argc)
        err = from_tqv(tqv_parms_list_set(parms_, "QVR_SAVESET_NAME", argv[optind]));
    struct Host {
        const char *name;
        int invalid_msg;
        const char *invalid_text;
    };
    // Server is tested before client and the first problem ends the loop. A missing host gets the
    // common message 80350 with the parameter name, a malformed one gets the message of its own
    // row.
    for (const Host &h : {Host{"QVR_SERVER", 80351, "The server is invalid: %s.\n"},
                          Host{"QVR_CLIENT", 80352, "The client is invalid: %s.\n"}}) {
        if (err)
            break;
        const std::string v = krix_parm_text(parms_, h.name);
        if (v.empty())
            err = msg_create(80350, 53000, "The configuration does not have valid parameter %s.\n",
                             ARGDESC_STRING, h.name);
        else if (!qj_inet_isvalidhost(v.c_str()))
            err = msg_create(h.invalid_msg, 53000, h.invalid_text, ARGDESC_HOST, v.c_str());
    }
    if (!err && krix_parm_text(parms_, "QVR_GROUP").empty())
        err = msg_create(80350, 53000, "The configuration does not have valid parameter %s.\n",
                         ARGDESC_STRING, "QVR_GROUP");
    if (err)
        fputs(KRIXPROBE_USAGE, stderr);
    // launch hands the same argc and argv to tqv_init and to the probe, so a later getopt pass has
    // to find the index at the first argument again.
    optind = 1;
    tqv_logger_exit_msg_errinfo(logger_, "DAProbe::getProbeCommandOptions", err);
    return err;
}

// Splits the -o text into an attribute list and copies it item by item into the parameter list,
// stopping at the first error. An empty text is no error and returns before the entry message, so
// entry and exit messages stay paired.
errinfo *DAProbe::getProbeConfig()
{
    const std::string config = krix_parm_text(parms_, "PROBE_CONFIG");
    if (config.empty())
        return nullptr;
    tqv_logger_entry_msg(logger_, "DAProbe::getProbeConfig");
    attr *list = nullptr;
    errinfo *err = from_tqv(tqv_comma_str_to_attrlist(&list, config.c_str()));
    // Text was given but produced no attributes, which is refused rather than treated like an
    // absent -o.
    if (!err && !list)
        err = msg_create(80353, 53000, "The configuration information is not valid: %s\n",
                         ARGDESC_STRING, config.c_str());
    // The first value of an attribute is stored and further ones are ignored; an attribute without
    // a value is skipped.
    for (const attr *a = list; !err && a; a = a->next)
        if (a->values)
            err = from_tqv(tqv_parms_list_set(parms_, a->name, a->values->text));
    attrlist_free(list);
    tqv_logger_exit_msg_errinfo(logger_, "DAProbe::getProbeConfig", err);
    return err;
}

errinfo *DAProbe::getAppType(uint32_t *type)
{
    *type = krix_ssname_get_apptype(krix_parm_text(parms_, "QVR_SAVESET_NAME").c_str());
    return nullptr;
}

namespace {

// Ties an application type to the name passed to tqv_init and to a factory for its probe class.
// make is a plain function pointer, so the lambdas must stay without captures; logger and list
// come in as arguments.
struct ProbeKind {
    const char *prefix;
    std::unique_ptr<Probe> (*make)(tqv_logger_t, tqv_parms_list_t *);
};

// A type without a probe class gives two null members. launch tests make before it uses either of
// them.
ProbeKind kind_of(uint32_t type)
{
    switch (type) {
    case KRIX_APP_DB2:
        return {"qvr-db2", [](tqv_logger_t l, tqv_parms_list_t *p) -> std::unique_ptr<Probe> {
                    return std::make_unique<DB2Probe>(l, p);
                }};
    case KRIX_APP_INFORMIX:
        return {"qvr-informix", [](tqv_logger_t l, tqv_parms_list_t *p) -> std::unique_ptr<Probe> {
                    return std::make_unique<IfmxProbe>(l, p);
                }};
    case KRIX_APP_LOTUS:
        return {"qvr-lotus", [](tqv_logger_t l, tqv_parms_list_t *p) -> std::unique_ptr<Probe> {
                    return std::make_unique<LotusProbe>(l, p);
                }};
    case KRIX_APP_ORACLE:
        return {"qvr-oracle", [](tqv_logger_t l, tqv_parms_list_t *p) -> std::unique_ptr<Probe> {
                    return std::make_unique<OraProbe>(l, p);
                }};
    case KRIX_APP_SYBASE:
        return {"qvr-sybase", [](tqv_logger_t l, tqv_parms_list_t *p) -> std::unique_ptr<Probe> {
                    return std::make_unique<SybProbe>(l, p);
                }};
    default:
        return {nullptr, nullptr};
    }
}

}  // namespace

// Needs a successful getParms first. Settles the type, opens the debug log, initialises the
// library, then builds the probe and takes it through setupJob, launch and endJob. Each stage is
// skipped once err is set, while the cleanup at the end runs on both paths.
errinfo *DAProbe::launch(int *exit_code, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "DAProbe::launch");
    uint32_t type = 0;
    errinfo *err = getAppType(&type);
    // The two sources conflict only when both are known. If the name gives DB2 and -T gives Oracle
    // the run is refused; if one of them is 0 the other decides.
    if (!err && type != 0 && cli_type_ != 0 && type != static_cast<uint32_t>(cli_type_))
        err = msg_create(73721, 53000,
                         "The application type provided in the command line option does not match "
                         "with the application type retrived from the saveset name.\n");
    if (!err && type == 0)
        type = static_cast<uint32_t>(cli_type_);
    if (!err && type == 0)
        err = msg_create(73722, 53000, "The application type cannot be determined.\n");
    char *path = nullptr;
    // The type is an input to the log file name, so this waits until the type is settled. A null
    // or empty path is no error: the run goes on without a logger.
    if (!err)
        err = generate_logfile(parms_, nullptr, "krixprobe", type, 0, &path);
    if (!err && path && *path) {
        // The list is set-once, so the generated path has to go in by overwrite. libdb2_probe
        // reads QVR_DEBUG_FILE back to open its own debug output.
        err = from_tqv(tqv_parms_list_overwrite(parms_, "QVR_DEBUG_FILE", path));
        int64_t level = 0;
        if (!err)
            err = from_tqv(tqv_parms_list_get(parms_, "QVR_DEBUG_LEVEL", &level));
        if (!err) {
            logger_ = tqv_logger_create(path, level > 8 ? 0xAF : 0xA3, static_cast<int32_t>(level));
            if (!logger_)
                err = msg_create(29923, 53000, "Not enough memory for the tqv_logger_t.\n");
            else
                tqv_parms_list_set_logger(parms_, logger_);
        }
    }
    char *mes = nullptr;
    std::unique_ptr<Probe> probe;
    if (!err) {
        const ProbeKind k = kind_of(type);
        if (!k.make) {
            err = msg_create(80346, 53000,
                             "The application type cannot be determined. Make sure that you "
                             "saveset name has the right prefix.\n");
        } else {
            // tqv_init comes before the factory, so a failed initialisation leaves probe null and
            // err set, and the job steps below are skipped.
            mes = find_krix_mes_dir();
            if (errinfo *e = tqv_init(k.prefix, mes, argc, argv))
                err = e;
            else
                probe = k.make(logger_, parms_);
        }
    }
    char *new_state = nullptr;
    // probe cannot be null here: each path above that leaves err null has gone through make.
    if (!err)
        err = probe->setupJob();
    // When setupJob fails, neither the probe run nor endJob nor abandonJob is attempted.
    if (!err && probe) {
        err = probe->launch(exit_code, &new_state, argc, argv);
        tqv_logger_msg_level(logger_, 3, "Exit status returned by probe: %d\n", *exit_code);
        // The new state is handed on only after a probe run without error.
        if (!err)
            err = probe->endJob(*exit_code, new_state);
        if (err) {
            // A failed probe, or a state that did not reach the daemon, must
            // not leave the registered job open; the first error is reported.
            errinfo keep{};
            // Copied before abandonJob, which may produce an errinfo of its own; that one is
            // dropped and the copy is returned.
            err_dup2(err, &keep);
            if (errinfo *e = probe->abandonJob())
                err_free(e);
            err = err_dup(&keep);
            err_free(&keep);
        }
    }
    free(new_state);
    free(path);
    free(mes);
    // Destroyed while the logger and list it was given still exist; both go later, in the DAProbe
    // destructor.
    probe.reset();
    tqv_logger_exit_msg_errinfo(logger_, "DAProbe::launch", err);
    return err;
}
