// A WAL archive's mark on this host while its copy of the segment lies on
// the appliance and is not known to be committed.
//
// State: one file per save set in a directory of the running user
// (mode 0700) under the applications' temporary directory, named by the save
// set's id in hex and holding three lines: the client, the appliance host
// and the copy's path. Invariants: the run that wrote a mark holds an
// exclusive flock on it until it drops the mark, so a mark nobody holds was
// left by a run that died (SIGKILL); a mark is written under a dot name and
// renamed into place once complete.
#pragma once

#include <cstdint>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/errtype.h"
#include "module/log/tqv_logger.h"

struct ensb_walmark_fields {
    std::string client, host, path;
};

// The mark's text for fields. Empty when a field cannot be written (empty,
// holding a line break, or a path that does not pass the parse below).
std::string ensb_walmark_text(const ensb_walmark_fields &fields);

// Parses a mark's text: the three lines above, each ended by '\n', the path
// absolute, without "." or ".." components, ending in a WAL file name.
// False for any other text (out is then unspecified).
bool ensb_walmark_parse(const std::string &text, ensb_walmark_fields *out);

// Whether the media database knows the save set as not committed: absent,
// or ended without success. A failed query knows nothing (false).
bool ensb_walmark_known_uncommitted(const qjui_t &ssid);

// Marks the running archive's copy for save set ssid. Returns the held
// mark's descriptor, or -1 when none could be made (logged; the archive
// goes on without one).
int ensb_walmark_take(tqv_logger_t logger, const qjui_t &ssid, const ensb_walmark_fields &fields);

// Drops the run's own mark (fd from ensb_walmark_take, closed here): its
// copy was committed or removed. Nothing for fd -1.
void ensb_walmark_drop(int fd, const qjui_t &ssid);

// Removes, through the appliance connection, the copies that dead runs of
// client left on host, unless the media database holds their save set as
// good, and their marks. A mark still held, of another client or host, or
// whose save set the media database cannot answer for stays.
void ensb_walmark_sweep(tqv_logger_t logger, int32_t connection, const char *client,
                        const char *host);
