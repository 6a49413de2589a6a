// The recover command's usage texts and option table.
#include "qvr/browser/recover_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/clnt/rpc_varp.h"

// Turns the command line into the run state. recover_parse_options reads the arguments with getopt
// and hands each option to apply_option, which stores it or refuses it; the first refusal ends the
// parse. Recover and retrieve mode share the option table, and some options are valid in only one
// of them. Options act in the order given, so a later one can replace or undo an earlier one. The
// remaining functions read and move the browse time, check the parameters of a server independent
// recover, and set up the input and output streams.
const char Recover_options[] = "+aA:b:Cc:d:D:E:fh:i:I:J:k:l:m:M:nR:p:P:r:s:S:t:TFuqvwx:X:e:Bz";

namespace {

// Each form takes the program name once, and all but the last end in "or", because recover_usage
// prints them one after another as a single text.
const char *const UsageForms[] = {
    "Usage: %s [-fnquz] [-i {nNyYrR}] [-d destination] [-c client]\n\t\t[-x index-namespace] [-t "
    "<date | \"l locale_date\">]\n\t\t[-s server] [-p pass-phrase]\n\t\t[-e exclude-file]... "
    "[dir]\n\tor\n",
    "       %s [-fnquz] [-i {nNyYrR}] [-I input file] [-d destination]\n\t\t[-c client] [-x "
    "index-namespace]\n\t\t[-t <date | \"l locale_date\">] [-s server] [-p pass-phrase]\n\t\t[-e "
    "exclude-file]... -a path ...\n\tor\n",
    "       %s [-fnquz] [-i {nNyYrR}] [-d destination] [-s server]\n\t\t[-J storage node] [-p "
    "pass-phrase] [-S ssid[/clone id]]...\n\t\t[-e exclude-file]... [path ...]\n\tor\n",
    "       %s [-fz] -i {NYR} -R recover-target [-c client] [-d destination]\n\t\t[-x "
    "index-namespace] [-t <date | \"l locale_date\">]\n\t\t[-s server] [-p pass-phrase] [-e "
    "exclude-file]... [dir]\n\tor\n",
    "       %s [-fz] -i {NYR} -R recover-target [-I input file]\n\t\t[-c client] [-d destination] "
    "[-x index-namespace]\n\t\t[-t <date | \"l locale_date\">] [-s server] [-p "
    "pass-phrase]\n\t\t[-e exclude-file]... -a path ...\n",
};

// The index namespaces that -x accepts. Another number is reported, and namespace 1 is used.
const int AcceptedNamespaces[] = {1, 3, 14, 16, 19, 20, 25, 27, 60, 65, 67, 75};

// The slot owns its text. The old text is freed before the new is copied, so value must not point
// into it; a null value leaves the slot empty.
void replace_text(char **slot, const char *value)
{
    free(*slot);
    *slot = value ? strdup(value) : nullptr;
}

bool retrieve_mode()
{
    return indexbr_get()->retrieve_mode != 0;
}

// -I and -k name the input list in the path encoding; false when it does not fit.
bool set_list_file(const char *name)
{
    recover_state *rs = recover_state_get();
    char converted[RECOVER_PATH_MAX];
    size_t len = 0;
    // list_file is written only after the conversion has succeeded and fits, so a refused name
    // leaves the earlier one in place.
    if (qj_ensure_path_encoding(converted, name, sizeof converted, &len) != 0 ||
        len >= sizeof converted) {
        msg_print(69925, 0, MSG_STDERR, "Path '%s' is too long in file 'recover'.\n",
                  ARGDESC_STRING, name);
        return false;
    }
    qj_strlcpy(rs->list_file, converted, sizeof rs->list_file);
    return true;
}

// Keeps the destination twice: relocate_raw as it was typed, and relocate_dir converted where
// needed. The interactive start takes the raw one for a Windows client.
void set_relocation(const char *dir)
{
    recover_state *rs = recover_state_get();
    rs->relocate_given = 1;
    // Both buffers are made together at the first -d and reused by later ones, so the test on
    // relocate_dir stands for both.
    if (!rs->relocate_dir) {
        rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
        rs->relocate_raw = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    }
    qj_strlcpy(rs->relocate_raw, dir, RECOVER_PATH_MAX);
    if (qj_ismbts(dir)) {
        qj_strlcpy(rs->relocate_dir, dir, RECOVER_PATH_MAX);
        return;
    }
    char plain[RECOVER_PATH_MAX];
    size_t len = 0;
    // The text goes through plain in two steps. If either fails, the destination is written again
    // from the text as typed, replacing whatever the second step may have left there.
    if (qj_utf8s_to_mbs(plain, dir, sizeof plain, &len) != 0 ||
        qj_mbs_to_mbts(rs->relocate_dir, plain, RECOVER_PATH_MAX, &len) != 0)
        qj_strlcpy(rs->relocate_dir, dir, RECOVER_PATH_MAX);
}

void set_namespace_option(const char *name)
{
    recover_state *rs = recover_state_get();
    rs->namespace_given = 1;
    // Set first, so that 1 is the result for an empty name and for an unrecognized one alike.
    rs->namespace_ = 1;
    if (!name || !name[0])
        return;
    // A name numbered 14 sets namespace 14; one numbered 15 is not in the table, so it gets
    // message 6534 and leaves 1. Zero is refused whatever the table holds.
    uint32_t number = itypetoi(name);
    for (int accepted : AcceptedNamespaces)
        if (number != 0 && static_cast<int>(number) == accepted) {
            rs->namespace_ = accepted;
            return;
        }
    msg_print(6534, 0, MSG_STDERR, "ignoring unrecognized index namespace: %s\n", ARGDESC_STRING,
              name);
}

// -k: a mount action, or the input list of a block-based recover.
recover_parse_result set_k_option(const char *text)
{
    recover_state *rs = recover_state_get();
    // The names are compared without regard to case, before the text is tried as a file, so a list
    // file called "mount" has to be given with a path, such as "./mount". A name without "-UI"
    // leaves ui_variant as it was and does not clear it.
    static const struct {
        const char *name;
        int action, ui;
    } actions[] = {{"mount", 0, 0}, {"mount-UI", 0, 1}, {"unmount", 1, 0}, {"unmount-UI", 1, 1}};
    for (const auto &a : actions)
        if (strcasecmp(text, a.name) == 0) {
            rs->mount_action = a.action;
            if (a.ui)
                rs->ui_variant = 1;
            return RECOVER_PARSE_OK;
        }
    bool is_stdin = strcmp(text, "stdin") == 0;
    // Text that is no action has to be a readable file, which is how a misspelt action is caught.
    // Standard input has no file to test.
    if (!is_stdin && strcmp(text, "-") != 0 && access(text, R_OK) != 0) {
        msg_print(95047, 0, MSG_STDERR,
                  "An invalid option has been specified with -k option. Valid options are -k "
                  "mount/unmount\n");
        return RECOVER_PARSE_USAGE;
    }
    if (!set_list_file(text)) {
        rs->exit_status = 255;
        return RECOVER_PARSE_USAGE;
    }
    // Action 2 stands for an input list and is set only once its name has been stored.
    rs->mount_action = 2;
    if (!is_stdin)
        rs->list_from_k = 1;
    return RECOVER_PARSE_OK;
}

bool split_keyvalue(const char *text, attr **list, bool add)
{
    char *key = nullptr, *value = nullptr;
    if (!get_keyvalue(text, &key, &value))
        return false;
    // A repeated key is added to the list for -X, while for -h it is set anew.
    if (add)
        attrlist_add(list, key, value);
    else
        attrlist_set(list, key, value);
    free(key);
    free(value);
    return true;
}

// Only the last part of the program's path counts, in either case: "/usr/bin/Recover" matches,
// "/usr/bin/ttyrecover" does not.
bool is_recover_program()
{
    char name[256] = {};
    qj_get_progname(name, sizeof name);
    const char *base = strrchr(name, '/');
    return strcasecmp(base ? base + 1 : name, "recover") == 0;
}

recover_parse_result apply_option(int opt, const char *arg)
{
    recover_state *rs = recover_state_get();
    // In retrieve mode -c, -e, -I, -t, -x and an -R naming another host are usage errors, while -A
    // is accepted only there.
    const bool retrieve = retrieve_mode();
    switch (opt) {
    case 'a':
        rs->interactive = 0;
        break;
    case 'A':
        if (!retrieve)
            return RECOVER_PARSE_USAGE;
        vallist_add(&rs->annotation_list, arg);
        // An annotation puts the run in save set mode just as -S does.
        rs->saveset_mode = 1;
        rs->annotation_mode = 1;
        break;
    case 'b':
        // The pools go into the same parameters that -h fills, so a later -h with this key sets it
        // anew.
        attrlist_setlist_nodup(&rs->recover_params, "required pools", vallist_new_from_csv(arg));
        break;
    case 'B':
        msg_print(99096, 0, MSG_STDERR,
                  "'-B' option is deprecated. Use option -e "
                  "<Basevane_install_dir>/exclude/exclude.CORVANE to use the standard BMR "
                  "exclude file.\n");
        break;
    case 'c':
        replace_text(&rs->client, arg);
        if (retrieve)
            return RECOVER_PARSE_USAGE;
        break;
    case 'C':
        rs->alt_walk = 1;
        break;
    case 'd':
        set_relocation(arg);
        break;
    case 'D':
        rs->debug_level = atoi(arg);
        break;
    case 'e':
        if (retrieve)
            return RECOVER_PARSE_USAGE;
        exclude_init();
        add_exclude_file(arg);
        break;
    case 'E':
        if (is_recover_program())
            return RECOVER_PARSE_USAGE;
        fprintf(stderr, "%s\n", arg);
        break;
    case 'f':
        *getIflg() = 'Y';
        // The answer is kept both behind getIflg and in the run state, and the two have to agree.
        // -i writes the same pair, so the later of -f and -i wins.
        rs->overwrite_letter = 'Y';
        break;
    case 'F':
        rs->flat_relocate = 1;
        break;
    case 'h':
        // A malformed -h is only reported and the parse goes on, while a malformed -X ends it.
        if (!split_keyvalue(arg, &rs->recover_params, false))
            msg_print(91117, 0, MSG_STDERR, "Ignoring '%s' on -h option\n", ARGDESC_STRING, arg);
        break;
    case 'i':
        // Exactly one letter is taken, so "yes" is refused. The test for an empty argument has to
        // come first: strchr would find the NUL that ends the letters and accept it.
        if (!arg[0] || arg[1] || !strchr("NORYnory", arg[0]))
            return RECOVER_PARSE_USAGE;
        *getIflg() = arg[0];
        rs->overwrite_letter = arg[0];
        break;
    case 'I':
        if (retrieve)
            return RECOVER_PARSE_USAGE;
        if (!set_list_file(arg)) {
            rs->exit_status = 255;
            // Unlike a usage result, this leaves usage_error unset; the reason has already been
            // printed by set_list_file.
            return RECOVER_PARSE_FAILED;
        }
        break;
    case 'J':
        replace_text(&rs->volume_location, arg);
        break;
    case 'k':
        return set_k_option(arg);
    case 'l':
        replace_text(&rs->staging_pool, arg);
        rs->staging_pool_given = 1;
        break;
    case 'm':
        replace_text(&rs->original_mount, arg);
        DPRINTF(8, "original mount point: %s\n", arg);
        break;
    case 'M':
        replace_text(&rs->common_path, arg);
        // Keeps mark_list_items from freeing this path and gathering its own.
        rs->common_path_fixed = 1;
        break;
    case 'n':
        // Counted in the run state and behind getNflg, so both have to be raised together.
        rs->noop_count++;
        (*getNflg())++;
        break;
    case 'p':
        // Each -p adds a pass phrase, and earlier ones stay in use.
        aes_add_key(arg);
        vallist_add(&rs->passphrase_list, arg);
        break;
    case 'P':
        break;
    case 'q':
        // Clears what earlier -v options counted, but not later ones: -v -q -v leaves 1.
        rs->verbose = 0;
        break;
    case 'r':
        rs->image_target_given = 1;
        if (!arg[0] || arg[0] == ' ' || arg[0] == '\t')
            return RECOVER_PARSE_USAGE;
        replace_text(&rs->image_target, arg);
        break;
    case 'R':
        // Naming this host is an ordinary recover, so nothing is set. The comparison needs
        // local_host, which recover_parse_options fills before the first option.
        if (qj_inet_hostcmp(arg, rs->local_host) != 0) {
            if (retrieve)
                return RECOVER_PARSE_USAGE;
            rs->directed = 1;
            replace_text(&rs->recover_target, arg);
        }
        break;
    case 's':
        replace_text(&rs->server, arg);
        break;
    case 'S':
        vallist_add(&rs->ssid_list, arg);
        // Only the first -S is kept here: "-S 10 -S 20" leaves 10, while ssid_list holds both.
        if (!rs->first_ssid[0])
            qj_strlcpy(rs->first_ssid, arg, sizeof rs->first_ssid);
        rs->saveset_mode = 1;
        set_ssrecover_mode();
        break;
    case 't':
        if (retrieve)
            return RECOVER_PARSE_USAGE;
        // A time that cannot be read is the command line's fault, said before
        // anything is asked: recovered at no time, nothing would be found.
        if (!browse_time_readable(arg)) {
            msg_print(0, 0, MSG_STDERR,
                      "%s: bad time value for -t; give a date such as 01/03/2027 or Jan 3, 2027 "
                      "(the end of that day), a date and a time of day, or \"l\" and a date in "
                      "the locale's form\n",
                      ARGDESC_STRING, arg);
            return RECOVER_PARSE_USAGE;
        }
        // set_browse_time accepts only a later time, so the old one is cleared first. This also
        // lets a second -t go back before the first.
        rs->browse_time = 0;
        set_browse_time(arg);
        rs->time_given = 1;
        break;
    case 'T':
        rs->time_tagged_args = 1;
        break;
    case 'u':
        rs->stop_on_error = 1;
        break;
    case 'v':
        rs->verbose++;
        break;
    case 'w':
        rs->file_level_bbb = 1;
        break;
    case 'x':
        if (retrieve)
            return RECOVER_PARSE_USAGE;
        set_namespace_option(arg);
        break;
    case 'X':
        if (!split_keyvalue(arg, &rs->extra_attrs, true)) {
            msg_print(71486, 0, MSG_STDERR,
                      "Unable to extract key and value from command line argument '-X %s'. "
                      "Expecting '-X key=value' format.\n",
                      ARGDESC_STRING, arg);
            return RECOVER_PARSE_USAGE;
        }
        break;
    case 'z':
        rs->multistream = 1;
        break;
    default:
        // getopt gives "?" both for an unknown letter and for a missing argument, with the letter
        // in optopt.
        DPRINTF(8, "ttyrecover: Option '%c' is invalid.\n", optopt ? optopt : '?');
        return RECOVER_PARSE_USAGE;
    }
    return RECOVER_PARSE_OK;
}

}  // namespace

