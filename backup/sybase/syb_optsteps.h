// The Sybase option steps that reach beyond the record's own values: the
// date file, the locale and PATH put into the process environment, the
// list of save-set names, the deduplication cache tag, and the tokens of
// the list-valued configuration-resource attributes. Environment texts are
// kept for the life of the process; otherwise no shared state.
#pragma once

#include <string>
#include <vector>

#include "backup/sybase/syb_ssname.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"

// The modification time of date_file in *as_of, then asof (QVR_ASOF) when
// it is not 0 or empty; neither leaves *as_of. 72485 when the file's status cannot be
// read.
errinfo *syb_read_date_file(const char *date_file, const char *asof, int64_t *as_of);
// Puts LC_ALL and LANG for a non-empty locale into the environment.
void syb_export_locale(const char *locale);
// path ":" qxpath when both are set, else the one that is: put into the
// environment as PATH and returned; empty (nothing put) when neither is.
// An absent or empty path stands for the environment's PATH; a qxpath the
// path already holds is not added again.
std::string syb_export_path(const char *path, const char *qxpath);
// saveset first when set, then every backup path added in sorted place
// without duplicates.
std::vector<std::string> syb_saveset_names(const char *saveset, const val *backup_paths);
// tag followed by the first name's database, or by its instance when it
// names a whole instance; tag alone for an empty list.
std::string syb_dedup_cache_tag(const char *tag, const std::vector<syb_ssname> &list);
// The tokens of every value (the module tokenizer, blanks kept inside a
// token) in a new list in *out (the caller frees it); tokens that begin
// with a comma are dropped. On a tokenizer error *out is none.
tqv_error_t syb_attr_tokens(const val *values, val **out);
