// The SAP IQ helpers' environment vectors and the time field of their
// specifiers (the Sybase conversions).
#include "sybase/iq_envvec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sybase/syb_dumpdev.h"

int iq_set_env_element(char **env, const char *name, const char *value, int *count)
{
    // A count of 30 is refused, so the last entry lands in env[29] and the end marker in env[30].
    // The caller's array therefore needs 31 slots.
    if (*count >= IQ_ENV_MAX)
        return -4;
    const std::string entry = std::string(name ? name : "") + "=" + (value ? value : "");
    char *copy = strdup(entry.c_str());
    if (!copy)
        return -2;
    // The vector and the count change only after the copy exists, so a failure leaves both as they
    // were. The copy is heap memory that whoever owns the vector must free.
    env[*count] = copy;
    ++*count;
    env[*count] = nullptr;
    return 0;
}

int iq_set_bool_env_element(char **env, const char *name, int value, int *count)
{
    // Only exactly 1 counts as true: 2 or -1 is written as "FALSE".
    return iq_set_env_element(env, name, value == 1 ? "TRUE" : "FALSE", count);
}

int iq_set_int_env_element(char **env, const char *name, int value, int *count)
{
    return iq_set_env_element(env, name, std::to_string(value).c_str(), count);
}

void iq_time_t_to_stripe_specifier(time_t time, char *buffer, size_t size)
{
    time_t_to_stripe_specifier(time, buffer, size);
}

void iq_stripe_specifier_to_tm(const char *text, struct tm *tm)
{
    stripe_specifier_to_tm(text, tm);
}

time_t iq_stripe_specifier_to_time_t(const char *text)
{
    return stripe_specifier_to_time_t(text);
}
