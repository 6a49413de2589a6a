// What libkrixaseapi's open makes of the stripe's specifier and parameter
// file: the database and names of the session, and the NAME=value
// environment of its XBSA session. Works on the caller's session only.
#pragma once

#include "messages/attrlist.h"
#include "sybase/syb_archive_session.h"

// Splits this stripe's specifier into the session and applies the
// parameter file's sybase_db_name_<index> and src_instance. 0, or -3 (time
// not digits), -5 (a time in a dump), -6 (no stripe count), -7 (the
// parameter file cannot be read).
int parse_stripe_specified(syb_session_t *s, const char *archive);
// The XBSA environment in s->env, with the logs and the flag file path set
// up on the way. 0, or -1 (unreadable file, no starting program's process
// id, a value too long), -2 (memory), -4 (more than 30 limited entries).
int create_env_vector(syb_session_t *s);
// Takes the list's entries into the session and s->env (see the .cpp). 0 or
// -1; *saveset_given tells whether the list named the save set.
int set_parms_in_bsa_env(syb_session_t *s, const attr *list, int *saveset_given);
// Adds each pass phrase of the session (or, without a parameter file, of
// the host's QVR_ENCRYPTION_PHRASES) to the key cache. 0, or -1 with 43400
// or 43399 in the error record and the phrases added so far kept.
int syb_add_pass_phrases(syb_session_t *s, syb_error_record *record);
// Adds "name=value" unless s->env holds 30 entries already: 0 or -4.
int syb_env_add_limited(syb_session_t *s, const std::string &entry);
