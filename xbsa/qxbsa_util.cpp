// Small XBSA services: texts and vectors, product and client facts, wrappers.
#include "xbsa/qxbsa_util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/client/productinfo.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"

namespace {

// Supplies the XBSA layer with string and vector handling, environment lookups, product and client
// facts, and the choice of save-stream wrappers. The services that return a result code run inside
// qxbsa_framed, so each is traced and takes a stack entry while it runs, also when one calls
// another. Vectors are null-terminated arrays whose array and entries both come from malloc, since
// entries are freed singly and the array is resized. Output pointers are set only on success,
// which leaves the caller's data usable after a failure.
bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// Shared by the three wrapper options: id names the calling service in the trace and option names
// the setting in the error message. A yes adds a cell, a no leaves the list as it is and still
// succeeds, and any other word is an invalid keyword.
int find_wrapper(qxbsa_session_t *s, int id, qxbsa_wrapper_cell **list, const char *value,
                 const asdf_wrapper *wrapper, const char *option)
{
    return qxbsa_framed(s, id, [&] {
        if (!list) {
            _qxbsa_bad_param(s, "wrapper_pp", "NULL");
            // The casts give every return in the lambda the type int; with differing enum types
            // its return type could not be deduced.
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!value) {
            _qxbsa_bad_param(s, "name_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        const qj_yesno_answer says = qj_yesno(value, QJ_TRUE_FALSE_WORDS);
        if (says == QJ_WORD_YES) {
            auto *cell = static_cast<qxbsa_wrapper_cell *>(malloc(sizeof(qxbsa_wrapper_cell)));
            if (!cell)
                return static_cast<int>(QXBSA_RC_ALLOCATION_FAILURE);
            cell->wrapper = wrapper;
            // The new cell goes in front, so the list runs in reverse order of the calls:
            // compression followed by AES gives Aes_wrapper, then Compress_wrapper.
            cell->next = *list;
            *list = cell;
            return 0;
        }
        if (says == QJ_WORD_NO)
            return 0;
        _qxbsa_message(s, BSA_RC_INVALID_KEYWORD, QXBSA_FORM_LONG, option, value);
        return static_cast<int>(BSA_RC_INVALID_KEYWORD);
    });
}

}  // namespace

void qxbsa_free_wrapper_list(qxbsa_wrapper_cell *list)
{
    while (list) {
        // The link must be read before its cell is freed. The wrapper it points to is shared and
        // stays.
        qxbsa_wrapper_cell *next = list->next;
        free(list);
        list = next;
    }
}

// Takes over text in every case: it ends up in *slot or is freed, so the caller must not use or
// free it afterwards when the call fails. It must be a heap string, and not the one already in
// *slot, which is freed here.
void _qxbsa_replace_char_pointer(qxbsa_session_t *s, char **slot, char *text)
{
    if (!valid(s) || _qxbsa_enter(s, QXBSA_ID("_qxbsa_replace_char_pointer")) != 0) {
        free(text);
        return;
    }
    if (!slot) {
        _qxbsa_return(s, 0);
        free(text);
        return;
    }
    free(*slot);
    *slot = text;
    _qxbsa_return(s, 0);
}

int _qxbsa_delete_char_vector(qxbsa_session_t *s, char ***vector)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_delete_char_vector"), [&] {
        if (!vector) {
            _qxbsa_bad_param(s, "vector_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (*vector) {
            // The null entry ends the loop, so a vector without one must not be passed.
            for (char **e = *vector; *e; ++e)
                free(*e);
            // Clearing the caller's pointer makes a second delete harmless.
            free(*vector);
            *vector = nullptr;
        }
        return 0;
    });
}

int _qxbsa_duplicate_char_vector(qxbsa_session_t *s, char ***dest, char **source)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_duplicate_char_vector"), [&] {
        if (!source) {
            _qxbsa_bad_param(s, "source_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!dest) {
            _qxbsa_bad_param(s, "dest_ppp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // The target must start out null, because overwriting an existing vector would lose its
        // memory.
        if (*dest) {
            _qxbsa_bad_param(s, "*dest_ppp", msg_lit_create(18738, "not NULL"));
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        size_t n = 0;
        while (source[n])
            ++n;
        // One slot more than the entries, zeroed by calloc, so the terminator is already there:
        // two texts take three slots.
        auto **copy = static_cast<char **>(calloc(n + 1, sizeof(char *)));
        if (!copy)
            return static_cast<int>(BSA_RC_ABORT_SYSTEM_ERROR);
        for (size_t i = 0; i < n; ++i) {
            copy[i] = strdup(source[i]);
            if (!copy[i]) {
                // Frees just the copies made so far. *dest is not yet set, so the caller still
                // holds null.
                for (size_t j = 0; j < i; ++j)
                    free(copy[j]);
                free(copy);
                return static_cast<int>(BSA_RC_ABORT_SYSTEM_ERROR);
            }
        }
        *dest = copy;
        return 0;
    });
}

// Loads the "xbsa" resource and derives the product texts from it. An unreadable resource is not
// an error: the fallback texts are used and the result is still 0.
int _qxbsa_read_resource_file(qxbsa_session_t *s, qxbsa_options_t *o)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_read_resource_file"), [&] {
        if (!o)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        reslist *list = nullptr;
        errinfo *err = read_conf(qj_syspath("/opt/qvr/bin").c_str(), "xbsa", &list);
        if (err)
            err_free(err);
        // The list from an earlier read is released before its pointer is replaced.
        if (o->config_resources)
            reslist_free(o->config_resources);
        o->config_resources = list;
        if (!list || err) {
            // Duplicated because _qxbsa_replace_char_pointer takes ownership and later frees what
            // it stored.
            _qxbsa_replace_char_pointer(s, &o->product_release, strdup(qxbsa_build_release));
            _qxbsa_replace_char_pointer(s, &o->product_name, strdup(qxbsa_build_release));
        } else {
            _qxbsa_replace_char_pointer(s, &o->product_release, product_release(&list->res));
            _qxbsa_replace_char_pointer(s, &o->product_name, product_name(&list->res));
        }
        return 0;
    });
}

