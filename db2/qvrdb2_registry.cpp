// The reader of DB2's global registry: installation directories, the
// instances of one installation, and the whole map of both.
#include "db2/qvrdb2_registry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"

namespace {

constexpr uint32_t kInstance = 1, kInstallation = 2;

bool read_u16(FILE *f, uint16_t *v)
{
    unsigned char b[2];
    if (fread(b, 1, 2, f) != 2)
        return false;
    *v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

uint32_t read_u32_or_0(FILE *f)
{
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4)
        return 0;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool skip(FILE *f, long n)
{
    return fseek(f, n, SEEK_CUR) == 0;
}

bool skip_block(FILE *f)
{
    uint16_t n = 0;
    return read_u16(f, &n) && skip(f, n);
}

// The version text of a version block: four numbers when it holds 8 bytes.
bool read_version(FILE *f, std::string *version)
{
    uint16_t n = 0;
    if (!read_u16(f, &n))
        return false;
    if (n != 8) {
        *version = "9.5.0.0";
        return skip(f, n);
    }
    uint16_t w[4];
    for (uint16_t &x : w)
        if (!read_u16(f, &x))
            return false;
    *version = std::to_string(w[3]) + "." + std::to_string(w[2]) + "." + std::to_string(w[1]) +
               "." + std::to_string(w[0]);
    return true;
}

// The fields of one record; strings cut at the first failing one.
struct Record {
    char service[QVRDB2_REG_STRING_MAX];
    char name[QVRDB2_REG_STRING_MAX];
    char path[QVRDB2_REG_STRING_MAX];
    char install[QVRDB2_REG_STRING_MAX];
    std::string version;
};

enum class Step { next, stop };

// Walks the records, handing those of the type to visit; a visit that
// returns stop ends the walk.
template <class Visit>
void scan(FILE *f, uint32_t type, Visit visit)
{
    for (;;) {
        const long start = ftell(f);
        if (start < 0)
            return;
        const uint32_t size = read_u32_or_0(f);
        const uint32_t rec = read_u32_or_0(f);
        DPRINTF(7, "POS:%ld Rec:%d Size:%d\n", start, static_cast<int>(rec),
                static_cast<int>(size));
        if (size == 0)
            return;
        if (rec == type && visit() == Step::stop)
            return;
        if (fseek(f, start + static_cast<long>(size) + 4, SEEK_SET) != 0)
            return;
    }
}

bool read_string(FILE *f, char *buf, const char *line)
{
    if (ReadRegistryString(f, buf, QVRDB2_REG_STRING_MAX) == 0)
        return true;
    DPRINTF(7, "%s", line);
    return false;
}

std::string word_size(const char *instance_path)
{
    const std::string bin = std::string(instance_path) + "/bin";
    char real[4096];
    if (!fullpath2(bin.c_str(), real, sizeof real, QJ_FULLPATH_FOLLOW)) {
        DPRINTF(7, "Tempbuff2:%s Tempbuff:%s\n", "", bin.c_str());
        return "-";
    }
    std::string r = real;
    if (!r.empty() && r.back() == '/')
        r.pop_back();
    DPRINTF(7, "Tempbuff2:%s Tempbuff:%s\n", r.c_str(), bin.c_str());
    return r.size() >= 2 && r.compare(r.size() - 2, 2, "64") == 0 ? "64-bit" : "32-bit";
}

std::string home_of(const char *instance_path)
{
    const std::string p = instance_path;
    const size_t at = p.rfind("/sqllib");
    return at == std::string::npos ? p : p.substr(0, at);
}

FILE *open_registry()
{
    FILE *f = fopen(qj_syspath(QVRDB2_GLOBAL_REG).c_str(), "rb");
    if (!f)
        DPRINTF(7, "Can't open global registry\n");
    return f;
}

}  // namespace

int ReadRegistryString(FILE *file, char *buf, size_t size)
{
    uint16_t n = 0;
    if (!file || !buf || !read_u16(file, &n) || n == 0 || n >= size)
        return -1;
    if (fread(buf, 1, n, file) != n)
        return -1;
    buf[n] = '\0';
    return 0;
}

void qvrdb2_dir_list_from(FILE *f, attr **out)
{
    auto *r = new Record();
    int count = 0;
    scan(f, kInstallation, [&] {
        if (!skip(f, 16) || !read_string(f, r->service, "ReadString service_name error\n"))
            return Step::stop;
        if (strcmp(r->service, "DB2") != 0)
            return Step::next;
        if (!skip_block(f) || !read_string(f, r->install, "ReadString install_path error\n"))
            return Step::stop;
        for (int i = 1; i <= count; ++i)
            if (attrlist_hasattr(*out, ("DIR" + std::to_string(i)).c_str(), r->install))
                return Step::next;
        ++count;
        attrlist_addempty(out, ("DIR" + std::to_string(count)).c_str(), r->install);
        return Step::next;
    });
    attrlist_set(out, "DIR_COUNTER", std::to_string(count).c_str());
    delete r;
}

void qvrdb2_instance_list_from(FILE *f, const char *path, attr **out)
{
    auto *r = new Record();
    int count = 0;
    scan(f, kInstance, [&] {
        if (!skip(f, 16) || !read_string(f, r->service, "ReadString service_name error\n"))
            return Step::stop;
        if (strcmp(r->service, "DB2") != 0)
            return Step::next;
        if (!skip_block(f) || !read_string(f, r->name, "ReadString instance_name error\n") ||
            !read_string(f, r->path, "ReadString instance_path error\n"))
            return Step::stop;
        const std::string bits = word_size(r->path);
        if (!skip_block(f) || !skip_block(f) ||
            !read_string(f, r->install, "ReadString install_path error\n"))
            return Step::stop;
        if (!path || strcmp(r->install, path) != 0)
            return Step::next;
        const std::string key = "INST" + std::to_string(++count);
        for (const char *v :
             std::initializer_list<const char *>{r->name, bits.c_str(), r->path, r->name})
            attrlist_addempty(out, key.c_str(), v);
        return Step::next;
    });
    attrlist_set(out, "INST_COUNTER", std::to_string(count).c_str());
    delete r;
}

void qvrdb2_unix_registry_from(FILE *f, attr **list)
{
    auto *r = new Record();
    int instances = 0;
    scan(f, kInstance, [&] {
        if (!skip(f, 16) || !read_string(f, r->service, "ReadRegistryString service_name error\n"))
            return Step::stop;
        if (strcmp(r->service, "DB2") != 0)
            return Step::next;
        if (!read_version(f, &r->version) ||
            !read_string(f, r->name, "ReadRegistryString instance_name error\n") ||
            !read_string(f, r->path, "ReadRegistryString instance_path error\n") ||
            !skip_block(f) || !skip_block(f) ||
            !read_string(f, r->install, "ReadRegistryString install_path error\n"))
            return Step::stop;
        ++instances;
        const char *dirs = attrlist_getvalue(*list, "DIR_COUNTER");
        const int d = dirs ? atoi(dirs) : 0;
        int i = 1;
        while (i <= d && !attrlist_hasattr(*list, ("DIR" + std::to_string(i)).c_str(), r->install))
            ++i;
        const std::string n = std::to_string(i);
        // Empty texts (a home of "/sqllib", a string opening with a zero
        // byte) are kept as values, so names and homes stay paired.
        if (i > d) {
            attrlist_addempty(list, ("DIR" + n).c_str(), r->install);
            attrlist_addempty(list, ("VERSION" + n).c_str(), r->version.c_str());
            attrlist_set(list, "DIR_COUNTER", n.c_str());
        }
        if (!attrlist_hasattr(*list, ("INST" + n).c_str(), r->name)) {
            attrlist_addempty(list, ("INST" + n).c_str(), r->name);
            attrlist_addempty(list, ("INSTHOME" + n).c_str(), home_of(r->path).c_str());
        }
        return Step::next;
    });
    attrlist_set(list, "INST_COUNTER", std::to_string(instances).c_str());
    delete r;
}

void DbGetDirList(attr **out)
{
    *out = nullptr;
    attrlist_set(out, "type", "KXWIZ_RESULTS_DB2_DIRS");
    if (FILE *f = open_registry()) {
        qvrdb2_dir_list_from(f, out);
        fclose(f);
    }
}

void DbGetInstanceList(const char *path, attr **out)
{
    *out = nullptr;
    attrlist_set(out, "type", "KXWIZ_RESULTS_DB2_INSTANCES_DBS");
    if (FILE *f = open_registry()) {
        qvrdb2_instance_list_from(f, path, out);
        fclose(f);
    }
}

void DbGetUnixRegistry(attr **list)
{
    if (FILE *f = open_registry()) {
        qvrdb2_unix_registry_from(f, list);
        fclose(f);
    }
}

void DbDiscovery(attr **list)
{
    DbGetUnixRegistry(list);
}
