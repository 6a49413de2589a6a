// The SAP IQ helpers' environment vectors.
#include "sybase/iq_envvec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int iq_set_env_element(char **env, const char *name, const char *value, int *count)
{
    if (*count >= IQ_ENV_MAX)
        return -4;
    const std::string entry = std::string(name ? name : "") + "=" + (value ? value : "");
    char *copy = strdup(entry.c_str());
    if (!copy)
        return -2;
    env[*count] = copy;
    ++*count;
    env[*count] = nullptr;
    return 0;
}

int iq_set_bool_env_element(char **env, const char *name, int value, int *count)
{
    return iq_set_env_element(env, name, value == 1 ? "TRUE" : "FALSE", count);
}

int iq_set_int_env_element(char **env, const char *name, int value, int *count)
{
    return iq_set_env_element(env, name, std::to_string(value).c_str(), count);
}

void time_t_to_stripe_specifier(time_t time, char *buffer, size_t size)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%ld", static_cast<long>(time));
}
