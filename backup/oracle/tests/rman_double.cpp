// A double of the Oracle backup agent's RMAN script model: the "script" is a
// fixture of wizard attributes, one "NAME=value[,value...]" per line, and
// its translation adds them as they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/rman/rman_script.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

struct rman_script_t {
    std::string file;
    attr *attrs = nullptr;
};

rman_script_t *rman_script_new(tqv_logger_t, const char *file)
{
    return file ? new rman_script_t{file} : nullptr;
}

tqv_error_t rman_parse(rman_script_t *script)
{
    FILE *f = fopen(script->file.c_str(), "r");
    if (!f)
        return tqv_error_raise("rman_parse", 107, 3, 0, "The file %s could not be opened.",
                               ARGDESC_STRING, script->file.c_str());
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        val *values = eq[1] ? vallist_new_from_csv(eq + 1) : nullptr;
        attrlist_setlist(&script->attrs, line, values);
        vallist_free(values);
    }
    fclose(f);
    return nullptr;
}

tqv_error_t rman_xlate_rman_script_to_attrlist(rman_script_t *script, attr **attrs, int, char **)
{
    for (const attr *a = script->attrs; a; a = a->next)
        attrlist_setlist(attrs, a->name, a->values);
    return nullptr;
}

void rman_script_free(rman_script_t *script)
{
    if (script)
        attrlist_free(script->attrs);
    delete script;
}
