// Backup templates: the "QVR backup template" resource that names a save
// set's defaults (pool, retention and browse policies, storage node, the
// clients allowed, the appliance retention lock), fetched from the server
// and merged into a save set's attribute list.
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct val;

// A copy of the template's attribute list (the caller frees it), or absent.
// Without a template name the client's "default template" is used; with
// neither, absent. Failures are posted (205136, 205137, 205138).
attr *get_template_attrs(const char *server, const char *templ, const char *client);

// Merges the template into *save_attrs_inout; *retention_inout and
// *browse_inout are absolute times, 0 when not yet set (absent pointers
// count as 0 and are not written). client may be absent (no client check).
// Errors: 205126 without lists, 205131 for a client the template refuses
// (attributes applied so far stay), 205135 for a lock past the retention.
errinfo *apply_template_attrs(attr *template_attrs, attr **save_attrs_inout,
                              int64_t *retention_inout, int64_t *browse_inout, const char *client);

// Whether a template's "clients" values let client use it: "*", the name in
// any case, a wildcard or a similar name.
bool template_allows_client(const val *clients, const char *client);
