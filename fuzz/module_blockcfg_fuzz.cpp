// A block-format parameter file: read into blocks (a failed read keeps no
// block, a good one only known application types), then one parameter
// updated in place on a copy (a failed update leaves the copy unchanged).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_file.h"

namespace {

std::string temp_path()
{
    char tmpl[] = "/tmp/module_blockcfg_fuzz.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    return tmpl;
}

bool put(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    fwrite(data, 1, size, fp);
    fclose(fp);
    return true;
}

std::string get(const std::string &path)
{
    std::string out;
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    fclose(fp);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = temp_path();
    if (!put(path, data, size))
        return 0;
    krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
    FZ_CHECK(h);
    errinfo *rec = krix_cfg_file_read(h);
    if (rec)
        FZ_CHECK(!h->blocks);
    for (const krix_cfg_block_t *b = h->blocks; b; b = b->next)
        FZ_CHECK(b->app_type == 0 || std::strcmp(app_type_to_str(b->app_type), "Unknown") != 0);
    std::string before = get(path);
    const char *block = size && (data[0] & 1) ? "DB2" : nullptr;
    rec = krix_cfg_file_update_parm(h, "USER_PSWD", "x", block);
    if (rec)
        FZ_CHECK(get(path) == before);
    krix_cfg_file_destroy(h);
    return 0;
}
