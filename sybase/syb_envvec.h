// NAME=VALUE environment vectors of at most 30 entries, the form the XBSA
// layer's BSAInit and BSASetEnvironment take. No shared state.
#pragma once

constexpr int SYB_ENV_MAX_ENTRIES = 30;

// Adds "name=value" at *count (the vector holds room for 30 entries and the
// end marker; the caller keeps it null-terminated). 0, -4 when the vector is
// full, -2 without memory; an absent vector, name or count is -2 as well.
int set_env_element(char **env, const char *name, const char *value, int *count);
// "TRUE" for 1, "FALSE" for anything else.
int set_bool_env_element(char **env, const char *name, int value, int *count);
// The value in decimal.
int set_int_env_element(char **env, const char *name, int value, int *count);
