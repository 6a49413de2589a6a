// The Ensemblo XML configuration document (root "ENSB"): its reader into the
// parameter record's lists, the "-a key=value" options, the PostgreSQL WAL
// archiving options and the copy of a text file into the debug log.
//
// The reader parses without network access and refuses a document type
// declaration (so no entity is ever defined or expanded) and a document
// above ENSB_CFG_MAX_BYTES. Every operation first asks the interruption hook
// and returns its error at once. Errors are message records of the calling
// thread's ring (released with err_free); absent means success. No state is
// kept between calls; one thread at a time per record.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "ensemblo/ensb_parms.h"

// The largest configuration document read (also the password tool's bound).
constexpr size_t ENSB_CFG_MAX_BYTES = 1024000;

// Reads the document named by QVR_CONFIG_FILE in parms->parms_list and fills
// parms_list, the four backup lists and the recover list (part of the record).
errinfo *ensb_get_parms_from_cfg_file(tqv_logger_t logger, ensb_parms_t *parms);
// A new parameter list of the common and Ensemblo definitions with every
// recognised name; absent with *err set when it cannot be made. The caller
// destroys it.
tqv_parms_list_t *ensb_new_parms_list(tqv_logger_t logger, errinfo **err);
// The same over a document already in memory; path only names it in messages.
errinfo *ensb_get_parms_from_cfg_text(tqv_logger_t logger, ensb_parms_t *parms, const char *path,
                                      const char *text, size_t size);
// Sets every item among first and its following siblings into list; an item
// the list does not define is skipped and its error returned when the walk
// ends; "already set" is logged and ignored.
errinfo *ensb_get_cfg_file_item(tqv_logger_t logger, tqv_parms_list_t *list, xmlDocPtr doc,
                                xmlNodePtr first);
// The children of one "BACKUP" section; the level lists are made anew.
errinfo *ensb_get_backup_cfg_items(tqv_logger_t logger, ensb_backup_cfg_t *backup_cfg,
                                   xmlDocPtr doc, xmlNodePtr first);
// The items among the children of one "RECOVER" section.
errinfo *ensb_get_recover_cfg_items(tqv_logger_t logger, ensb_recover_cfg_t *recover_cfg,
                                    xmlDocPtr doc, xmlNodePtr first);

// One "-a key=value" option: the backup server's attribute names mapped,
// anything else to the module's pass-through handler; 180049 without "=".
errinfo *ensb_get_additional_parms(tqv_logger_t logger, tqv_parms_list_t *list, const char *text);
// One "-o key=value" option; *found becomes 1 when it set pg_f_opt or
// pg_p_opt (the record made on first use, owned by the holder), else 0.
errinfo *ensb_get_application_parms(tqv_logger_t logger, ensb_app_opts_t **app_opts,
                                    const char *text, int *found);
// 180420 (printed and returned) when the record exists with either option
// missing or empty; success without a record.
errinfo *ensb_verify_application_parms(tqv_logger_t logger, const ensb_app_opts_t *app_opts,
                                       const char *program_name);
// Copies a text file into the debug log at level 5, the text of secret items
// (USER_PSWD and the like) masked; failures are only logged.
void ensb_log_txt_file(tqv_logger_t logger, const char *file_name);

// Keeps libxml2's own error reports off standard error (the readers report
// their refusals as messages); process-wide, idempotent.
void ensb_xml_quiet();

// Text helpers the documents share: white space removed around, and one
// pair of enclosing double, single or back quotes removed.
std::string ensb_trim(const std::string &text);
std::string ensb_unquote(const std::string &text);
