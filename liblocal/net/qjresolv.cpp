// The pass-through to the system's resolver: trace lines, loopback answers,
// the simulation file and the timing of slow lookups.
#include "liblocal/net/qjresolv.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "liblocal/text/qjtime.h"

namespace {

// Answers forward and reverse name lookups either from a small in-memory table of simulated
// results or from libc, tracing both ends of each call. The loader fills the table once and
// publishes it through an atomic count; until that happens the count is 0 and lookups skip the
// table. The two lookup functions consult the table first, and a matcher reports through its
// `matched` output whether its answer replaces the libc call. The timed variants wrap these
// lookups and print a message when one runs longer than LogDnsThreshold seconds.
constexpr int TRACE = 7;
// Size of a line buffer including the terminating NUL, so at most 2049 characters of a line are
// kept, counting its newline.
constexpr int LINE_BUF = 2050;

// One simulated answer. The keyword points to a string literal and is never freed, while key and
// value are strdup copies owned by the table. The matchers tell the two kinds apart by the first
// letter of the keyword, 'd' or 'r'.
struct rdlr_entry {
    const char *keyword;  // "dnslu" or "rdnslu"
    char *key;
    char *value;
};

// A plain pointer, published by the release store to Table_count. Readers must load the count
// first and index only below it; a count above 0 guarantees that the pointer and the entries are
// visible to them. After publication the entries are neither changed nor freed, so readers need no
// lock.
rdlr_entry *Table;
std::atomic<int> Table_count{0};
// Set by the first call of the loader, before it looks for the file, so it means that loading was
// claimed, not that entries exist.
std::atomic<bool> Table_loaded{false};

const char *or_null(const char *s, const char *absent)
{
    return s ? s : absent;
}
int bit(int flags, int b)
{
    return (flags & b) ? 1 : 0;
}

// Numeric text of an IPv4 or IPv6 address; empty for other families.
void numeric_text(const sockaddr *sa, char *out, size_t size)
{
    out[0] = '\0';
    if (!sa)
        return;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, out,
                  static_cast<socklen_t>(size));
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, out,
                  static_cast<socklen_t>(size));
}

// Does nothing for a null buffer or a zero size, which is how a caller says it does not want the
// host or the service. Longer text is cut to fit.
void put(char *buffer, size_t size, const char *text)
{
    if (buffer && size > 0)
        qj_strlcpy(buffer, text, size);
}

// Walks all slots, not just the used ones. That works because calloc left unused keys and values
// null and free() accepts null, and it also covers a slot where just one of the two strdup calls
// succeeded.
void free_table(rdlr_entry *table, int slots)
{
    if (!table)
        return;
    for (int i = 0; i < slots; ++i) {
        free(table[i].key);
        free(table[i].value);
    }
    free(table);
}

// Counts the lines of an open file: one plus its newlines.
int estimate_lines(FILE *fp)
{
    int lines = 1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0)
        for (size_t i = 0; i < n; ++i)
            lines += chunk[i] == '\n';
    return lines;
}

}  // namespace

// ---- Simulation file ------------------------------------------------------------

int qj_inet_rdlr_count()
{
    return Table_count.load(std::memory_order_acquire);
}