void recover_usage(const char *progname)
{
    const char *prog = progname ? progname : "recover";
    if (retrieve_mode()) {
        msg_print(204028, 0, MSG_STDOUT,
                  "Usage: %s [-fnquz] [-i {nNyYrR}] [-d destination] [-s server]\n\t\t[-p "
                  "pass-phrase]... [-S ssid[/clone id]]...\n\t\t[-A annotation]... [path ...]\n",
                  ARGDESC_STRING, prog);
        return;
    }
    // The message numbers follow the index, from 204023 for the first form to 204027 for the
    // fifth. 204028 is the retrieve usage above, so a sixth form could not simply take the next
    // number.
    for (int i = 0; i < 5; i++)
        msg_print(204023 + i, 0, MSG_STDOUT, UsageForms[i], ARGDESC_STRING, prog);
}

recover_parse_result recover_parse_options(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    // Looked up once, before an -R can need it. The buffer's last byte is held back because
    // gethostname need not end a cut name with a NUL.
    if (!rs->local_host[0])
        gethostname(rs->local_host, sizeof rs->local_host - 1);
    optind = 0;  // a full reset: the argument vector may be another one each call
    // getopt prints nothing itself; an invalid option shows in the debug output and in the result.
    opterr = 0;
    int opt;
    // The "+" that opens the option string stops getopt at the first operand, so whatever follows
    // a path is taken as an operand even if it starts with "-".
    while ((opt = getopt(argc, argv, Recover_options)) != -1) {
        recover_parse_result r = apply_option(opt, optarg);
        if (r == RECOVER_PARSE_USAGE)
            rs->usage_error = 1;
        // Later options are not read, but what the earlier ones stored stays in the run state.
        if (r != RECOVER_PARSE_OK)
            return r;
    }
    return RECOVER_PARSE_OK;
}

