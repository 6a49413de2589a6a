// Typed parameters: creation from a definition, checks, and getting and setting their values.
#include "module/parm/tqv_parm.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/errtype.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/jobs/jobvocab.h"

namespace {

// An area 10 error whose record carries its own code (2 unless stated).
template <typename... Args>
tqv_error_t parm_error(const char *fn, int64_t code, int msgnum, int rcode, const char *format,
                       const Args &...args)
{
    // When the error itself could not be allocated, the result is the global No_mem_err, which
    // gets no record because it does not belong to this failure alone.
    tqv_error_t err = tqv_error_create(fn, TQV_AREA_PARM, code);
    if (err == &No_mem_err)
        return err;
    errinfo *record = msg_create(msgnum, rcode, format, args...);
    tqv_error_set_errinfo(err, record);
    return err;
}

tqv_error_t no_mem(const char *fn)
{
    return tqv_error_create(fn, TQV_AREA_PARM, TQV_ERR_NOMEM);
}

// For message arguments and dump lines, so that a missing text shows as the word NULL.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// The type decides how the value is released: a list for TQV_PARM_VALLIST, one allocated text for
// every other type. It therefore has to run while parm_type still describes the value held. The
// pointer is cleared, so a second call does nothing.
void free_value(tqv_parm_t *parm)
{
    if (!parm->parm_value)
        return;
    if (parm->parm_type == TQV_PARM_VALLIST)
        vallist_free(static_cast<val *>(parm->parm_value));
    else
        free(parm->parm_value);
    parm->parm_value = nullptr;
}

// Valid for every type but TQV_PARM_VALLIST, whose value is a val list and not a text.
const char *text_value(const tqv_parm_t *parm)
{
    return static_cast<const char *>(parm->parm_value);
}

// The checks every handler makes first; type_msg names the wrong-type message.
tqv_error_t common_checks(const char *fn, tqv_parm_t *parm, int op, void *value, int32_t type,
                          int type_msg, const char *type_text)
{
    // The handle is tested first because the later checks read it. A set with no value passes,
    // since the handlers take that as a request for the default or, for times and lists, for no
    // value; a get needs somewhere to put its result.
    if (!parm)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23800, 2, "The TQV parm handle is NULL.");
    if (op == TQV_PARM_GET && !value)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23801, 2, "The pointer to the value was NULL.");
    if (op != TQV_PARM_SET && op != TQV_PARM_GET)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23802, 2,
                          "An invalid TQV parm operation was specified '%d'.", ARGDESC_INT,
                          inttostr(op));
    if (parm->parm_type != type)
        return parm_error(fn, TQV_ERR_INVALID, type_msg, 2, type_text, ARGDESC_STRING,
                          or_null(parm->parm_name), ARGDESC_INT, inttostr(parm->parm_type));
    return nullptr;
}

int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Base-10 conversion of an all-digit text; 0 for the empty text.
int to_int64(const char *text, int64_t *out)
{
    if (!*text) {
        *out = 0;
        return 0;
    }
    int error = 0;
    char *end = nullptr;
    int64_t n = qj_strtoi64(text, &end, 10, &error);
    // Text left over after the number is a failure just like overflow, so "12x" is refused and not
    // read as 12.
    if (error || !end || *end)
        return -1;
    *out = n;
    return 0;
}

// The old value is not freed here, so callers must have released it or know there is none. When
// memory runs out parm_value is left as it was.
tqv_error_t store_text(const char *fn, tqv_parm_t *parm, const char *text)
{
    char *copy = strdup(text);
    if (!copy)
        return no_mem(fn);
    parm->parm_value = copy;
    return nullptr;
}

}  // namespace

// Zeroed memory is a valid empty parameter: no name, no value and not initialized, which both
// tqv_parm_init and tqv_parm_destroy can work on. Gives none when memory runs out.
tqv_parm_t *tqv_parm_create()
{
    return static_cast<tqv_parm_t *>(calloc(1, sizeof(tqv_parm_t)));
}

