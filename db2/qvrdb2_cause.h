// The cause of a failed XBSA call, short enough for the description of
// DB2's return record, which db2diag shows the administrator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "db2/db2_vendor.h"

// Where the calling thread's XBSA error list stood before a call, so that
// the cause is read from what that call added (a public XBSA call may
// empty the list first).
struct qvrdb2_xbsa_mark {
    uint64_t added;
};
qvrdb2_xbsa_mark qvrdb2_xbsa_errors();
// The cause the XBSA messages added since `before` name: "CRC match
// failure", "timed out after N s", "connection lost", "stream not
// decodable", for a session that cannot start "port mapper timed out",
// "connection refused", "timed out", "unknown host" or "program not
// registered", or the first words of the first failure; empty when the call
// added none. At most `width` characters.
std::string qvrdb2_failure_cause(qvrdb2_xbsa_mark before, size_t width);
// As qvrdb2_set_site, with the cause when there is one: "<cause> (<site>)"
// within DB2's 29 characters; the site text "Line = site rc = code" otherwise.
void qvrdb2_set_site_cause(Return_code *rc, int site, int code, qvrdb2_xbsa_mark before);
// The cause alone as the description (a failed put has no site text); the
// record is left as it is when there is none.
void qvrdb2_set_cause(Return_code *rc, qvrdb2_xbsa_mark before);
