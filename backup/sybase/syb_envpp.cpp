// The XBSA environment vector of a Sybase backup.
#include "backup/sybase/syb_envpp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/parm/tqv_parms_list.h"

namespace {

// Turns a run's options into an array of NAME=VALUE strings, the option fields first and the
// deadline settings after them. The array has one slot more than this limit, zeroed by calloc, so
// a null always ends it; free_envpp relies on that null to find the end.
constexpr int max_entries = 30;

}  // namespace

char **create_envpp(const syb_options *options)
{
    auto *env = static_cast<char **>(std::calloc(max_entries + 1, sizeof(char *)));
    if (!env)
        return nullptr;
    int n = 0;
    auto add = [&](const char *name, const char *value) {
        // An unset option is skipped and counts as success; add returns false only when memory for
        // an entry runs out.
        if (!value || !*value)
            return true;
        if (n >= max_entries)
            return true;
        const std::string entry = std::string(name) + "=" + value;
        env[n] = strdup(entry.c_str());
        // A failed copy leaves null in its slot, so free_envpp stops there after freeing the
        // entries before it.
        return env[n++] != nullptr;
    };
    const std::string level = std::to_string(options->debug_level);
    bool ok = add("QVR_SERVER", options->server) && add("QVR_CLIENT", options->client) &&
              add("QVR_SAVESET_NAME", options->saveset) && add("QVR_GROUP", options->group) &&
              add("QVR_DATA_VOLUME_POOL", options->pool) &&
              add("QVR_DEBUG_FILE", options->debug_file) &&
              add("QVR_DEBUG_LEVEL", options->debug_level > 0 ? level.c_str() : nullptr);
    // Without them the session's calls wait the process's default, which a
    // frozen server holds for a quarter of an hour.
    for (const std::string &d : krix_deadline_settings(options->parms)) {
        // Split at the first "=", so a value may hold further ones.
        const size_t eq = d.find('=');
        ok = ok && add(d.substr(0, eq).c_str(), d.c_str() + eq + 1);
    }
    if (!ok) {
        free_envpp(env);
        return nullptr;
    }
    return env;
}

void free_envpp(char **env)
{
    if (!env)
        return;
    for (int i = 0; i < max_entries && env[i]; ++i)
        std::free(env[i]);
    std::free(env);
}
