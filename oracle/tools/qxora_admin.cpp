// krixoraadmin: the command line, the operations on qxora.res and the audit lines.
//
// State: the admin session (qxora_admin.h) lives for the run; a SID value
// is none when its token was not given and "" when given empty.
#include "oracle/tools/qxora_admin.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjargv.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Parses one command line into a session, runs the single operation it names against the resource
// file and turns the outcome into an exit status. qxora_admin_program sets up the process and
// calls qxora_admin_main, which has the arguments parsed and checked and then switches on op_type.
// Each operation opens its own file handle through open_file and destroys it before returning. A
// parameter resource travels in s->resources and a SID in the session's token strings; the shared
// add and update routine tells them apart by which is set. Errors are returned as owned objects,
// null meaning success, and the program function prints and destroys the final one.
constexpr int AREA = 107;
constexpr uint32_t OUT = MSG_STDOUT | MSG_NOPREFIX;
constexpr uint32_t ERR = MSG_STDERR | MSG_NOPREFIX;

// Printing a null pointer with %s is undefined, so optional values pass through here before they
// reach a trace line.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// Replaces an owned string with a copy, or with null when value is null. The old text is freed
// before the copy is made, so value must not point into *slot. When a token is repeated, the last
// one wins.
void set_text(char **slot, const char *value)
{
    free(*slot);
    *slot = value ? strdup(value) : nullptr;
}

// Code 114 matters to the caller: qxora_admin_program prints the usage after the error text for
// this code and for no other.
tqv_error_t cmdline(int msgnum, const char *text)
{
    return tqv_error_raise("qxora_admin_get_parameters", AREA, 114, msgnum, text);
}

// Looks at the first value alone, even if the attribute carries several. A null attribute is
// accepted, so the result of a lookup can be passed straight in.
const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

// Who changed the file, for the audit lines.
struct Who {
    // The buffers start as empty strings, so the audit formats have valid text to print even if a
    // lookup below leaves its buffer untouched.
    char user[32] = "";
    char host[256] = "";
    char program[4096] = "";
    Who()
    {
        getusername(user, sizeof user);
        qj_gethostname(host, sizeof host);
        qj_get_progname(program, sizeof program);
    }
};

// The audit line always reaches the raw log, and the trace when there is one.
template <typename... Args>
void audit(qxora_admin_session_t *s, int msgnum, int code, const char *format, const Args &...args)
{
    msg_print(msgnum, code, MSG_LOG, format, args...);
    if (s->trace) {
        // The trace takes a message object rather than a format, so a second copy of the message
        // is built for it and freed here.
        errinfo *e = msg_create(msgnum, code, format, args...);
        tqv_logger_errinfo_msg(s->trace, e);
        err_free(e);
    }
}

// On success returns null and *out holds a handle that the caller must destroy. On failure *out is
// null and there is nothing to release. The caller's number, code and text serve only when no
// handle can be created; a validation error is passed on unchanged.
tqv_error_t open_file(qxora_admin_session_t *s, int msgnum, int code, const char *text,
                      qxora_res_file_t **out)
{
    static const char fn[] = "qxora_admin_open_res_file";
    tqv_logger_msg(s->trace, "%s: Creating the QXORA resource file handle.", fn);
    *out = qxora_create_res_file(s->trace);
    if (!*out)
        return tqv_error_raise(fn, AREA, code, msgnum, text);
    if (tqv_error_t err = qxora_validate_res_file(*out)) {
        qxora_destroy_res_file(*out);
        *out = nullptr;
        return err;
    }
    return nullptr;
}

