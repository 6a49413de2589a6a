// The save program's option scanner and the checks of option combinations.
#include "backup/save/save_options.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <getopt.h>
#include <string>
#include <vector>

#include "backup/save/common/save_num.h"
#include "backup/save/common/savelist.h"
#include "backup/save/walk/walker.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/snap/snap_host.h"

namespace {

// Parses a save command line into the caller's save_t, save_flags_t, ssinfo_t and save_run_opts,
// then checks combinations that no single option can judge. getopt walks this string, where a
// colon marks a letter that takes an argument, and scan_one offers each letter to scan_flag,
// scan_setting and scan_checked in turn. A handler returns 0 to go on or 1 to stop the scan,
// usually after printing its own message. save_check_options belongs after a complete scan, since
// options may come in any order. Strings kept in save_run_opts are heap copies that
// save_run_opts_free releases.
constexpr const char *kOptions =
    "a:A:b:Bc:Cd:D:e:Ef:F:g:G:H:I:iJ:k:Kl:Lm:M:nN:o:O:p:P:qQr:R:Ss:t:T:y:Y:uU:vVxX:w:W:z";
// Buffer size in bytes with the terminating null included, so the longest path or name that fits
// is 12287 bytes.
constexpr int kMaxPath = 12288;
constexpr uint64_t kCutoffMinKb = 512;
constexpr uint64_t kCutoffMaxKb = 4000000;

// Prints one refusal; the caller still has to return its own failure value. The format must hold
// one %s exactly when arg is given, because a null arg selects the call that passes no argument
// description.
void refuse(int msgnum, const char *format, const char *arg = nullptr, int code = 55000)
{
    if (arg)
        msg_print(msgnum, code, MSG_STDERR, format, ARGDESC_STRING, arg);
    else
        msg_print(msgnum, code, MSG_STDERR, format);
}

// A new path-encoded copy (3 x length + 1 bytes, as a multi-byte text may
// grow); absent after message 89973.
char *encoded_copy(const char *text)
{
    const size_t size = 3 * strlen(text) + 1;
    char *out = static_cast<char *>(malloc(size));
    if (!out) {
        // errno is saved before msg_print, whose own work could change it; the message code is
        // 15000 plus that number.
        const int e = errno;
        msg_print(89973, 15000 + e, MSG_STDERR,
                  "Unable to allocate memory to perform the task: %s\n", ARGDESC_ERRSTR,
                  strerror(e));
        return nullptr;
    }
    size_t len = 0;
    // When the encoder fails, the text is kept unconverted instead of being refused. It always
    // fits, because the buffer is at least as long as the text and its null: 10 bytes of text get
    // 31.
    if (qj_ensure_path_encoding(out, text, size, &len) != 0)
        qj_strlcpy(out, text, size);
    return out;
}

// Hands a heap string, or null to clear, to a slot that owns its value. Freeing the old value lets
// an option be repeated without a leak, the last one winning. The new value must be a separate
// allocation, as the old one is gone before the slot is set.
void replace(char **slot, char *value)
{
    free(*slot);
    *slot = value;
}

// True for a non-empty run of decimal digits; the empty string, a sign or a blank fails. The cast
// matters because isdigit is undefined for negative char values.
bool all_digits(const char *text)
{
    if (!*text)
        return false;
    for (; *text; text++)
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// A future time for -e and -w; -1 after the refusal.
time_t future_time(const char *text, int bad_num, const char *bad_fmt, int past_num,
                   const char *past_fmt)
{
    time_t t = qvr_getdate(text);
    if (t == -1) {
        refuse(bad_num, bad_fmt, text);
        return -1;
    }
    // Rounding comes before the comparison, so the time that is tested is the very one the caller
    // stores. A time equal to now is refused as well.
    t = qj_ret_time_roundup(t);
    if (t <= qj_time(nullptr)) {
        refuse(past_num, past_fmt, text);
        return -1;
    }
    return t;
}

// Reads "TIME" or "TIME,TWIN", split at the first comma. The first time also becomes the twin's,
// so "TIME" and "TIME," both leave the two equal, and only a non-empty second part overrides it.
// An empty first part, as in ",TWIN", is refused. The first time is already stored when a bad twin
// is refused, so the flags are not to be used after a return of 1.
int option_retention(const char *arg, save_flags_t *flags, save_run_opts *run)
{
    const char *comma = strchr(arg, ',');
    std::string first = comma ? std::string(arg, comma) : std::string(arg);
    const char *twin = comma ? comma + 1 : nullptr;
    if (first.empty()) {
        refuse(208099, "Empty retention time.\n", nullptr, 5);
        return 1;
    }
    time_t t = qvr_getdate(first.c_str());
    if (t == -1) {
        refuse(5803, "invalid retention time: %s\n", first.c_str(), 5);
        return 1;
    }
    t = qj_ret_time_roundup(t);
    if (t <= qj_time(nullptr)) {
        refuse(89980, "Retention time '%s' is not in the future.\n", first.c_str());
        return 1;
    }
    flags->retention = t;
    flags->twin_retention = t;
    replace(&run->retention_text, strdup(first.c_str()));
    if (twin && *twin) {
        time_t tt = qvr_getdate(twin);
        if (tt == -1) {
            refuse(208018, "invalid twin retention time: %s\n", twin);
            return 1;
        }
        tt = qj_ret_time_roundup(tt);
        if (tt <= qj_time(nullptr)) {
            refuse(208019, "Twin Retention time '%s' is not in the future.\n", twin);
            return 1;
        }
        flags->twin_retention = tt;
        replace(&run->twin_text, strdup(twin));
    }
    return 0;
}

// Takes an amount in KB and stores bytes. Both limits are themselves allowed: 512 gives 524288
// bytes and 4000000 gives 4096000000, which still lies below 2 to the power 32.
int option_cutoff(const char *arg, save_flags_t *flags)
{
    uint64_t kb = 0;
    if (!qvr_parse_amount(arg, &kb)) {
        refuse(89976, "The save set cutoff size value '%s' is not correct.\n", arg);
        return 1;
    }
    save_num_buf limit;
    if (kb < kCutoffMinKb) {
        msg_print(89977, 55000, MSG_STDERR, "The minimum allowed save set cutoff size is %lu KB.\n",
                  ARGDESC_UINT, save_num(limit, static_cast<long long>(kCutoffMinKb)));
        return 1;
    }
    if (kb > kCutoffMaxKb) {
        msg_print(0, 55000, MSG_STDERR, "The maximum allowed save set cutoff size is %lu KB.\n",
                  ARGDESC_UINT, save_num(limit, static_cast<long long>(kCutoffMaxKb)));
        return 1;
    }
    flags->cutoff = kb * 1024;
    return 0;
}

int option_width(const char *arg, save_flags_t *flags, const char *prog)
{
    // Text that does not begin with a digit, such as "-5" or an empty argument, becomes 0 and so
    // fails the range test below.
    const long w = isdigit(static_cast<unsigned char>(arg[0])) ? strtol(arg, nullptr, 10) : 0;
    if (w < 1 || w > 10000) {
        save_usage(prog);
        save_num_buf lo, hi;
        msg_print(6896, 55000, MSG_STDERR,
                  "Summary width value must be an integer from %1d to %1d\n", ARGDESC_INT,
                  save_num(lo, 1), ARGDESC_INT, save_num(hi, 10000));
        return 1;
    }
    flags->width = static_cast<int>(w);
    return 0;
}

// Here nametolevel's -2 means an unknown name, and -1 is a level that turns saving off through
// nosave. run->scheduled must be set before the scan, because it decides whether the level counts:
// a scheduled run keeps it, while any other run is put back to level 0 with no name unless the
// level was -1.
int option_level(const char *arg, save_flags_t *flags, const save_run_opts *run, const char *prog)
{
    const int level = nametolevel(arg);
    if (level == -2) {
        refuse(89975, "Incorrect backup level '%s'\n", arg);
        save_usage(prog);
        return 1;
    }
    flags->level = level;
    replace(&flags->level_name, strdup(arg));
    if (level == -1)
        flags->nosave++;
    if (run->scheduled) {
        // The typed spelling is replaced by leveltoname's name for the same level, so a scheduled
        // run carries the standard form.
        replace(&flags->level_name, strdup(leveltoname(level)));
    } else if (level != -1) {
        msg_print(
            0, 51000, MSG_STDERR,
            "Client initiated backup. Option '-l' is ignored and backup is performed at level "
            "adhoc.\n");
        flags->level = 0;
        replace(&flags->level_name, nullptr);
    }
    return 0;
}

// Accepts at most two pool names separated by commas and skips empty pieces, so "A,,B" counts as
// two. Names are gathered first and added only after the whole list has passed: "A,B,C" is refused
// with no attribute changed. They join existing "volume pool" values, whereas -b uses
// attrlist_set.
int option_pools(const char *arg, ssinfo_t *ssinfo, save_run_opts *run)
{
    int values = 0;
    std::string rest(arg);
    std::vector<std::string> pools;
    size_t start = 0;
    for (;;) {
        const size_t comma = rest.find(',', start);
        std::string v = rest.substr(start,
                                    comma == std::string::npos ? std::string::npos : comma - start);
        if (!v.empty()) {
            if (++values > 2) {
                refuse(205087, "Supports one backup and clone pool only.\n");
                return 1;
            }
            pools.push_back(v);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (const auto &p : pools)
        attrlist_add(&ssinfo->attrs, "volume pool", p.c_str());
    // Set even when the list held nothing but commas and no pool was added.
    run->dest_pool_check = 1;
    return 0;
}

// Turns checkpointing on, with an optional ID. cr_on doubles as the mark that -k was already seen,
// which is how a second one is caught.
int option_checkpoint(const char *arg, save_run_opts *run)
{
    if (run->cr_on) {
        refuse(71873, "Multiple -k options are not allowed.\n");
        return 1;
    }
    if (!all_digits(arg)) {
        refuse(101322,
               "'%s' is not a valid checkpoint ID.  Only decimal digits are allowed in checkpoint "
               "IDs.\n",
               arg);
        return 1;
    }
    run->cr_on = 1;
    run->cr_granularity = 2;
    // A zero in any length, "0" or "000", means no particular checkpoint and leaves cr_id null.
    // Other IDs are kept as typed, and one too large for 64 bits still counts as non-zero because
    // strtoull then returns its maximum.
    if (strtoull(arg, nullptr, 10) != 0)
        replace(&run->cr_id, strdup(arg));
    else
        replace(&run->cr_id, nullptr);
    return 0;
}

// Stores the server name only after is_validhostname accepts it. The copy belongs to this function
// until replace hands it to run, so the refusal path has to free it.
int option_server(const char *arg, save_run_opts *run, const char *prog)
{
    char *name = strdup(arg);
    if (!name) {
        msg_print(0, 15000 + ENOMEM, MSG_STDERR, "%s: %s\n", ARGDESC_STRING, prog, ARGDESC_ERRSTR,
                  strerror(ENOMEM));
        return 1;
    }
    if (!is_validhostname(name)) {
        unsigned char addr[16];
        // The name has already failed; these calls only tell whether it is a literal IPv4 or IPv6
        // address, to choose the wording. The converted bytes in addr are not used.
        if (inet_pton(AF_INET, name, addr) == 1 || inet_pton(AF_INET6, name, addr) == 1)
            refuse(7141, "Host name for IP address %s could not be determined through DNS.\n",
                   name);
        else
            refuse(7140, "IP address for host %s could not be determined through DNS.\n", name,
                   55000 + errno);
        free(name);
        return 1;
    }
    replace(&run->server, name);
    // Counts accepted -s options, although only the last name is kept.
    run->servers_given++;
    return 0;
}

// Enters emit-only mode and reads the argument by its first character: "#" sets the anchor
// save-set time, "@" the backup start time, "&" the job number ("&42" gives job_id 42), and
// anything else is added as a dependent, so repeated -A options can build a list. The test against
// scout here and the one against emit_only under -C catch the clash in either order.
int option_emitter(const char *arg, save_t *sp, save_flags_t *flags, ssinfo_t *ssinfo,
                   save_run_opts *run, const char *prog)
{
    if (flags->scout) {
        refuse(89970, "The %s -A and -C options are mutually exclusive.\n", prog);
        return 1;
    }
    flags->emit_only = 1;
    run->nice = -2;
    *getAAflg() = 1;
    // An argument shorter than two characters only switches the mode on, so a bare prefix never
    // stores an empty value.
    if (strlen(arg) >= 2) {
        if (arg[0] == '#')
            attrlist_set(&ssinfo->attrs, "*mbs anchor saveset time", arg + 1);
        else if (arg[0] == '@')
            attrlist_set(&ssinfo->attrs, "*backup start time", arg + 1);
        else if (arg[0] == '&')
            run->job_id = static_cast<uint32_t>(strtoul(arg + 1, nullptr, 10));
        else
            attrlist_add(&ssinfo->attrs, "*mbs dependents", arg);
    }
    sp->child = 1;
    return 0;
}

int option_alias(const char *arg, save_run_opts *run)
{
    // Raw device paths are kept exactly as typed; resolving links would swap the name given for
    // the one behind it.
    if (strstr(arg, "/dev/rdsk/") || strstr(arg, "/dev/vx/rdsk") ||
        strstr(arg, "/dev/global/rdsk")) {
        replace(&run->alias_mnt, strdup(arg));
    } else {
        const char *full = asm_fullpath(arg);
        if (full)
            DPRINTF(8, "tmp_fpath of %s is %s\n", arg, full);
        else
            DPRINTF(8, "tmp_fpath returned NULL\n");
        // resolveSymlink rewrites the path in place, so it gets a full-size buffer that the result
        // can grow into. The buffer then passes to run->alias_mnt. If asm_fullpath gives nothing,
        // the argument itself is the starting point.
        char *buf = static_cast<char *>(calloc(1, kMaxPath));
        if (!buf)
            return 1;
        qj_strlcpy(buf, full ? full : arg, kMaxPath);
        resolveSymlink(buf, kMaxPath);
        replace(&run->alias_mnt, buf);
    }
    DPRINTF(8, "alias mnt point is %s\n", run->alias_mnt);
    return 0;
}

// Adds one key=value pair to the save set's attributes. get_keyvalue hands back two heap strings
// that are this function's to free.
int option_attribute(const char *arg, ssinfo_t *ssinfo)
{
    char *key = nullptr, *value = nullptr;
    if (!get_keyvalue(arg, &key, &value)) {
        refuse(89969, "Expecting '-a key=value' format for %s.\n", arg);
        return 1;
    }
    attrlist_add(&ssinfo->attrs, key, value);
    free(key);
    free(value);
    return 0;
}

int option_expiration(const char *arg, ssinfo_t *ssinfo)
{
    const time_t t = future_time(arg, 6890, "invalid expiration time: %s\n", 89972,
                                 "Expiration time '%s' is not in the future.\n");
    if (t == -1)
        return 1;
    ssinfo->expiration = t;
    return 0;
}

// -f (the directive file) and -I (the input file).
int option_file(int c, const char *arg, save_run_opts *run)
{
    char *copy = encoded_copy(arg);
    if (!copy)
        return 1;
    replace(c == 'f' ? &run->dirfile : &run->input_file, copy);
    if (c == 'I')
        run->input_given = 1;
    return 0;
}

// Takes the since-time from a file's modification time. It writes the same field as -t, so
// whichever comes last on the command line wins. A file that cannot be examined refuses the option
// and leaves the earlier since-time alone.
int option_since_file(const char *arg, save_run_opts *run)
{
    char *copy = encoded_copy(arg);
    if (!copy)
        return 1;
    qj_stat_t st{};
    if (qj_stat(copy, &st) != 0) {
        const int e = errno;
        msg_print(0, 15000 + e, MSG_STDERR, "%s: %s\n", ARGDESC_STRING, copy, ARGDESC_ERRSTR,
                  strerror(e));
        free(copy);
        return 1;
    }
    run->since = st.st_mtime;
    free(copy);
    return 0;
}

// Splits at the first comma only: "A,B,C" gives location "A" and storage node "B,C". Without a
// comma the storage node is left untouched.
int option_location(const char *arg, save_run_opts *run)
{
    const char *comma = strchr(arg, ',');
    replace(&run->forced_location, comma ? strndup(arg, comma - arg) : strdup(arg));
    if (comma)
        replace(&run->storage_node, strdup(comma + 1));
    return 0;
}

// Takes a stream count, with a leading "#" also switching on Is_DPSS: "#4" sets the flag and asks
// for 4 streams. stream_count never drops below 1, while emittercnt stays 0 for "0" or text
// without a number, which leaves parallel streams off.
int option_parallel(const char *arg, save_flags_t *flags)
{
    if (flags->emittercnt > 0) {
        refuse(96309, "Multiple enablings of Parallel savestreams not supported (check backup "
                      "command)\n");
        return 1;
    }
    if (arg[0] == '#') {
        Is_DPSS = 1;
        arg++;
    }
    flags->emittercnt = atoi(arg);
    flags->stream_count = flags->emittercnt > 0 ? flags->emittercnt : 1;
    return 0;
}

// Accepts one -N per command line and stores its path-encoded form. Unlike encoded_copy, a failed
// encoding is refused and not replaced by the raw text.
int option_name(const char *arg, ssinfo_t *ssinfo, save_run_opts *run, const char *prog)
{
    if (run->name_given) {
        save_usage(prog);
        return 1;
    }
    char encoded[kMaxPath];
    size_t len = 0;
    // The length test comes first so that an overlong argument never reaches the encoder. Encoding
    // can lengthen the text, so a name that passes it may still fail the second test.
    if (strlen(arg) >= static_cast<size_t>(kMaxPath) ||
        qj_ensure_path_encoding(encoded, arg, sizeof encoded, &len) != 0) {
        refuse(6312, "Save set name %s is too long\n", arg);
        return 1;
    }
    replace(&ssinfo->name, strdup(encoded));
    run->name_given = 1;
    return 0;
}

// Sets the since-time that -F also sets; the later option wins. A result of -1 from parse_time is
// the failure mark and leaves the old value in place.
int option_since_time(const char *arg, save_run_opts *run)
{
    const int64_t t = parse_time(arg);
    if (t == -1)
        return 1;
    run->since = t;
    return 0;
}

int option_savetime(const char *arg, save_flags_t *flags)
{
    const time_t t = qvr_getdate(arg);
    if (t == -1) {
        refuse(64876, "invalid save time: %s\n", arg);
        return 1;
    }
    // The present second is accepted here, the opposite of future_time, which refuses it. The time
    // is stored without rounding.
    if (t > qj_time(nullptr)) {
        refuse(89978, "Save time '%s' is not in the past.\n", arg);
        return 1;
    }
    flags->savetime = t;
    return 0;
}

// Keeps both forms of the browse time: the rounded value in the flags and the typed text in run.
int option_browse(const char *arg, save_flags_t *flags, save_run_opts *run)
{
    const time_t t = future_time(arg, 6893, "invalid browse time: %s\n", 89979,
                                 "Browse time '%s' is not in the future.\n");
    if (t == -1)
        return 1;
    flags->browse = t;
    replace(&run->browse_text, strdup(arg));
    return 0;
}

// Must stay different from the handlers' 0 and 1, as scan_one uses it to decide whether to ask the
// next scanner.
constexpr int kNotMine = -1;

// The options without an argument; kNotMine for any other.
int scan_flag(int c, save_t *sp, save_flags_t *flags, save_run_opts *run, const char *prog)
{
    switch (c) {
    case 'B':
        flags->conndirs = 1;
        return 0;
    case 'C':
        if (flags->emit_only) {
            refuse(89971, "%s -A and -C are mutually exclusive.\n", prog);
            return 1;
        }
        flags->scout = 1;
        run->nice = 1;
        *getCCflg() = 1;
        sp->child = 1;
        return 0;
    case 'E':
        flags->estimate = 1;
        return 0;
    case 'i':
        *getIgnor() = 1;
        return 0;
    case 'K':
        flags->no_conndirs = 1;
        return 0;
    case 'L':
        // The first -L marks the save as local; each further one asks for the save time to be
        // shown.
        if (!flags->local)
            flags->local = 1;
        else
            flags->show_savetime = 1;
        return 0;
    case 'n':
        // Setting estimate along with nosave makes -n subject to everything that applies to -E,
        // including the conflict with parallel streams in save_check_options.
        flags->nosave = 1;
        flags->estimate = 1;
        run->nice = 1;
        return 0;
    case 'q':
        // Each -q lowers verbose by one, stopping at -1, and clears Vflag at once. After "-v -q"
        // verbose is 1 and Vflag is 0.
        Vflag = 0;
        if (flags->verbose > -1)
            flags->verbose--;
        return 0;
    case 'S':
        flags->no_index = 1;
        return 0;
    case 'u':
        run->stop_at_unknown = 1;
        return 0;
    case 'v':
        flags->verbose = 2;
        Vflag++;
        return 0;
    case 'V':
        return 0;
    case 'x':
        *getXflg() = 1;
        return 0;
    case 'z':
        flags->block_based = 1;
        return 0;
    default:
        return kNotMine;
    }
}

// The options whose argument is kept as it is; kNotMine for any other.
int scan_setting(int c, const char *arg, save_t *sp, save_flags_t *flags, ssinfo_t *ssinfo,
                 save_run_opts *run)
{
    switch (c) {
    case 'b':
        attrlist_set(&ssinfo->attrs, "volume pool", arg);
        run->pool_given = 1;
        return 0;
    case 'c':
        // The client name in force must be recorded before the lines below, because replace frees
        // the string that flags->client points to.
        attrlist_set(&ssinfo->attrs, "*ACTUAL_HOST", flags->client);
        // Each field gets its own copy since each slot frees its value separately; sharing one
        // string would free it twice.
        replace(&flags->client_name, strdup(arg));
        replace(&flags->client, strdup(arg));
        replace(&flags->client_address, strdup(arg));
        add_to_environment("NO_CLU_QUERY", "TRUE", 0);
        return 0;
    case 'd':
        replace(&run->mapped_name, strdup(arg));
        return 0;
    case 'D':
        Debug = atoi(arg);
        return 0;
    case 'g':
        attrlist_set(&ssinfo->attrs, "groups", arg);
        replace(&flags->group, strdup(arg));
        return 0;
    case 'G':
    case 'P':
    case 'U':
        // These three are accepted without effect. They still need their colon in kOptions, or
        // their arguments would be taken for operands.
        return 0;
    case 'H':
        flags->vss_emitter = 1;
        sp->vss_child = 1;
        *getHflg() = 1;
        return 0;
    case 'J':
        return option_location(arg, run);
    case 'm':
        replace(&flags->masquerade, strdup(arg));
        return 0;
    case 'o':
        replace(&run->saveops, strdup(arg));
        return 0;
    case 'r':
        replace(&run->orig_mnt, strdup(arg));
        DPRINTF(8, "original mnt point is %s\n", run->orig_mnt);
        return 0;
    case 'X':
        get_asm_t_varp()->mbs_in_fd = atoi(arg);
        return 0;
    case 'Y':
        get_asm_t_varp()->mbs_out_fd = atoi(arg);
        return 0;
    default:
        return kNotMine;
    }
}

// The options whose argument is parsed or checked; any unknown option
// prints the usage.
int scan_checked(int c, const char *arg, save_t *sp, save_flags_t *flags, ssinfo_t *ssinfo,
                 save_run_opts *run, const char *prog)
{
    switch (c) {
    case 'a':
        return option_attribute(arg, ssinfo);
    case 'A':
        return option_emitter(arg, sp, flags, ssinfo, run, prog);
    case 'e':
        return option_expiration(arg, ssinfo);
    case 'f':
    case 'I':
        return option_file(c, arg, run);
    case 'F':
        return option_since_file(arg, run);
    case 'k':
        return option_checkpoint(arg, run);
    case 'l':
        return option_level(arg, flags, run, prog);
    case 'M':
        return option_parallel(arg, flags);
    case 'N':
        return option_name(arg, ssinfo, run, prog);
    case 'O':
        return option_cutoff(arg, flags);
    case 'p':
        return option_pools(arg, ssinfo, run);
    case 'R':
        return option_alias(arg, run);
    case 's':
        return option_server(arg, run, prog);
    case 't':
        return option_since_time(arg, run);
    case 'T':
        return option_savetime(arg, flags);
    case 'w':
        return option_browse(arg, flags, run);
    case 'W':
        return option_width(arg, flags, prog);
    case 'y':
        return option_retention(arg, flags, run);
    default:
        save_usage(prog);
        return 1;
    }
}

// One option; 1 when it was refused.
int scan_one(int c, const char *arg, save_t *sp, save_flags_t *flags, ssinfo_t *ssinfo,
             save_run_opts *run, const char *prog)
{
    // The order matters at the end: scan_checked comes last because it treats whatever it does not
    // know, including getopt's '?', as a usage error and never returns kNotMine.
    int r = scan_flag(c, sp, flags, run, prog);
    if (r == kNotMine)
        r = scan_setting(c, arg, sp, flags, ssinfo, run);
    if (r == kNotMine)
        r = scan_checked(c, arg, sp, flags, ssinfo, run, prog);
    return r;
}

}  // namespace

// Applies options directly as they are read, so a return of 1 leaves the earlier ones in place and
// the caller still has strings to release. Either way out of the loop sets sp->optind to getopt's
// position; after success that is the first operand, as glibc moves operands behind the options.
// The --help exit leaves sp->optind unset.
int save_scan_options(int argc, char **argv, save_t *sp, save_flags_t *flags, ssinfo_t *ssinfo,
                      save_run_opts *run)
{
    const char *prog = argc > 0 && argv[0] && *argv[0] ? argv[0] : "save";
    // Only a final --help is looked for, before getopt, which knows no long options here. The argc
    // test keeps the program's own name from being compared.
    if (argc > 1 && strcmp(argv[argc - 1], "--help") == 0) {
        save_usage(prog);
        return 1;
    }
    // 0 makes glibc's scanner start afresh at element 1 (its permutation
    // state included), as every run in one process needs.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        if (scan_one(c, optarg, sp, flags, ssinfo, run, prog) != 0) {
            sp->optind = optind;
            return 1;
        }
    }
    sp->optind = optind;
    return 0;
}

// Returns 1 after a message when the settings cannot be used together, and 0 otherwise. It changes
// nothing and looks at the finished flags, so "-n -M 4" and "-M 4 -n" are refused alike.
int save_check_options(const save_flags_t *flags, const save_run_opts *run)
{
    // A word that is neither yes nor no must not decide whether the CRC is written.
    if (save_checksum_setting() == QJ_WORD_UNKNOWN) {
        msg_print(23804, 55000, MSG_STDERR,
                  "The parameter '%s' can only be set to 'TRUE' or 'FALSE'.\n", ARGDESC_STRING,
                  "QVR_CHECKSUM");
        return 1;
    }
    if (flags->emittercnt > 0 && run->input_given) {
        msg_print(139155, 52000, MSG_STDERR,
                  "Save's -I option cannot be used with its Parallel savestreams per saveset "
                  "option. Please disable -I. The backup is being aborted.\n");
        return 1;
    }
    // nosave can also come from -l with a level of -1, so this refusal does not need a literal -n.
    if (flags->emittercnt > 0 && (flags->nosave || flags->estimate)) {
        msg_print(139156, 52000, MSG_STDERR,
                  "Save's -n/-E options cannot be used with its Parallel savestreams per saveset "
                  "option. Please disable -n/-E. The backup is being aborted.\n");
        return 1;
    }
    return 0;
}

// Frees the strings run owns and resets every field to its default, so a second call only frees
// null pointers and the structure can serve another scan. An owned string added to save_run_opts
// has to be added to this list too, and each must come from malloc or strdup.
void save_run_opts_free(save_run_opts *run)
{
    for (char **p :
         {&run->input_file, &run->dirfile, &run->saveops, &run->mapped_name, &run->orig_mnt,
          &run->alias_mnt, &run->server, &run->forced_location, &run->storage_node, &run->cr_id,
          &run->browse_text, &run->retention_text, &run->twin_text})
        free(*p);
    *run = save_run_opts{};
}
