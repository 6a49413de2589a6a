// Owned error records of the ACS library. The message layer hands out
// records from a per-thread ring that the next 32 messages reuse; a last
// error that must survive from one DB2 call to the next is a heap copy.
#pragma once

#include "messages/msgrec.h"

// A heap copy of the record (none for none); release with acs_err_release.
errinfo *acs_err_keep(const errinfo *err);
// Frees a copy made by acs_err_keep; none is accepted.
void acs_err_release(errinfo *err);
// Replaces *slot by a copy of err; a null err leaves *slot unchanged.
void acs_err_replace(errinfo **slot, const errinfo *err);
// The record's text, or "" when it has none.
const char *acs_err_text(const errinfo *err);
