// The browse engine's lookups of the application name spaces: XBSA objects (SQL
// Server 5, Exchange 6, Notes 7, Sybase 8) whose containers list their children in
// the descriptor's opaque bytes, and MEDITECH (11) whose containers list them in the
// record's attributes.
//
// Runs on the browsing thread over the thread's session. Listing items that are not
// one name (empty, ".", "..", or with "/" inside) are refused and counted as failed
// files. A cancel seen after an index call rebinds the session and stops the
// expansion; nothing here ends the process.
#pragma once

#include <cstdint>

#include "qvr/browser/engine/browse_entry.h"

struct app_metadata_t;
struct dosdirentry;
struct qvr_lookup_reply;
struct qxbsa_objectdescriptor_s;

// The lookup handlers: the entry to use, or none when the path is not in the index
// (an entry without children is then unlinked and freed).
browse_entry *bsa_lookupname(const char *path, browse_entry *ep);
browse_entry *mssql_lookupname(const char *path, browse_entry *ep);
browse_entry *medi_lookupname(const char *path, browse_entry *ep);

// Makes the items of a listing's bytes (XDR, as a container's opaque data holds it)
// children of ep below path; continuations are fetched as of time. sql: the SQL
// Server rules (items ending in "/" skipped, exact names). 0 when the bytes do not
// decode (nothing changed).
int app_listing_children(browse_entry *ep, const char *path, const char *bytes, uint32_t len,
                         int64_t time, int sql);
// Decodes the application metadata (records of type 0x08081966) into *meta and the
// object descriptor into *desc, both zeroed first and the caller's to free. 1 on
// success; 0 frees the reply's record.
int get_object_attrs(qvr_lookup_reply *reply, app_metadata_t *meta, qxbsa_objectdescriptor_s *desc);
// The listing stored in the continuation record item of the directory, as of time;
// the caller's (free with xdr_dosdirentry), or none (message 16236 when not found).
dosdirentry *bsa_dircont(const char *dir, const char *item, int64_t time);
// Unlinks and frees a childless entry (message 16231 at verbose 2); one with
// children, and the tree's root, stay.
void drop_missing_entry(browse_entry *ep);

// "/" is 1; otherwise 1 plus the number of "/".
int path_depth(const char *path);
// The SQL Server level of the entry: levels 1 to 3 are containers, 1 the instance.
void set_sql_level(browse_entry *ep, int level);
// True when the recover is server-independent and the depth is 2.
bool sql_skip_level(int depth);
// The mark check of SQL Server entries: always allowed (0).
int sql_mark_check(browse_entry *ep, int report);
