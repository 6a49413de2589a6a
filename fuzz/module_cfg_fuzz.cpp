// A namespaced configuration file as a program's -z option names it: parsed
// into a tree, flattened for an instance and an application, and sorted into
// primary and secondary pairs. Every parse must leave a tree whose root is
// reachable and whose flattening holds only names the tree holds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "module/parm/tqv_cfg_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char tmpl[] = "/tmp/module_cfg_fuzz.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);

    tqv_cfg_parse_data_t *pd = tqv_cfg_parse_data_new(nullptr);
    FZ_CHECK(pd && pd->current);
    errinfo *err = tqv_parse_config_file(path.c_str(), &pd);
    FZ_CHECK(!err || err->structext.id == 107531 || err->structext.id == 107532);
    tqv_cfg_parse_data_point_to_root(pd);
    FZ_CHECK(pd->current && !pd->current->parent);
    qj_list *flat = tqv_cfg_parse_data_flatten(pd, "host:inst1", "DB2");
    FZ_CHECK(flat);
    for (qj_node *n = flat->first; n; n = n->next)
        FZ_CHECK(tqv_cfg_parse_data_is_value_set(pd, static_cast<const char *>(n->key)));
    qj_list_destroy(flat);
    qj_list *primary = tqv_cfg_pair_list_new(), *secondary = tqv_cfg_pair_list_new();
    const char *const second[] = {"SECONDARY_SYSTEM", nullptr};
    FZ_CHECK(tqv_cfg_parse_data_flatten2(pd->current, primary, second, secondary) == 0);
    qj_list_destroy(primary);
    qj_list_destroy(secondary);
    val *names = tqv_cfg_parse_data_get_child_names(pd);
    vallist_free(names);
    tqv_cfg_parse_data_destroy(pd);
    return 0;
}
