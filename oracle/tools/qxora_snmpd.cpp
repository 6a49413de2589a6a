// krixsbtreportd: options, the daemon's start, its lock, FIFO loop and
// signals, the request handlers, report sessions and the job reports.
//
// State: one sbtsnmp_parms_t per process; sessions in arrival order, each
// with its channels; a channel is finished once (end or death) and never
// reopened. The signal flag is the only process-wide slot.
#include "oracle/tools/qxora_snmpd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <algorithm>

#include <strings.h>

#include "comssl/comssl.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrtext.h"
#include "messages/errtype.h"
#include "messages/locale.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/app/krix_runhelp.h"
#include "module/log/krix_debuglog.h"
#include "module/util/tqv_init.h"
#include "oracle/tools/qxora_lock.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Runs a background process that gathers messages from backup channels over a FIFO and sends job
// reports about them. sbtsnmp_program reads the pid option and forks; the child takes a lock,
// makes the FIFO and loops in sbtsnmp_daemon_process. Each message passes sbtsnmp_dispatch_msg,
// whose handlers fill channels grouped into sessions on parms->sess_list and whose answer goes
// back through the FIFO. Between messages, sessions with no running channel are summarised,
// reported and freed. A signal ends the loop, and the sessions left are reported as failed.
constexpr uint32_t MARK = 0xACBDACBDu;
// Size of the message head. Byte offsets: mark 0, version 4, head length 6, kind 8, type 10, pid
// 12, id 16, key 24, total length 32, mark again 36. The text starts at 40.
constexpr size_t HEAD = 40;
// Seconds after a session's latest channel start during which another start still joins that
// session.
constexpr int64_t GROUPING_SECONDS = 15;

// 0 means no signal yet. The handler writes it and the loops poll it, hence the volatile
// sig_atomic_t.
volatile sig_atomic_t Signal_number = 0;