// Reads one parameter resource, written either as one word NAME=VALUE or as two words NAME VALUE,
// and adds it to s->resources. The caller must have checked that argv[*pos] exists. *pos moves
// past the words used, on failure too.
tqv_error_t get_resource_args(qxora_admin_session_t *s, int argc, char **argv, int *pos)
{
    static const char fn[] = "qxora_admin_get_resource_args";
    std::string name, value;
    const char *word = argv[*pos];
    // The split is at the first '=', so "A=b=c" gives the name "A" and the value "b=c", and "A="
    // gives an empty value.
    if (const char *eq = strchr(word, '=')) {
        name.assign(word, static_cast<size_t>(eq - word));
        value = eq + 1;
        *pos += 1;
    } else if (*pos + 1 >= argc) {
        *pos += 1;
        return tqv_error_raise(fn, AREA, 114, 24274,
                               "The '-r' option requires an QXORA resource specification.");
    } else {
        name = word;
        // The second word is taken as the value without a look at its first character, so here a
        // value may begin with '-'.
        value = argv[*pos + 1];
        *pos += 2;
    }
    tqv_logger_msg(s->trace, "%s: Setting the resource '%s' with the value '%s'.", fn, name.c_str(),
                   value.c_str());
    attr *entries = nullptr;
    attrlist_add(&entries, name.c_str(), value.c_str());
    int32_t type = 0;
    char *comment = nullptr;
    // The library derives the resource's type and comment from the entry. Failing to do so means
    // that the resource is not supported.
    tqv_error_t err = qxora_get_res_file_type_and_comment(entries, &type, &comment);
    if (err) {
        // The library's own error goes to the trace before it is destroyed, because the caller
        // gets a more general one naming the resource and its value. That one has code 3, so no
        // usage text follows it.
        tqv_logger_ascii_msg(s->trace, err);
        tqv_error_destroy(err);
        attrlist_free(entries);
        return tqv_error_raise(fn, AREA, 3, 24275,
                               "The QXORA resource specified is not supported: %s = %s",
                               ARGDESC_STRING, name.c_str(), ARGDESC_STRING, value.c_str());
    }
    qxora_resource_t *res = qxora_create_resource(s->trace);
    // A failed allocation becomes an ordinary error here, so both outcomes run through the same
    // release of res, comment and entries at the end.
    err = res ? qxora_set_resource(res, type, comment, entries)
              : tqv_error_create(fn, AREA, TQV_ERR_NOMEM);
    if (!err) {
        tqv_logger_msg(s->trace, "%s: Setting the following resource:", fn);
        tqv_logger_msg(s->trace, "\tname: %s", name.c_str());
        tqv_logger_msg(s->trace, "\tvalue: %s", value.c_str());
        tqv_logger_msg(s->trace, "\tcomment: %s", or_null(comment));
        tqv_logger_msg(s->trace, "\ttype: %d", type);
        err = qxora_update_resource_list(res, &s->resources);
    }
    qxora_destroy_resource(res);
    free(comment);
    attrlist_free(entries);
    return err;
}

// Reads the key=value tokens of a SID up to the next word that begins with '-' or the end of the
// line. With "sid=ORCL HOME=/u01 -D 3" it fills sid and oracle_home and leaves *pos at "-D". Keys
// match in any letter case. A given but empty value such as "tns=" is stored as "", which later
// steps treat differently from a token that was not given.
tqv_error_t get_SID_args(qxora_admin_session_t *s, int argc, char **argv, int *pos)
{
    static const char fn[] = "qxora_admin_get_SID_args";
    // An add has the same operation code for parameters and SIDs, so qxora_admin_check_parameters
    // needs this flag to know which rules apply.
    s->sid_form = true;
    int end = *pos;
    // An empty word does not end the run, since its first character is the terminating zero and
    // not '-'. The loop below skips it.
    while (end < argc && argv[end][0] != '-') {
        tqv_logger_msg(s->trace, "%s: SID parameter '%s' was found.", fn, argv[end]);
        ++end;
    }
    const int first = *pos;
    *pos = end;
    for (int i = first; i < end; ++i) {
        const char *word = argv[i];
        if (!*word)
            continue;
        const char *eq = strchr(word, '=');
        const std::string key = eq ? std::string(word, static_cast<size_t>(eq - word)) : "";
        // A word without '=' gets no slot, just like an unknown key, and both end in the same
        // error.
        char **slot = !eq                                   ? nullptr
                      : !strcasecmp(key.c_str(), "sid")     ? &s->sid
                      : !strcasecmp(key.c_str(), "tns")     ? &s->tns_path
                      : !strcasecmp(key.c_str(), "lib")     ? &s->lib_path
                      : !strcasecmp(key.c_str(), "home")    ? &s->oracle_home
                      : !strcasecmp(key.c_str(), "connect") ? &s->connect_file
                                                            : nullptr;
        if (!slot)
            return tqv_error_raise(fn, AREA, 114, 24276, "The SID token '%s' is invalid.",
                                   ARGDESC_STRING, word);
        tqv_logger_msg(s->trace, "%s: The SID pair %s=%s was specified.", fn, key.c_str(), eq + 1);
        set_text(slot, eq + 1);
    }
    return nullptr;
}

// Decides from the first word after "add" or "update" whether the SID form is meant. A bare key
// counts too: "add home /u01" is taken as the SID form, and get_SID_args then refuses "home"
// because it has no '='.
bool is_sid_key(const char *word)
{
    const char *eq = strchr(word, '=');
    const std::string key = eq ? std::string(word, static_cast<size_t>(eq - word)) : word;
    for (const char *k : {"sid", "home", "connect", "lib", "tns"})
        if (!strcasecmp(key.c_str(), k))
            return true;
    return false;
}

