// Small services the Lotus code shares: XBSA return codes in words, the pre-
// and post-command runner, the per-user lock file, the Lotus directory on the
// PATH, name clean-up and the XDR of the Unix attribute triple. None throws.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

struct XDR;

// The record (code 53000) naming an XBSA return code; code 3 carries the
// calling thread's first XBSA error text when there is one. A ring record.
errinfo *notes_bsa_error(int code);
// Runs the command (quotes and escapes honoured) and waits for it, polling
// every 2 s: 0 on success, the exit code, 76 when the program cannot be run,
// -1 when it cannot be started, was stopped or killed. Blank: 0, nothing run.
int notes_run_command(tqv_logger_t logger, const char *command);
// The per-user lock file of the logger: <apps tmp>/<login>.bml.lck, a new
// text the caller frees.
char *getBmlLockFile();
// The first element of $path (else $PATH) holding notes.ini, as an absolute
// path in *out (a new text); 31102 or 31103 when there is none.
errinfo *get_lotus_dir(char **out, void *unused);
// In place: DEL becomes a blank, a lower-case letter before ':' upper case.
void notes_normalize_name(char *text);
// XDR of the mode (unsigned), user id and group id, in the stream's direction.
bool lotus_read_id_triplet(XDR *xdrs, uint32_t words[3]);