void qj_inet_rdlr_load_config_file()
{
    DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): ENTER\n");
    // The table is filled once per process and never reloaded.
    if (Table_loaded.exchange(true)) {
        DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): EXIT\n");
        return;
    }
    std::string path = qj_syspath(QJ_RDLR_PATH);
    if (qj_access(path.c_str(), F_OK) != 0) {
        DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): EXIT\n");
        return;
    }
    DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): detected %s\n", path.c_str());
    FILE *fp = qj_fopen(path.c_str(), "r", 0);
    rdlr_entry *table = nullptr;
    int slots = 0, used = 0;
    if (!fp) {
        DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): open file error ... ignoring file\n");
    } else {
        int estimate = estimate_lines(fp);
        DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): fc_est_cnt number lines = %d\n", estimate);
        // Comments and blank lines are counted in the estimate as well, so the slots can run out
        // only when the QJ_RDLR_MAX_ENTRIES cap applies.
        slots = estimate < QJ_RDLR_MAX_ENTRIES ? estimate : QJ_RDLR_MAX_ENTRIES;
        // Zeroed memory is required here, because free_table relies on null pointers in slots that
        // were never filled.
        table = static_cast<rdlr_entry *>(calloc(static_cast<size_t>(slots), sizeof(rdlr_entry)));
        if (!table) {
            DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): calloc error ... ignoring file\n");
            slots = 0;
        } else {
            // Counting the lines left the file position at the end; without this the loop below
            // would read nothing.
            rewind(fp);
            char line[LINE_BUF];
            bool failed = false;
            while (!failed && qj_fgets(line, sizeof line, fp)) {
                size_t len = strlen(line);
                if (len > 0 && line[len - 1] == '\n') {
                    line[--len] = '\0';
                } else if (len == sizeof line - 1) {
                    DPRINTF(
                        TRACE,
                        "qj_inet_rdlr_load_config_file(): line '%s...' exceeds max %d characters ... ignoring excess characters\n",
                        line, LINE_BUF - 1);
                    char rest[LINE_BUF];
                    while (qj_fgets(rest, sizeof rest, fp)) {
                        size_t rl = strlen(rest);
                        if (rl > 0 && rest[rl - 1] == '\n')
                            break;
                    }
                }
                // Strips the carriage return of a CRLF file. A line holding nothing else becomes
                // empty and is skipped by the next test.
                if (len > 0 && line[len - 1] == '\r')
                    line[--len] = '\0';
                if (line[0] == '#' || line[0] == '\0')
                    continue;

                // strtok_r writes NULs into the text it splits, so it works on a copy and `line`
                // stays whole for the trace messages.
                char work[LINE_BUF];
                memcpy(work, line, len + 1);
                char *tokens[4] = {};
                int count = 0;
                char *save = nullptr;
                // Stops after four tokens, which is enough to see whether something follows the
                // value and whether it starts a comment.
                for (char *t = strtok_r(work, " \t\r\n\v\f", &save); t && count < 4;
                     t = strtok_r(nullptr, " \t\r\n\v\f", &save))
                    tokens[count++] = t;
                bool forward = count > 0 && qj_straicmp(tokens[0], "dnslu") == 0;
                bool reverse = count > 0 && qj_straicmp(tokens[0], "rdnslu") == 0;
                // Three fields are needed, and a fourth is accepted only if it begins with '#'.
                // For example "dnslu hostA sim_error # note" yields four tokens, the last being
                // "#", and is cached, while "dnslu hostA sim_error note" is ignored.
                bool config = (forward || reverse) &&
                              (count == 3 || (count == 4 && tokens[3][0] == '#'));
                if (!config) {
                    DPRINTF(
                        TRACE,
                        "qj_inet_rdlr_load_config_file(): non-configuration line ... ignoring '%s'\n",
                        line);
                    continue;
                }
                // Lines beyond the cap are still read and traced one by one, but not stored.
                if (used >= slots) {
                    DPRINTF(
                        TRACE,
                        "qj_inet_rdlr_load_config_file(): line is above maximum number cached lines %d allocated ... ignoring '%s'\n",
                        slots, line);
                    continue;
                }
                DPRINTF(
                    TRACE,
                    "qj_inet_rdlr_load_config_file(): Caching line field1='%s' field2='%s' field3='%s'\n",
                    tokens[0], tokens[1], tokens[2]);
                rdlr_entry &e = table[used];
                e.keyword = reverse ? "rdnslu" : "dnslu";
                e.key = strdup(tokens[1]);
                e.value = strdup(tokens[2]);
                // Running out of memory discards the whole table instead of keeping part of it.
                // Clearing `table` and `used` makes the cleanup after the loop a harmless call on
                // a null pointer.
                if (!e.key || !e.value) {
                    DPRINTF(
                        TRACE,
                        "qj_inet_rdlr_load_config_file(): str2/str3 strdup() error ... ignoring file\n");
                    free_table(table, slots);
                    table = nullptr;
                    used = 0;
                    failed = true;
                    break;
                }
                // Counted only after both copies succeeded, so entries below `used` are always
                // complete.
                ++used;
            }
            if (used > 0) {
                // The pointer has to be stored before the count, since a reader that sees the new
                // count uses Table at once.
                Table = table;
                Table_count.store(used, std::memory_order_release);
                DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): cache dump:\n");
                for (int i = 0; i < used; ++i)
                    DPRINTF(TRACE, "\tfc[%d]: f1='%s' f2='%s' f3='%s'\n", i, Table[i].keyword,
                            Table[i].key, Table[i].value);
            }
        }
        // Reached with a live table when the file held no usable line; nothing was published, so
        // it can be freed here.
        if (used == 0) {
            free_table(table, slots);
            Table_count.store(0, std::memory_order_release);
        }
        qj_fclose(fp);
    }
    DPRINTF(TRACE, "qj_inet_rdlr_load_config_file(): EXIT\n");
}