// Copying the bytes works at an address of any alignment, which a cast pointer would not promise.
// The value is taken in the machine's own byte order; get32 and get64 do the same.
uint16_t get16(const unsigned char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
uint32_t get32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The head's fields in host form. total counts head and payload together, and pid, id and key
// together name one channel.
struct Head {
    uint16_t version, head_len, kind, type;
    uint32_t pid, total;
    uint64_t id, key;
};

// Reads up to byte 36, so the caller must have checked the length first. The initialisers follow
// the order of Head's fields, not the offsets: total, from byte 32, comes before id, from byte 16.
Head head_of(const unsigned char *m)
{
    return Head{get16(m + 4),  get16(m + 6),  get16(m + 8),  get16(m + 10),
                get32(m + 12), get32(m + 32), get64(m + 16), get64(m + 24)};
}

// The first %s of the format takes the function name, so a format must begin with it.
errinfo *fail(const char *fn, const char *format)
{
    return msg_create(0, 53000, format, ARGDESC_STRING, fn);
}

// Further arguments come in pairs, an ARGDESC_ kind and then its text, one pair for each further
// %s in the format.
template <typename... Args>
errinfo *fail(const char *fn, const char *format, const Args &...args)
{
    return msg_create(0, 53000, format, ARGDESC_STRING, fn, args...);
}

// The result points into the list and dies with it. Absent names and names without a value both
// give none; of several values the first is returned.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

std::string ident(const sbtsnmp_channel_t *c)
{
    return std::to_string(c->source_pid) + ", " + std::to_string(c->source_id) + ", " +
           std::to_string(c->source_key);
}

errinfo *parse_text(tqv_logger_t logger, const char *text, attr **out)
{
    static const char fn[] = "sbtsnmp_string_to_attrlist";
    tqv_logger_msg_level(logger, 5, "The received message is: \n%s", text);
    // The parser is handed a complete line, so the newline missing from the message text is added
    // to a copy. On success the caller owns the list in *out.
    const std::string line = std::string(text) + "\n";
    resource res{};
    if (res_parseline(line.c_str(), &res) != 0)
        return fail(fn, "%s: Unable to tokenize the string: \n%s", ARGDESC_STRING, text);
    *out = res.attrs;
    return nullptr;
}

// A message can switch b_debug on but not off: "0" or text that is no number changes nothing. The
// flag makes logger_close keep the log file.
void debug_level(sbtsnmp_parms_t *parms, tqv_logger_t logger, const attr *list, const char *what)
{
    if (const char *v = value_of(list, "QVR_DEBUG_LEVEL")) {
        tqv_logger_msg(logger, "The parameter '%s' has the value '%s' for the %s.",
                       "QVR_DEBUG_LEVEL", v, what);
        if (atol(v) > 0)
            parms->b_debug = 1;
    }
}

// All three identifiers have to agree. Finished channels are found as well, which is how
// channel_end recognises a second end.
sbtsnmp_channel_t *find_channel(sbtsnmp_parms_t *parms, const Head &h)
{
    for (sbtsnmp_sess_t *s = parms->sess_list; s; s = s->next)
        for (sbtsnmp_channel_t *c = s->channels; c; c = c->next)
            if (c->source_id == h.id && c->source_key == h.key && c->source_pid == h.pid)
                return c;
    return nullptr;
}

// A session covers its first start up to 15 seconds past its latest one. With start 1000 and last
// 1010, a start at 1025 joins and moves last to 1025, so the window now reaches 1040; a start at
// 999 opens a new session.
sbtsnmp_sess_t *fit_session(tqv_logger_t logger, sbtsnmp_parms_t *parms, int64_t t)
{
    sbtsnmp_sess_t **at = &parms->sess_list;
    for (; *at; at = &(*at)->next)
        if ((*at)->start <= t && t <= (*at)->last + GROUPING_SECONDS) {
            tqv_logger_msg(logger, "Found session node (%p) fit for the request start time '%s'.",
                           static_cast<void *>(*at), std::to_string(t).c_str());
            break;
        }
    // The search ran off the end, so at is the address of the final next pointer and the new
    // session is appended there.
    if (!*at) {
        *at = static_cast<sbtsnmp_sess_t *>(calloc(1, sizeof(sbtsnmp_sess_t)));
        if (!*at)
            return nullptr;
        (*at)->start = (*at)->last = t;
        tqv_logger_msg(logger, "Creaate new session node (%p) for the request start time '%s'.",
                       static_cast<void *>(*at), std::to_string(t).c_str());
    }
    if ((*at)->last < t)
        (*at)->last = t;
    return *at;
}

// Answers one request: pid, id and key are copied from it so that the answer names the same
// channel. err is only read here; the dispatcher frees it.
void sbtsnmp_send_resp_msg_v1(tqv_logger_t logger, sbtsnmp_parms_t *parms, const Head &req,
                              errinfo *err)
{
    attr *list = nullptr;
    attrlist_add(&list, "operation", err ? "failed" : "succeeded");
    if (err)
        attrlist_add(&list, "error", err->text ? err->text : "");
    uint64_t size = 0;
    // Without a buffer the renderer just reports the size it needs, which lets the FIFO buffer be
    // asked for before the text is written.
    attrlist_build_str(list, nullptr, &size);
    unsigned char *buf = nullptr;
    // With no FIFO buf stays empty, and the answer is dropped on the same path as one that is too
    // long.
    if (parms->fifo)
        qxora_fifo_msg_get_send_buf(parms->fifo, &buf, static_cast<size_t>(size) + HEAD);
    if (!buf) {
        // Too long an error text for one message: the channel hears nothing.
        tqv_logger_msg_level(logger, 1, "The response message does not fit the FIFO buffer.");
        attrlist_free(list);
        return;
    }
    const uint32_t total = static_cast<uint32_t>(size + HEAD);
    const uint16_t words[] = {1, static_cast<uint16_t>(HEAD), 2, req.kind};
    memcpy(buf, &MARK, 4);
    memcpy(buf + 4, words, 8);
    memcpy(buf + 12, &req.pid, 4);
    memcpy(buf + 16, &req.id, 8);
    memcpy(buf + 24, &req.key, 8);
    memcpy(buf + 32, &total, 4);
    memcpy(buf + 36, &MARK, 4);
    // The renderer appends: the area starts empty.
    memset(buf + HEAD, 0, static_cast<size_t>(size));
    // The renderer gets a copy of the size, so size itself still matches total and the position of
    // the last byte below.
    uint64_t room = size;
    attrlist_build_str(list, reinterpret_cast<char *>(buf + HEAD), &room);
    buf[HEAD + size - 1] = '\0';
    tqv_logger_msg_level(logger, 5, "The response message is: \n%s",
                         reinterpret_cast<char *>(buf + HEAD));
    qxora_fifo_send_resp_msg(logger, parms->fifo, buf, total);
    attrlist_free(list);
}

// The checks every handler makes; *first is the first text's list.
errinfo *common_checks(tqv_logger_t logger, const char *fn, const unsigned char *msg, const Head &h,
                       bool payload_needed, attr **first)
{
    *first = nullptr;
    // Equal lengths mean a head without text. Where that is allowed, *first stays empty and the
    // call succeeds.
    if (h.total == h.head_len) {
        if (payload_needed)
            return fail(fn, "%s: The input message does not have payload.");
        return nullptr;
    }
    // A zero in the last byte guarantees that string functions on the payload stop inside the
    // message.
    if (msg[h.total - 1] != '\0')
        return fail(fn, "%s: The input message has wrong format.");
    if (parse_text(logger, reinterpret_cast<const char *>(msg + HEAD), first))
        return fail(fn, "%s: Unable to parse the message payload.");
    return nullptr;
}

// Registers a channel and must come before the other messages about it, because they look the
// channel up. A missing "start time" counts as 0.
errinfo *channel_start(tqv_logger_t logger, sbtsnmp_parms_t *parms, const unsigned char *msg,
                       const Head &h)
{
    static const char fn[] = "sbtsnmp_proc_channel_start";
    attr *list = nullptr;
    if (errinfo *e = common_checks(logger, fn, msg, h, true, &list))
        return e;
    debug_level(parms, logger, list, "channel start");
    const char *st = value_of(list, "start time");
    const int64_t t = st ? atoll(st) : 0;
    attrlist_free(list);
    // Zero serves as "not set" for these two, so such a message is refused before a session is
    // looked for or made.
    if (h.key == 0 || h.pid == 0) {
        tqv_logger_msg_level(logger, 1,
                             h.key == 0 ? "The input parameter 'source_key' is ZERO."
                                        : "The input parameter 'source_pid' is ZERO.");
        return fail(fn, "%s: Unable to add the information into the channel record.");
    }
    if (sbtsnmp_channel_t *c = find_channel(parms, h)) {
        // A repeated start for a known channel is answered as a success and changes nothing, its
        // start time included.
        tqv_logger_msg(logger, "Found the existing channel node (%p) for: (%s).",
                       static_cast<void *>(c), ident(c).c_str());
        return nullptr;
    }
    sbtsnmp_sess_t *s = fit_session(logger, parms, t);
    auto *c = static_cast<sbtsnmp_channel_t *>(calloc(1, sizeof(sbtsnmp_channel_t)));
    // When only the channel allocation failed, a session made just now stays on the list empty.
    // The next alive check finds nothing running in it and frees it without a report.
    if (!s || !c) {
        free(c);
        return fail(fn, "%s: Unable to add the information into the channel record.");
    }
    c->start_time = t;
    c->source_id = h.id;
    c->source_key = h.key;
    c->source_pid = h.pid;
    // Appending keeps arrival order, which matters in the summary: there the first channel with a
    // value decides.
    sbtsnmp_channel_t **at = &s->channels;
    while (*at)
        at = &(*at)->next;
    *at = c;
    tqv_logger_msg(logger, "The channel node (%p) for (%s) has marked as started.",
                   static_cast<void *>(c), ident(c).c_str());
    return nullptr;
}

// Marks a started channel as doing a backup or a restore. The type must match the message, "save
// job" for a backup and "recover job" for a restore, in any letter case.
errinfo *piece_start(tqv_logger_t logger, sbtsnmp_parms_t *parms, const unsigned char *msg,
                     const Head &h, bool backup)
{
    const char *fn = backup ? "sbtsnmp_proc_backup_start" : "sbtsnmp_proc_restore_start";
    const char *what = backup ? "backup" : "restore";
    const char *missing = backup ? "%s: The parameter '%s' is not set for the backup."
                                 : "%s: The parameter '%s' is not set for the restore.";
    attr *list = nullptr;
    if (errinfo *e = common_checks(logger, fn, msg, h, true, &list))
        return e;
    errinfo *err = nullptr;
    const char *type = value_of(list, "type");
    const char *adhoc = value_of(list, "adhoc job");
    if (!type)
        err = fail(fn, missing, ARGDESC_STRING, "type");
    else if (strcasecmp(type, backup ? "save job" : "recover job"))
        err = fail(fn, "%s: The parameter '%s' is set to unsupport value: %s.", ARGDESC_STRING,
                   "type", ARGDESC_STRING, type);
    else if (!adhoc)
        err = fail(fn, missing, ARGDESC_STRING, "adhoc job");
    sbtsnmp_channel_t *c = nullptr;
    if (!err) {
        debug_level(parms, logger, list, what);
        if (!(c = find_channel(parms, h)))
            err = fail(fn, "%s: Unable to find the matched channel.");
    }
    if (!err) {
        attr **slot = backup ? &c->backup_al : &c->restore_al;
        // A second start of the same kind replaces the attributes of the first.
        attrlist_free(*slot);
        *slot = list;
        // The channel owns the list from here on, so the free at the end has nothing to do. adhoc
        // points into that list and stays valid for the test below.
        list = nullptr;
        (backup ? c->is_backup : c->is_restore) = 1;
        // Anything but "True", in any letter case, marks the channel as scheduled, and that
        // suppresses the report of its whole session.
        c->b_schedule = strcasecmp(adhoc, "True") != 0;
        tqv_logger_msg(logger, "The channel node (%p) for (%s) has marked as %s started.",
                       static_cast<void *>(c), ident(c).c_str(), what);
    }
    attrlist_free(list);
    return err;
}

// Checks that the names are present, not what their values are. A backup needs the client name, a
// restore the source and destination hosts instead; the first one missing is named in the error.
errinfo *validate(const char *fn, const attr *list, bool backup)
{
    static const char *const b[] = {"start time",
                                    "end time",
                                    "host",
                                    "server",
                                    "adhoc job",
                                    "type",
                                    "QX Client name/id",
                                    "actual exit code",
                                    "completion status",
                                    "completion severity",
                                    nullptr};
    static const char *const r[] = {"start time",
                                    "end time",
                                    "host",
                                    "server",
                                    "adhoc job",
                                    "type",
                                    "source host",
                                    "destination host",
                                    "actual exit code",
                                    "completion status",
                                    "completion severity",
                                    nullptr};
    for (const char *const *n = backup ? b : r; *n; ++n)
        if (!attrlist_find(list, *n))
            return fail(fn,
                        backup ? "%s: The parameter '%s' is not set for the backup."
                               : "%s: The parameter '%s' is not set for the restore.",
                        ARGDESC_STRING, *n);
    return nullptr;
}

// Ends a channel with up to one backup and one restore report, in either order. Parsing and
// validation come first, so a refused message leaves the channel unchanged.
errinfo *channel_end(tqv_logger_t logger, sbtsnmp_parms_t *parms, const unsigned char *msg,
                     const Head &h)
{
    static const char fn[] = "sbtsnmp_proc_channel_end";
    attr *reports[2] = {nullptr, nullptr};  // backup, restore
    errinfo *err = nullptr;
    // A bare head ends a channel that has nothing to report; an entry set by an earlier backup or
    // restore start stays in place.
    if (h.total == h.head_len) {
        tqv_logger_msg(logger, "The channel end message is neither for backup, nor for restore.");
    } else {
        attr *first = nullptr;
        if ((err = common_checks(logger, fn, msg, h, false, &first)))
            return err;
        attr *texts[2] = {first, nullptr};
        uint64_t size = 0;
        // Rendering the parsed first text again tells how long it was, and so where a second one
        // begins. With a payload of 300 bytes and a size of 180, the second text starts at byte 40
        // + 180 = 220 and has 120 bytes. This relies on the sender having used the same rendering.
        attrlist_build_str(first, nullptr, &size);
        const size_t payload = h.total - HEAD;
        if (size < payload) {
            tqv_logger_msg(logger, "Parse the received second string.");
            if (parse_text(logger, reinterpret_cast<const char *>(msg + HEAD + size), &texts[1]))
                err = fail(fn, "%s: Unable to parse the 2nd part of the message payload.");
        }
        for (int i = 0; i < 2 && !err && texts[i]; ++i) {
            if (i == 1)
                tqv_logger_msg(logger, "There two input attribute lists for the channel end.");
            const char *type = value_of(texts[i], "type");
            if (!type) {
                err = fail(fn, "%s: The parameter '%s' is not set for the backup.", ARGDESC_STRING,
                           "type");
                break;
            }
            tqv_logger_msg(logger, "The parameter '%s' has the value '%s' for the channel end.",
                           "type", type);
            // The type picks the slot in reports, 0 for a backup and 1 for a restore. A slot that
            // is already taken means two reports of one kind, which is refused.
            const int k = !strcasecmp(type, "save job")      ? 0
                          : !strcasecmp(type, "recover job") ? 1
                                                             : -1;
            if (k < 0)
                err = fail(fn, "%s: The parameter '%s' is set to unsupport value: %s.",
                           ARGDESC_STRING, "type", ARGDESC_STRING, type);
            else if (reports[k])
                err = fail(fn, k ? "%s: There are two restore attributes in the message."
                                 : "%s: There are two backup attributes in the message.");
            else
                reports[k] = std::exchange(texts[i], nullptr);
        }
        // Frees what was not moved into reports; a moved list has left an empty pointer behind.
        attrlist_free(texts[0]);
        attrlist_free(texts[1]);
        if (!err && reports[0]) {
            tqv_logger_msg(logger, "Validate the received backup report.");
            err = validate("sbtsnmp_validate_backup_report", reports[0], true);
        }
        if (!err && reports[1]) {
            tqv_logger_msg(logger, "Validate the received restore report.");
            err = validate("sbtsnmp_validate_restore_report", reports[1], false);
        }
    }
    sbtsnmp_channel_t *c = nullptr;
    if (!err && !(c = find_channel(parms, h)))
        err = fail(fn, "%s: Unable to find the channel information.");
    else if (!err && c->b_finished)
        err = fail(fn, "%s: The channel had already endded.");
    if (!err) {
        // From here nothing can fail. A channel marked by an earlier end or by the alive check was
        // refused above, so its report is not overwritten.
        c->b_finished = 1;
        tqv_logger_msg(logger, "The channel node (%p) for (%s) has marked as finished.",
                       static_cast<void *>(c), ident(c).c_str());
        if (reports[0]) {
            // The final report takes the place of the attributes kept since the start message. A
            // kind without a final report keeps its start attributes, which still count in the
            // summary.
            attrlist_free(c->backup_al);
            c->backup_al = std::exchange(reports[0], nullptr);
        }
        if (reports[1]) {
            attrlist_free(c->restore_al);
            c->restore_al = std::exchange(reports[1], nullptr);
        }
        // The time the message was handled, not the "end time" attribute it carried. The summary
        // works with this value.
        c->end_time = qj_time(nullptr);
    }
    // After success both slots are empty; after an error this releases the reports that were not
    // used.
    attrlist_free(reports[0]);
    attrlist_free(reports[1]);
    return err;
}

// The first non-empty value wins and is copied, so it does not depend on the channel's list.
void set_once(char **slot, const char *value)
{
    if (!*slot && value && *value)
        *slot = strdup(value);
}

// The job daemon's errors do not say which server failed; the log does.
void report_lost(tqv_logger_t logger, const sbtsnmp_sess_t *s)
{
    tqv_logger_msg(logger, "The job report was not sent to the server '%s'.",
                   s->server ? s->server : "");
}

// Sends one summary as a small job of its own, in the order init, add attributes, end. A failure
// is logged and goes no further, so the caller carries on with the next report.
void send_report(tqv_logger_t logger, sbtsnmp_sess_t *s, const attr *summary)
{
    uint64_t size = 0;
    attrlist_build_str(summary, nullptr, &size);
    if (!size) {
        tqv_logger_msg(logger, "Unable to obtain the length of report_al.");
        return;
    }
    std::string text(size, '\0');
    attrlist_build_str(summary, text.data(), &size);
    // Cuts the string at its first zero byte, so the padding from the size does not become part of
    // the text.
    text.resize(strlen(text.c_str()));
    tqv_logger_msg_level(logger, 1, "The content of job '%s' is:\n%s", "snmp appinfo",
                         text.c_str());
    if (errinfo *e = job_worker_init(s->server, s->client, static_cast<job_type_t>(10), 0,
                                     "KRIX SNMP REPORT")) {
        tqv_logger_msg(logger, "The job_worker_init returned error '%s'.", e->text ? e->text : "");
        err_free(e);
        report_lost(logger, s);
        return;
    }
    tqv_logger_msg_level(logger, 9, "The job_worker_init succeeded.");
    attr *list = nullptr;
    // The whole summary travels as the value of one attribute. The others describe the reporting
    // job itself.
    attrlist_add(&list, "snmp appinfo", text.c_str());
    attrlist_add(&list, "adhoc job", "True");
    if (s->host && *s->host)
        attrlist_add(&list, "host", s->host);
    if (s->client && *s->client)
        attrlist_add(&list, "QX Client name/id", s->client);
    // The connection and job id are taken from the library's own state, after job_worker_init has
    // succeeded.
    qvr_t *t = get_qvr_t_varp();
    errinfo *e = job_add_attrs(t->ssnchn, t->jobid, list, 0);
    attrlist_free(list);
    if (e) {
        tqv_logger_msg(logger, "The job_add_attrs returned error '%s'.", e->text ? e->text : "");
        err_free(e);
        // The worker was already started, so its channel is closed here. The failure path of
        // job_worker_init above does not do this.
        job_worker_close_chnl(1);
        report_lost(logger, s);
        return;
    }
    tqv_logger_msg(logger, "The job_add_attrs succeeded.");
    attr *done = nullptr;
    // This is the state of the reporting job, which worked. A failed backup shows in the summary
    // text, not here.
    attrlist_add(&done, "completion status", "succeeded");
    attrlist_add(&done, "completion severity", "10");
    e = job_worker_end(0, done);
    attrlist_free(done);
    if (e) {
        tqv_logger_msg(logger, "The job_worker_end returned error '%s'.", e->text ? e->text : "");
        err_free(e);
        report_lost(logger, s);
    } else {
        tqv_logger_msg(logger, "The job_worker_end succeeded.");
    }
}

// A session can yield two jobs, the backup first and then the restore. An abort_signal of 0 means
// the session ended by itself and the summary is sent as it is.
void report(tqv_logger_t logger, sbtsnmp_sess_t *s, int abort_signal)
{
    for (int backup = 1; backup >= 0; --backup) {
        attr *summary = sbtsnmp_sess_get_summary(logger, s, backup);
        if (!summary)
            continue;
        if (abort_signal) {
            tqv_logger_msg_level(logger, 1,
                                 backup ? "The backup is aborted." : "The restore is aborted.");
            // The signal overrides the result worked out from the channels: SIGTERM, which is 15,
            // gives 128 + 15 = 143.
            attrlist_set(&summary, "actual exit code", std::to_string(128 + abort_signal).c_str());
            attrlist_set(&summary, "completion status", "failed");
            attrlist_set(&summary, "completion severity", "50");
        }
        send_report(logger, s, summary);
        attrlist_free(summary);
    }
}

// Does not touch the list the session hangs on, so the caller must have saved or relinked next
// beforehand.
void free_session(sbtsnmp_sess_t *s)
{
    for (sbtsnmp_channel_t *c = s->channels; c;) {
        sbtsnmp_channel_t *next = c->next;
        attrlist_free(c->backup_al);
        attrlist_free(c->restore_al);
        free(c);
        c = next;
    }
    free(s->server);
    free(s->client);
    free(s->host);
    free(s);
}

}  // namespace