// Reads the text with the same call as set_browse_time but changes and prints nothing, so callers
// can test a time before they clear the one in force.
bool browse_time_readable(const char *text)
{
    int used_locale = 0;
    return qvr_getdatetime_input(text, 1, &used_locale) != static_cast<time_t>(-1);
}

// Gives 1 only when the browse time has moved. With 200 in force, a text worth 250 sets it and
// gives 1; one worth 150, or 200 itself, gives 0 without a message, and an unreadable one gives 0
// after message 33046. A caller that wants an earlier time has to clear browse_time first.
int set_browse_time(const char *text)
{
    recover_state *rs = recover_state_get();
    int used_locale = 0;
    // The form the text is in reads it: "l" and a date in the locale's form too.
    const time_t value = qvr_getdatetime_input(text, 1, &used_locale);
    // used_locale picks the date format the message shows, and the time it names is the one that
    // stays in force.
    if (value == static_cast<time_t>(-1)) {
        char format[600], when[600];
        msg_print(33046, 0, MSG_STDERR, "ignoring bad time value of `%s %s', time reset to %s\n",
                  ARGDESC_STRING, text, ARGDESC_STRING,
                  get_date_display_format_string(format, sizeof format, used_locale),
                  ARGDESC_STRING, i18n_date_time(rs->browse_time, when, sizeof when));
        return 0;
    }
    if (value <= rs->browse_time)
        return 0;
    DPRINTF(3, "valid date/time input (%s) = %s\n", text,
            used_locale ? "locale format" : "qvr_getdate format");
    rs->browse_time = value;
    return 1;
}