// Copies the definition into the parameter and then lets the handler of its type store the
// default. The definition is checked and copied before anything in the parameter changes, so a bad
// definition or a failed copy leaves it untouched.
tqv_error_t tqv_parm_init(tqv_parm_t *parm, const tqv_parm_def_t *def)
{
    const char *fn = "tqv_parm_init";
    if (!parm)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23796, 2, "The TQV parameter is NULL.");
    if (!def)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23797, 2,
                          "The TQV parameter definition is NULL.");
    // An initialized parameter is left alone and reported as success, even if the definition
    // differs from the one it was made with.
    if (parm->initialized == 1)
        return nullptr;
    if (def->type < TQV_PARM_CHAR || def->type > TQV_PARM_ALIAS)
        return parm_error(fn, TQV_ERR_INVALID, 23798, 2,
                          "The parameter type in the TQV parameter definition is invalid '%d'.",
                          ARGDESC_INT, inttostr(def->type));
    if (!def->name || !*def->name)
        return parm_error(fn, TQV_ERR_INVALID, 23799, 2,
                          "The parameter name is not set in the TQV parameter definition.");
    char *name = strdup(def->name);
    char *spec = (def->value_spec && *def->value_spec) ? strdup(def->value_spec) : nullptr;
    // A none spec is normal when the definition has none or an empty one, so it counts as a
    // failure just when there was a text to copy.
    if (!name || (def->value_spec && *def->value_spec && !spec)) {
        free(name);
        free(spec);
        return no_mem(fn);
    }
    // An earlier init that failed in its handler may have left a name, spec or value behind. The
    // value must go before parm_type is overwritten below, because free_value picks its way of
    // freeing by the old type.
    free(parm->parm_name);
    free(parm->value_spec);
    free_value(parm);
    parm->parm_name = name;
    parm->parm_type = def->type;
    parm->value_spec = spec;
    parm->state = def->state;

    tqv_error_t err = nullptr;
    // Each handler treats a set with no value as "store the default from value_spec", so
    // value_spec and parm_type have to be in place by now. A time or list parameter simply ends up
    // without a value.
    switch (def->type) {
    case TQV_PARM_CHAR:
        err = tqv_parm_char(parm, TQV_PARM_SET, nullptr);
        break;
    case TQV_PARM_BOOL:
        err = tqv_parm_bool(parm, TQV_PARM_SET, nullptr);
        break;
    case TQV_PARM_LONG:
        err = tqv_parm_long(parm, TQV_PARM_SET, nullptr);
        break;
    case TQV_PARM_STRING:
        err = tqv_parm_string(parm, TQV_PARM_SET, nullptr);
        break;
    case TQV_PARM_LEVEL:
        err = tqv_parm_level(parm, TQV_PARM_SET, nullptr);
        break;
    case TQV_PARM_TIME:
        err = tqv_parm_time(parm, TQV_PARM_SET, nullptr);
        break;
    case TQV_PARM_VALLIST:
        err = tqv_parm_vallist(parm, TQV_PARM_SET, nullptr);
        break;
    // The range check above leaves TQV_PARM_ALIAS as the one type that gets here.
    default:
        err = tqv_parm_alias(parm, TQV_PARM_SET);
        break;
    }
    // initialized stays 0 on this path, so tqv_parm_init can be called again on the same
    // parameter.
    if (err)
        return err;
    // Must come after the handlers: tqv_parm_alias refuses a parameter that is already marked as
    // initialized.
    parm->initialized = 1;
    return nullptr;
}

