// The two query patterns of the information and catalogue queries: direct
// OCI calls on the handle's statement handle, and qj_oci_run_sql_stmt with
// the further rows fetched. A row callback returns 0 to go on, another value
// to stop the rows with that result.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci.h"
#include "backup/oracle/oci/qj_oci_conn.h"

enum qj_oci_accept { QJ_OCI_ACCEPT_OK, QJ_OCI_ACCEPT_INFO, QJ_OCI_ACCEPT_NO_DATA };

// Logs the failed call (with the number of its site) and Oracle's text.
void qj_oci_query_failure(const qj_oci_database *db, const char *call, int site, int level = 1);
// Pattern A: the execute statuses `accept` allows; keep_text stores an
// execute failure's Oracle text as the handle's error text.
int qj_oci_pattern_a(qj_oci_database *db, const char *sql,
                     std::initializer_list<qj_oci_column> cols, qj_oci_accept accept,
                     bool keep_text, bool first_only, const std::function<int()> &row,
                     const char *heading = nullptr, int define_level = 5);
// Pattern B: the rows while the code is not 100 (1405 keeps a row).
int qj_oci_pattern_b(qj_oci_database *db, const char *log_name, const char *sql,
                     std::vector<qj_oci_column> cols, bool first_only,
                     const std::function<int()> &row, bool with_text = true);
// A fetched Oracle number as an unsigned integer of `size` bytes; a failure
// is logged.
bool qj_oci_query_number(const qj_oci_database *db, const unsigned char *num, uword size,
                         void *out);
// A fetched text from the locale encoding to UTF-8.
std::string qj_oci_query_utf8(const char *text);