// Interprets the words after '-r'. On entry *pos is the index of the action word, and on success
// it is the first word not consumed. Actions match in any letter case. If '-r' ends the line, the
// action is read as "", which matches none of them and gives the last error.
tqv_error_t resolve_dash_r(qxora_admin_session_t *s, int argc, char **argv, int *pos)
{
    static const char fn[] = "qxora_resolve_dash_r_args";
    const char *w = *pos < argc ? argv[*pos] : "";
    const int n = *pos + 1;
    // A following word that begins with '-' is the next option, not an operand: "-r list -D 3"
    // lists the whole file and parsing resumes at "-D".
    const bool has_next = n < argc && argv[n][0] != '-';
    tqv_error_t err = nullptr;
    if (!strcasecmp(w, "list")) {
        if (has_next) {
            s->op_type = OP_TYPE_LIST_RESOURCE;
            set_text(&s->resource_key, argv[n]);
            *pos = n + 1;
        } else {
            s->op_type = OP_TYPE_LIST_RES_FILE;
            *pos = n;
        }
    } else if (!strcasecmp(w, "add") || !strcasecmp(w, "update")) {
        const bool add = !strcasecmp(w, "add");
        if (!has_next)
            return add ? tqv_error_raise(fn, AREA, 114, 24270,
                                         "QXORA parameter resources must be specified in the "
                                         "'ResourceName ResourceValue' format.")
                       : tqv_error_raise(fn, AREA, 114, 24271,
                                         "The value of the QXORA resource is missing.");
        *pos = n;
        const bool sid = is_sid_key(argv[n]);
        err = sid ? get_SID_args(s, argc, argv, pos) : get_resource_args(s, argc, argv, pos);
        // The operation is set only when its operands were accepted. Only an update has a separate
        // code for SIDs; an add uses one code for both forms.
        if (!err)
            s->op_type = add   ? OP_TYPE_ADD_RESOURCE
                         : sid ? OP_TYPE_UPDATE_SID_RESOURCE
                               : OP_TYPE_UPDATE_RESOURCE;
    } else if (!strcasecmp(w, "delete")) {
        if (!has_next)
            return tqv_error_raise(fn, AREA, 114, 24272,
                                   "QXORA SID resource must be specified when doing deletion.");
        // The name is stored as typed. Whether it may be deleted as a SID is settled in
        // qxora_admin_delete_SID.
        set_text(&s->sid, argv[n]);
        s->op_type = OP_TYPE_DELETE_SID;
        *pos = n + 1;
    } else {
        return tqv_error_raise(fn, AREA, 114, 24273,
                               "The '-r' option requires either an 'add', 'update', 'list' or "
                               "'delete' option.");
    }
    if (!err) {
        // Indexed by operation code, so the order must follow the OP_TYPE enum. The null first
        // slot is not reached, because each branch that ends without an error has set a code from
        // 1 to 6.
        static const char *const lines[] = {
            nullptr,
            "%s: The operation type is 'OP_TYPE_LIST_RES_FILE'.",
            "%s: The operation type is 'OP_TYPE_LIST_RESOURCE'.",
            "%s: The operation type is 'OP_TYPE_ADD_RESOURCE'.",
            "%s: The operation type is 'OP_TYPE_UPDATE_RESOURCE'.",
            "%s: The operation type is 'OP_TYPE_UPDATE_SID_RESOURCE'.",
            "%s: The operation type is 'OP_TYPE_DELETE_SID'."};
        tqv_logger_msg(s->trace, lines[s->op_type], fn);
    }
    return err;
}

}  // namespace

// The zeroed memory is part of the contract: it makes op_type OP_TYPE_VOID, clears the flags and
// sets each string to null, which means "not given" and lets set_text free a slot that was never
// filled. Returns null when the session cannot be allocated.
qxora_admin_session_t *qxora_admin_session_create(const char *program)
{
    auto *s = static_cast<qxora_admin_session_t *>(calloc(1, sizeof(qxora_admin_session_t)));
    if (s)
        s->program = strdup(program);
    return s;
}

// Releases the session with everything it owns. A null session is accepted, and strings that were
// never set are null, which free ignores.
void qxora_admin_session_destroy(qxora_admin_session_t *s)
{
    if (!s)
        return;
    qxora_destroy_resource(s->resources);
    for (char *p : {s->resource_key, s->sid, s->tns_path, s->lib_path, s->oracle_home,
                    s->connect_file, s->program})
        free(p);
    tqv_logger_destroy(s->trace);
    free(s);
}