// Merges the session's channels of one kind into one list that the caller frees. None is returned
// when the session is scheduled or has no channel of that kind. It also fills the session's
// server, client and host, which send_report needs afterwards.
attr *sbtsnmp_sess_get_summary(tqv_logger_t logger, sbtsnmp_sess_t *s, int backup)
{
    // Starting from now and 0 lets the minimum and maximum below settle on the channels' own
    // times.
    int64_t earliest = qj_time(nullptr), latest = 0, code = 0;
    bool scheduled = false, have = false;
    const char *adhoc = nullptr, *type = nullptr, *src = nullptr, *dst = nullptr;
    for (sbtsnmp_channel_t *c = s->channels; c; c = c->next) {
        tqv_logger_msg_level(logger, 5,
                             "The channel node (%p) for (%s): start_time(%s), end_time(%s), "
                             "b_finished(%d), b_dead(%d), b_schedule(%d), is_backup(%d), "
                             "is_restore(%d)",
                             static_cast<void *>(c), ident(c).c_str(),
                             std::to_string(c->start_time).c_str(),
                             std::to_string(c->end_time).c_str(), c->b_finished, c->b_dead,
                             c->b_schedule, c->is_backup, c->is_restore);
        // Tested before the kind is looked at, so one scheduled channel, be it backup or restore,
        // suppresses both reports of the session.
        scheduled = scheduled || c->b_schedule;
        const attr *l = backup ? c->backup_al : c->restore_al;
        if (!l)
            continue;
        have = true;
        earliest = std::min(earliest, c->start_time);
        latest = std::max(latest, c->end_time);
        set_once(&s->host, value_of(l, "host"));
        set_once(&s->server, value_of(l, "server"));
        if (backup)
            set_once(&s->client, value_of(l, "QX Client name/id"));
        adhoc = adhoc ? adhoc : value_of(l, "adhoc job");
        type = type ? type : value_of(l, "type");
        src = src ? src : value_of(l, "source host");
        dst = dst ? dst : value_of(l, "destination host");
        // The first nonzero exit code stays: 0, 3, 5 gives 3. A dead channel overrides it with
        // 139, and since that is not zero, later exit codes do not replace it.
        if (const char *x = value_of(l, "actual exit code"); x && code == 0)
            code = atoll(x);
        if (c->b_dead)
            code = 139;
    }
    if (scheduled) {
        tqv_logger_msg_level(logger, 3,
                             backup ? "The is a Convane scheduled backup, does not need to "
                                      "generate the report utility job."
                                    : "The is a Convane scheduled restore, does not need to "
                                      "generate the report utility job.");
        return nullptr;
    }
    if (!have)
        return nullptr;
    attr *out = nullptr;
    attrlist_add(&out, "start time", std::to_string(earliest).c_str());
    attrlist_add(&out, "end time", std::to_string(latest).c_str());
    if (backup || (s->host && *s->host))
        attrlist_add(&out, "host", s->host);
    attrlist_add(&out, "server", s->server);
    attrlist_add(&out, "adhoc job", adhoc ? adhoc : "True");
    if (type)
        attrlist_add(&out, "type", type);
    if (backup && s->client)
        attrlist_add(&out, "QX Client name/id", s->client);
    if (!backup && src)
        attrlist_add(&out, "source host", src);
    if (!backup && dst)
        attrlist_add(&out, "destination host", dst);
    // The three values follow from code: 0 gives "succeeded" and 10, anything else "failed" and
    // 50.
    attrlist_add(&out, "actual exit code", std::to_string(code).c_str());
    attrlist_add(&out, "completion status", code ? "failed" : "succeeded");
    attrlist_add(&out, "completion severity", code ? "50" : "10");
    return out;
}

