// What the backup server hands krixsave's DB2 run: the first byte picks the
// reader, the rest is the text. 0: a save-set name (a name taken gives an
// alias and a node number from 0 to 9999); 1: -A values, the text's
// NUL-separated pieces, as NAME=VALUE statements (a refused value leaves
// DB2_BACKUP_TYPE set, the ones before it kept); 2: DB2_OPTIONS values and a
// level in the second byte (exactly one level option results, every other
// value kept in order, unsupported levels change nothing).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "backup/db2/db2sv_steps.h"
#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"

namespace {

std::vector<std::string> pieces(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nul; (nul = text.find('\0', at)) != std::string::npos; at = nul + 1)
        out.push_back(text.substr(at, nul - at));
    out.push_back(text.substr(at));
    return out;
}

tqv_parms_list_t *db2_parms()
{
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    tqv_error_destroy(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs));
    return parms;
}

void saveset_name(const std::string &text)
{
    tqv_parms_list_t *parms = db2_parms();
    tqv_error_t set = tqv_parms_list_set(parms, "QVR_SAVESET_NAME", text.c_str());
    tqv_error_destroy(set);
    attr *list = nullptr;
    int r = process_ss_name(nullptr, parms, &list);
    FZ_CHECK(r == 0 || r == -1);
    if (r == 0 && !set && !text.empty() && text.find('\0') == std::string::npos) {
        const char *alias = attrlist_getvalue(list, "DB2_ALIAS");
        const char *node = attrlist_getvalue(list, "DB2_NODE_NUM");
        FZ_CHECK(alias && *alias && !strchr(alias, '/') && !strchr(alias, ':'));
        FZ_CHECK(node);
        long n = strtol(node, nullptr, 10);
        FZ_CHECK(n >= 0 && n <= 9999);
    }
    attrlist_free(list);
    tqv_parms_list_destroy(parms);
}

void ruv_opts(const std::string &text)
{
    tqv_parms_list_t *parms = db2_parms();
    val *values = nullptr;
    for (const std::string &p : pieces(text))
        vallist_add(&values, p.c_str());
    tqv_error_destroy(tqv_parms_list_set(parms, "QVR_RUV_OPTS", values));
    vallist_free(values);
    attr *list = nullptr;
    int r = process_ruv_opts(nullptr, parms, &list);
    FZ_CHECK(r == 0 || r == -1);
    if (r == -1)
        FZ_CHECK(attrlist_getvalue(list, "DB2_BACKUP_TYPE"));
    attrlist_free(list);
    tqv_parms_list_destroy(parms);
}

bool level_option(const char *v)
{
    return strcasecmp(v, "DB2BACKUP_FULL") == 0 || strcasecmp(v, "DB2BACKUP_INCREMENTAL") == 0 ||
           strcasecmp(v, "DB2BACKUP_DELTA") == 0;
}

void backup_level(const std::string &text)
{
    if (text.empty())
        return;
    int level = static_cast<int8_t>(text[0]);
    attr *list = nullptr;
    std::vector<std::string> kept;
    for (const std::string &p : pieces(text.substr(1)))
        attrlist_add(&list, "DB2_OPTIONS", p.c_str());
    attr *before = attrlist_dup(list);
    const attr *given = attrlist_find(before, "DB2_OPTIONS");
    for (const val *v = given ? given->values : nullptr; v; v = v->next)
        if (!level_option(v->text))
            kept.push_back(v->text);
    errinfo *err = db2_apply_backup_level(&list, level);
    const attr *options = attrlist_find(list, "DB2_OPTIONS");
    FZ_CHECK(options);
    if (err) {
        FZ_CHECK(level == 11 || level == 12);
        FZ_CHECK(attrlist_equal(before, list));
    } else {
        size_t i = 0, levels = 0;
        for (const val *v = options->values; v; v = v->next) {
            if (level_option(v->text)) {
                ++levels;
                FZ_CHECK(!v->next);
            } else {
                FZ_CHECK(i < kept.size() && kept[i] == v->text);
                ++i;
            }
        }
        FZ_CHECK(levels == 1 && i == kept.size());
    }
    attrlist_free(before);
    attrlist_free(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        saveset_name(text);
        break;
    case 1:
        ruv_opts(text);
        break;
    default:
        backup_level(text);
        break;
    }
    return 0;
}