const char *qxora_admin_op_type_to_str(int32_t op)
{
    static const char *const names[] = {"Void Operation",  "List Resource File",
                                        "List Resource",   "Add Resource",
                                        "Update Resource", "Update SID Resource",
                                        "Delete SID"};
    // The bound is the last enumerator, so an operation added after it needs a new name in the
    // table and a new bound here.
    return op >= 0 && op <= OP_TYPE_DELETE_SID ? names[op] : nullptr;
}

// Writes to standard error, so the text stays out of a listing redirected from standard output. It
// serves both a request for help and a command-line error.
void qxora_admin_usage(const char *p)
{
    msg_print(0, 50000, ERR, "usage:\n");
    msg_print(0, 50000, ERR, "\t%s [-D debug level] -r list [ResourceName] | [SidName]\n\n",
              ARGDESC_PROGRAM, p);
    msg_print(0, 50000, ERR, "\t%s [-D debug level] -r add ResourceName ResourceValue\n\n",
              ARGDESC_PROGRAM, p);
    msg_print(
        0, 50000, ERR,
        "\t%s [-D debug level] -r add sid=SidName home=OracleHome\n\t\tconnect=ConnectFilePath "
        "[tns=TNSpath] [lib=LibraryPath]\n\n",
        ARGDESC_PROGRAM, p);
    msg_print(0, 50000, ERR, "\t%s [-D debug level] -r update ResourceName ResourceValue\n\n",
              ARGDESC_PROGRAM, p);
    msg_print(0, 50000, ERR,
              "\t%s [-D debug level] -r update sid=SidName [home=OracleHome]\n\t\t[connect="
              "ConnectFilePath] [tns=TNSpath] [lib=LibraryPath]\n\n",
              ARGDESC_PROGRAM, p);
    msg_print(0, 50000, ERR, "\t%s [-D debug level] -r delete SidName\n\n", ARGDESC_PROGRAM, p);
}

// Fills the session from the command line, then checks the result as a whole. Without a '-r' word
// nothing is parsed: op_type stays OP_TYPE_VOID, and qxora_admin_main later refuses the run. The
// first error ends the parsing.
tqv_error_t qxora_admin_get_parameters(qxora_admin_session_t *s, int argc, char **argv)
{
    if (argc < 2)
        return cmdline(24338, "No command line parameters set.");
    bool dash_r = false;
    for (int i = 1; i < argc; ++i)
        dash_r = dash_r || !strcmp(argv[i], "-r");
    tqv_error_t err = nullptr;
    bool seen_r = false;
    for (int i = 1; dash_r && !err && i < argc;) {
        // A '-D' that is the last word has no level and falls through to the unrecognized-argument
        // error.
        if (!strcmp(argv[i], "-D") && i + 1 < argc) {
            // atoll yields 0 for text that is not a number, so "-D abc" is accepted and leaves the
            // trace off, as a negative level does.
            s->debug_level = atoll(argv[i + 1]);
            s->debug_flag = s->debug_level > 0;
            i += 2;
        } else if (!strcmp(argv[i], "-r") && !seen_r) {
            seen_r = true;
            // resolve_dash_r moves pos past the words it used. With "-r delete ORCL -D 3" it
            // starts at 2 and comes back as 4, the index of "-D".
            int pos = i + 1;
            err = resolve_dash_r(s, argc, argv, &pos);
            i = pos;
        } else if (!strcmp(argv[i], "-r")) {
            err = cmdline(24265, "The '-r' flag cannot be set multiple times.");
        } else {
            err = tqv_error_raise("qxora_admin_getopt_qxorares_args", AREA, 114, 24266,
                                  "Unrecognized argument '%s'.", ARGDESC_STRING, argv[i]);
        }
    }
    if (!err)
        err = qxora_admin_check_parameters(s);
    // '-D' may stand after '-r', so the level is final only once the whole line has been read. The
    // trace therefore starts here, and only for accepted parameters.
    if (!err && s->debug_level > 0)
        s->trace = tqv_logger_create("stderr", 0x24, static_cast<int32_t>(s->debug_level));
    return err;
}