// Checks a message from the outside in and passes it to its handler. A message that fails a check
// here is logged and gets no answer; errors from the handlers are answered.
void sbtsnmp_dispatch_msg(tqv_logger_t logger, sbtsnmp_parms_t *parms, const unsigned char *msg,
                          size_t length)
{
    if (length == 0) {
        tqv_logger_msg_level(logger, 1, "The input parameter 'msg_len' is ZERO.");
        return;
    }
    if (length < HEAD) {
        tqv_logger_msg_level(logger, 1, "The recieved message is too short: %d.",
                             static_cast<int>(length));
        return;
    }
    // The second mark lies at bytes 36 to 39, which is why the test for 40 bytes had to come
    // first.
    const uint32_t start = get32(msg), end = get32(msg + 36);
    if (start != MARK || end != MARK) {
        tqv_logger_msg_level(logger, 1, "The recieved message is unrecognized message: %x, %x.",
                             start, end);
        return;
    }
    const Head h = head_of(msg);
    if (h.version != 1) {
        tqv_logger_msg_level(logger, 1, "The recieved message has unsupported version: %d.",
                             h.version);
        return;
    }
    // The lengths are the sender's words: each must agree with what came.
    if (h.head_len != HEAD || h.total < HEAD || h.total != length) {
        tqv_logger_msg_level(logger, 1, "The recieved message has wrong length: %d, %d, %d.",
                             h.head_len, static_cast<int>(h.total), static_cast<int>(length));
        return;
    }
    // Requests carry kind 1 and the daemon's own answers kind 2.
    if (h.kind != 1) {
        tqv_logger_msg_level(logger, 1, "The recieved message is not a request: %d.", h.kind);
        return;
    }
    errinfo *err = nullptr;
    // Type 0 starts a channel, 1 starts a backup on it, 2 starts a restore, 3 ends the channel.
    switch (h.type) {
    case 0:
        err = channel_start(logger, parms, msg, h);
        break;
    case 1:
    case 2:
        err = piece_start(logger, parms, msg, h, h.type == 1);
        break;
    case 3:
        err = channel_end(logger, parms, msg, h);
        break;
    default:
        tqv_logger_msg_level(logger, 1, "The recieved message has unsupported type: %d.", h.type);
        return;
    }
    // An absent err becomes the answer "succeeded". The record is freed only after its text has
    // been copied into the answer.
    sbtsnmp_send_resp_msg_v1(logger, parms, h, err);
    err_free(err);
}