// Scans in file order and lets the first "dnslu" entry for the host decide. With the value
// "sim_error" the caller gets EAI_FAIL; with any other value `matched` stays 0, later entries for
// that host are not looked at, and the lookup goes on to libc. `code` is written only on a match.
void qj_inet_getaddrinfo_rdlr(const char *host, int *code, int *matched)
{
    *matched = 0;
    if (!host)
        return;
    int count = qj_inet_rdlr_count();
    for (int i = 0; i < count; ++i) {
        const rdlr_entry &e = Table[i];
        if (e.keyword[0] != 'd' || qj_straicmp(e.key, host) != 0)
            continue;
        if (qj_straicmp(e.value, "sim_error") == 0) {
            DPRINTF(
                TRACE,
                "qj_inet_getaddrinfo_rdlr(): matched %s %s %s - NL_RE NI configured to bypass libc\n",
                e.keyword, e.key, e.value);
            *code = EAI_FAIL;
            *matched = 1;
        }
        return;
    }
}

// The first "rdnslu" entry whose key is "*" or the address text decides, so a "*" line hides the
// reverse entries after it. The value selects the outcome: "sim_error" fails the lookup, "same_ip"
// returns the address text as the host, and anything else is itself returned as the host name.
void qj_inet_getnameinfo_rdlr(const char *address_text, char *host, size_t hostsize, char *service,
                              size_t servicesize, int flags, int *code, int *matched)
{
    *matched = 0;
    if (!address_text)
        return;
    int count = qj_inet_rdlr_count();
    for (int i = 0; i < count; ++i) {
        const rdlr_entry &e = Table[i];
        if (e.keyword[0] != 'r' ||
            (strcmp(e.key, "*") != 0 && qj_straicmp(e.key, address_text) != 0))
            continue;
        if (qj_straicmp(e.value, "sim_error") == 0) {
            // The simulated failure applies only when the caller insists on a name. Without
            // NI_NAMEREQD the entry ends the search unmatched and the real resolver is asked.
            if (flags & NI_NAMEREQD) {
                DPRINTF(
                    TRACE,
                    "qj_inet_getnameinfo_rdlr(): matched %s %s %s - NL_RE NI_NAMEREQD EAI_NONAME configured to bypass libc\n",
                    e.keyword, e.key, e.value);
                *code = EAI_NONAME;
                *matched = 1;
            }
            return;
        }
        if (qj_straicmp(e.value, "same_ip") == 0) {
            DPRINTF(
                TRACE,
                "qj_inet_getnameinfo_rdlr(): matched %s %s %s - NL_RI configured to bypass libc\n",
                e.keyword, e.key, e.value);
            put(host, hostsize, address_text);
        } else {
            DPRINTF(
                TRACE,
                "qj_inet_getnameinfo_rdlr(): matched %s %s %s - hostname configured to bypass libc\n",
                e.keyword, e.key, e.value);
            put(host, hostsize, e.value);
        }
        // Simulated answers carry no service name, so a supplied buffer is set to an empty string
        // rather than left with old content.
        put(service, servicesize, "");
        *code = 0;
        *matched = 1;
        return;
    }
}

// ---- Pass-through ------------------------------------------------------------------

