// Host name comparisons the cluster dispatcher and both back ends share. They
// take no lock and run no cluster detection, so a back end may call them
// while the cluster lock is held. Safe from any thread.
#pragma once

typedef int (*clu_hostcmp_fn)(const char *h1, const char *h2);

// 1 when the names match: equal ignoring case, where a name with a '.'
// compared against one without counts only up to its first '.'; when that
// fails, cmp (if given) decides on the full names. Absent or empty: 0.
int clu_hosts_matchbyname(const char *h1, const char *h2, clu_hostcmp_fn cmp);

// 1 when qj_inet_hostcmp says the two name one host (equal text ignoring case
// needs no resolution; otherwise both are resolved, which may block).
int clu_hostname_cmp(const char *h1, const char *h2);
