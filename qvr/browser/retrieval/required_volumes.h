// The volumes that hold the marked entries' data: requirements gathered from
// the browse tree (a save set by save time and a range of record ids), asked
// of the server in one volumes call or, failing that, per entry through the
// versions query; their list for the shell, and the unmarking of entries whose
// volume the server does not know.
//
// No state of its own; the volumes form the server answers is kept per thread
// by the server session. The Windows and Exchange rules rewrite `e_recid` (and
// for Exchange `e_recsize`) of the entries they handle. Not thread-safe: it
// walks the calling thread's browse tree.
#pragma once

#include <cstdint>

#include "qvr/browser/engine/browse_entry.h"

struct ss_lst;
struct val;

// Status bits of a volume.
constexpr uint32_t VOL_ERROR = 2, VOL_MOUNTED = 4, VOL_NEARLINE = 8, VOL_OFFLINE = 16;

// One required volume, sorted by save time, then by low record id. A node
// built from the tree alone has no text, name or location.
struct volinfo {
    volinfo *next;
    char *text;  // the server's volume text: a name, or the name, " at " and the location
    int64_t savetime;
    uint64_t low;    // first record id of the range
    uint64_t high;   // first id after the range
    char *name;      // text up to " at "
    char *location;  // text after " at ", or none
    uint32_t status;
};

// The volumes of the marked entries at and below ep (batched query only);
// none when ep is none or the query fails. With sslist, the save-set records
// of the requirements go there (64-bit form only; free with
// ss_lst_free_all). Free the result with free_volinfo_list.
volinfo *get_required_volumes(browse_entry *ep, ss_lst **sslist);
// Frees every node and its texts; *head becomes none.
void free_volinfo_list(volinfo **head);
// "mounted", "near-line", "on-line", "off-line" or "unknown status", in the
// user's language; a buffer of the message layer's ring.
const char *volstatus_str(uint32_t status);
// Appends each required volume's text to *names once and ORs the volumes'
// status bits into *status; the per-entry query serves when the batched one
// fails. No marked entry: nothing appended, 0 ORed.
void collect_volume_names(browse_entry *root, val **names, uint32_t *status);
// The shell's text of the list (caller frees): title, the header the status
// bits choose, one indented line per name, question and answer; each of the
// three may be none. At most 12287 bytes: what does not fit is cut.
char *format_volume_list(const val *names, uint32_t status, const char *title, const char *question,
                         const char *answer);
// Unmarks every marked entry of a save set whose volume is "Unknown", then
// recounts the recover list.
void unmark_invalid_volumes(browse_entry *root);
// Fills a node: a copy of text when given (split at the first " at " into
// name and location), the save time, range and status.
void volinfo_set(volinfo *v, const char *text, int64_t savetime, uint64_t low, uint64_t high,
                 uint32_t status);