// Checks rules that span several tokens, so it must run after parsing is complete. A SID add or
// update needs a non-empty sid. The tns and lib tokens are not checked: "update sid=ORCL tns="
// passes with an empty TNS path.
tqv_error_t qxora_admin_check_parameters(qxora_admin_session_t *s)
{
    static const char fn[] = "qxora_admin_check_parameters";
    const bool add_sid = s->op_type == OP_TYPE_ADD_RESOURCE && s->sid_form;
    if ((s->op_type == OP_TYPE_UPDATE_SID_RESOURCE || add_sid) && (!s->sid || !*s->sid))
        return tqv_error_raise(fn, AREA, 114, 24278, "The SID token 'sid' is an empty string.");
    // An add needs the home and connect file; an update keeps the stored
    // ones unless it gives new, non-empty values.
    if ((add_sid && !s->oracle_home) || (s->oracle_home && !*s->oracle_home))
        return tqv_error_raise(fn, AREA, 114, 24279, "The SID token 'home' is an empty string.");
    if ((add_sid && !s->connect_file) || (s->connect_file && !*s->connect_file))
        return tqv_error_raise(fn, AREA, 114, 24280, "The SID token 'connect' is an empty string.");
    return nullptr;
}

// Carries out add and update for both forms and writes an audit line for the result. The operation
// text goes into that line; it changes the behaviour only for SIDs, where exactly "add" refuses
// one that is already stored. A failure to open the file returns before the audit.
tqv_error_t qxora_admin_update_resource_file(qxora_admin_session_t *s, const char *operation)
{
    static const char fn[] = "qxora_admin_update_resource_file";
    const Who who;
    qxora_res_file_t *h = nullptr;
    if (tqv_error_t err = open_file(s, 24612, 3,
                                    "The QXORA resource file handle has not been allocated.", &h))
        return err;
    tqv_error_t err = nullptr;
    if (s->resources) {
        const qxora_resource_t *r = s->resources;
        // A resource without entries gets an empty name, so the trace and audit formats below
        // still have a string.
        const char *name = r->entries ? r->entries->name : "";
        tqv_logger_msg(s->trace, "%s: Updating the resource file with resource:", fn);
        tqv_logger_msg(s->trace, "\tname: %s", name);
        if (first_value(r->entries))
            tqv_logger_msg(s->trace, "\tvalue: %s", first_value(r->entries));
        tqv_logger_msg(s->trace, "\tcomment: %s", or_null(r->comment));
        tqv_logger_msg(s->trace, "\ttype: %d", r->type);
        err = qxora_update_res_file(h, s->resources);
        if (err)
            audit(s, 62164, 53000,
                  " '%s' Failed to update QXORA Resource: Resource name: '%s' by user: '%s' on "
                  "host: '%s' with operation type:'%s'",
                  ARGDESC_PROGRAM, who.program, ARGDESC_STRING, name, ARGDESC_USER, who.user,
                  ARGDESC_HOST, who.host, ARGDESC_STRING, operation);
        else
            audit(s, 62165, 50000,
                  " '%s' Successfully updated QXORA Resource: Resource name: '%s' by user: '%s' "
                  "on host: '%s' with operation type: '%s'",
                  ARGDESC_PROGRAM, who.program, ARGDESC_STRING, name, ARGDESC_USER, who.user,
                  ARGDESC_HOST, who.host, ARGDESC_STRING, operation);
    } else if (s->sid && *s->sid) {
        attr *key = nullptr;
        attrlist_add(&key, "QVR_ORACLE_SID", s->sid);
        qxora_resource_t *stored = nullptr;
        // Looks for the SID's stored resource first. No error together with a null result means
        // that the SID is not in the file.
        err = qxora_get_resource_from_res_file(h, QXORA_RES_SID, key, &stored);
        attrlist_free(key);
        if (!err && stored && !strcmp(operation, "add"))
            err = tqv_error_raise(fn, AREA, 3, 24282,
                                  "The QXORA SID resource for '%s' already exists.", ARGDESC_STRING,
                                  s->sid);
        if (!err && stored) {
            // Slots are held by address, so a filled-in value becomes the session's own string and
            // is freed with it.
            struct Fill {
                char **slot;
                const char *name;
            } const fills[] = {{&s->oracle_home, "QVR_ORACLE_HOME"},
                               {&s->tns_path, "QVR_ORACLE_TNS_ADMIN"},
                               {&s->lib_path, "QVR_ORACLE_LIB_PATH"},
                               {&s->connect_file, "QVR_ORACLE_CONNECT_FILE"}};
            // Only tokens that were not given take the stored value. If /u01 is stored as home and
            // /c1 as connect file, "update sid=ORCL connect=/c2" writes /u01 and /c2. A token
            // given as "" is not null, so it is not replaced. A name with no stored value leaves
            // its slot null.
            for (const Fill &f : fills)
                if (!*f.slot)
                    set_text(f.slot, first_value(attrlist_find(stored->entries, f.name)));
        }
        // Must come after the fill loop, which copies its strings out of this resource.
        qxora_destroy_resource(stored);
        if (!err) {
            tqv_logger_msg(s->trace, "%s: Setting the following SID values:", fn);
            tqv_logger_msg(s->trace, "\tSID Name: %s", or_null(s->sid));
            tqv_logger_msg(s->trace, "\tOracle Home: %s", or_null(s->oracle_home));
            tqv_logger_msg(s->trace, "\tTNS Path: %s", or_null(s->tns_path));
            tqv_logger_msg(s->trace, "\tLibaray Path: %s", or_null(s->lib_path));
            tqv_logger_msg(s->trace, "\tConnection File Location: %s", or_null(s->connect_file));
            err = qxora_update_SID_in_res_file(h, s->sid, s->oracle_home, s->tns_path, s->lib_path,
                                               s->connect_file);
        }
        // The failure line covers the lookup, the refused duplicate and the write itself, since
        // all three leave their error in err.
        if (err)
            audit(s, 62166, 53000,
                  " '%s' Failed to update QXORA SID Resource: SID name: '%s' by user: '%s' on "
                  "host: '%s' with operation type: '%s'",
                  ARGDESC_PROGRAM, who.program, ARGDESC_STRING, s->sid, ARGDESC_USER, who.user,
                  ARGDESC_HOST, who.host, ARGDESC_STRING, operation);
        else
            audit(s, 62167, 50000,
                  " '%s' Sucessfully updated QXORA SID Resource: SID name: '%s' by user: '%s' on "
                  "host: '%s' with operation type: '%s'",
                  ARGDESC_PROGRAM, who.program, ARGDESC_STRING, s->sid, ARGDESC_USER, who.user,
                  ARGDESC_HOST, who.host, ARGDESC_STRING, operation);
    } else {
        // Nothing to write is never a success.
        err = tqv_error_raise(fn, AREA, 114, 24263, "Command line arguments are not understood.");
    }
    qxora_destroy_res_file(h);
    return err;
}

