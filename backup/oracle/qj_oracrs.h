// Oracle homes from the oratab files and the Clusterware client libraries
// under a home. The oratab paths are a process-wide setting (set before
// use); the home list belongs to its caller (qj_oracrs_free_homes).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct qj_oracrs_sid_t {
    qj_oracrs_sid_t *next;
    char *sid;
};

struct qj_oracrs_home_t {
    qj_oracrs_home_t *next;
    char *home;
    qj_oracrs_sid_t *sids;  // each SID once
};

struct qj_oracrs_settings_t {
    std::vector<std::string> oratab_paths;  // read in this order
};
// "/etc/oratab", "/var/opt/oracle/oratab" unless set.
qj_oracrs_settings_t qj_oracrs_get_settings();
void qj_oracrs_set_settings(const qj_oracrs_settings_t &settings);

constexpr size_t QJ_ORATAB_LINE_MAX = 255;
constexpr size_t QJ_ORACRS_PATH_SIZE = 12288;

// Reads every oratab file of the setting that opens into *homes (new homes
// and SIDs appended at the tail, each once). 0 when one was read, else -1.
int qj_oracrs_read_oratab(qj_oracrs_home_t **homes);
// One oratab stream; *line_no counts lines across streams. A line longer
// than QJ_ORATAB_LINE_MAX is ignored whole, never read in pieces.
void qj_oracrs_read_oratab_stream(FILE *in, int *line_no, qj_oracrs_home_t **homes);
// One line "SID:HOME:FLAG": 1 when it names an existing home (added unless
// known), 0 for a blank or comment line, -1 when it is ignored as malformed
// (logged with the reason).
int qj_oracrs_parse_oratab_line(const char *line, int line_no, qj_oracrs_home_t **homes);
void qj_oracrs_free_homes(qj_oracrs_home_t *homes);

// The "hasgen" and "ocr" libraries under HOME/lib (versions none, 23, 21,
// 19, 18, 12, 11, the first that exists) into paths[0..nbufs); *found is
// how many were found. 0 when both were, else -1.
int qj_oracrs_locate_crslibs(const char *home, char (*paths)[QJ_ORACRS_PATH_SIZE], int nbufs,
                             int *found);