int qj_inet_getaddrinfo(const char *host, const char *service, const addrinfo *hints,
                        addrinfo **result)
{
    // Read once, so the ENTER and EXIT lines of a call appear together or not at all, even if the
    // debug level changes during the lookup.
    bool trace = qj_debug_on(TRACE);
    if (trace) {
        char entry[1024];
        snprintf(entry, sizeof entry,
                 "qj_inet_getaddrinfo(): ENTER input host=%s\tinput service=%s\n",
                 or_null(host, "NULL"), or_null(service, "NULL"));
        if (hints)
            debugprintf_with_level(
                TRACE,
                "%s\tinput hints-flags=0x%04x AI_PASSIVE=%d AI_NUMERICHOST=%d AI_NUMERICSERV=%d AI_CANONNAME=%d\n",
                entry, static_cast<unsigned>(hints->ai_flags), bit(hints->ai_flags, AI_PASSIVE),
                bit(hints->ai_flags, AI_NUMERICHOST), bit(hints->ai_flags, AI_NUMERICSERV),
                bit(hints->ai_flags, AI_CANONNAME));
        else
            debugprintf_with_level(TRACE, "%s\thints-flags= NULL\n", entry);
    }

    int rc = 0, matched = 0;
    if (qj_inet_rdlr_count() > 0)
        qj_inet_getaddrinfo_rdlr(host, &rc, &matched);
    if (matched) {
        if (result)
            *result = nullptr;
    } else {
        DPRINTF(
            TRACE,
            "qj_inet_getaddrinfo(): pass-through ... calling external libc getaddrinfo() ...\n");
        rc = getaddrinfo(host, service, hints, result);
    }

    if (trace) {
        // The initial text is what the EXIT line shows when the lookup failed. The extra 32 bytes
        // leave room for such messages beside a numeric address. Only the first element of the
        // list is traced.
        char addr[QJ_INET_ADDRSTRLEN + 32] = "retval error";
        const char *canon = "null";
        if (rc == 0 && result && *result) {
            const addrinfo *first = *result;
            if (first->ai_canonname && first->ai_canonname[0])
                canon = first->ai_canonname;
            if (first->ai_family == AF_INET || first->ai_family == AF_INET6)
                numeric_text(first->ai_addr, addr, sizeof addr);
            else
                qj_strlcpy(addr, "unexpected AF_xxx", sizeof addr);
        } else if (rc == 0) {
            addr[0] = '\0';
        }
        debugprintf_with_level(
            TRACE, "qj_inet_getaddrinfo(): EXIT rc=%d\toutput cannonname = %s\toutput addr = %s\n",
            rc, canon, addr[0] ? addr : "null");
    }
    return rc;
}

// Sources are tried in a fixed order: the simulation table, then the built-in loopback names, then
// libc getnameinfo. A null address that gets past the first two ends in EAI_FAMILY without
// reaching libc.
int qj_inet_getnameinfo(const sockaddr *address, socklen_t length, char *host, size_t hostsize,
                        char *service, size_t servicesize, int flags)
{
    bool trace = qj_debug_on(TRACE);
    char text[QJ_INET_ADDRSTRLEN];
    // Needed even without tracing, because the table is searched by this text. For families other
    // than IPv4 and IPv6 it is empty, and since a key read from the file is never empty, only a
    // "*" entry can match it.
    numeric_text(address, text, sizeof text);
    if (trace) {
        if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
            debugprintf_with_level(TRACE, "qj_inet_getnameinfo(): unexpected AF_xxx\n");
        char entry[1024];
        snprintf(
            entry, sizeof entry,
            "qj_inet_getnameinfo(): ENTER\tinput sa=%s\tinput host buff=%p hostlen=%d\tinput service buff=%p servicelen=%d\tinput flags=0x%04x NI_NAMEREQD=%d NI_NUMERICHOST=%d NI_NUMERICSERV=%d NI_NOFQDN=%d\n",
            text, static_cast<void *>(host), static_cast<int>(hostsize),
            static_cast<void *>(service), static_cast<int>(servicesize),
            static_cast<unsigned>(flags), bit(flags, NI_NAMEREQD), bit(flags, NI_NUMERICHOST),
            bit(flags, NI_NUMERICSERV), bit(flags, NI_NOFQDN));
        debugprintf_with_level(TRACE, "%s\n", entry);
    }

    int rc = 0, matched = 0;
    // Requests for a numeric host, loopback addresses and the any-address bypass the table, so a
    // "*" entry cannot change their results.
    if (qj_inet_rdlr_count() > 0 && !(flags & NI_NUMERICHOST) && !qj_inet_isloopback(address) &&
        !qj_inet_isanyaddr(address))
        qj_inet_getnameinfo_rdlr(text, host, hostsize, service, servicesize, flags, &rc, &matched);
    if (!matched) {
        // Loopback is answered here without libc if a name is required or the short form is
        // wanted: "localhost" for AF_INET, otherwise "localhost6". The service comes back empty in
        // this case. With neither flag set, a loopback address goes to getnameinfo like any other.
        if (qj_inet_isloopback(address) && (flags & (NI_NAMEREQD | NI_NOFQDN))) {
            put(host, hostsize, address->sa_family == AF_INET ? "localhost" : "localhost6");
            put(service, servicesize, "");
            rc = 0;
        } else if (!address) {
            rc = EAI_FAMILY;
        } else {
            rc = getnameinfo(address, length, host, static_cast<socklen_t>(hostsize), service,
                             static_cast<socklen_t>(servicesize), flags);
        }
    }

    if (trace) {
        // The buffers are read only after success, as a failed lookup may have left them unset; a
        // missing, zero-sized or empty one is printed as "null".
        auto shown = [rc](const char *buf, size_t size) {
            return rc != 0 || !buf || size == 0 || !buf[0] ? "null" : buf;
        };
        char exit_line[1024];
        snprintf(exit_line, sizeof exit_line,
                 "qj_inet_getnameinfo(): EXIT rc=%d\t host str=%s\tservice str=%s\n", rc,
                 shown(host, hostsize), shown(service, servicesize));
        debugprintf_with_level(TRACE, "%s\n", exit_line);
    }
    return rc;
}