void set_browse_namespace(int ns)
{
    recover_state_get()->namespace_ = ns;
}

namespace {

const char *param(const char *name)
{
    const char *v = attrlist_getvalue(recover_state_get()->recover_params, name);
    return v ? v : nullptr;
}

bool is_true(const char *v)
{
    return qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
}

}  // namespace

// Works on the parameters that -h gathered, so it has to follow the option parse. Unless "Server
// independent client direct" is true, the other parameters are neither read nor changed.
errinfo *check_server_independent_recover()
{
    recover_state *rs = recover_state_get();
    if (!is_true(param("Server independent client direct")))
        return nullptr;
    // Both settings are made before the other parameters are checked, so they stay on even when an
    // error record is returned.
    rs->server_independent = 1;
    set_Access_isSI(1);
    const char *device = param("Server independent device path");
    if (!device || !device[0])
        return msg_create(103678, 0,
                          "A device path must be specified with the parameters '-h %s=the_path' "
                          "when performing a server independent recovery.\n",
                          ARGDESC_STRING, "Server independent device path");
    const char *disable = param("Disable DFA-ZV");
    const qj_yesno_answer disabled = qj_yesno(disable, QJ_TRUE_FALSE_WORDS);
    // Only a value that was given can be refused here; an absent parameter is settled further
    // down.
    if (disable && disabled == QJ_WORD_UNKNOWN)
        return msg_create(103679, 0,
                          "The parameter value for '-h %s' must be either '%s' or '%s'.\n",
                          ARGDESC_STRING, "Disable DFA-ZV", ARGDESC_STRING, "True", ARGDESC_STRING,
                          "False");
    // The host and login are asked for only when the parameter says no, that is, when DFA-ZV stays
    // in use. With "True" they are not looked at.
    if (disabled == QJ_WORD_NO) {
        const char *hosts = param("hosts");
        if (!hosts || !hosts[0])
            return msg_create(103680, 0,
                              "A Stovane hostname must be specified with the parameter '-h "
                              "%s=the_hostname' when performing a server independent backup.\n",
                              ARGDESC_STRING, "hosts");
        const char *user = param("username");
        if (!user || !user[0]) {
            msg_print(
                103688, 0, MSG_STDERR,
                "A Stovane username must be specified with the parameter '-a %s=the_username' "
                "when performing a server independent backup.\n",
                ARGDESC_STRING, "username");
            return nullptr;
        }
        const char *password = param("password");
        if (!password || !password[0])
            return msg_create(103689, 0,
                              "A Stovane password must be specified with the parameter '-h "
                              "%s=the_password' when performing a server independent backup.\n",
                              ARGDESC_STRING, "password");
    } else if (!disable) {
        // An absent parameter counts as "True" and is written down, so later readers find the
        // choice stated.
        attrlist_set(&rs->recover_params, "Disable DFA-ZV", "True");
    }
    attrlist_set(&rs->recover_params, "DFA only", "True");
    return nullptr;
}