// Makes a deep copy that shares no memory with the original. None means either a none argument or
// a failed allocation.
tqv_parm_t *tqv_parm_dupe(const tqv_parm_t *parm)
{
    if (!parm)
        return nullptr;
    tqv_parm_t *copy = tqv_parm_create();
    if (!copy)
        return nullptr;
    // The type is copied before the value, since tqv_parm_destroy relies on it to free a half-made
    // copy correctly.
    copy->parm_type = parm->parm_type;
    copy->initialized = parm->initialized;
    copy->state = parm->state;
    int failed = 0;
    if (parm->parm_name && !(copy->parm_name = strdup(parm->parm_name)))
        failed = 1;
    if (parm->value_spec && !(copy->value_spec = strdup(parm->value_spec)))
        failed = 1;
    if (parm->parm_value) {
        if (parm->parm_type == TQV_PARM_VALLIST)
            copy->parm_value = vallist_dup(static_cast<const val *>(parm->parm_value));
        else
            copy->parm_value = strdup(text_value(parm));
        if (!copy->parm_value)
            failed = 1;
    }
    // Failures are gathered and handled once here; the fields that were not filled are still zero,
    // which tqv_parm_destroy accepts.
    if (failed) {
        tqv_parm_destroy(copy);
        return nullptr;
    }
    return copy;
}

void tqv_parm_destroy(tqv_parm_t *parm)
{
    if (!parm)
        return;
    free(parm->parm_name);
    free(parm->value_spec);
    // Has to run before the memset, which wipes both the type and the pointer it needs.
    free_value(parm);
    std::memset(parm, 0, sizeof *parm);
    free(parm);
}

void tqv_parm_dump(const tqv_parm_t *parm, tqv_logger_t logger, const char *destination)
{
    if (!logger)
        return;
    tqv_logger_dump_msg(logger, destination, "<tqv_parm_t> (0x%p)",
                        static_cast<const void *>(parm));
    tqv_logger_dump_push_tab(logger);
    if (!parm) {
        tqv_logger_dump_msg(logger, destination, "NULL");
    } else {
        tqv_logger_dump_msg(logger, destination, "parm_name: %s", or_null(parm->parm_name));
        tqv_logger_dump_msg(logger, destination, "parm_type: %d", parm->parm_type);
        tqv_logger_dump_msg(logger, destination, "value_spec: %s", or_null(parm->value_spec));
        // The mask is chosen by the parameter's name and tested before the list case, so a list
        // under a secret name is masked as a whole. An unset value still shows as NULL.
        int secret = tqv_is_secret_name(parm->parm_name);
        if (!parm->parm_value) {
            tqv_logger_dump_msg(logger, destination, "parm_value: NULL");
        } else if (secret) {
            tqv_logger_dump_msg(logger, destination, "parm_value: %s", TQV_MASK_TEXT);
        } else if (parm->parm_type == TQV_PARM_VALLIST) {
            // A list's values, one per line, one tab deeper.
            tqv_logger_dump_msg(logger, destination, "parm_value:");
            tqv_logger_dump_push_tab(logger);
            for (const val *v = static_cast<const val *>(parm->parm_value); v; v = v->next)
                tqv_logger_dump_msg(logger, destination, "%s", v->text);
            tqv_logger_dump_pop_tab(logger);
        } else {
            tqv_logger_dump_msg(logger, destination, "parm_value: %s", text_value(parm));
        }
        tqv_logger_dump_msg(logger, destination, "initialized: %s",
                            parm->initialized == 1 ? "TRUE" : "FALSE");
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, destination, "</tqv_parm_t> (0x%p)",
                        static_cast<const void *>(parm));
}

