// The DB2 probe: parameters, the partitions and their first active logs
// through the DB2 administration layer, the decision and the new state.
#include "probe/db2probe.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db2/qvrdb2_cli.h"
#include "db2/qvrdb2_dbstate.h"
#include "db2/qvrdb2_inventory.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/rap/resource.h"
#include "liblocal/text/qjtime.h"

namespace {

// Same contract as the helper of that name in probe/daprobe.cpp: e is consumed, null gives null,
// and an empty text becomes message 73556. The unnamed namespace keeps the two definitions from
// clashing at link time.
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

// Tokens of text at any of seps, empty tokens and blanks dropped.
std::vector<std::string> split(const std::string &text, const char *seps)
{
    std::vector<std::string> out;
    std::string cur;
    // Blanks are removed inside a token as well as around it, so "a b" becomes "ab". With
    // separators ":/" the text "DB2:/SAMPLE/x" gives DB2, SAMPLE and x, because the empty token
    // between ':' and '/' is not kept.
    for (char c : text) {
        if (strchr(seps, c)) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else if (c != ' ' && c != '\t') {
            cur += c;
        }
    }
    // The text need not end in a separator, so the last token is flushed here.
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Accepts a decimal number only if it fills the whole text: "12a" fails because end stops at the
// 'a'. On failure *out keeps its earlier value.
bool parse_i64(const std::string &text, int64_t *out)
{
    if (text.empty())
        return false;
    int error = 0;
    char *end = nullptr;
    const int64_t v = qj_strtoi64(text.c_str(), &end, 10, &error);
    if (error || !end || *end)
        return false;
    *out = v;
    return true;
}

// The password in clear for the moment of use, wiped on destruction.
class Clear {
public:
    // Writes *err only when decryption fails, so callers start with a null err and test it before
    // using the text. Without that test a failure could pass for an empty password, since c_str()
    // then gives "".
    Clear(tqv_logger_t logger, const std::string &encrypted, errinfo **err)
    {
        if (errinfo *e = tqv_decrypt(logger, encrypted.c_str(), &text_))
            *err = e;
    }
    ~Clear()
    {
        if (text_) {
            // A plain memset just before free may be removed by the optimiser; explicit_bzero is
            // guaranteed to stay.
            explicit_bzero(text_, strlen(text_));
            free(text_);
        }
    }
    const char *c_str() const { return text_ ? text_ : ""; }
    size_t size() const { return text_ ? strlen(text_) : 0; }

private:
    char *text_ = nullptr;
};

errinfo *too_long()
{
    return msg_create(0, 53000,
                      "The DB2 password is longer than %d characters; DB2 cannot be asked for its "
                      "logs.\n",
                      ARGDESC_INT, std::to_string(KXDB2_PROBE_MAX_PASSWORD).c_str());
}

// A missing attribute and an empty one both come back as "", so callers test with empty() alone.
std::string first_value(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "";
}

// An empty value never clears a field. When several sources are applied in turn, the last one that
// is not empty wins.
void set_if(std::string *field, const std::string &value)
{
    if (!value.empty())
        *field = value;
}

// Fills p from one of two sources: the attributes of the client resource when there is one,
// otherwise the application parameter list. In both cases p->password ends up in encrypted form,
// because Clear decrypts it later whichever way it came. Server, client and saveset name were
// already taken from the probe parameters by libdb2_probe.
errinfo *get_client_parms(tqv_logger_t logger, da_parms_list_t *app, kxdb2_probe *p)
{
    const char *fn = "qvrdb2probe_get_client_parms";
    tqv_logger_msg_level(logger, 5, "%s() Enter", fn);
    errinfo *err = nullptr;
    if (app->resources) {
        tqv_logger_msg_level(logger, 5, "%s() Wizard probe detected.", fn);
        const attr *a = app->resources->res.attrs;
        std::string home = first_value(a, "INSTHOME");
        // INSTHOME takes precedence over DB2PATH, as it does in the other branch.
        p->db2path = home.empty() ? first_value(a, "DB2PATH") : home;
        set_if(&p->alias, first_value(a, "DB2_ALIAS"));
        set_if(&p->user, first_value(a, "DB2_USER"));
        set_if(&p->password, first_value(a, "USER_PSWD"));
        set_if(&p->instance, first_value(a, "DB2INSTANCE"));
        char *clear = nullptr;
        // Must follow the assignments above, since instance, alias and user are part of the
        // lookup. If the call succeeds but yields no password, the USER_PSWD value stays in place.
        if (tqv_error_t e = kxdb2_read_lockbox(p->server.c_str(), p->client.c_str(),
                                               p->instance.c_str(), p->alias.c_str(),
                                               p->user.c_str(), &clear)) {
            err = from_tqv(e);
        } else if (clear) {
            char *enc = nullptr;
            // Encrypted again at once, so that the clear text does not stay in p and Clear can
            // treat both origins alike.
            if (errinfo *e = tqv_encrypt(logger, clear, &enc))
                err = e;
            else
                p->password = enc ? enc : "";
            free(enc);
            // The clear copy is wiped before it is released, even when encryption failed.
            explicit_bzero(clear, strlen(clear));
            free(clear);
        }
    } else {
        tqv_logger_msg_level(logger, 5, "%s() non-Wizard probe detected.", fn);
        tqv_parms_list_t *l = app->parms;
        set_if(&p->db2path, krix_parm_text(l, "INSTHOME"));
        if (p->db2path.empty())
            set_if(&p->db2path, krix_parm_text(l, "DB2PATH"));
        set_if(&p->instance, krix_parm_text(l, "DB2INSTANCE"));
        set_if(&p->alias, krix_parm_text(l, "DB2_ALIAS"));
        set_if(&p->user, krix_parm_text(l, "DB2_USER"));
        set_if(&p->password, krix_parm_text(l, "USER_PSWD"));
        // These three are filled only if the probe parameters left them empty; here the probe's
        // own values win, unlike the set_if fields above.
        if (p->server.empty())
            p->server = krix_parm_text(l, "QVR_SERVER");
        if (p->client.empty())
            p->client = krix_parm_text(l, "QVR_CLIENT");
        if (p->saveset_name.empty())
            p->saveset_name = krix_parm_text(l, "QVR_SAVESET_NAME");
    }
    tqv_logger_msg_level(logger, 5, "%s() Exit", fn);
    return err;
}

// Checks alias, path, user, password and threshold in that order and reports the first failure. It
// also changes p: a missing alias is derived from the saveset name, so it has to run before
// anything connects to the database.
errinfo *validate(tqv_logger_t logger, kxdb2_probe *p)
{
    const char *fn = "qvrdb2probe_validate_parms";
    tqv_logger_msg_level(logger, 5, "%s() Enter", fn);
    errinfo *err = nullptr;
    tqv_logger_msg_level(logger, 5, "%s() checking %s.", fn, "DB2_ALIAS");
    if (p->alias.empty()) {
        if (p->saveset_name.empty()) {
            err = msg_create(93285, 53000, "The '%s' parameter must be set.\n", ARGDESC_STRING,
                             "DB2_ALIAS");
        } else {
            tqv_logger_msg_level(logger, 5, "%s() QVR_SAVESET_NAME=%s.", fn,
                                 p->saveset_name.c_str());
            // A saveset name such as "DB2:/SAMPLE/x" yields the alias SAMPLE. A name of another
            // form yields an empty alias and ends in the error below.
            p->alias = qvrdb2probe_extract_dbname(p->saveset_name);
            if (p->alias.empty())
                err = msg_create(93286, 53000,
                                 "The DB2 database pathname is not set. Could not find the '%s' "
                                 "or '%s' parameters.\n",
                                 ARGDESC_STRING, "DB2_ALIAS", ARGDESC_STRING, "QVR_SAVESET_NAME");
            else
                tqv_logger_msg_level(logger, 5, "%s() DB2_ALIAS=%s.", fn, p->alias.c_str());
        }
    }
    if (!err) {
        tqv_logger_msg_level(logger, 5, "%s() %s passed validation.", fn, "DB2_ALIAS");
        tqv_logger_msg_level(logger, 5, "%s() checking %s/%s.", fn, "INSTHOME", "DB2PATH");
        if (p->db2path.empty())
            err = msg_create(93287, 53000,
                             "Could not set DB2 database pathname because '%s' or '%s' parameter "
                             "is not set.\n",
                             ARGDESC_STRING, "INSTHOME", ARGDESC_STRING, "DB2PATH");
        else
            tqv_logger_msg_level(logger, 5, "%s() %s/%s passed validation.", fn, "INSTHOME",
                                 "DB2PATH");
    }
    if (!err) {
        tqv_logger_msg_level(logger, 5, "%s() checking %s.", fn, "DB2_USER");
        if (p->user.empty())
            err = msg_create(93285, 53000, "The '%s' parameter must be set.\n", ARGDESC_STRING,
                             "DB2_USER");
        else
            tqv_logger_msg_level(logger, 5, "%s() %s passed validation.", fn, "DB2_USER");
    }
    if (!err) {
        tqv_logger_msg_level(logger, 5, "%s() checking %s.", fn, "USER_PSWD");
        if (p->password.empty())
            err = msg_create(93288, 53000, "The '%s' parameter must be set.\n\n", ARGDESC_STRING,
                             "USER_PSWD");
        else
            tqv_logger_msg_level(logger, 5, "%s() %s passed validation.", fn, "USER_PSWD");
    }
    if (!err) {
        tqv_logger_msg_level(logger, 5, "%s() checking %s.", fn, "LOG_THRESHOLD");
        // A threshold of 0 would make a backup due on each run with partitions, since the count of
        // new logs in qvrdb2probe_perform_check is at least 0 and is compared with >=.
        if (p->threshold == 0)
            err = msg_create(93289, 53000,
                             "The LOG_THRESHOLD value is zero. Set a valid LOG_THRESHOLD value.\n");
        else
            tqv_logger_msg_level(logger, 5, "%s() %s passed validation.", fn, "LOG_THRESHOLD");
    }
    tqv_logger_msg_level(logger, 5, "%s() Exit", fn);
    return err;
}

// Loads the DB2 library, asks for the partition numbers and creates one entry per partition in
// p->partitions. The answer is an attribute list: PARTITION_COUNTER holds the count, PARTITION1
// and so on the node numbers. With a count of 2, PARTITION1=0 and PARTITION2=3, the nodes at index
// 0 and 1 become 0 and 3.
errinfo *get_partition_info(tqv_logger_t logger, kxdb2_probe *p)
{
    const char *fn = "qvrdb2probe_get_partition_info";
    tqv_logger_msg_level(logger, 5, "%s() Enter", fn);
    tqv_logger_msg_level(logger, 5, "Loading db2 library.");
    // Comes before the other DB2 calls, which depend on the loaded library.
    errinfo *err = from_tqv(DbLibInit(logger, p->db2path.c_str(), 1));
    attr *list = nullptr;
    if (!err) {
        // The inner block ends the life of pw right after the two calls that need it, so the clear
        // password is wiped before the answer is parsed.
        Clear pw(logger, p->password, &err);
        // A password of exactly the maximum length still passes.
        if (!err && pw.size() > KXDB2_PROBE_MAX_PASSWORD)
            err = too_long();
        if (!err) {
            const int dsf = IsDSFInstalled(logger, p->alias.c_str(), p->user.c_str(), pw.c_str());
            err = from_tqv(DbGetPartitionNums(logger, p->alias.c_str(), p->user.c_str(), pw.c_str(),
                                              dsf, &list));
        }
    }
    const std::string counter = err ? "" : first_value(list, "PARTITION_COUNTER");
    int64_t count = 0;
    // No counter at all is not an error; it leaves the partition vector as it was.
    if (!err && !counter.empty()) {
        if (!parse_i64(counter, &count))
            err = msg_create(0, 53000, "The partition count parameter is invalid.\n");
        else if (count > 4096)
            err = msg_create(0, 53000, "Too many partitions (%d).\n", ARGDESC_INT,
                             std::to_string(count).c_str());
    }
    if (!err && count > 0) {
        p->partitions.assign(static_cast<size_t>(count), {});
        // Attribute names count from 1 and the vector from 0, hence i - 1 below.
        for (int64_t i = 1; !err && i <= count; ++i) {
            char name[32];
            snprintf(name, sizeof name, "PARTITION%d", static_cast<int>(i));
            const std::string v = first_value(list, name);
            int64_t node = 0;
            // A gap in the numbering keeps the entry with its default node rather than shifting
            // the later ones.
            if (v.empty())
                continue;
            // Checked as a 64-bit value before the cast, because a negative or larger number would
            // silently wrap in uint32_t.
            if (!parse_i64(v, &node) || node < 0 || node > UINT32_MAX)
                err = msg_create(0, 53000, "Node value for '%s' is invalid.\n", ARGDESC_STRING,
                                 name);
            else
                p->partitions[static_cast<size_t>(i - 1)].node = static_cast<uint32_t>(node);
        }
    }
    attrlist_free(list);
    tqv_logger_msg_level(logger, 5, "%s: Exit", fn);
    return err;
}

// Takes no connection handle: get_log_state calls it between DbConnect and DbDisconnect. *name
// receives the full LOGHEAD text, while the number comes from its first 12 characters, so
// "S0000012.LOG" gives 12. An empty LOGHEAD is an error and leaves both outputs unchanged.
errinfo *get_active_log(tqv_logger_t logger, const char *alias, int64_t *number, std::string *name)
{
    if (!alias)
        return msg_create(72141, 53000, "ERROR: DB2 database name not set.\n");
    attr *list = nullptr;
    errinfo *err = from_tqv(DbGetActiveLog(logger, alias, &list));
    const std::string head = err ? "" : first_value(list, "LOGHEAD");
    attrlist_free(list);
    if (!err && head.empty())
        err = msg_create(93290, 53000, "Could not retrieve the current active DB2 log.\n");
    if (!err) {
        *name = head;
        const std::string first = head.substr(0, 12);
        tqv_logger_msg_level(logger, 5, "First Active Log filename = %s", first.c_str());
        err = qvrdb2probe_log_to_long(first.c_str(), number);
    }
    return err;
}

// Connects to each partition in turn and records its active log number and name, which
// qvrdb2probe_perform_check then compares with the last state. An unreachable partition is passed
// over, but an error while reading a log ends the loop.
errinfo *get_log_state(tqv_logger_t logger, kxdb2_probe *p)
{
    const char *fn = "qvrdb2probe_get_log_state";
    tqv_logger_msg_level(logger, 5, "%s() Enter", fn);
    errinfo *err = nullptr;
    Clear pw(logger, p->password, &err);
    if (!err && pw.size() > KXDB2_PROBE_MAX_PASSWORD)
        err = too_long();
    // A partition that cannot be reached keeps no active log; the result is
    // that of the last partition reached.
    // No partition reached at all is a failure: zero logs would read as a
    // log number that went backwards.
    errinfo *unreached = nullptr;
    size_t reached = 0;
    for (size_t i = 0; !err && i < p->partitions.size(); ++i) {
        kxdb2_probe_partition &part = p->partitions[i];
        db2_cli_handle_t *conn = nullptr;
        if (tqv_error_t e = DbConnect(logger, p->alias.c_str(), p->user.c_str(), pw.c_str(),
                                      static_cast<long>(part.node), &conn)) {
            // Kept aside instead of going into err, which would stop the loop. It becomes the
            // result only if no partition at all was reached.
            unreached = from_tqv(e);
            continue;
        }
        ++reached;
        err = get_active_log(logger, p->alias.c_str(), &part.active_log, &part.active_log_name);
        // Runs even when reading the log failed. A disconnect error is dropped, since it does not
        // change what was read.
        if (tqv_error_t e = DbDisconnect(logger, conn))
            tqv_error_destroy(e);
        free(conn);
    }
    // An empty partition vector is not a failure here, as there was nothing to reach.
    if (!err && reached == 0 && !p->partitions.empty())
        err = unreached;
    tqv_logger_msg_level(logger, 5, "%s() Exit", fn);
    return err;
}

// Writes debug output only; neither the decision nor the state depends on it. Called after
// qvrdb2probe_perform_check, which fills the last log values, new_logs and next_state shown here.
void status_update(const kxdb2_probe &p)
{
    const char *fn = "qvrdb2probe_status_update";
    if (p.last_state.empty()) {
        debugprintf("%s() Executing probe for the first time.\n", fn);
        debugprintf("%s() Probe State = %s\n", fn, p.next_state.c_str());
    } else if (p.partitions.size() == 1) {
        const kxdb2_probe_partition &q = p.partitions[0];
        // Skips a partition with no known previous log, and one whose numbering went backwards,
        // for which a next backup position would mean nothing. With a last log of 10 and a
        // threshold of 5 the next backup is shown as S0000015.LOG.
        if (q.last_log >= 0 && q.active_log >= q.last_log)
            debugprintf("Active Log=%s  Previous Backup=%s  Next Backup=%s\n",
                        q.active_log_name.c_str(), q.last_log_name.c_str(),
                        qvrdb2probe_long_to_log(q.last_log + p.threshold).c_str());
    } else {
        for (const kxdb2_probe_partition &q : p.partitions)
            if (q.last_log >= 0 && q.active_log >= q.last_log)
                debugprintf("Node=%d  Active Log=%s  Previous Backup=%s\n",
                            static_cast<int>(q.node), q.active_log_name.c_str(),
                            q.last_log_name.c_str());
        debugprintf("Log Threshold=%ld  New Logs=%d\n", static_cast<long>(p.threshold),
                    static_cast<int>(p.new_logs));
    }
}

}  // namespace

// Reads the up to seven digits after the first character, so "S0000123.LOG" gives 123. The length
// must be exactly 12, but the leading letter and the suffix are not checked, and a character that
// is not a digit ends the number early. Seven digits cannot overflow int64_t. On error *number is
// left alone.
errinfo *qvrdb2probe_log_to_long(const char *name, int64_t *number)
{
    if (!name)
        return msg_create(100713, 53000, "ERROR: Log value is null.\n");
    if (strlen(name) != 12)
        return msg_create(72658, 53000,
                          "ERROR: Expecting log in form of SXXXXXXX.LOG instead of %s\n",
                          ARGDESC_STRING, name);
    int64_t v = 0;
    for (int i = 1; i < 8 && name[i] >= '0' && name[i] <= '9'; ++i)
        v = v * 10 + (name[i] - '0');
    *number = v;
    return nullptr;
}

// The reverse of qvrdb2probe_log_to_long: 123 becomes "S0000123.LOG". A number outside 0 to
// 9999999 is reported in the debug log but still formatted, so the result then need not be a
// 12-character name.
std::string qvrdb2probe_long_to_log(int64_t number)
{
    if (number < 0 || number > 9999999)
        debugprintf("Error: Log number out of range\n");
    char buf[20];
    snprintf(buf, sizeof buf, "S%07ld", static_cast<long>(number));
    if (strlen(buf) != 8)
        debugprintf("Error: Unable to format log name SXXXXXXXX\n");
    return std::string(buf) + ".LOG";
}

// Takes the second token of a saveset name whose first token is exactly "DB2". Any other prefix,
// or a name with nothing after it, gives an empty string, which validate reports as an error.
std::string qvrdb2probe_extract_dbname(const std::string &ssname)
{
    const std::vector<std::string> t = split(ssname, ":/");
    return t.size() > 1 && t[0] == "DB2" ? t[1] : "";
}

// One partition is stored as its bare log name, several as node-name pairs, for example
// "0-S0000012.LOG:1-S0000007.LOG". qvrdb2probe_perform_check tells the two forms apart by the ':',
// so both functions must change together. No partitions give an empty string.
std::string qvrdb2probe_build_state(const kxdb2_probe &p)
{
    if (p.partitions.size() == 1)
        return p.partitions[0].active_log_name;
    std::string s;
    for (size_t i = 0; i < p.partitions.size(); ++i) {
        if (i)
            s += ':';
        s += std::to_string(p.partitions[i].node) + "-" + p.partitions[i].active_log_name;
    }
    return s.size() > 12287 ? s.substr(0, 12287) : s;
}

// Fills the last log values from the saved state, then decides whether a backup is due. That is so
// when there is no saved state, when a log number went backwards, or when the new logs of all
// partitions together reach the threshold. With a threshold of 5, active logs 12 and 7 and last
// logs 10 and 4, the sum is 2 + 3 and a backup is due. next_state is built only in that case.
bool qvrdb2probe_perform_check(tqv_logger_t logger, kxdb2_probe *p)
{
    bool due = p->last_state.empty();
    if (!due && p->last_state.find(':') != std::string::npos) {
        const std::vector<std::string> entries = split(p->last_state, ":");
        for (size_t i = 0; i < entries.size() && i < p->partitions.size(); ++i) {
            const std::vector<std::string> parts = split(entries[i], "-");
            int64_t node = 0;
            // A malformed entry is skipped, and the partition it meant keeps its default last log.
            if (parts.size() != 2 || !parse_i64(parts[0], &node)) {
                debugprintf("Error: DPF state information is not correct format.\n");
                continue;
            }
            // Matched by node number, not by position, because the order of partitions may differ
            // between two runs.
            for (kxdb2_probe_partition &q : p->partitions)
                if (static_cast<int64_t>(q.node) == node) {
                    q.last_log_name = parts[1];
                    int64_t n = 0;
                    // An unreadable name is no failure of the probe: the error is dropped and
                    // last_log keeps its earlier value.
                    if (errinfo *e = qvrdb2probe_log_to_long(parts[1].c_str(), &n))
                        err_free(e);
                    else
                        q.last_log = n;
                }
        }
    } else if (!due && !p->partitions.empty()) {
        // The bare form carries no node number, so it is applied to the first partition.
        kxdb2_probe_partition &q = p->partitions[0];
        q.node = 0;
        q.last_log_name = p->last_state;
        int64_t n = 0;
        if (errinfo *e = qvrdb2probe_log_to_long(p->last_state.c_str(), &n))
            err_free(e);
        else
            q.last_log = n;
    }
    int64_t sum = 0;
    for (const kxdb2_probe_partition &q : p->partitions) {
        // An active log of 3 after a last one of 40 means the numbering no longer continues from
        // the saved state, so a difference would be meaningless and a backup is due at once. The
        // loop stops here, which leaves in sum only the partitions before this one.
        if (q.active_log < q.last_log) {
            tqv_logger_msg_level(logger, 5,
                                 "The current active log is less then the last backed up log "
                                 "number.");
            due = true;
            break;
        }
        sum += q.active_log - q.last_log;
    }
    // Without partitions the sum says nothing, so only a missing saved state makes a backup due
    // then.
    if (!p->partitions.empty() && sum >= p->threshold)
        due = true;
    p->new_logs = static_cast<uint32_t>(sum);
    if (due)
        p->next_state = qvrdb2probe_build_state(*p);
    return due;
}

// Runs the whole DB2 probe: gathers parameters, validates them, reads partitions and active logs,
// then decides. *exit_code is 0 when a backup is due, 1 when not, and stays -1 on error.
// *new_state is allocated with strdup and belongs to the caller, who releases it with free; it
// stays null unless a backup is due and there is a state to save.
errinfo *libdb2_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                      da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                      char **argv)
{
    *exit_code = -1;
    *new_state = nullptr;
    *printby_utf8() = 1;
    kxdb2_probe p;
    p.last_state = krix_parm_text(probe_parms, "PROBE_STATE");
    int64_t v = 0;
    if (tqv_parms_list_get(probe_parms, "LOG_THRESHOLD", &v) == nullptr)
        p.threshold = v;
    // Cleared because v still holds the threshold, which must not pass for a debug level if the
    // next read fails.
    v = 0;
    if (tqv_error_t e = tqv_parms_list_get(probe_parms, "QVR_DEBUG_LEVEL", &v))
        tqv_error_destroy(e);
    Debug = static_cast<int32_t>(v);
    p.server = krix_parm_text(probe_parms, "QVR_SERVER");
    p.client = krix_parm_text(probe_parms, "QVR_CLIENT");
    p.saveset_name = krix_parm_text(probe_parms, "QVR_SAVESET_NAME");
    const std::string debug_file = krix_parm_text(probe_parms, "QVR_DEBUG_FILE");
    if (!debug_file.empty()) {
        // DAProbe::launch stores the generated log path in this parameter before it creates the
        // probe.
        dfopen(debug_file.c_str());
        debugprintf("*** Corvane Krix DB2 probe session started (%lu) ***\n",
                    static_cast<unsigned long>(getpid()));
        tqv_logger_msg_level(logger, 5, "Probe started at %ld.",
                             static_cast<long>(qj_time(nullptr)));
    }
    tqv_logger_msg_level(logger, 5, "Debug Level set to %d", static_cast<int>(Debug));
    std::string line;
    for (int i = 0; i < argc; ++i) {
        tqv_logger_msg_level(logger, 5, "argv[%2d] = %s", i, argv[i]);
        line.append(argv[i]).append(" ");
    }
    tqv_logger_msg_level(logger, 5, "%s", line.substr(0, 12288).c_str());

    errinfo *err = get_client_parms(logger, app_parms, &p);
    if (!err)
        err = validate(logger, &p);
    if (!err && !p.instance.empty()) {
        // putenv keeps a pointer to this buffer instead of copying it, so the buffer must outlive
        // the function; a local array would leave the environment pointing at dead stack memory.
        static char env[257];
        snprintf(env, sizeof env, "DB2INSTANCE=%s", p.instance.c_str());
        putenv(env);
    }
    // Follows the putenv call because the DB2 library, loaded in here, takes its instance from
    // DB2INSTANCE.
    if (!err)
        err = get_partition_info(logger, &p);
    if (!err)
        err = get_log_state(logger, &p);
    if (!err) {
        if (qvrdb2probe_perform_check(logger, &p)) {
            // With no partitions the state is empty and *new_state stays null, although the exit
            // code still says that a backup is due.
            if (!p.next_state.empty())
                *new_state = strdup(p.next_state.c_str());
            *exit_code = 0;
            tqv_logger_msg_level(logger, 5, "Sufficient activity has occurred. Time for a backup.");
        } else {
            *exit_code = 1;
            tqv_logger_msg_level(logger, 5,
                                 "Insufficient activity has occurred. No need for a backup.");
        }
        status_update(p);
    } else {
        debugprintf("%s", err->text ? err->text : "");
    }
    tqv_logger_msg_level(logger, 5, "Exiting qvrdb2probe: Return Code %d", *exit_code);
    return err;
}
