// The RMAN script model of the Oracle backup agent, as the administration
// layer uses it: make a model for a script file, parse it, translate it into
// wizard attributes, free it. The agent's RMAN scripts provide these; until
// they land, a program that reads scripts links its own provider (the tests
// link a double that answers a fixture's wizard attributes).
#pragma once

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct rman_script_t;

// A new model for the file (a copy of the name kept), or none.
rman_script_t *rman_script_new(tqv_logger_t logger, const char *file);
// None, or why the script cannot be read (the file cannot be opened: "The
// file %s could not be opened.").
tqv_error_t rman_parse(rman_script_t *script);
// Adds the wizard attributes that describe the script to *attrs.
tqv_error_t rman_xlate_rman_script_to_attrlist(rman_script_t *script, attr **attrs, int argc,
                                               char **argv);
void rman_script_free(rman_script_t *script);