// Keeps a text of at most one character. value_spec is either a list of allowed characters or a
// default, a colon and that list: "Y:YN" means default Y and allowed Y or N, while "YN" allows the
// same two with a zero character as default. An empty list allows any character.
tqv_error_t tqv_parm_char(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_char";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_CHAR, 23811,
                                        "The tqv_parm_char() function was called for tqv_parm_t "
                                        "'%s' that is not of the character type: %d"))
        return err;
    const char *spec = parm->value_spec ? parm->value_spec : "";
    char def = '\0';
    const char *allowed = spec;
    if (spec[0] && spec[1] == ':') {
        def = spec[0];
        allowed = spec + 2;
    }
    if (op == TQV_PARM_SET) {
        const char *text = static_cast<const char *>(value);
        // The old value is released before the new one is checked, in this handler as in the other
        // typed ones. A refused value thus leaves the parameter unset, and value must not point
        // into the parameter's own value.
        free_value(parm);
        if (text && strlen(text) > 1)
            return parm_error(fn, TQV_ERR_BAD_VALUE, 23812, 2,
                              "The TQV character parameter '%s' can only accept single "
                              "characters, not strings: %s",
                              ARGDESC_STRING, parm->parm_name, ARGDESC_STRING, text);
        // The default is stored without being compared with the allowed characters. A zero default
        // becomes the empty text.
        if (!text) {
            char one[2] = {def, '\0'};
            return store_text(fn, parm, one);
        }
        // The empty text needs its own test, because strchr would find its zero character at the
        // end of the allowed list and accept it.
        if (*allowed && (!*text || !strchr(allowed, *text)))
            return parm_error(fn, TQV_ERR_BAD_VALUE, 23813, 2,
                              "The TQV character specified was not one of '%s'", ARGDESC_STRING,
                              allowed);
        return store_text(fn, parm, text);
    }
    // A get on an unset parameter first stores the default through the same handler, so reading
    // can change the parameter and can fail for the reasons a set can.
    if (!parm->parm_value)
        if (tqv_error_t err = tqv_parm_char(parm, TQV_PARM_SET, nullptr))
            return err;
    *static_cast<char *>(value) = text_value(parm)[0];
    return nullptr;
}

// The word is stored as given and turned into 0 or 1 on each get. A set accepts whatever qj_yesno
// recognizes; the default from value_spec has to pass the same test.
tqv_error_t tqv_parm_bool(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_bool";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_BOOL, 23803,
                                        "The tqv_parm_bool() function was called for tqv_parm_t "
                                        "'%s' that is not of the boolean type: %d"))
        return err;
    if (op == TQV_PARM_SET) {
        free_value(parm);
        const char *text = static_cast<const char *>(value);
        if (!text && parm->value_spec && *parm->value_spec)
            text = parm->value_spec;
        if (!text)
            return no_mem(fn);
        if (qj_yesno(text) == QJ_WORD_UNKNOWN)
            return parm_error(fn, TQV_ERR_BAD_VALUE, 23804, 2,
                              "The parameter '%s' can only be set to 'TRUE' or 'FALSE'.",
                              ARGDESC_STRING, parm->parm_name);
        return store_text(fn, parm, text);
    }
    if (!parm->parm_value)
        if (tqv_error_t err = tqv_parm_bool(parm, TQV_PARM_SET, nullptr))
            return err;
    *static_cast<int32_t *>(value) = qj_yesno(text_value(parm)) == QJ_WORD_YES ? 1 : 0;
    return nullptr;
}

// Cuts off the part of value_spec before the colon: "10:1-100" gives "10", while ":1-100" or no
// spec gives "0". The result is a new text that the caller frees.
tqv_error_t tqv_parm_long_get_default(const tqv_parm_t *parm, char **result)
{
    const char *fn = "tqv_parm_long_get_default";
    if (!parm)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23800, 2, "The TQV parm handle is NULL.");
    if (!result)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23821, 2,
                          "The pointer for the return value is NULL.");
    const char *spec = parm->value_spec;
    size_t n = 0;
    if (spec && *spec && *spec != ':') {
        const char *colon = strchr(spec, ':');
        n = colon ? static_cast<size_t>(colon - spec) : strlen(spec);
    }
    char *text = n ? strndup(spec, n) : strdup("0");
    if (!text)
        return no_mem(fn);
    int error = 0;
    qj_strtoi64(text, nullptr, 10, &error);
    // Overflow is the one thing refused here; a default with other characters than digits gets
    // through and is caught by the digit check in tqv_parm_long.
    if (error == ERANGE) {
        free(text);
        return parm_error(fn, TQV_ERR_INVALID, 112888, 2,
                          "The TQV long parameter default given for '%s' is invalid.",
                          ARGDESC_STRING, or_null(parm->parm_name));
    }
    *result = text;
    return nullptr;
}

