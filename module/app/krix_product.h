// The module's product information: a constant table of what-strings (name,
// version, release numbers) and the build what-string. Every returned text is
// constant or static and is never freed by the caller.
#pragma once

// Nine entries, then none.
extern const char *const product_strings[];
extern const char product_build_string[];

// The text after the first ":" of entry index with leading characters that
// are not printable non-blank skipped; "" without ":" or for an index outside
// the table.
const char *product_get_value(int index);

const char *product_get_module_name();
const char *product_get_version();
const char *product_get_module_nickname();
const char *product_get_majrel();
const char *product_get_minrel();
const char *product_get_increl();
const char *product_get_patchlvl();
const char *product_get_module_name_text_only();
const char *product_get_version_text_only();

// "<name> <version> <build what-string>" in one process-wide 1024-byte
// buffer, filled once; safe from any thread.
const char *product_get_module_info_string();

// Writes each empty table entry to standard output (none with this table).
void product_whatinfo();
