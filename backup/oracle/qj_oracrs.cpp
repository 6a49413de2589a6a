// The oratab reader with its path setting, the home and SID lists, and the
// location of the Clusterware client libraries under a home.
#include "backup/oracle/qj_oracrs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"

namespace {

// Turns oratab text into a linked list of homes with their SIDs, and separately probes a home's
// lib directory for two library files. Reading goes from the path setting through the stream
// reader, which checks each line's length, to the line parser, which appends to the caller's list.
// The list belongs to the caller until it is handed to qj_oracrs_free_homes.
qj_oracrs_settings_t Settings{{"/etc/oratab", "/var/opt/oracle/oratab"}};

// The result is a view into the caller's buffer, valid only as long as that buffer is; a blank
// input gives an empty view.
std::string_view trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

void ignored(int line_no, std::string_view line, const char *why)
{
    // A view need not end in a null byte, so its length is passed as the precision.
    DPRINTF(1, "oratab line %d ignored (%s): %.*s\n", line_no, why, static_cast<int>(line.size()),
            line.data());
}

// Walks the links rather than the nodes, so the same assignment appends to an empty list and at
// the tail. Paths are compared as spelled: "/u01/db" and "/u01/db/" become two homes.
qj_oracrs_home_t *home_of(qj_oracrs_home_t **homes, const std::string &path)
{
    qj_oracrs_home_t **at = homes;
    for (; *at; at = &(*at)->next)
        if (path == (*at)->home)
            return *at;
    *at = static_cast<qj_oracrs_home_t *>(xcalloc(1, sizeof(qj_oracrs_home_t)));
    (*at)->home = xstrdup(path.c_str());
    return *at;
}

}  // namespace

qj_oracrs_settings_t qj_oracrs_get_settings()
{
    return Settings;
}

void qj_oracrs_set_settings(const qj_oracrs_settings_t &settings)
{
    Settings = settings;
}

int qj_oracrs_parse_oratab_line(const char *text, int line_no, qj_oracrs_home_t **homes)
{
    if (!text || !homes)
        return -1;
    std::string_view line = trim(text);
    if (line.empty() || line[0] == '#')
        return 0;
    // Text holding several lines is cut to its first; the second trim drops blanks left before the
    // cut.
    line = trim(line.substr(0, line.find_first_of("\r\n")));
    const size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) {
        ignored(line_no, line, "no home");
        return -1;
    }
    // For "ORCL:/u01/db:N", c1 is 4 and c2 is 12, so the home is the 12 - 4 - 1 = 7 characters
    // after the first colon.
    const size_t c2 = line.find(':', c1 + 1);
    const std::string sid(line.substr(0, c1));
    const std::string home(
        line.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
    if (sid.empty() || home.empty()) {
        ignored(line_no, line, sid.empty() ? "no SID" : "no home");
        return -1;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted as a home.
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        DPRINTF(1, "ORACLE_HOME=%s\n", home.c_str());
        DPRINTF(1, "%s is not a valid directory.\n", home.c_str());
        return -1;
    }
    const std::string_view flag = c2 == std::string_view::npos ? std::string_view{}
                                                               : line.substr(c2 + 1);
    // The flag only has to be present; its value is not examined. A line that ends after the home
    // is rejected here.
    if (flag.substr(0, flag.find(':')).empty()) {
        ignored(line_no, line, "no start flag");
        return -1;
    }
    // Reached only after all checks, so a rejected line leaves the list unchanged.
    qj_oracrs_home_t *h = home_of(homes, home);
    // The "*" entry records the home alone, so a home may have no SIDs.
    if (sid == "*") {
        DPRINTF(5, "ORACLE_HOME=%-30s\n", home.c_str());
        return 1;
    }
    DPRINTF(5, "ORACLE_SID=%-15sORACLE_HOME=%30s\n", sid.c_str(), home.c_str());
    qj_oracrs_sid_t **at = &h->sids;
    for (; *at; at = &(*at)->next)
        if (sid == (*at)->sid)
            return 1;
    *at = static_cast<qj_oracrs_sid_t *>(xcalloc(1, sizeof(qj_oracrs_sid_t)));
    (*at)->sid = xstrdup(sid.c_str());
    return 1;
}