// Prints one NAME=VALUE line per entry, with the first value of each. The empty text stands in for
// a missing value: the full listing passes "", the single listing a space.
static void print_entries(const qxora_resource_t *r, const char *empty)
{
    for (const attr *a = r->entries; a; a = a->next)
        msg_print(0, 50000, OUT, "%s=%s\n", ARGDESC_STRING, a->name, ARGDESC_STRING,
                  first_value(a) ? first_value(a) : empty);
}

// Prints each stored resource followed by a blank line, which separates one group of entries from
// the next.
tqv_error_t qxora_admin_list_resource_file(qxora_admin_session_t *s)
{
    static const char fn[] = "qxora_admin_list_resource_file";
    qxora_res_file_t *h = nullptr;
    if (tqv_error_t err = open_file(s, 24283, 3,
                                    "The QXORA resource file handle could not be allocated.", &h))
        return err;
    tqv_logger_msg(s->trace, "%s: Getting the resources.", fn);
    qxora_resource_t *all = nullptr;
    tqv_error_t err = qxora_get_resources_from_res_file(h, &all);
    tqv_logger_msg(s->trace, "%s: Listing the resources.", fn);
    // The error test is part of the loop condition, so nothing is printed after a failed read,
    // while the releases below still run.
    for (const qxora_resource_t *r = all; !err && r; r = r->next) {
        print_entries(r, "");
        msg_print(0, 50000, OUT, "\n");
    }
    qxora_destroy_resource(all);
    qxora_destroy_res_file(h);
    return err;
}

// Looks the name up as a parameter first and as a SID second, so a parameter hides a SID of the
// same name. With "-r list ORCL", the second lookup uses the key QVR_ORACLE_SID=ORCL.
tqv_error_t qxora_admin_list_resource(qxora_admin_session_t *s)
{
    static const char fn[] = "qxora_admin_list_resource";
    if (!s->resource_key)
        return tqv_error_raise(fn, AREA, 114, 24284, "The no QXORA resource name was specified.");
    qxora_res_file_t *h = nullptr;
    if (tqv_error_t err = open_file(s, 24283, 114,
                                    "The QXORA resource file handle could not be allocated.", &h))
        return err;
    attr *key = nullptr;
    // A parameter is searched for by its name alone, so the key carries no value.
    attrlist_add(&key, s->resource_key, nullptr);
    qxora_resource_t *found = nullptr;
    tqv_error_t err = qxora_get_resource_from_res_file(h, QXORA_RES_PARAMETER, key, &found);
    attrlist_free(key);
    if (!err && !found) {
        // The first key has just been freed; without this reset attrlist_add would be given a
        // dangling list.
        key = nullptr;
        attrlist_add(&key, "QVR_ORACLE_SID", s->resource_key);
        err = qxora_get_resource_from_res_file(h, QXORA_RES_SID, key, &found);
        attrlist_free(key);
    }
    if (!err && found) {
        msg_print(0, 50000, OUT, "\n");
        print_entries(found, " ");
        msg_print(0, 50000, OUT, "\n");
    } else if (!err) {
        // Code 106 keeps a name that is not in the file apart from a command-line error, so the
        // usage is not printed.
        err = tqv_error_raise(fn, AREA, 106, 24285, "The QXORA resource named '%s' is not found.",
                              ARGDESC_STRING, s->resource_key);
    }
    qxora_destroy_resource(found);
    qxora_destroy_res_file(h);
    return err;
}

