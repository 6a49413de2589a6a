// The library specifier of a Sybase dump or load ("qvrsyb::" followed by
// database.time.index.stripes.parameter-file), the conversions between its
// time field and a time, the object names and information of a stripe and
// the parameter file the specifier names. Shared by the archive library,
// the backup driver and the restore programs. No shared state.
#pragma once

#include <cstddef>
#include <ctime>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "xbsa/xbsa.h"

// The fields of a specifier, each cut to its buffer (sizes with the NUL).
struct syb_specifier {
    char database[181];
    char time[18];
    char index[20];
    char count[11];
    char param_file[101];
};

// Splits text after its first "::" at ".", the last field at '"'; a field
// in single quotes keeps its points. 0, or -6 when the stripe count is empty
// or not a decimal number (the fields are filled in both cases).
int syb_split_specifier(const char *text, syb_specifier *out);

extern "C" {
// The time in decimal ("%ld"), at most size - 2 characters.
void time_t_to_stripe_specifier(time_t time, char *buffer, size_t size);
// "YYYYMMDDhhmmsslll" as far as text holds it; tm_sec is one more than the
// text says, tm_isdst -1 so that the local rules decide.
void stripe_specifier_to_tm(const char *text, struct tm *tm);
// qj_mktime2 of stripe_specifier_to_tm.
time_t stripe_specifier_to_time_t(const char *text);
// "<level name>:<count>" for count >= 2 or count 1 at level 0 or 1, else
// "<level name>:0"; cut to size - 1.
void set_up_object_info(char *text, size_t size, int level, int count);
// Reads the NAME=VALUE lines of path into *list (quotes removed; malformed
// lines skipped; a line over 6143 characters fails the read, area 7 code
// 37). 23859 for an absent path, 75462 when it cannot be opened. The caller
// frees the list, also after a failure.
tqv_error_t tqv_syb_get_parameters_from_file(const char *path, attr **list, int utf8);
}

// Space "/<server>"; path "/<db>" with ".<stripe>" when count >= 2, or count
// 1 with stripe >= 1 at level 0 or 1; "/" without a database. 0, or -1 when
// a part would be cut (the name is then empty).
int set_up_obj_name(ObjectName *name, const char *server, const char *db, int level, int count,
                    int stripe);