void qj_oracrs_read_oratab_stream(FILE *in, int *line_no, qj_oracrs_home_t **homes)
{
    if (!in || !line_no)
        return;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline reuses and grows one buffer, which is why a single free after the loop is enough.
    while ((n = getline(&line, &cap, in)) >= 0) {
        ++*line_no;
        // Measured up to the first null byte, which is also where the parser stops. The newline is
        // not counted: 255 characters plus newline pass, 256 do not.
        const size_t len = strnlen(line, static_cast<size_t>(n));
        const bool ends = len > 0 && line[len - 1] == '\n';
        if (len - (ends ? 1 : 0) > QJ_ORATAB_LINE_MAX) {
            // A piece of a longer line must not pass for a line of its own.
            DPRINTF(1, "oratab line %d ignored (longer than %zu characters)\n", *line_no,
                    QJ_ORATAB_LINE_MAX);
            continue;
        }
        DPRINTF(7, "ln[%d]: %s", *line_no, line);
        qj_oracrs_parse_oratab_line(line, *line_no, homes);
    }
    free(line);
}

int qj_oracrs_read_oratab(qj_oracrs_home_t **homes)
{
    int rc = -1;
    int line_no = 0;
    for (const std::string &path : Settings.oratab_paths) {
        // The "e" mode closes the descriptor on exec, so a started program does not inherit it.
        FILE *f = fopen(path.c_str(), "re");
        if (!f)
            continue;
        DPRINTF(5, "fopen(%s)\n", path.c_str());
        qj_oracrs_read_oratab_stream(f, &line_no, homes);
        DPRINTF(5, "fclose(%s)\n", path.c_str());
        fclose(f);
        rc = 0;
    }
    return rc;
}

void qj_oracrs_free_homes(qj_oracrs_home_t *homes)
{
    while (homes) {
        // The link is saved first, since the node holding it is about to be freed.
        qj_oracrs_home_t *next = homes->next;
        for (qj_oracrs_sid_t *s = homes->sids; s;) {
            qj_oracrs_sid_t *n = s->next;
            free(s->sid);
            free(s);
            s = n;
        }
        free(homes->home);
        free(homes);
        homes = next;
    }
}

int qj_oracrs_locate_crslibs(const char *home, char (*paths)[QJ_ORACRS_PATH_SIZE], int nbufs,
                             int *found)
{
    DPRINTF(6, "Entering %s.\n", "qj_oracrs_locate_crslibs");
    int n = 0;
    int rc = 0;
    for (const char *name : {"hasgen", "ocr"}) {
        DPRINTF(6, "Locating %s.\n", name);
        // Tested before paths[n] is written. With nbufs 1, "hasgen" can still be found, but "ocr"
        // ends here with -1 and a count of 1.
        if (n >= nbufs || !paths || !home) {
            DPRINTF(6, "Too many libraries.\n");
            rc = -1;
            break;
        }
        bool got = false;
        for (const char *version : {"", "23", "21", "19", "18", "12", "11"}) {
            // The unversioned name is tried first, then the newest version downwards: libocr.so,
            // libocr23.so, libocr21.so and so on.
            snprintf(paths[n], QJ_ORACRS_PATH_SIZE, "%s/lib/lib%s%s.%s", home, name, version, "so");
            DPRINTF(6, "qj_access(%s).\n", paths[n]);
            if (qj_access(paths[n], F_OK) == 0) {
                got = true;
                break;
            }
        }
        if (!got) {
            // Clears the last name tried, so that the buffer does not keep the path of a file that
            // was not found.
            paths[n][0] = 0;
            rc = -1;
            break;
        }
        ++n;
    }
    // Set on failure too, so the caller can tell how many leading entries of paths are usable.
    if (found)
        *found = n;
    DPRINTF(6, "Exiting %s.\n", "qj_oracrs_locate_crslibs");
    return rc;
}