// Deletes a SID's resource after making sure that the name is not a parameter's. The test is
// inverted: the library is asked to classify the name as a resource, and its failure is the
// expected answer. For "-r delete ORCL", ORCL is not classified, so the resource keyed
// QVR_ORACLE_SID=ORCL is deleted.
tqv_error_t qxora_admin_delete_SID(qxora_admin_session_t *s)
{
    static const char fn[] = "qxora_admin_delete_SID";
    const Who who;
    qxora_res_file_t *h = nullptr;
    if (tqv_error_t err = open_file(s, 24283, 3,
                                    "The QXORA resource file handle could not be allocated.", &h))
        return err;
    tqv_logger_msg(s->trace, "%s: Deleting the QXORA resource for SID '%s'.", fn, s->sid);
    attr *alone = nullptr;
    attrlist_add(&alone, s->sid, nullptr);
    int32_t type = 0;
    char *comment = nullptr;
    tqv_error_t classified = qxora_get_res_file_type_and_comment(alone, &type, &comment);
    // Only the success or failure of the classification matters, so the key and the comment can be
    // released at once.
    attrlist_free(alone);
    free(comment);
    tqv_error_t err = nullptr;
    // A null result means that the library recognized the name as a resource of its own. The
    // deletion is refused before anything is changed, and no audit line is written.
    if (!classified) {
        err = tqv_error_raise(fn, AREA, 106, 24286,
                              "The QXORA resource '%s' is not a SID resource.", ARGDESC_STRING,
                              s->sid);
    } else {
        // This error was the wanted answer, so it is destroyed rather than returned.
        tqv_error_destroy(classified);
        attr *key = nullptr;
        attrlist_add(&key, "QVR_ORACLE_SID", s->sid);
        err = qxora_delete_resource_from_res_file(h, QXORA_RES_SID, key);
        attrlist_free(key);
        if (err)
            audit(s, 62168, 53000,
                  " '%s' Failed to delete QXORA Resource: Resource name: '%s' by user: '%s' on "
                  "host:'%s'",
                  ARGDESC_PROGRAM, who.program, ARGDESC_STRING, "QVR_ORACLE_SID", ARGDESC_USER,
                  who.user, ARGDESC_HOST, who.host);
        else
            audit(s, 62169, 50000,
                  "'%s' Sucessfully deleted QXORA Resource: Resource name: '%s'  by user: '%s' on "
                  "host:'%s'",
                  ARGDESC_PROGRAM, who.program, ARGDESC_STRING, "QVR_ORACLE_SID", ARGDESC_USER,
                  who.user, ARGDESC_HOST, who.host);
    }
    qxora_destroy_res_file(h);
    return err;
}

