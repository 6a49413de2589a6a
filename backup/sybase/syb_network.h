// The client and server names of a Sybase run: filling in the ones not
// configured and finding the client's name as the backup server knows it.
// Texts go into the record's own storage. Main thread only: the canonical
// name lookup sets the process's client-name database while it runs.
#pragma once

#include <string>

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// The local host name turned into the server's canonical client name, kept
// in o->canonical_client. 187046 without a host name, 187047 when the
// server gives no client name (both code 55000).
errinfo *set_local_clientname(syb_options *o);
// An absent client becomes the local host name; an absent server the one
// found for the client (qvr_findserver).
void syb_fill_client_and_server(syb_options *o);
// An absent client becomes the deduplication client, then the names are
// filled in; the result is the canonical client name when known, else the
// client.
std::string syb_check_network_options(syb_options *o);
