// The application identities of the database modules: ids and their keys.
#include "module/app/krix_appid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "messages/msglog.h"
#include "rpc/lib/auth/qjmo_clnt.h"

namespace {

struct app_key {
    int32_t id;
    unsigned char key[KRIX_MODULE_APPKEY_SIZE];
};

// Constant-initialised, so other libraries' start-up may take its addresses.
app_key Keys[] = {{1, {}},  {16, {}}, {18, {}}, {19, {}}, {20, {}},
                  {21, {}}, {35, {}}, {56, {}}, {60, {}}};

app_key *find(int32_t appid)
{
    for (app_key &k : Keys)
        if (k.id == appid)
            return &k;
    return nullptr;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_key(const std::string &hex, unsigned char *out)
{
    if (hex.size() != 2 * KRIX_MODULE_APPKEY_SIZE)
        return false;
    for (int i = 0; i < KRIX_MODULE_APPKEY_SIZE; ++i) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

int refuse(const char *path, const char *why)
{
    msg_print(0, 0, MSG_STDERR, "The application key file %s is not used: %s.\n", ARGDESC_STRING,
              path, ARGDESC_STRING, why);
    return -1;
}

void load_from_setting()
{
    const char *path = std::getenv("QVR_APPKEY_FILE");
    if (path && *path)
        krix_load_app_keys(path);
}

std::once_flag Loaded;

}  // namespace

int krix_load_app_keys(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(path, "it cannot be opened");
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(path, "it is not a regular file");
    }
    if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 077)) {
        close(fd);
        return refuse(path, "only its owner (this user or root) may read or write it");
    }
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (text.size() < (1u << 20) && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0)
        return refuse(path, "it cannot be read");
    struct entry {
        app_key *slot;
        unsigned char key[KRIX_MODULE_APPKEY_SIZE];
    };
    std::vector<entry> found;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream w(line);
        std::string id, hex, rest;
        if (!(w >> id))
            continue;
        entry e{};
        char *end = nullptr;
        const long n = std::strtol(id.c_str(), &end, 10);
        e.slot = *end == '\0' ? find(static_cast<int32_t>(n)) : nullptr;
        if (!e.slot || !(w >> hex) || (w >> rest) || !parse_key(hex, e.key)) {
            std::memset(e.key, 0, sizeof e.key);
            return refuse(path, ("line " + std::to_string(number) +
                                 " is not a known application id and a key")
                                    .c_str());
        }
        found.push_back(e);
    }
    for (entry &e : found) {
        std::memcpy(e.slot->key, e.key, sizeof e.key);
        std::memset(e.key, 0, sizeof e.key);
    }
    return 0;
}

void krix_app_keys_load()
{
    std::call_once(Loaded, load_from_setting);
}

const unsigned char *krix_app_key(int32_t appid)
{
    const app_key *k = find(appid);
    return k ? k->key : nullptr;
}

int krix_set_app_key(int32_t appid, const unsigned char *key)
{
    // The file comes first, so that a key set here is not overwritten later.
    krix_app_keys_load();
    app_key *k = find(appid);
    if (!k || !key)
        return -1;
    memcpy(k->key, key, sizeof k->key);
    return 0;
}

const unsigned char *krix_module_appkey()
{
    return krix_app_key(KRIX_MODULE_APPID);
}

void krix_auth_as_module()
{
    krix_app_keys_load();
    qjmo_authinit(nullptr, nullptr, KRIX_MODULE_APPID, krix_module_appkey());
}