// Looks for channels whose process has gone and closes sessions with nothing left running. It
// stops between sessions once a signal has arrived, leaving the rest to
// sbtsnmp_abort_all_sessions.
void sbtsnmp_check_all_session_alive(tqv_logger_t logger, sbtsnmp_parms_t *parms)
{
    for (sbtsnmp_sess_t **at = &parms->sess_list; *at && !Signal_number;) {
        sbtsnmp_sess_t *s = *at;
        bool alive = false;
        for (sbtsnmp_channel_t *c = s->channels; c; c = c->next) {
            // An ended channel does not keep its session alive, even if its process still runs.
            if (c->b_finished)
                continue;
            if (da_check_process_exist(static_cast<pid_t>(c->source_pid))) {
                alive = true;
                continue;
            }
            // The process went away without an end message. b_finished keeps a late end from being
            // accepted, b_dead makes the summary report a failure, and the end time is the moment
            // of discovery.
            c->b_finished = 1;
            c->b_dead = 1;
            c->end_time = qj_time(nullptr);
            tqv_logger_msg(logger, "The channel node (%p) for: (%s) had marked as dead.",
                           static_cast<void *>(c), ident(c).c_str());
        }
        if (alive) {
            at = &s->next;
            continue;
        }
        tqv_logger_msg(logger, "All channels in the session node (%p) are not running.",
                       static_cast<void *>(s));
        // Reported before it is taken off the list and freed. Afterwards at already leads to the
        // following session, so it is not advanced.
        report(logger, s, 0);
        *at = s->next;
        tqv_logger_msg(logger, "The session node (%p) will be deleted.", static_cast<void *>(s));
        free_session(s);
    }
}