// ---- Timing ------------------------------------------------------------------------

int qj_getaddrinfo_timed(const char *host, const char *service, const addrinfo *hints,
                         addrinfo **result)
{
    int32_t threshold = LogDnsThreshold;
    if (threshold == 0)
        return qj_inet_getaddrinfo(host, service, hints, result);
    time_t start = qj_time(nullptr);
    int rc = qj_inet_getaddrinfo(host, service, hints, result);
    long took = static_cast<long>(qj_time(nullptr) - start);
    // Time is measured in whole seconds and must exceed the threshold: with a threshold of 2, a
    // difference of 2 prints nothing and 3 prints the message. Failed lookups are reported too,
    // since a timeout is also a slow lookup.
    if (took > threshold) {
        const char *outcome = rc != 0 ? "Failed" : "Successful";
        if (hints)
            msg_print(
                175835, 12000, MSG_STDERR,
                "%s forward DNS lookup of host %s, service %s with hints ai_flags %04x, ai_family %d, ai_socktype %d, ai_protocol %d took %d seconds\n",
                ARGDESC_STRING, outcome, ARGDESC_HOST, or_null(host, "null"), ARGDESC_HOST,
                or_null(service, "null"), ARGDESC_INT, inttostr(hints->ai_flags), ARGDESC_INT,
                inttostr(hints->ai_family), ARGDESC_INT, inttostr(hints->ai_socktype), ARGDESC_INT,
                inttostr(hints->ai_protocol), ARGDESC_INT, inttostr(static_cast<int>(took)));
        else
            msg_print(
                175836, 12000, MSG_STDERR,
                "%s forward DNS lookup of host %s, service %s with no hints took %d seconds\n",
                ARGDESC_STRING, outcome, ARGDESC_HOST, or_null(host, "null"), ARGDESC_HOST,
                or_null(service, "null"), ARGDESC_INT, inttostr(static_cast<int>(took)));
    }
    return rc;
}

// Works like the forward variant, with the same threshold and strict comparison. The address is
// turned into text only when a message is due, so fast lookups do not pay for it here.
int qj_getnameinfo_timed(const sockaddr *address, socklen_t length, char *host, size_t hostsize,
                         char *service, size_t servicesize, int flags)
{
    int32_t threshold = LogDnsThreshold;
    if (threshold == 0)
        return qj_inet_getnameinfo(address, length, host, hostsize, service, servicesize, flags);
    time_t start = qj_time(nullptr);
    int rc = qj_inet_getnameinfo(address, length, host, hostsize, service, servicesize, flags);
    long took = static_cast<long>(qj_time(nullptr) - start);
    if (took > threshold) {
        char text[QJ_INET_ADDRSTRLEN];
        numeric_text(address, text, sizeof text);
        msg_print(0, 12000, MSG_STDERR,
                  "%s DNS lookup of address %s with flags %04x took %d seconds\n", ARGDESC_STRING,
                  rc != 0 ? "Failed" : "Successful", ARGDESC_ADDRESS, text, ARGDESC_INT,
                  inttostr(flags), ARGDESC_INT, inttostr(static_cast<int>(took)));
    }
    return rc;
}
