// The NAME=VALUE environment vectors of the SAP IQ helpers and the time
// field of a library specifier. No shared state.
#pragma once

#include <cstddef>
#include <ctime>

// At most this many entries; the vector has one more slot for its end.
inline constexpr int IQ_ENV_MAX = 30;

extern "C" {
// Adds a heap "name=value" at env[*count] and ends the vector behind it.
// 0; -4 when it already holds IQ_ENV_MAX entries; -2 without memory.
int iq_set_env_element(char **env, const char *name, const char *value, int *count);
// "TRUE" for 1, else "FALSE"; the rule of iq_set_env_element.
int iq_set_bool_env_element(char **env, const char *name, int value, int *count);
// The value in decimal; the rule of iq_set_env_element.
int iq_set_int_env_element(char **env, const char *name, int value, int *count);
// The Sybase conversions of sybase/syb_dumpdev.h under the SAP IQ names.
void iq_time_t_to_stripe_specifier(time_t time, char *buffer, size_t size);
void iq_stripe_specifier_to_tm(const char *text, struct tm *tm);
time_t iq_stripe_specifier_to_time_t(const char *text);
}