int _qxbsa_network_vallist(qxbsa_session_t *s, val **values)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_network_vallist"), [&] {
        if (!values)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        val *list = get_network_vallist();
        // Traces each value before the list is handed to the caller.
        for (val *v = list; v; v = v->next)
            _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, v->text);
        *values = list;
        return 0;
    });
}

int _qxbsa_get_client_attributes(qxbsa_session_t *s, attr **list)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_get_client_attributes"), [&] {
        if (!list)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        attr *facts = get_client_attrs();
        val *addresses = nullptr;
        // The result is not checked: on failure addresses stays null and the client facts go out
        // without "IP address".
        _qxbsa_network_vallist(s, &addresses);
        if (addresses)
            attrlist_setlist_nodup(&facts, "IP address", addresses);
        *list = facts;
        return 0;
    });
}

int _qxbsa_find_compression(qxbsa_session_t *s, qxbsa_wrapper_cell **list, const char *value)
{
    return find_wrapper(s, QXBSA_ID("_qxbsa_find_compression"), list, value, &Compress_wrapper,
                        "QVR_COMPRESSION");
}
int _qxbsa_find_aes_encryption(qxbsa_session_t *s, qxbsa_wrapper_cell **list, const char *value)
{
    return find_wrapper(s, QXBSA_ID("_qxbsa_find_aes_encryption"), list, value, &Aes_wrapper,
                        "QVR_AES_ENCRYPTION");
}
int _qxbsa_find_encryption(qxbsa_session_t *s, qxbsa_wrapper_cell **list, const char *value)
{
    return find_wrapper(s, QXBSA_ID("_qxbsa_find_encryption"), list, value, &Xlate_wrapper,
                        "QVR_ENCRYPTION");
}

// Measures up to the first equals sign, so "A=b=c" gives 1, while "=b" and "b" both give 0.
size_t qxbsa_entry_name_length(const char *entry)
{
    const char *eq = entry ? strchr(entry, '=') : nullptr;
    return eq ? static_cast<size_t>(eq - entry) : 0;
}

int _qxbsa_get_environ(qxbsa_session_t *s, const char **value, const char *name, char **vector)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_get_environ"), [&] {
        if (!value) {
            _qxbsa_bad_param(s, "result_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // The caller must reset its pointer to null before each lookup, or the call is refused.
        if (*value) {
            _qxbsa_bad_param(s, "*result_pp", msg_lit_create(18738, "not NULL"));
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!vector) {
            _qxbsa_bad_param(s, "env_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        size_t want = name ? strlen(name) : 0;
        for (char **e = vector; *e; ++e) {
            size_t n = qxbsa_entry_name_length(*e);
            // Comparing lengths first keeps "PATH" from matching "PATHS=x". A null or empty name
            // matches nothing, because n must not be 0. For "PATH=/x" n is 4 and the value starts
            // at offset 5. It points into the entry, so it is lost once that entry is replaced or
            // the vector deleted.
            if (n && n == want && strncmp(*e, name, n) == 0) {
                *value = *e + n + 1;
                return static_cast<int>(BSA_RC_MATCH_EXISTS);
            }
        }
        return static_cast<int>(BSA_RC_NO_MATCH);
    });
}

int _qxbsa_set_environ(qxbsa_session_t *s, char ***vector, const char *name, const char *value)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_set_environ"), [&] {
        if (!name) {
            _qxbsa_bad_param(s, "name_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!vector) {
            _qxbsa_bad_param(s, "env_ppp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // A null value is stored as an empty one, giving "NAME=".
        const char *v = value ? value : "";
        size_t nl = strlen(name);
        // The 2 covers the equals sign and the closing null: "AB" with "xyz" needs 2 + 3 + 2 = 7
        // bytes.
        char *entry = static_cast<char *>(malloc(nl + strlen(v) + 2));
        if (!entry)
            return static_cast<int>(BSA_RC_ABORT_SYSTEM_ERROR);
        sprintf(entry, "%s=%s", name, v);
        size_t count = 0;
        if (*vector) {
            // Without a match the loop leaves count at the number of entries, which is the slot
            // for the new one.
            for (char **e = *vector; *e; ++e, ++count) {
                if (qxbsa_entry_name_length(*e) == nl && strncmp(*e, name, nl) == 0) {
                    free(*e);
                    *e = entry;
                    return 0;
                }
            }
        }
        // Room for the old entries, the new one and the terminator. With a null *vector count is 0
        // and realloc allocates a fresh array of two slots.
        auto **grown = static_cast<char **>(realloc(*vector, (count + 2) * sizeof(char *)));
        if (!grown) {
            // A failed realloc leaves the old array untouched and still owned by the caller, so
            // only the new entry is freed.
            free(entry);
            return static_cast<int>(BSA_RC_ABORT_SYSTEM_ERROR);
        }
        grown[count] = entry;
        grown[count + 1] = nullptr;
        *vector = grown;
        return 0;
    });
}

int64_t _qxbsa_dateStrToTimeT(const char *text)
{
    // A null text is answered here, without reaching qvr_getdate; otherwise that function's result
    // is passed on.
    return text ? static_cast<int64_t>(qvr_getdate(text)) : -1;
}
