// krixsybrestore's options, configuration file and environment, and the
// checks of the request before any server is contacted.
#include "sybase/restore/syb_restore_opts.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "backup/sybase/syb_optcheck.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/rap/locators.h"
#include "backup/sybase/syb_network.h"
#include "sybase/restore/syb_load_stmt.h"
#include "sybase/syb_credentials.h"

namespace {

constexpr int Code = 53000;
// The leading '+' ends the scan at the first operand, and a colon marks an option that takes a
// value. syb_restore_precheck and parse_args both scan with this string, so a new option needs its
// letter here and its case in parse_args.
constexpr const char *Optstring = "+Cc:d:D:e:fI:kL:l:m:pP:qr:s:t:U:V:vw:xz:?h";

// The module list's error as an errinfo; code 20 (already set) is success
// where a later source meets a value an earlier one gave.
errinfo *from_module(tqv_error_t e, bool already_set_ok)
{
    // The module error is consumed on every path, so callers pass a call's result straight in and
    // do not keep it.
    if (!e)
        return nullptr;
    errinfo *err = nullptr;
    if (!(already_set_ok && e->code == TQV_ERR_ALREADY_SET))
        err = tqv_error_to_errinfo(e);
    tqv_error_destroy(e);
    return err;
}

// A view of the run's list.
struct ParmList {
    // Borrowed: the list belongs to syb_restore_options, whose destructor destroys it.
    tqv_parms_list_t *list = nullptr;
    std::string text(const char *name) const { return krix_parm_text(list, name); }
    bool yes(const char *name) const { return krix_parm_says_yes(text(name)); }
    errinfo *set(const char *name, const char *value, bool already_ok = false)
    {
        return from_module(tqv_parms_list_set(list, name, value), already_ok);
    }
    // The texts are copied out before the list is freed. A parameter whose type is 0, or one that
    // cannot be read, gives an empty vector and no error, so callers cannot tell the two apart.
    std::vector<std::string> values(const char *name) const
    {
        std::vector<std::string> out;
        val *got = nullptr;
        if (tqv_parms_list_get_type(list, name) != 0)
            if (tqv_error_t e = tqv_parms_list_get(list, name, &got))
                tqv_error_destroy(e);
        for (const val *v = got; v; v = v->next)
            out.emplace_back(v->text);
        vallist_free(got);
        return out;
    }
};

// "-e" phrases go on with a backslash before each backslash and comma.
std::string escaped_phrase(const char *p)
{
    // The phrases are later joined with commas in phrase_text, so a comma inside a phrase has to
    // be marked: a,b\c becomes a\,b\\c.
    std::string out;
    for (; *p; ++p) {
        if (*p == '\\' || *p == ',')
            out += '\\';
        out += *p;
    }
    return out;
}

// Options only fill the parameter list here; fill_options turns them into fields after the
// configuration file and the environment have been added. The exceptions are -q, -v and help,
// which go straight into the options record.
errinfo *parse_args(ParmList &p, syb_restore_options *o, int argc, char **argv)
{
    static const option longs[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
    std::vector<std::string> phrases;
    // getopt stays silent, because the default case words the error itself; optind goes back to 1
    // because syb_restore_precheck has already walked the same arguments.
    opterr = 0;
    optind = 1;
    // Set without already_ok, so an "already set" answer is an error on the command line, while
    // import_env lets it pass.
    auto set = [&](const char *name, const char *value) { return p.set(name, value); };
    for (int c; (c = getopt_long(argc, argv, Optstring, longs, nullptr)) != -1;) {
        errinfo *err = nullptr;
        switch (c) {
        case 'C':
            err = set("USE_CUMULATIVE", "FALSE");
            break;
        case 'c':
            err = set("QVR_CLIENT", optarg);
            break;
        case 'd':
            err = set("QVR_RELOCATION_DEST", optarg);
            break;
        case 'D':
            err = set("QVR_DEBUG_LEVEL", optarg);
            break;
        case 'e':
            phrases.push_back(escaped_phrase(optarg));
            break;
        // Both are accepted without effect; -I still takes its value, so that the value is not
        // mistaken for the first operand.
        case 'f':
        case 'I':
            break;
        case 'k':
            err = set("USE_CONSISTENCY_CHECK", "TRUE");
            break;
        case 'L':
            err = set("STRIPE_DEVICE_DEST", optarg);
            break;
        case 'l':
            err = set("RECOVER_LISTONLY", optarg);
            break;
        // -m and -t write the same parameter, and read_until tells a mode word from a date by its
        // text.
        case 'm':
        case 't':
            err = set("RECOVER_UNTIL", optarg);
            break;
        case 'p':
            err = set("DATABASE_ONLINE", "FALSE");
            break;
        case 'P':
            err = set("UNENCRYPTED_PSWD", optarg);
            break;
        case 'q':
            // Stops at -1: from 1, three or more -q all end at -1, and one -v after them gives 0.
            o->verbosity = o->verbosity > -1 ? o->verbosity - 1 : -1;
            break;
        case 'r':
            err = set("QVR_ASE_PASSWORD", optarg);
            break;
        case 's':
            err = set("QVR_SERVER", optarg);
            break;
        case 'U':
            err = set("SYBASE_USER", optarg);
            break;
        case 'V':
            err = set("QVR_ASE_VERIFY", optarg);
            break;
        case 'v':
            ++o->verbosity;
            break;
        case 'w':
            err = set("QVR_RECOVER_POOL", optarg);
            break;
        case 'x':
            err = set("RECOVER_SAVETIME", "TRUE");
            break;
        case 'z':
            err = set("QVR_CONFIG_FILE", optarg);
            break;
        case 'h':
        case 'H':
            syb_restore_usage();
            o->help = c == 'H' ? 2 : 1;
            return nullptr;
        default: {
            syb_restore_usage();
            // The scan of the arguments is asked first for a more exact error. The general message
            // follows only when it has none to give.
            const qj_optscan scan = qj_scan_options(argc, argv, Optstring);
            if (errinfo *named = qj_optscan_error(&scan, argv[0]))
                return named;
            // optopt is 0 for an unknown long option, which has no letter to show; the whole
            // argument is printed in that case.
            const char opt[2] = {static_cast<char>(optopt ? optopt : '?'), '\0'};
            return msg_create(0, Code, "Unknown option or missing value: -%s\n", ARGDESC_STRING,
                              optopt ? opt : argv[optind - 1]);
        }
        }
        if (err)
            return err;
    }
    // The command line's own run keeps the log's sequence: a later source
    // does not change it.
    if (errinfo *err = set("STATUS_TRUNC_LOG_BYPASS", "TRUE"))
        return err;
    // The -e phrases are gathered and stored in one call, because the parameter holds a single
    // list and a second set could meet a value already there.
    if (!phrases.empty()) {
        val *list = nullptr;
        for (const std::string &ph : phrases)
            vallist_add(&list, ph.c_str());
        errinfo *err = from_module(tqv_parms_list_set(p.list, "QVR_ENCRYPTION_PHRASES", list),
                                   false);
        vallist_free(list);
        if (err)
            return err;
    }
    // Everything from the first operand on is a path, even what looks like an option: after
    // SYBASE:/A/db1 a "-v" is taken as a second path.
    if (optind < argc) {
        val *list = nullptr;
        for (int i = optind; i < argc; ++i) {
            char path[12288] = "";
            size_t len = 0;
            qj_ensure_path_encoding(path, argv[i], sizeof path, &len);
            vallist_add(&list, path);
        }
        errinfo *err = from_module(tqv_parms_list_set(p.list, "QVR_BACKUP_PATHS", list), false);
        vallist_free(list);
        if (err)
            return err;
    }
    return nullptr;
}

// The file's values go into the same list as the command line's, through chain.parms. On failure
// the detailed error is posted at once and the caller gets the general one to return.
errinfo *read_config(const ParmList &p, const std::string &path)
{
    da_parms_list_t chain{};
    chain.operation = 1;
    chain.app_type = KRIX_APP_SYBASE;
    chain.parms = p.list;
    errinfo *err = getConfigFileParms(nullptr, path.c_str(), nullptr, &chain, 0);
    if (err) {
        errinfo *out = msg_create(125665, Code,
                                  "Unable to extract the parameters from restore configuration "
                                  "file.\n");
        msg_post(2, err);
        return out;
    }
    return nullptr;
}

// Comes after the command line and the configuration file and tolerates "already set", so the
// environment only fills what they left open.
errinfo *import_env(ParmList &p)
{
    // Each pair is the variable, then the parameter it fills. The names can differ: QVR_TEMPDIR
    // fills what -L sets, and PASSWORD fills USER_PSWD, not the UNENCRYPTED_PSWD of -P.
    static const char *const pairs[][2] = {{"QVR_CLIENT", "QVR_CLIENT"},
                                           {"QVR_SERVER", "QVR_SERVER"},
                                           {"QVR_DEBUG_LEVEL", "QVR_DEBUG_LEVEL"},
                                           {"QVR_NO_BUSY_ERRORS", "QVR_NO_BUSY_ERRORS"},
                                           {"QVR_TEMPDIR", "STRIPE_DEVICE_DEST"},
                                           {"QVR_ASE_PASSWORD", "QVR_ASE_PASSWORD"},
                                           {"QVR_QXPATH", "QVR_QXPATH"},
                                           {"USER", "SYBASE_USER"},
                                           {"PASSWORD", "USER_PSWD"}};
    for (const auto &pair : pairs) {
        const char *v = std::getenv(pair[0]);
        // An empty variable counts as unset.
        if (v && *v)
            if (errinfo *err = p.set(pair[1], v, true))
                return err;
    }
    return nullptr;
}

// RECOVER_UNTIL has three forms. Empty means now, the mode words switch on logtail_mode and leave
// recover_time alone, and other text must be a date that qvr_getdate understands.
errinfo *read_until(ParmList &p, syb_restore_options *o)
{
    o->exact_savetime = p.yes("RECOVER_SAVETIME");
    // Cumulative backups are used unless -C or another source says otherwise, so an absent value
    // must not be read as "no".
    o->use_cumulative = p.text("USE_CUMULATIVE").empty() ? 1 : p.yes("USE_CUMULATIVE");
    o->trunc_log_bypass = p.yes("STATUS_TRUNC_LOG_BYPASS");
    o->recover_until = p.text("RECOVER_UNTIL");
    const char *u = o->recover_until.c_str();
    if (!*u) {
        o->recover_time = static_cast<int64_t>(qj_time(nullptr));
    } else if (!strcasecmp(u, "up_to_min") || !strcasecmp(u, "up_to_min_noskip") ||
               !strcasecmp(u, "logtail_bk")) {
        o->logtail_mode = 1;
        o->best_effort = !strcasecmp(u, "up_to_min_noskip");
    } else {
        // "0" is turned into -1 without asking qvr_getdate, so it is refused together with times
        // at or before the epoch.
        const time_t t = std::strcmp(u, "0") == 0 ? -1 : qvr_getdate(u);
        if (t <= 0)
            return msg_create(125663, Code, "Invalid time specification: \"%s\"\n", ARGDESC_STRING,
                              u);
        o->recover_time = static_cast<int64_t>(t);
    }
    return nullptr;
}

errinfo *read_names(ParmList &p, syb_restore_options *o)
{
    // An empty path list is not refused here; syb_check_restore_request does that once the other
    // values are in.
    if (errinfo *err = syb_build_ssname_list(p.values("QVR_BACKUP_PATHS"), &o->sources))
        return err;
    const std::string dest = p.text("QVR_RELOCATION_DEST");
    if (!dest.empty()) {
        syb_ssname node;
        if (!syb_parse_ssname(dest.c_str(), &node))
            return msg_create(72484, Code, "The database specification was not valid.");
        // At most one destination is ever added, which is why later code looks only at front().
        o->destination.push_back(node);
    }
    o->phrases = p.values("QVR_ENCRYPTION_PHRASES");
    // Each phrase is followed by a comma, the last one too: the phrases a and b give "a,b,".
    o->phrase_text.clear();
    for (const std::string &ph : o->phrases)
        o->phrase_text += ph + ",";
    return nullptr;
}

// Copies the merged parameters into the record's own strings and numbers. The pointers in base are
// not set here, because they may be taken only after these strings have their values; lend_texts
// does that.
errinfo *fill_options(ParmList &p, syb_restore_options *o)
{
    syb_options &b = o->base;
    // atoi gives 0 for an absent or non-numeric value, which leaves the debug log off.
    b.debug_level = std::atoi(p.text("QVR_DEBUG_LEVEL").c_str());
    o->listonly = p.text("RECOVER_LISTONLY");
    o->env_dir = p.text("STRIPE_DEVICE_DEST");
    o->backup_password = p.text("QVR_ASE_PASSWORD");
    o->verify = p.text("QVR_ASE_VERIFY");
    if (errinfo *err = read_until(p, o))
        return err;
    o->client = p.text("QVR_CLIENT");
    // Online is the default; -p stores FALSE, so only an absent value may become 1.
    o->online = p.text("DATABASE_ONLINE").empty() ? 1 : p.yes("DATABASE_ONLINE");
    const std::string retries = p.text("QVR_MAX_START_RETRIES");
    // Four retries unless set; the run adds ten more when concurrency_mode is 1.
    b.max_start_retries = retries.empty() ? 4 : std::atoi(retries.c_str());
    o->password = p.text("UNENCRYPTED_PSWD");
    // USER_PSWD is consulted only when UNENCRYPTED_PSWD is empty and a configuration file was
    // named, so -P wins over it.
    if (o->password.empty() && !o->config_file.empty()) {
        char *pw = nullptr;
        if (errinfo *err = tqv_get_pwd_from_parms(nullptr, p.list, "USER_PSWD", &pw))
            return err;
        if (pw) {
            o->password = pw;
            // The heap copy is wiped before it is freed, so that the password does not linger in
            // released memory.
            explicit_bzero(pw, std::strlen(pw));
            std::free(pw);
        }
    }
    o->pool = p.text("QVR_RECOVER_POOL");
    o->server = p.text("QVR_SERVER");
    o->user = p.text("SYBASE_USER");
    o->userkey = p.text("SYBASE_USERKEY");
    b.consistency_check = p.yes("USE_CONSISTENCY_CHECK");
    const std::string mode = p.text("QVR_CONCURRENCY_MODE");
    if (!mode.empty()) {
        // Only the first 6 or 8 letters are compared, without regard to case, so "Stripes" counts
        // as stripe. An unset mode leaves the field as it was, and other text is an error.
        if (!strncasecmp(mode.c_str(), "stripe", 6))
            b.concurrency_mode = 0;
        else if (!strncasecmp(mode.c_str(), "database", 8))
            b.concurrency_mode = 1;
        else
            return msg_create(170325, Code, "The specified QVR_CONCURRENCY value is invalid.\n");
    }
    b.parallelism = std::atoll(p.text("QVR_PARALLELISM").c_str());
    // The fallback must come before lend_texts, which hands env_dir on as base.tmpdir.
    if (o->env_dir.empty())
        o->env_dir = find_qvrapps_tmpdir().shown();
    return read_names(p, o);
}

// The borrowed texts of the base record, once the strings are final.
void lend_texts(syb_restore_options *o)
{
    // The pointers set here stay valid only until one of the strings is assigned again, so each
    // step that changes a string must be followed by another call. syb_restore_get_parms and
    // fetch_from_lockbox do so.
    syb_options &b = o->base;
    // The parameter is a reference on purpose: with a copy, c_str() would point into a string that
    // dies on return. An empty string is lent as null, so code reading base has to expect null.
    auto lend = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    b.user = lend(o->user);
    b.password = lend(o->password);
    b.userkey = lend(o->userkey);
    b.client = lend(o->client);
    b.server = lend(o->server);
    b.dump_password = lend(o->backup_password);
    b.verify = lend(o->verify);
    b.tmpdir = lend(o->env_dir);
    // The target is a temporary, so its text is stored in b.texts to give b.instance something
    // lasting to point at. Each call adds an entry and moves b.instance to the newest. With no
    // sources it is an empty text, not null.
    const std::string target = syb_restore_target_instance(*o);
    b.texts.push_back(target);
    b.instance = b.texts.back().c_str();
    // The databases a logtail pass dumps: the requested ones, or every one
    // of an instance.
    b.databases.clear();
    // SYBASE:/A/db1 and SYBASE:/A/db2 give two databases and whole_instance false; SYBASE:/A alone
    // gives none and true. The list is emptied first because this function runs more than once per
    // start.
    for (const syb_ssname &n : o->sources)
        if (!n.db.empty())
            b.databases.push_back(n.db);
    b.whole_instance = !o->sources.empty() && b.databases.empty();
}

// A secret of the server's lockbox for the run's target instance and user.
errinfo *lockbox_secret(syb_restore_options *o, const char *prefix, std::string *out)
{
    // The secret is copied, wiped and freed even when an error comes with it. If none is returned,
    // *out keeps its value. The canonical client name is preferred to the one the user typed.
    char *secret = nullptr;
    const char *client = o->base.canonical_client ? o->base.canonical_client : o->client.c_str();
    errinfo *err = retrieve_passwords_from_lockbox(o->server.c_str(), client, o->base.instance,
                                                   o->user.c_str(), prefix, &secret, nullptr);
    if (secret) {
        *out = secret;
        explicit_bzero(secret, std::strlen(secret));
        std::free(secret);
    }
    return err;
}

// Needs lend_texts to have run, since it reads base.instance and passes base on. A secret is
// fetched only where its field is still empty, so a password given directly wins over the stored
// one.
errinfo *fetch_from_lockbox(const ParmList &p, syb_restore_options *o)
{
    const bool login = p.yes("USER_PSWD_SET"), dump = p.yes("QVR_ASE_PASSWORD_SET");
    if (!login && !dump)
        return nullptr;
    // Called before the test of canonical_client below, which depends on the name having been
    // worked out.
    if (errinfo *err = set_local_clientname(&o->base))
        return err;
    // Server, client, instance and user together select the entry, so a missing one is an error
    // before any lookup is tried.
    if (!o->base.canonical_client || o->server.empty() || o->user.empty() || !*o->base.instance)
        return msg_create(152672, Code, "Unable to obtain lockbox information.");
    if (login && o->password.empty())
        if (errinfo *err = lockbox_secret(o, "SYB_CONN", &o->password))
            return err;
    if (dump && o->backup_password.empty())
        if (errinfo *err = lockbox_secret(o, "SYB_DATA_PRT", &o->backup_password))
            return err;
    if (p.yes("QVR_ENCRYPTION_PHRASE_SET") && o->phrases.empty()) {
        std::string text;
        if (errinfo *err = lockbox_secret(o, "WPG_WOR_QBDUG_SCA", &text))
            return err;
        // The fetched text is split into single phrases and then wiped. phrase_text can simply be
        // appended to, because it is empty whenever phrases is.
        val *list = vallist_new_from_csv(text.c_str());
        for (const val *v = list; v; v = v->next)
            o->phrases.emplace_back(v->text);
        vallist_free(list);
        explicit_bzero(text.data(), text.size());
        for (const std::string &ph : o->phrases)
            o->phrase_text += ph + ",";
    }
    // The passwords may have been assigned above, so the pointers in base are taken afresh.
    lend_texts(o);
    return nullptr;
}

}  // namespace

// Wipes the two passwords and the joined phrases in place before their memory is released, then
// frees the logger and the parameter list. The pointers in base end with this object, so nothing
// may use them afterwards.
syb_restore_options::~syb_restore_options()
{
    for (std::string *s : {&password, &backup_password, &phrase_text})
        explicit_bzero(s->data(), s->size());
    if (base.logger)
        tqv_logger_destroy(base.logger);
    base.logger = nullptr;
    tqv_parms_list_destroy(parms);
}

// syb_restore_precheck calls this before tqv_init has run, so it must not depend on anything set
// up there.
void syb_restore_usage()
{
    char prog[256] = "krixsybrestore";
    qj_get_progname(prog, sizeof prog);
    msg_print(18129, 50000, 130, "Usage: %s [<options>]\n", ARGDESC_STRING, prog);
    msg_print(18130, 50000, 130, "Options:\n");
    msg_print(142215, 50000, 130, "\t[ -hkpqvx? ]\n");
    msg_print(126487, 50000, 130, "\t[ -r backup_password ] [ -V verify_option ]\n");
    msg_print(
        126488, 50000, 130,
        "\t[ -U username] [ -P password ] [ -d SYBASE:/ASE_server_name[ /database_name ] ] \n");
    msg_print(126489, 50000, 130, "\t[ -s server ] [ -c client_name ] \n");
    msg_print(126490, 50000, 130, "\t[ -l listonly_option ] \n");
    msg_print(24181, 50000, 130, "\t[ -t date ] \n");
    msg_print(126491, 50000, 130, "\t[ -L directory_name ] \n");
    msg_print(126492, 50000, 130, "\t[ -m up_to_the_minute_recovery_option ] \n");
    msg_print(125658, 50000, 130, "\t[ -e AES_pass_phrase ] \n");
    msg_print(77245, 50000, 130, "\t[ -w recover_pool ] \n");
    msg_print(125659, 50000, 130, "\t[ -z config_file ] \n");
    msg_print(126493, 50000, 130, "\t{SYBASE:/ASE_server_name | \n");
    msg_print(126494, 50000, 130, "\t SYBASE:/ASE_server_name/database_name\n");
    msg_print(126495, 50000, 130, "\t [SYBASE:/ASE_server_name/database_name ...]}\n");
}

// Lets help and plain usage errors end the program before any of its libraries are set up. A
// result of 0 or more is the exit status, and -1 means go on. No option is stored; parse_args
// scans the arguments again.
int syb_restore_precheck(int argc, char **argv)
{
    static const option longs[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, Optstring, longs, nullptr)) != -1) {
        // getopt answers '?' both for the listed -? and for an error. The listed one leaves optopt
        // at 0, and so does an unknown long option such as --foo, hence the look at the second
        // character.
        if (c == 'H' || c == 'h' || (c == '?' && optopt == 0 && argv[optind - 1][1] == '?')) {
            syb_restore_usage();
            return c == 'H' ? 0 : 1;
        }
        if (c == '?') {
            const std::string opt = optopt ? std::string("-") + static_cast<char>(optopt)
                                           : std::string(argv[optind - 1]);
            syb_restore_usage();
            const qj_optscan scan = qj_scan_options(argc, argv, Optstring);
            if (scan.kind == QJ_OPTSCAN_UNKNOWN || scan.kind == QJ_OPTSCAN_NO_VALUE)
                qj_optscan_report(&scan, argv[0]);
            else
                msg_print(0, Code, 2, "Unknown option or missing value: %s\n", ARGDESC_STRING,
                          opt.c_str());
            return 1;
        }
    }
    // Without operands the sources may still come from the configuration file, so a -z, joined to
    // its value or not, is enough to go on. syb_check_restore_request refuses the run later if the
    // list is still empty.
    const bool have_config = [&] {
        for (int i = 1; i < argc; ++i)
            if (!std::strncmp(argv[i], "-z", 2))
                return true;
        return std::getenv("QVR_BACKUP_PATHS") != nullptr;
    }();
    if (optind >= argc && !have_config) {
        msg_print(125661, Code, 2, "Specify a database or an instance to restore.\n");
        syb_restore_usage();
        return 1;
    }
    optind = 1;
    return -1;
}

