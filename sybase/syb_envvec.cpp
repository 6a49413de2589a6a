// The Sybase helpers' environment vectors.
#include "sybase/syb_envvec.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Builds environment vectors of heap-allocated NAME=VALUE strings; the bool and int variants only
// turn their value into text and append through set_env_element, which alone keeps the bounds.
int set_env_element(char **env, const char *name, const char *value, int *count)
{
    if (!env || !name || !count || *count < 0)
        return -2;
    if (*count >= SYB_ENV_MAX_ENTRIES)
        return -4;
    const std::string entry = std::string(name) + "=" + (value ? value : "");
    char *copy = strdup(entry.c_str());
    if (!copy)
        return -2;
    // The vector now owns this copy, which its user must free. The next slot is not cleared, so
    // the vector has to start zeroed.
    env[*count] = copy;
    ++*count;
    return 0;
}

int set_bool_env_element(char **env, const char *name, int value, int *count)
{
    return set_env_element(env, name, value == 1 ? "TRUE" : "FALSE", count);
}

int set_int_env_element(char **env, const char *name, int value, int *count)
{
    return set_env_element(env, name, std::to_string(value).c_str(), count);
}
