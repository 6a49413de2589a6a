/* What the archive double reads from outside: the library specifier of a
   stripe ("qvrsyb::db.time.index.stripes.envfile" for ASE,
   "qvriq::db.time.selective.level.envfile" for IQ) and the env file of
   NAME=VALUE lines that the backup driver wrote. Pure functions over bytes;
   no file system here except ad_env_read. Plain C. */
#ifndef FAKEOCS_ARCHDOUBLE_PARSE_H
#define FAKEOCS_ARCHDOUBLE_PARSE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stored sizes (NUL included) of the specifier's fields. */
#define AD_DB_SIZE 181
#define AD_IQ_DB_SIZE 1513
#define AD_TIME_SIZE 18
#define AD_INDEX_SIZE 20
#define AD_COUNT_SIZE 11
#define AD_ENV_PATH_SIZE 101
/* The longest env-file line the libraries read, line feed excluded. */
#define AD_ENV_LINE_MAX 6143

typedef struct {
    char database[AD_IQ_DB_SIZE];
    char time[AD_TIME_SIZE];
    char index[AD_INDEX_SIZE];     /* ASE: the sybase_db_name_<index> entry */
    char count[AD_COUNT_SIZE];     /* ASE: stripe count; IQ: the level */
    char selective[AD_INDEX_SIZE]; /* IQ only */
    char env_path[AD_ENV_PATH_SIZE];
} ad_specifier;

/* Results of ad_parse_specifier. */
#define AD_SPEC_OK 0
#define AD_SPEC_BAD_LEVEL (-2) /* IQ: level empty or not a number */
#define AD_SPEC_BAD_TIME (-3)  /* the time holds a non-digit */
#define AD_SPEC_BAD_COUNT (-6) /* ASE stripe count or IQ selective type */

/* Splits text after its first "::" at the dots (a field opened by a single
   quote runs to the next one; a field without its delimiter takes the rest
   and the fields after it are empty; long values are cut to their sizes)
   and checks the numeric fields. iq selects IQ's five fields. */
int ad_parse_specifier(const char *text, int iq, ad_specifier *out);

typedef struct {
    char *name;
    char *value;
} ad_entry;

/* The env file's entries in file order; a repeated name keeps every line. */
typedef struct {
    ad_entry *entries;
    size_t count;
} ad_env;

/* Results of ad_env_parse and ad_env_read. */
#define AD_ENV_OK 0
#define AD_ENV_NO_MEMORY (-2)
#define AD_ENV_LONG_LINE (-3)  /* a line beyond AD_ENV_LINE_MAX characters */
#define AD_ENV_UNREADABLE (-7) /* ad_env_read only: no such file or no path */

/* Parses size bytes of lines: blank lines and lines without "=", a name or
   a value are skipped; name and value lose surrounding blanks, the value
   one pair of surrounding double quotes. On failure out is empty. The
   caller frees out with ad_env_free, whatever the result. */
int ad_env_parse(const char *bytes, size_t size, ad_env *out);
int ad_env_read(const char *path, ad_env *out);
void ad_env_free(ad_env *env);

/* The first value of name, or NULL. */
const char *ad_env_get(const ad_env *env, const char *name);

#ifdef __cplusplus
}
#endif

#endif