// The destination's instance wins over the source's: restoring SYBASE:/A to SYBASE:/B gives B. It
// must cope with an empty source list, because lend_texts calls it before the request is checked.
std::string syb_restore_target_instance(const syb_restore_options &o)
{
    if (!o.destination.empty())
        return o.destination.front().instance;
    return o.sources.empty() ? std::string() : o.sources.front().instance;
}

// Values are gathered in order of precedence, command line, configuration file, environment, and
// only then turned into fields, completed and checked. An error returns at once and may leave the
// record half filled.
errinfo *syb_restore_get_parms(syb_restore_options *o, int argc, char **argv)
{
    ParmList p;
    // Stored in the record at once, so the destructor frees the list on every early return.
    p.list = o->parms = tqv_parms_list_create(nullptr, 1);
    o->base.parms = o->parms;
    if (!p.list)
        return msg_create(125662, Code, "Memory allocation was unsuccessful.");
    if (errinfo *err = from_module(tqv_parms_list_init(p.list, QXDA_Common_Parms_Defs), false))
        return err;
    // The definitions have to be in the list before parse_args sets the first parameter.
    if (errinfo *err = from_module(tqv_parms_list_add(p.list, QXSybase_Recov_Parms_Defs), false))
        return err;
    if (errinfo *err = parse_args(p, o, argc, argv))
        return err;
    // Help ends here, before missing or invalid values could turn it into an error.
    if (o->help)
        return nullptr;
    o->config_file = p.text("QVR_CONFIG_FILE");
    if (!o->config_file.empty())
        if (errinfo *err = read_config(p, o->config_file))
            return err;
    if (errinfo *err = import_env(p))
        return err;
    tqv_parms_list_set_mode(p.list, 0);
    if (errinfo *err = fill_options(p, o))
        return err;
    // The lockbox step reads the server, client and instance through base, so the texts are lent
    // before it and again after the later changes.
    lend_texts(o);
    if (errinfo *err = fetch_from_lockbox(p, o))
        return err;
    // The user name is checked only when no user key is given.
    if (o->userkey.empty())
        if (errinfo *err = syb_check_username(o->user.c_str()))
            return err;
    syb_check_network_options(&o->base);
    // The network check works on base and may replace the client or server there. The result is
    // copied back into the strings, whose new contents then have to be lent again.
    o->client = o->base.client ? o->base.client : "";
    o->server = o->base.server ? o->base.server : "";
    lend_texts(o);
    if (o->server.empty() || !qj_inet_isvalidhost(o->server.c_str()))
        return msg_create(18203, 0, "Error: unknown host name: %s\n", ARGDESC_STRING,
                          o->server.c_str());
    return syb_check_restore_request(o);
}