// Only reports; the sessions remain on the list until sbtsnmp_parms_cleanup frees them.
void sbtsnmp_abort_all_sessions(tqv_logger_t logger, sbtsnmp_parms_t *parms, int signal_number)
{
    for (sbtsnmp_sess_t *s = parms->sess_list; s; s = s->next)
        report(logger, s, signal_number);
}

// Frees the chain from first on. The caller's pointer to it is left dangling and has to be reset,
// as sbtsnmp_parms_cleanup does.
void sbtsnmp_rman_sess_destory(tqv_logger_t, sbtsnmp_sess_t *first)
{
    while (first) {
        sbtsnmp_sess_t *next = first->next;
        free_session(first);
        first = next;
    }
}

// Allows one daemon for each watched process, since its pid is part of the file name. On failure
// lock_fd is -1 and lock_file empty, so a later cleanup leaves the other daemon's lock alone.
errinfo *sbtsnmp_create_daemon_lock(tqv_logger_t logger, sbtsnmp_parms_t *parms)
{
    static const char fn[] = "sbtsnmp_create_daemon_lock";
    tqv_logger_entry_msg(logger, fn);
    char path[12288];
    // Pid 4321 gives the file name "krixsbtreportd_00004321.daemon".
    snprintf(path, sizeof path, "%s%c%s_%08d.%s", find_qvrapps_tmpdir().shown(), '/',
             "krixsbtreportd", static_cast<int>(parms->process_pid), "daemon");
    free(parms->lock_file);
    // The name locked (beside a plant, for another user) is the one removed.
    std::string locked;
    errinfo *e = open_lock_file(path, &parms->lock_fd, &locked);
    parms->lock_file = strdup(e ? path : locked.c_str());
    if (e) {
        tqv_logger_msg_level(logger, 3, "Unable to lock the lock file '%s': %s.", path,
                             e->text ? e->text : "");
        // The other daemon's lock file stays.
        free(parms->lock_file);
        parms->lock_file = nullptr;
        parms->lock_fd = -1;
    }
    tqv_logger_exit_msg_errinfo(logger, fn, e);
    return e;
}

// May be called again after the lock is gone: the daemon loop calls it at its end, and
// sbtsnmp_parms_cleanup once more.
void sbtsnmp_destroy_daemon_lock(tqv_logger_t logger, sbtsnmp_parms_t *parms)
{
    static const char fn[] = "sbtsnmp_destroy_daemon_lock";
    tqv_logger_entry_msg(logger, fn);
    if (parms->lock_fd != -1) {
        release_lock_file(parms->lock_fd, parms->lock_file);
        parms->lock_fd = -1;
    }
    free(parms->lock_file);
    parms->lock_file = nullptr;
    tqv_logger_exit_msg_errinfo(logger, fn, nullptr);
}

// Releases whatever parms still holds and resets the pointers. lock_fd must be -1 or a real lock
// descriptor.
void sbtsnmp_parms_cleanup(sbtsnmp_parms_t *parms)
{
    free(parms->log_file);
    parms->log_file = nullptr;
    sbtsnmp_destroy_daemon_lock(nullptr, parms);
    sbtsnmp_rman_sess_destory(nullptr, parms->sess_list);
    parms->sess_list = nullptr;
    qxora_fifo_destroy(parms->fifo, QXORA_FIFO_SERVER);
    parms->fifo = nullptr;
}

