// What the Sybase and SAP IQ archive double reads from outside, first byte
// choosing: 0 an ASE library specifier, 1 an IQ one, 2 an env file, 3 a
// statement as the stand-in server looks for backup statements in it. Every
// field ends within its size; an env entry has a trimmed name without "="
// and a value without a line break; a statement's devices all name a library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "testbed/fakeocs/archdouble_parse.h"
#include "testbed/fakeocs/backupplay.h"

namespace {

bool ends_within(const char *field, size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

void specifier(const std::string &text, int iq)
{
    ad_specifier s;
    const int r = ad_parse_specifier(text.c_str(), iq, &s);
    FZ_CHECK(r == AD_SPEC_OK || r == AD_SPEC_BAD_LEVEL || r == AD_SPEC_BAD_TIME ||
             r == AD_SPEC_BAD_COUNT);
    FZ_CHECK(ends_within(s.database, iq ? AD_IQ_DB_SIZE : AD_DB_SIZE));
    FZ_CHECK(ends_within(s.time, sizeof s.time) && ends_within(s.index, sizeof s.index));
    FZ_CHECK(ends_within(s.count, sizeof s.count) && ends_within(s.selective, sizeof s.selective));
    FZ_CHECK(ends_within(s.env_path, sizeof s.env_path));
    if (r == AD_SPEC_OK && s.time[0])
        FZ_CHECK(std::strspn(s.time, "0123456789") == std::strlen(s.time));
}

void env_file(const uint8_t *data, size_t size)
{
    ad_env env;
    const int r = ad_env_parse(reinterpret_cast<const char *>(data), size, &env);
    FZ_CHECK(r == AD_ENV_OK || r == AD_ENV_LONG_LINE || r == AD_ENV_NO_MEMORY);
    if (r != AD_ENV_OK)
        FZ_CHECK(env.count == 0 && env.entries == nullptr);
    for (size_t i = 0; i < env.count; ++i) {
        const char *name = env.entries[i].name, *value = env.entries[i].value;
        const size_t n = std::strlen(name);
        FZ_CHECK(n > 0 && *value && !std::strchr(name, '=') && !std::strchr(name, '\n'));
        FZ_CHECK(name[0] != ' ' && name[0] != '\t' && name[n - 1] != ' ' && name[n - 1] != '\t');
        FZ_CHECK(!std::strchr(value, '\n') && std::strlen(value) <= AD_ENV_LINE_MAX);
        FZ_CHECK(ad_env_get(&env, name) != nullptr);
    }
    ad_env_free(&env);
    FZ_CHECK(env.count == 0 && env.entries == nullptr);
}

void statement(const std::string &text)
{
    static fo_backup_statement b;
    const int found = fo_parse_backup_statement(text.c_str(), &b);
    FZ_CHECK(found == 0 || found == 1);
    FZ_CHECK(ends_within(b.database, sizeof b.database));
    FZ_CHECK(b.stripes >= 0 && b.stripes <= FO_MAX_STRIPES && (found == 0 || b.stripes >= 1));
    for (int i = 0; i < b.stripes; ++i)
        FZ_CHECK(ends_within(b.specs[i], FO_SPEC_SIZE) && std::strstr(b.specs[i], "::"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
    case 1:
        specifier(text.c_str(), data[0] % 4);
        break;
    case 2:
        env_file(data + 1, size - 1);
        break;
    default:
        statement(text.c_str());
        break;
    }
    return 0;
}