bool recover_open_gui_input()
{
    const char *text = qj_getenv("QVR_GUI_INPUT_FD");
    // An unset or empty variable is no failure: the input stream stays as it was.
    if (!text || !*text)
        return true;
    char *end = nullptr;
    errno = 0;
    const long fd = strtol(text, &end, 10);
    int err = 0;
    // The whole text has to be a number in range: "5x", "-1" and an empty number are refused. fd
    // is compared while still a long, so the later cast to int cannot turn a huge value into a
    // valid descriptor.
    if (end == text || *end || errno == ERANGE || fd < 0 || fd > __qjmo_rpc_dtablesize())
        err = ENOENT;
    FILE *in = nullptr;
    FILE **cfp = getCfp();
    // Descriptor 0 and one opened by an earlier run reuse their existing stream. A second stream
    // on the same descriptor would have its own buffer, and input read ahead by one would be
    // missing from the other.
    if (!err && fd == 0) {
        in = stdin;
    } else if (!err && *cfp && fileno(*cfp) == fd) {
        in = *cfp;  // an earlier run in this process opened it
    } else if (!err) {
        // If fdopen fails without setting errno, which was cleared above, EBADF stands in; a zero
        // err would pass for success and store a null stream.
        if ((in = fdopen(static_cast<int>(fd), "r")))
            setvbuf(in, nullptr, _IOLBF, 8192);
        else
            err = errno ? errno : EBADF;
    }
    // The shared stream is replaced only after success, so a failure leaves the earlier one in
    // place.
    if (err) {
        msg_print(18881, 0, MSG_STDERR, "Failed to open GUI input file descriptor: %s\n",
                  ARGDESC_ERRSTR, strerror(err));
        return false;
    }
    *cfp = in;
    return true;
}

void recover_line_buffer_output()
{
    // Standard output alone decides for both streams: on a terminal neither is changed.
    if (isatty(STDOUT_FILENO))
        return;
    // Static: the streams keep them past this run, the library may run in-process.
    static char out_buf[8192], err_buf[8192];
    // Text still waiting in the old buffers has to go out before they are replaced, or it could be
    // lost.
    fflush(stdout);
    fflush(stderr);
    // Without this, standard output to a pipe or file is fully buffered, and a program reading it
    // would get lines late and in blocks. In line mode each line goes out at its newline.
    setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
}