// Looks only at the record and contacts no server. Besides checking, it clears two flags that have
// no meaning without an explicit time, and that has to happen before the save-set test that reads
// one of them.
errinfo *syb_check_restore_request(syb_restore_options *o)
{
    if (o->sources.empty())
        return msg_create(125661, Code, "Specify a database or an instance to restore.\n");
    if (errinfo *err = syb_validate_db_list(o->sources))
        return err;
    // The first source stands for the whole list; front() is valid because an empty list was
    // refused above.
    const bool instance_source = o->sources.front().db.empty();
    // Source and destination must be of the same kind. SYBASE:/A to SYBASE:/B/db1 fails with
    // 24211, SYBASE:/A/db1 to SYBASE:/B with 24210.
    if (!o->destination.empty()) {
        const bool instance_dest = o->destination.front().db.empty();
        if (!instance_dest && instance_source)
            return msg_create(24211, Code,
                              "Error: if the source is an instance, the destination must be an "
                              "instance, too.\n");
        if (instance_dest && !instance_source)
            return msg_create(24210, Code,
                              "Error: if the destination is an instance, the source must be an "
                              "instance, too.\n");
    }
    // master may be restored alone, or be listed with others when a list-only value is set. The
    // pair master and db1 is refused without one.
    if (!instance_source && o->sources.size() > 1 && o->listonly.empty())
        for (const syb_ssname &s : o->sources)
            if (s.db == "master")
                return msg_create(126496, Code,
                                  "The master database must be recovered in the master recover "
                                  "mode, which precludes the restore of any other database.\n");
    // Only a restore to a stated time keeps these flags. parse_args always asks for
    // trunc_log_bypass, so this is where it is dropped for a restore to now or a logtail run; -x
    // without -t is dropped in the same way, without an error.
    if (o->recover_until.empty() || o->logtail_mode || o->recover_until == "0") {
        o->exact_savetime = 0;
        o->trunc_log_bypass = 0;
    }
    // One save time can identify the backup of a single database only, so an instance or several
    // databases are refused.
    if (o->exact_savetime && (instance_source || o->sources.size() > 1))
        return msg_create(142217, Code,
                          "Specify only one database when recovering a specific save set.\n");
    // Values that would reach a statement are refused before any server
    // is contacted.
    if (!o->listonly.empty() && !syb_clause_value_is_safe(o->listonly))
        return msg_create(0, Code,
                          "The list-only value '%s' holds a quote, ';' or a control "
                          "character.\n",
                          ARGDESC_STRING, o->listonly.c_str());
    // syb_build_load_statement makes the same test but only returns false; testing here gives the
    // user a message that names the value.
    if (!o->verify.empty() && !syb_clause_value_is_safe(o->verify))
        return msg_create(0, Code,
                          "The verify value '%s' holds a quote, ';' or a control "
                          "character.\n",
                          ARGDESC_STRING, o->verify.c_str());
    return nullptr;
}
