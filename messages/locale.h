// Locales and message catalogues: the installed catalogues and their
// configuration, the language in which messages are rendered, catalogue
// look-ups into a shared ring of texts, answers in the user's language,
// message-catalogue identifiers, localised resource paths and the standard
// descriptors. The code-set converters live in messages/codeset.h.
#pragma once

#include <cstdint>
#include <nl_types.h>

#include "messages/codeset.h"

struct val;

// One entry of the catalogue table.
struct catalog_slot {
    nl_catd catd;       // open catalogue, or (nl_catd)-1 when closed
    char *name;         // catalogue directory name ("ja"); absent for a free slot
    int32_t set_count;  // messages per set from the set-count record; 0: 10000
    char *revision;     // revision record's text, absent when none
    char *ident;        // identification record's revision token, absent when none
    int32_t enabled;    // 1 when messages may be taken from this catalogue
    val *aliases;       // locale names selecting this directory, descending, no case
};

constexpr int32_t CATALOG_DEFAULT_SETCOUNT = 10000;
constexpr int CATALOG_TABLE_STEP = 10;
constexpr int CATTEXT_RING = 200;
constexpr int CATTEXT_SIZE = 6144;
constexpr int LOCALE_NAME_MAX = 99;

// Start and state.
void init_locales(const char *appname, const char *user_locale);
const char *qj_setlocale(const char *name);
void qj_enable_L10N();
void qj_disable_L10N();
const char *qj_get_cat_name();
const char *get_lang_dir();
const char *get_lang_subdir();
const char *get_rap_locale();
const char *get_user_locale();

// Locale selection.
const char *qj_map_locale(const char *locale);
void qj_change_locale(const char *locale);
const char *qj_get_my_locale();
void qvr_enable_locales(const char *module);
// The given names that name no catalogue directory; the caller releases it.
val *msg_restrict_render_locales(const val *names);

// Catalogue access.
const char *qj_catgets(const char *locale, int32_t msgnum, const char *default_text);
nl_catd qj_catopen(const char *locale, int unused);
int qj_catclose(const char *locale);
nl_catd qj_force_catopen(const char *dir, const char *catname);
int qj_force_catclose(nl_catd catd);
void qj_find_set(int32_t msgnum, int32_t set_count, int32_t *set, int32_t *msg);
nl_catd qj_search_catd(const char *dir);
const char *qj_get_revision(const char *dir);
const char *qj_get_ident_revision(const char *dir);
char *qj_readcat(nl_catd catd, int32_t set, int32_t msg);
const char *qj_read_revision(nl_catd catd);
const char *qj_read_ident_revision(nl_catd catd);
int32_t qj_read_setcount(nl_catd catd);
const char *get_resource_path(const char *locale, const char *file);

// Answers in the user's language.
int is_yes(const char *answer);
int is_no(const char *answer);
int is_quit(const char *answer);
int is_rename(const char *answer);
char *i18n_char_yes();
char *i18n_char_no();
char *i18n_char_rename();
char *i18n_3(const char *a, const char *b, const char *c);

// Message-catalogue identifiers.
int32_t mc_facility_id(int32_t facility);
int64_t mc_message_id(int32_t facility, int32_t message);

// Standard descriptors: every closed one of 0, 1 and 2 ends up on /dev/null.
void qj_openstdfiles();

// Text helpers of the configuration reader.
char *skip_blanks(const char *text);
char *find_blank(const char *text);

// The catalogue table, for support tools and tests. The table and the
// selection are changed only while no other thread uses them.
catalog_slot *catalog_table(int32_t *count);
int32_t catalog_slot_by_name(const char *name);
int32_t catalog_slot_by_locale(const char *locale);
nl_catd catalog_for_locale(const char *locale, int32_t *set_count);
val *catalog_enable_list(const val *names);
void catalog_disable_all();
void catalog_open_all();
char *cattext_next_buf(int *size);
