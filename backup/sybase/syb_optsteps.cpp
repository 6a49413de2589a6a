// The Sybase option steps around the environment and the save-set list.
#include "backup/sybase/syb_optsteps.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "liblocal/core/qjinstall.h"
#include "messages/msgrec.h"
#include "module/util/tqv_tokenize.h"

// Works out option values that depend on a file's status, the process environment or lists of
// names. The steps do not call one another; each returns its result or stores it through a
// pointer, and the locale and PATH steps also change the process environment. In the date step a
// failed file lookup returns before the as-of text is looked at, while a usable as-of text
// replaces the file's time.
errinfo *syb_read_date_file(const char *date_file, const char *asof, int64_t *as_of)
{
    if (date_file && *date_file) {
        struct stat st {};
        if (stat(date_file, &st) != 0) {
            // errno is turned into text at once, before a later call can change it.
            const std::string error = std::to_string(static_cast<unsigned long>(errno));
            return msg_create(72485, 53000,
                              "The status information for the file '%s' could not be obtained.  "
                              "The error number is %lu",
                              ARGDESC_STRING, date_file, ARGDESC_INT, error.c_str());
        }
        *as_of = static_cast<int64_t>(st.st_mtime);
    }
    // 0 and all ones are the parameter's "unset".
    if (const unsigned long long t = asof ? std::strtoull(asof, nullptr, 10) : 0;
        t != 0 && t != ~0ULL && t <= static_cast<unsigned long long>(INT64_MAX))
        *as_of = static_cast<int64_t>(t);
    return nullptr;
}

void syb_export_locale(const char *locale)
{
    if (!locale || !*locale)
        return;
    add_to_environment("LC_ALL", locale, 0);
    add_to_environment("LANG", locale, 0);
}

std::string syb_export_path(const char *path, const char *qxpath)
{
    // Without a configured PATH the process's own stands before QVR_QXPATH:
    // QVR_QXPATH alone would leave the shell and every system program unfound.
    const char *own = std::getenv("PATH");
    const std::string first = path && *path ? path : own ? own : "";
    const std::string second = qxpath ? qxpath : "";
    // Colons around both sides make only whole entries match: "/opt/q" is found in "/bin:/opt/q"
    // but not in "/bin:/opt/qx".
    const bool has_second = (":" + first + ":").find(":" + second + ":") != std::string::npos;
    const std::string value = second.empty() || has_second ? first
                              : first.empty()              ? second
                                                           : first + ":" + second;
    // With nothing to set, the environment's PATH is left as it was.
    if (!value.empty())
        add_to_environment("PATH", value.c_str(), 0);
    return value;
}

std::vector<std::string> syb_saveset_names(const char *saveset, const val *backup_paths)
{
    val *names = nullptr;
    if (saveset && *saveset)
        vallist_add(&names, saveset);
    for (const val *p = backup_paths; p; p = p->next)
        if (*p->text)
            vallist_addsort_exact(&names, p->text);
    std::vector<std::string> out;
    for (const val *n = names; n; n = n->next)
        out.emplace_back(n->text);
    vallist_free(names);
    return out;
}

std::string syb_dedup_cache_tag(const char *tag, const std::vector<syb_ssname> &list)
{
    std::string out = tag ? tag : "";
    // Only the first name counts: tag "t" with database "db1" gives "tdb1", and an empty database
    // falls back to the instance.
    if (!list.empty())
        out += list.front().db.empty() ? list.front().instance : list.front().db;
    return out;
}

tqv_error_t syb_attr_tokens(const val *values, val **out)
{
    *out = nullptr;
    tqv_tokenize_t tokenizer = tqv_tokenize_create(values);
    if (!tokenizer)
        return tqv_error_create("syb_attr_tokens", TQV_AREA_TOKENIZE, TQV_ERR_NOMEM);
    for (;;) {
        char *token = nullptr;
        if (tqv_error_t e = tqv_tokenize_get_next_token_skip_space_opt(tokenizer, &token, 1)) {
            // Tokens gathered so far are freed too, so the caller never gets a partial list along
            // with an error.
            tqv_tokenize_destroy(tokenizer);
            vallist_free(*out);
            *out = nullptr;
            return e;
        }
        if (!token)
            break;
        // Tokens "x", "," and "y" leave "x" and "y"; a token such as ",z" is dropped whole.
        if (token[0] != ',')
            vallist_add(out, token);
        // Each token belongs to this loop and is freed whether it was added or dropped.
        std::free(token);
    }
    tqv_tokenize_destroy(tokenizer);
    return nullptr;
}
