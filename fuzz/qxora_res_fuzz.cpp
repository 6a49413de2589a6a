// The Oracle resource file "qxora.res" as the SBT library and the Oracle
// tools read it: the input is the file's bytes. A read either fails and
// keeps no image, or gives an image whose first resource is the header and
// whose every resource passes the resource check; as the super-user the
// image is then written back by validation and must read again.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "liblocal/core/qjsyspaths.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/locators.h"

namespace {

std::string res_path()
{
    static std::string path = [] {
        char root[] = "/tmp/qxora_res_fuzzXXXXXX";
        if (!mkdtemp(root))
            return std::string();
        qj_set_sysroot(root);
        const std::string res = find_qvrapps_resdir(), tmp = find_qvrapps_tmpdir().shown();
        std::system(("mkdir -p '" + res + "' '" + tmp + "'").c_str());
        return res + "/qxora.res";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = res_path();
    if (path.empty())
        return 0;
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    if (!h)
        return 0;
    qxora_resource_t *all = nullptr;
    tqv_error_t err = qxora_get_resources_from_res_file(h, &all);
    if (err) {
        FZ_CHECK(!all && !h->image);
    } else {
        FZ_CHECK(all && all->type == QXORA_RES_HEADER);
        for (const qxora_resource_t *r = all; r; r = r->next) {
            tqv_error_t check = qxora_check_resource(r);
            FZ_CHECK(!check);
        }
        if (geteuid() == 0) {
            tqv_error_t written = qxora_validate_res_file(h);
            FZ_CHECK(!written);
            qxora_res_file_t *again = qxora_create_res_file(nullptr);
            qxora_resource_t *reread = nullptr;
            tqv_error_t read = qxora_get_resources_from_res_file(again, &reread);
            FZ_CHECK(!read && reread);
            qxora_destroy_resource(reread);
            qxora_destroy_res_file(again);
        }
    }
    tqv_error_destroy(err);
    qxora_destroy_resource(all);
    qxora_destroy_res_file(h);
    return 0;
}