// Reads the part of value_spec after the colon. "10:1-100" gives 1 and 100, "10:5" and "10:5-"
// give 5 and no upper limit, "10:" gives 0 and no upper limit, and a spec without a colon does not
// limit at all. Signs are not accepted. *min and *max are written on success alone.
tqv_error_t tqv_parm_long_get_range(const tqv_parm_t *parm, int64_t *min, int64_t *max)
{
    const char *fn = "tqv_parm_long_get_range";
    if (!parm)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23800, 2, "The TQV parm handle is NULL.");
    if (!min || !max)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23825, 2,
                          "The pointer for the minimum is NULL.");
    const char *spec = parm->value_spec;
    const char *colon = spec ? strchr(spec, ':') : nullptr;
    if (!colon) {
        *min = INT64_MIN;
        *max = INT64_MAX;
        return nullptr;
    }
    auto bad_min = [&]() {
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23826, 2,
                          "The range minimum can only contain the digits '0' to '9': %s",
                          ARGDESC_STRING, spec);
    };
    auto bad_max = [&]() {
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23827, 2,
                          "The range maximum can only contain the digits '0' to '9': %s",
                          ARGDESC_STRING, spec);
    };
    const char *p = colon + 1;
    while (is_blank(*p))
        p++;
    if (!*p) {
        *min = 0;
        *max = INT64_MAX;
        return nullptr;
    }
    if (!is_digit(*p))
        return bad_min();
    const char *start = p;
    while (is_digit(*p))
        p++;
    char digits[32];
    // Leaves room for the end mark, so up to 31 digits are copied; a number that long then fails
    // in to_int64 unless it has enough leading zeros.
    if (static_cast<size_t>(p - start) >= sizeof digits)
        return bad_min();
    std::memcpy(digits, start, p - start);
    digits[p - start] = '\0';
    int64_t lo = 0;
    if (to_int64(digits, &lo) != 0)
        return bad_min();
    // After the digits there may be a blank, a dash or the end. "5x" is refused here, and "5 7" a
    // little further on, once the blanks are skipped and no dash follows.
    if (*p && !is_blank(*p) && *p != '-')
        return bad_min();
    int64_t hi = INT64_MAX;
    while (is_blank(*p))
        p++;
    if (*p) {
        if (*p != '-')
            return bad_min();
        p++;
        while (is_blank(*p))
            p++;
        // Nothing after the dash leaves hi at its largest value.
        if (*p) {
            if (!is_digit(*p))
                return bad_max();
            start = p;
            while (is_digit(*p))
                p++;
            if (static_cast<size_t>(p - start) >= sizeof digits)
                return bad_max();
            std::memcpy(digits, start, p - start);
            digits[p - start] = '\0';
            if (to_int64(digits, &hi) != 0)
                return bad_max();
            if (*p && !is_blank(*p))
                return bad_max();
            while (is_blank(*p))
                p++;
            // Blanks after the maximum are accepted, but anything behind them is not: "1-10 "
            // passes and "1-10 0" fails.
            if (*p)
                return parm_error(fn, TQV_ERR_INVALID, 112891, 2,
                                  "The TQV long maximum for '%s' must not contain any spaces: %s",
                                  ARGDESC_STRING, or_null(parm->parm_name), ARGDESC_STRING, spec);
        }
    }
    *min = lo;
    *max = hi;
    return nullptr;
}