// Parses the arguments, then runs exactly one operation. The returned error belongs to the caller,
// and the session stays the caller's too. The null test comes first because parsing writes into
// the session straight away.
tqv_error_t qxora_admin_main(qxora_admin_session_t *s, int argc, char **argv)
{
    static const char fn[] = "qxora_admin_main";
    if (!s)
        return tqv_error_raise(fn, AREA, 3, 24287, "NULL qxora_admin session.");
    if (tqv_error_t err = qxora_admin_get_parameters(s, argc, argv)) {
        tqv_logger_msg(s->trace, "%s: Could not resolve the arguments.", fn);
        return err;
    }
    // Without an operation the run is about to be refused, so the client library is not started
    // for it.
    if (s->op_type != OP_TYPE_VOID) {
        char host[12288] = "";
        qj_getlocalhost(host, sizeof host);
        // The file is local: a client service that is down must not hold the tool up.
        qvrlib_init_nowait(host);
    }
    tqv_error_t err = nullptr;
    switch (s->op_type) {
    case OP_TYPE_LIST_RES_FILE:
        tqv_logger_msg(s->trace, "%s: About to perform an QXORA resource file listing.", fn);
        if ((err = qxora_admin_list_resource_file(s)))
            tqv_logger_msg(s->trace, "%s: Could not list resource file.", fn);
        break;
    case OP_TYPE_LIST_RESOURCE:
        tqv_logger_msg(s->trace, "%s: About to perform an QXORA resource listing.", fn);
        if ((err = qxora_admin_list_resource(s)))
            tqv_logger_msg(s->trace, "%s: Could not list resource file.", fn);
        break;
    case OP_TYPE_ADD_RESOURCE:
        tqv_logger_msg(s->trace, "%s: About to add a resource to the QXORA resource file.", fn);
        if ((err = qxora_admin_update_resource_file(s, "add")))
            tqv_logger_msg(s->trace, "%s: Updating resource file failed.", fn);
        break;
    // Both update codes lead to the same routine, which finds the form from the session's
    // contents.
    case OP_TYPE_UPDATE_RESOURCE:
    case OP_TYPE_UPDATE_SID_RESOURCE:
        tqv_logger_msg(s->trace, "%s: About to perform an QXORA resource file update.", fn);
        if ((err = qxora_admin_update_resource_file(s, "update")))
            tqv_logger_msg(s->trace, "%s: Updating resource file failed.", fn);
        break;
    case OP_TYPE_DELETE_SID:
        tqv_logger_msg(s->trace, "%s: About to delete an QXORA SID resource.", fn);
        if ((err = qxora_admin_delete_SID(s)))
            tqv_logger_msg(s->trace, "%s: Could not delete SID '%s'.", fn, s->sid);
        break;
    // Reached when the line had no '-r', as in "krixoraadmin -D 3". Code 114 brings up the usage
    // text.
    default:
        tqv_logger_msg(s->trace, "%s: Invalid operation type - %s", fn,
                       or_null(qxora_admin_op_type_to_str(s->op_type)));
        err = tqv_error_raise(fn, AREA, 114, 24263, "Command line arguments are not understood.");
    }
    return err;
}

// Runs the whole program and returns 0 or 1. The order matters: options are scanned before the
// root check, so any user can ask for help, and the message log is opened before the operation
// that writes audit lines to it.
int qxora_admin_program(int argc, char **argv)
{
    char *mes_dir = find_krix_mes_dir();
    errinfo *init = tqv_init("qvr-qxora", mes_dir, argc, argv);
    free(mes_dir);
    if (init) {
        msg_post(2, init);
        err_free(init);
        return 1;
    }
    // The audit lines depend on this call, since Who reads the program name back through
    // qj_get_progname.
    qj_set_progname(argv[0]);
    std::string program = argv[0] ? argv[0] : "";
    // Keeps what follows the last '/': "/opt/bin/krixoraadmin" becomes "krixoraadmin". A name
    // without a slash is kept whole, and an empty result, also from a missing argv[0], gets the
    // fixed name below.
    program = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    if (program.empty())
        program = "krixoraadmin";
    // This scan only decides whether the line is acceptable. The values themselves are read later,
    // from the same argv, by qxora_admin_get_parameters.
    const qj_optscan scan = qj_scan_options(argc, argv, "D:r:");
    if (scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, argv[0]);
        qxora_admin_usage(program.c_str());
        // Asking for help counts as success; any other refused scan is a failure.
        return scan.kind == QJ_OPTSCAN_HELP ? 0 : 1;
    }
    // The effective user decides, so a process running with root's effective identity passes
    // whoever started it.
    if (geteuid() != 0) {
        msg_print(38303, 53000, MSG_STDERR, "%s: The command must be run as root.\n",
                  ARGDESC_PROGRAM, program.c_str());
        return 1;
    }
    product_whatinfo();
    // The audit lines' raw log.
    msg_log_open((find_qvrapps_logsdir() / "krix_oracle.messages.raw").shown(),
                 product_get_module_name(), 2);
    qxora_admin_session_t *s = qxora_admin_session_create(program.c_str());
    if (!s) {
        msg_print(38304, 53000, MSG_STDERR, "%s: Could not create session.\n", ARGDESC_PROGRAM,
                  program.c_str());
        return 1;
    }
    int status = 0;
    if (tqv_error_t err = qxora_admin_main(s, argc, argv)) {
        char *text = tqv_error_get_i18n_text(err);
        msg_print(0, 53000, ERR, "%s\n", ARGDESC_STRING, text ? text : "NULL");
        free(text);
        // The code has to be read before the error is destroyed below.
        if (err->code == 114)
            qxora_admin_usage(program.c_str());
        tqv_error_destroy(err);
        status = 1;
    }
    qxora_admin_session_destroy(s);
    msg_log_close();
    // An error from the shutdown is released without changing the status, which reports the
    // operation alone.
    if (errinfo *end = tqv_end())
        err_free(end);
    return status;
}