// Reads "-o KEY=value" pairs. Unknown or malformed ones are logged and skipped; what fails in the
// end is a missing PROCESS_PID. If it is given twice, the later one counts.
errinfo *sbtsnmp_getopt(tqv_logger_t logger, int argc, char **argv, sbtsnmp_parms_t *parms)
{
    static const char fn[] = "sbtsnmp_getopt";
    tqv_logger_entry_msg(logger, fn);
    if (!argv)
        return fail(fn, "%s: The input parameter 'argv' is NULL.");
    for (int i = 1; i < argc; ++i) {
        // An "-o" in last place has no value and is treated like an unknown option.
        if (strcmp(argv[i], "-o") || i + 1 >= argc) {
            tqv_logger_msg(logger, "Received unrecognized option: '%s'.", argv[i]);
            continue;
        }
        const std::string text = argv[++i];
        tqv_logger_msg(logger, "Received option '%s'.", text.c_str());
        const size_t eq = text.find('=');
        std::string key = eq == std::string::npos ? "" : text.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
        // Spaces around the equals sign are dropped, so "PROCESS_PID = 4321" works when passed as
        // one argument.
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        value.erase(0, value.find_first_not_of(' ') == std::string::npos
                           ? value.size()
                           : value.find_first_not_of(' '));
        if (key.empty() || value.empty()) {
            tqv_logger_msg(logger, "Unable to tokenize the string: '%s'.", text.c_str());
            continue;
        }
        if (strcasecmp(key.c_str(), "PROCESS_PID")) {
            tqv_logger_msg(logger, "Received unrecognized option: '%s' = '%s'.", key.c_str(),
                           value.c_str());
            continue;
        }
        // Text that is no number becomes 0, which the check after the loop reports as a missing
        // pid.
        parms->process_pid = static_cast<uint32_t>(atoi(value.c_str()));
        tqv_logger_msg(logger, "RMAN session PID: %d.", static_cast<int>(parms->process_pid));
        tqv_logger_msg(logger, "Received option: '%s' = '%s'.", key.c_str(), value.c_str());
    }
    errinfo *err = parms->process_pid ? nullptr
                                      : fail(fn, "%s: Unable to get the input process ID.");
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

namespace {

// Opens the log of the parent or the daemon under different names, and puts the path in
// parms->log_file, freeing the earlier one. The result is empty when no path could be built.
tqv_logger_t logger_open(sbtsnmp_parms_t *parms, int daemon)
{
    const std::string base = daemon ? "krixsbtreportd_daemon" : "krixsbtreportd";
    char *name = nullptr;
    if (errinfo *e = get_app_debug_file(base.c_str(), 4, getpid(), 0, &name)) {
        // If no name can be had, one is made from base and pid, such as "krixsbtreportd_4321.log".
        err_free(e);
        name = strdup((base + "_" + std::to_string(getpid()) + ".log").c_str());
    }
    char *path = path_concat(find_qvrapps_logsdir().shown(), name);
    free(name);
    free(parms->log_file);
    parms->log_file = path;
    tqv_logger_t logger = path ? tqv_logger_create(path, 0x8BD, 9) : nullptr;
    if (logger) {
        tqv_logger_init(logger);
        tqv_logger_system_info(logger);
    }
    return logger;
}

// Deletes the log file unless keep or b_debug is set, so a run without errors leaves no log
// behind.
void logger_close(sbtsnmp_parms_t *parms, tqv_logger_t *logger, bool keep)
{
    tqv_logger_destroy(*logger);
    *logger = nullptr;
    if (!keep && !parms->b_debug && parms->log_file) {
        unlink(parms->log_file);
        free(parms->log_file);
        parms->log_file = nullptr;
    }
}

}  // namespace

// Serves the FIFO until a signal comes or nothing has happened for long enough. A failed lock or
// FIFO ends it without an error, so the exit status is 0; a failed comssl_init or a signal returns
// one.
errinfo *sbtsnmp_daemon_process(tqv_logger_t logger, sbtsnmp_parms_t *parms)
{
    static const char fn[] = "sbtsnmp_daemon_process";
    tqv_logger_entry_msg(logger, fn);
    if (errinfo *e = comssl_init()) {
        tqv_logger_errinfo_msg(logger, e);
        tqv_logger_exit_msg_errinfo(logger, fn, e);
        return e;
    }
    comssl_verbose_error_messages(1);
    if (errinfo *e = sbtsnmp_create_daemon_lock(logger, parms)) {
        tqv_logger_msg_level(logger, 5, "There already is a daemon running: %s.",
                             e->text ? e->text : "");
        err_free(e);
        tqv_logger_exit_msg_errinfo(logger, fn, nullptr);
        return nullptr;
    }
    parms->fifo = qxora_fifo_create(logger, 0, static_cast<int32_t>(parms->process_pid),
                                    QXORA_FIFO_SERVER);
    if (!parms->fifo) {
        tqv_logger_exit_msg_errinfo(logger, fn, nullptr);
        return nullptr;
    }
    // t0 is the time of the last round of upkeep, i the number of rounds in a row without a
    // session.
    time_t t0 = qj_time(nullptr);
    int i = 0;
    while (!Signal_number) {
        unsigned char *msg = nullptr;
        size_t length = 0;
        qxora_fifo_recieve_msg(logger, parms->fifo, &msg, &length);
        if (msg && length) {
            tqv_logger_msg_level(logger, 5, "%s: Received a message with length %d.",
                                 "sbtsnmp_poll_msg", static_cast<int>(length));
            sbtsnmp_dispatch_msg(logger, parms, msg, length);
            // A message restarts the countdown, and the next receive follows at once, so waiting
            // messages are handled before any upkeep.
            i = 0;
            continue;
        }
        // i grows by one per round, and a round takes at least 3 seconds. Leaving needs 11 rounds,
        // about 33 seconds without messages or sessions.
        if (!Signal_number && i > 10) {
            tqv_logger_msg(logger, "Reached the wait limit, will quit.");
            break;
        }
        const time_t now = qj_time(nullptr);
        // The clock has whole seconds, so "more than 2" means a round begins 3 seconds after the
        // last one at the earliest. Until then the loop polls every 100 milliseconds.
        if (now - t0 <= 2) {
            qj_sleep_ms(100);
            continue;
        }
        t0 = now;
        if (parms->sess_list) {
            // Existing sessions hold the countdown at zero; it can begin in this same round if the
            // check below removes the last of them.
            i = 0;
            if (!Signal_number)
                sbtsnmp_check_all_session_alive(logger, parms);
        }
        if (!parms->sess_list) {
            tqv_logger_msg(logger, "Wait for %d second to quit.", (10 - i) * 3);
            ++i;
        }
    }
    // The FIFO goes before the lock. In the other order, a new daemon for the same pid could get
    // the lock and then lose its FIFO to this one.
    qxora_fifo_destroy(parms->fifo, QXORA_FIFO_SERVER);
    parms->fifo = nullptr;
    sbtsnmp_destroy_daemon_lock(logger, parms);
    errinfo *err = nullptr;
    // Leaving through the countdown means the session list is empty, so only a signal leaves
    // sessions to report.
    if (const int sig = Signal_number) {
        err = msg_create(0, 53000, "%s: Received the signal: %d.", ARGDESC_STRING, fn, ARGDESC_INT,
                         std::to_string(sig).c_str());
        sbtsnmp_abort_all_sessions(logger, parms, sig);
    }
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

// Sets up the libraries for both processes before the fork. Only tqv_init can make it fail, and
// the caller owns that error.
errinfo *sbtsnmp_init_program(int argc, char **argv)
{
    // Unbuffered streams hold no pending output that the fork could duplicate.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    printby_utf8();
    char *mes_dir = find_krix_mes_dir();
    errinfo *init = tqv_init("qvr-krix", mes_dir, argc, argv);
    free(mes_dir);
    if (init)
        return init;
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    qvrlib_init_nowait(host);
    product_whatinfo();
    qj_set_progname(argv[0]);
    // The channels' library and the tools it runs are found beside the daemon.
    const char *origin = find_origin(argv[0]);
    // A value already in the environment is kept; the daemon's own directory is used only when
    // none is set.
    const char *given = qj_getenv("QVR_QXPATH");
    if (origin && *origin && (!given || !*given))
        qj_putenv2((std::string("QVR_QXPATH") + "=" + origin).c_str());
    // The job daemon knows the module by its application identity.
    krix_auth_as_module();
    return nullptr;
}

// Returns in both processes, and *is_child tells them apart. An error with *is_child 0 is a failed
// fork; with 1 it is the child's failed setsid.
errinfo *sbtsnmp_run_as_daemon(int *is_child)
{
    static const char fn[] = "sbtsnmp_run_as_daemon";
    *is_child = 0;
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        return msg_create(0, 12000 + e, "%s: The fork operation failed: %s\n", ARGDESC_STRING, fn,
                          ARGDESC_ERRSTR, strerror(e));
    }
    if (child > 0) {
        qj_sleep_ms(100);
        return nullptr;
    }
    *is_child = 1;
    // Puts the child in a session of its own without a controlling terminal. A freshly forked
    // child is not a group leader, which setsid requires.
    if (setsid() < 0) {
        const int e = errno;
        return msg_create(0, 12000 + e, "%s: The setsid operation failed: %s\n", ARGDESC_STRING, fn,
                          ARGDESC_ERRSTR, strerror(e));
    }
    return nullptr;
}

// Only stores the number, as little else is allowed in a handler. The loops act on it, and a later
// signal replaces an earlier one.
void sbtsnmp_signal_handler(int signal_number)
{
    Signal_number = signal_number;
}

void sbtsnmp_set_signals()
{
    struct sigaction sa {};
    sa.sa_handler = sbtsnmp_signal_handler;
    // Without SA_RESTART an interrupted blocking call can return early, so the loop gets to see
    // the flag.
    sa.sa_flags = 0;
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        regevent(sig, &sa);
    // Writing to a FIFO whose reader has gone then fails with an error instead of ending the
    // daemon.
    signal(SIGPIPE, SIG_IGN);
}

// The parent returns after the fork with the outcome of the start, not of the daemon's work. Both
// processes run through the same closing steps at the end.
int sbtsnmp_program(int argc, char **argv)
{
    const qj_optscan scan = qj_scan_options(argc, argv, "o:");
    if (scan.kind != QJ_OPTSCAN_OK || argc < 2) {
        if (scan.kind != QJ_OPTSCAN_HELP)
            qj_optscan_report(&scan, argv[0]);
        fprintf(stderr, "usage: %s -o PROCESS_PID=pid\n", argv[0]);
        return scan.kind == QJ_OPTSCAN_HELP ? 0 : 1;
    }
    if (errinfo *init = sbtsnmp_init_program(argc, argv)) {
        msg_post(2, init);
        err_free(init);
        return 1;
    }
    // Cores of the daemon go to a directory of their own that every
    // database user's daemon may write; its mode is set through the checked
    // directory, never by a path another user could have linked away.
    locatecore(find_qvrapps_coresdir().shown(), "krixsbtreportd");
    qj_shared_dir(find_qvrapps_coresdir() / "krixsbtreportd", 01777, QJ_SHARED_SET_MODE, nullptr);
    sbtsnmp_parms_t parms{};
    // A zeroed structure would name descriptor 0 as the lock, and the cleanup would close standard
    // input.
    parms.lock_fd = -1;
    tqv_logger_t logger = logger_open(&parms, 0);
    tqv_logger_entry_msg(logger, "main");
    errinfo *err = sbtsnmp_getopt(logger, argc, argv, &parms);
    int is_child = 0;
    if (!err) {
        // Options are read before the fork, so a bad pid still shows in the exit status the caller
        // sees.
        err = sbtsnmp_run_as_daemon(&is_child);
        if (!is_child && !err)
            tqv_logger_msg(logger, "The child process started.");
    }
    if (is_child) {
        // The file is kept because the parent is still writing to it. Clearing the path makes the
        // child forget it without deleting it.
        logger_close(&parms, &logger, true);
        free(parms.log_file);
        parms.log_file = nullptr;
        // Drops the descriptors inherited from the starting process. This has to come after the
        // old log is closed and before the new one is opened, or it would close the new log's
        // file.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // Nobody waits on the daemon's standard files.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // The copies made by dup2 do not inherit O_CLOEXEC, so programs started later still have
        // standard files.
        for (int fd = 0; fd < 3 && null >= 0; ++fd)
            dup2(null, fd);
        // If a standard descriptor was closed at the start, open may have returned 0, 1 or 2, and
        // that one must stay open.
        if (null > 2)
            close(null);
        // The daemon's lines stay in English, whoever started it.
        qj_disable_L10N();
        re_init_locales();
        logger = logger_open(&parms, 1);
        tqv_logger_entry_msg(logger, "main");
        // The only error that can get here in the child is the failed setsid; the daemon work is
        // then skipped.
        if (err) {
            tqv_logger_msg(logger, "Starting child process encountered error: %s",
                           err->text ? err->text : "");
            tqv_logger_errinfo_msg(logger, err);
        } else {
            sbtsnmp_set_signals();
            err = sbtsnmp_daemon_process(logger, &parms);
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "main", err);
    // An error keeps the log file for reading; without one it is removed unless debugging was
    // asked for.
    logger_close(&parms, &logger, err != nullptr);
    const int status = err ? 1 : 0;
    err_free(err);
    // In the parent lock_fd is still -1, so this does not touch the lock the child has taken.
    sbtsnmp_parms_cleanup(&parms);
    if (errinfo *end = tqv_end())
        err_free(end);
    return status;
}