// Stores the digits as text and converts them on each get. With the spec "10:1-100" a set to "50"
// is kept, "0" and "101" are refused, and a set with no value stores "10". The text belongs to
// this function until it is handed to the parameter at the end, so each error path before that
// frees it.
tqv_error_t tqv_parm_long(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_long";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_LONG, 112882,
                                        "The tqv_parm_long() function was called for tqv_parm_t "
                                        "'%s' that is not of the long type: %d"))
        return err;
    if (op == TQV_PARM_SET) {
        free_value(parm);
        char *text = nullptr;
        int use_default = 0;
        if (value) {
            text = strdup(static_cast<const char *>(value));
            if (!text)
                return no_mem(fn);
        } else {
            if (tqv_error_t err = tqv_parm_long_get_default(parm, &text))
                return err;
            // Remembers that the text is the default, which skips the range check below: with
            // "0:1-100" the default 0 is valid although a caller could not set it.
            use_default = 1;
        }
        // Refuses signs and blanks too, so negative numbers cannot be stored. The empty text
        // passes and counts as 0, which the range may still refuse.
        for (const char *c = text; *c; c++)
            if (!is_digit(*c)) {
                // The message is built from text, so the free has to wait until the error exists.
                tqv_error_t err = parm_error(fn, TQV_ERR_BAD_VALUE, 112883, 2,
                                             "The TQV parameter '%s' value '%s' was specified but "
                                             "TQV long can only contain the digits '0' to '9'.",
                                             ARGDESC_STRING, parm->parm_name, ARGDESC_STRING, text);
                free(text);
                return err;
            }
        int64_t n = 0;
        // After the digit check, this can fail only because the number does not fit in 64 bits.
        if (to_int64(text, &n) != 0) {
            tqv_error_t err = parm_error(
                fn, TQV_ERR_BAD_VALUE, 112885, 2,
                "The TQV long parameter '%s' is out of the range of valid values (MIN %ld, MAX "
                "%ld): %s",
                ARGDESC_STRING, parm->parm_name, ARGDESC_LONG, longtostr(LONG_MIN), ARGDESC_LONG,
                longtostr(LONG_MAX), ARGDESC_STRING, text);
            free(text);
            return err;
        }
        if (!use_default) {
            int64_t lo = 0, hi = 0;
            if (tqv_error_t err = tqv_parm_long_get_range(parm, &lo, &hi)) {
                free(text);
                return err;
            }
            tqv_error_t err = nullptr;
            if (n > hi)
                err = parm_error(fn, TQV_ERR_BAD_VALUE, 112886, 2,
                                 "The TQV long parameter '%s' must not exceed %ld", ARGDESC_STRING,
                                 parm->parm_name, ARGDESC_LONG, longtostr(hi));
            else if (n < lo)
                err = parm_error(fn, TQV_ERR_BAD_VALUE, 112887, 2,
                                 "The TQV long parameter '%s' must not be below %ld.",
                                 ARGDESC_STRING, parm->parm_name, ARGDESC_LONG, longtostr(lo));
            if (err) {
                free(text);
                return err;
            }
        }
        parm->parm_value = text;
        return nullptr;
    }
    if (!parm->parm_value)
        if (tqv_error_t err = tqv_parm_long(parm, TQV_PARM_SET, nullptr))
            return err;
    int64_t n = 0;
    // The result is not checked because a stored text has already been converted once by the set.
    to_int64(text_value(parm), &n);
    *static_cast<int64_t *>(value) = n;
    return nullptr;
}

// An empty text means the default just as none does, so an empty value cannot be set over a
// default that is not empty.
tqv_error_t tqv_parm_string(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_string";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_STRING, 23814,
                                        "The tqv_parm_string() function was called for tqv_parm_t "
                                        "'%s' that is not of the string type: %d"))
        return err;
    if (op == TQV_PARM_SET) {
        free_value(parm);
        const char *text = static_cast<const char *>(value);
        if (!text || !*text)
            text = parm->value_spec ? parm->value_spec : "";
        return store_text(fn, parm, text);
    }
    if (!parm->parm_value)
        if (tqv_error_t err = tqv_parm_string(parm, TQV_PARM_SET, nullptr))
            return err;
    char **result = static_cast<char **>(value);
    *result = nullptr;
    // An empty value is reported as success with a none result; otherwise the caller gets a new
    // copy to free.
    if (!*text_value(parm))
        return nullptr;
    *result = strdup(text_value(parm));
    return *result ? nullptr : no_mem(fn);
}

