// Attribute text output: the resource text of attributes ("name: v1, v2;"),
// printing to streams and the debug output, and the compact
// "name=value,name=value" reader.
#pragma once

#include <cstdint>
#include <cstdio>

struct attr;

// Output flags of attr_sprintf.
constexpr int ATTR_HIDE_VALUES = 1;  // every value written as the mask
constexpr int ATTR_NO_I18N = 2;      // never render values as localisable
constexpr int ATTR_FORCE_I18N = 4;   // render values as localisable whatever the name
constexpr int ATTR_NOPADDING = 8;    // name without the 28-character column

constexpr int ATTR_NAME_COLUMN = 28;
constexpr int ATTR_VALUE_COLUMN = 30;
inline constexpr char ATTR_PASSWORD_MASK[] = "*******";

int64_t attr_sprintf(char *buf, int64_t size, int64_t limit, const attr *a, int force_quote,
                     int count_only, int flags);
void attr_passwords(int32_t on);
char *attr_wrap_value(const char *text, int64_t limit, int converted);

void attr_print_common(FILE *stream, const attr *a, int flags, int to_debug);
void attr_print(FILE *stream, const attr *a, int flags);
void attr_dprint(const char *prefix, const attr *a, int flags);
void attrlist_print(FILE *stream, const attr *list);
void attrlist_dprint(const char *prefix, const attr *list);
uint64_t attrlist_build_str(const attr *list, char *buf, uint64_t *size);

void snmp_str_to_attrs(const char *text, attr **slot);
void snmp_process_section(char *section, attr **slot);