// Stores the level by name and looks up its number on each get. The default is value_spec, or
// "Full" where that is missing or empty.
tqv_error_t tqv_parm_level(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_level";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_LEVEL, 23815,
                                        "The tqv_parm_level() function was called for tqv_parm_t "
                                        "'%s' that is not of the level type: %d"))
        return err;
    if (op == TQV_PARM_SET) {
        free_value(parm);
        const char *text = static_cast<const char *>(value);
        if (!text)
            text = (parm->value_spec && *parm->value_spec) ? parm->value_spec : "Full";
        // -2 is the answer of nametolevel that is taken as "no such level"; the default is tested
        // in the same way as a given text.
        if (nametolevel(text) == -2) {
            tqv_error_t err = tqv_error_create(fn, TQV_AREA_PARM, TQV_ERR_BAD_VALUE);
            if (err != &No_mem_err)
                tqv_error_set_errinfo(
                    err, msg_create(93974, 55000,
                                    "Specified backup level, '%s', is invalid. Specify a valid "
                                    "backup level.",
                                    ARGDESC_STRING, text));
            return err;
        }
        return store_text(fn, parm, text);
    }
    if (!parm->parm_value)
        if (tqv_error_t err = tqv_parm_level(parm, TQV_PARM_SET, nullptr))
            return err;
    *static_cast<int32_t *>(value) = nametolevel(text_value(parm));
    return nullptr;
}

// Accepts "0", a text that qvr_getdate can read, or a number that stands for forever. The text is
// stored and converted during the get, so the result is what qvr_getdate makes of it at that
// moment.
tqv_error_t tqv_parm_time(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_time";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_TIME, 23817,
                                        "The tqv_parm_time() function was called for tqv_parm_t "
                                        "'%s' that is not of the time type: %d"))
        return err;
    if (op == TQV_PARM_SET) {
        free_value(parm);
        const char *text = static_cast<const char *>(value);
        if (!text)
            return nullptr;  // a time has no default
        // "0" has a meaning of its own, and the get below gives 0 for it without asking
        // qvr_getdate.
        if (strcmp(text, "0") == 0 || qvr_getdate(text) != static_cast<time_t>(-1))
            return store_text(fn, parm, text);
        int error = 0;
        char *end = nullptr;
        uint64_t n = qj_strtoui64(text, &end, 10, &error);
        // The whole text must be one number. It is stored as the word "forever" and not as the
        // digits given, so the get has to read just one form.
        if (*text && !error && end && !*end && qj_is_forever_time(static_cast<time_t>(n)))
            return store_text(fn, parm, "forever");
        return parm_error(fn, TQV_ERR_BAD_VALUE, 33710, 2,
                          "The time specified for parameter '%s' is invalid: %s", ARGDESC_STRING,
                          parm->parm_name, ARGDESC_STRING, text);
    }
    int64_t *result = static_cast<int64_t *>(value);
    // Unlike the other scalar handlers, a get on an unset time does not try a default but reports
    // -1 with success.
    if (!parm->parm_value)
        *result = -1;
    else if (strcmp(text_value(parm), "0") == 0)
        *result = 0;
    else
        *result = qvr_getdate(text_value(parm));
    return nullptr;
}

// Lists are copied both ways: the caller keeps the one it sets and must free the one it gets.
// Setting none clears the value, and a get then gives none with success.
tqv_error_t tqv_parm_vallist(tqv_parm_t *parm, int op, void *value)
{
    const char *fn = "tqv_parm_vallist";
    if (tqv_error_t err = common_checks(fn, parm, op, value, TQV_PARM_VALLIST, 23819,
                                        "The tqv_parm_vallist() function was called for tqv_parm_t "
                                        "'%s' that is not of the vallist type: %d"))
        return err;
    if (op == TQV_PARM_SET) {
        free_value(parm);
        if (!value)
            return nullptr;
        parm->parm_value = vallist_dup(static_cast<const val *>(value));
        return parm->parm_value ? nullptr : no_mem(fn);
    }
    val **result = static_cast<val **>(value);
    *result = nullptr;
    if (!parm->parm_value)
        return nullptr;
    *result = vallist_dup(static_cast<const val *>(parm->parm_value));
    return *result ? nullptr : no_mem(fn);
}

// Stores a copy of value_spec, which an alias must have. There is no value argument and no get,
// and it works once: tqv_parm_init calls it before marking the parameter as initialized, and later
// calls are refused.
tqv_error_t tqv_parm_alias(tqv_parm_t *parm, int op)
{
    const char *fn = "tqv_parm_alias";
    if (!parm)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23800, 53000, "The TQV parm handle is NULL.");
    if (parm->parm_type != TQV_PARM_ALIAS)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 125909, 53000,
                          "The tqv_parm_alias() function was called for tqv_parm_t '%s' that is "
                          "not of the alias type: %d",
                          ARGDESC_STRING, or_null(parm->parm_name), ARGDESC_INT,
                          inttostr(parm->parm_type));
    if (op != TQV_PARM_SET)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 125910, 53000,
                          "An invalid parameter operation was specified '%d'.", ARGDESC_INT,
                          inttostr(op));
    if (parm->parm_value || parm->initialized)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 125911, 53000,
                          "An alias parameter is not allowed to be redefined.");
    if (!parm->value_spec || !*parm->value_spec)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 125912, 53000,
                          "An alias parameter requires a valid default value be set.");
    return store_text(fn, parm, parm->value_spec);
}

// Gives the value as a new text the caller frees, by getting it through the typed handler and
// formatting the result. The text is thus a normal form and not always what was set: a long stored
// as "007" comes back as "7", and a boolean as "TRUE" or "FALSE". Like the handlers it may store a
// default on the way. *result is none after any failure past the argument checks.
tqv_error_t tqv_parm_get_string(tqv_parm_t *parm, char **result)
{
    const char *fn = "tqv_parm_get_string";
    if (!parm)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23800, 2, "The TQV parm handle is NULL.");
    if (!result)
        return parm_error(fn, TQV_ERR_MISSING_ARG, 23801, 2, "The pointer to the value was NULL.");
    *result = nullptr;
    char buf[128];
    tqv_error_t err = nullptr;
    switch (parm->parm_type) {
    case TQV_PARM_VALLIST:
        // Returns at once, since a list may hold several values and has no single text form.
        return parm_error(fn, TQV_ERR_STATE, 62968, 0,
                          "TQV_PARM_VALLIST parameters cannot be converted to a string.");
    case TQV_PARM_STRING:
        // Goes around buf, so the length of the text is not limited by it. An empty string gives
        // none here, while an empty character gives a new empty text.
        return tqv_parm_string(parm, TQV_PARM_GET, result);
    case TQV_PARM_CHAR: {
        char c = 0;
        err = tqv_parm_char(parm, TQV_PARM_GET, &c);
        snprintf(buf, sizeof buf, "%c", c);
        break;
    }
    case TQV_PARM_BOOL: {
        int32_t b = 0;
        err = tqv_parm_bool(parm, TQV_PARM_GET, &b);
        snprintf(buf, sizeof buf, "%s", b ? "TRUE" : "FALSE");
        break;
    }
    case TQV_PARM_LONG: {
        int64_t n = 0;
        err = tqv_parm_long(parm, TQV_PARM_GET, &n);
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(n));
        break;
    }
    case TQV_PARM_LEVEL: {
        int32_t level = 0;
        err = tqv_parm_level(parm, TQV_PARM_GET, &level);
        // The number is turned back into a name, so the spelling is that of leveltoname; a number
        // without a name becomes the empty text.
        const char *name = leveltoname(level);
        snprintf(buf, sizeof buf, "%s", name ? name : "");
        break;
    }
    case TQV_PARM_TIME: {
        int64_t t = 0;
        err = tqv_parm_time(parm, TQV_PARM_GET, &t);
        snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(t));
        break;
    }
    case TQV_PARM_ALIAS:
        // Read straight from the parameter, because tqv_parm_alias offers no get.
        snprintf(buf, sizeof buf, "%s", parm->parm_value ? text_value(parm) : "");
        break;
    default:
        return parm_error(fn, TQV_ERR_INVALID, 23793, 0,
                          "The parameter '%s' does not have recognized handler type.",
                          ARGDESC_STRING, or_null(parm->parm_name));
    }
    // Checked after the formatting for all cases together. That works because each case gives its
    // variable a starting value, so buf holds defined text even when the handler failed.
    if (err)
        return err;
    *result = strdup(buf);
    return *result ? nullptr : no_mem(fn);
}
