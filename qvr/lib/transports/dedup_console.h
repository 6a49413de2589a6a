// Administrative operations on a dedup node through the product's console
// tools: here through the local console wrapper, elsewhere (and for node
// set-up and batch deletion always) through the node tool; runs go through
// the console process runner.
#pragma once

#include <cstddef>
#include <cstdint>

struct errinfo;
struct val;

// One backup's deletion result, in the node tool's output order.
struct dedvane_ss_entry {
    char *ssid;       // the save-set id the node tool reports
    uint32_t status;  // 0: deleted
    char *message;
};

struct dedvane_ss_list {
    uint32_t allocated;  // labels sent (slots in entries)
    int32_t count;       // entries read
    int32_t failed;      // a batch failed, an error, or counts differ
    char *message;
    dedvane_ss_entry *entries;
};

// Labels in one run of the node tool (20).
extern int32_t Dedup_delete_batch;

errinfo *run_dedvane_dvcli(const char *host, const char *command, int fd, int mode);
errinfo *delete_dedvane_ss(const char *client, const char *host, const char *time,
                           const char *label, const char *domain, const char *user,
                           const char *password);
errinfo *verify_dedvane_user(const char *host, const char *user, const char *password,
                             const char *domain);
errinfo *create_dedvane_client(const char *client, const char *host, const char *domain);
errinfo *create_dedvane_domain(const char *host, const char *domain);
errinfo *create_dedvane_node(const char *node, const char *user, const char *password,
                             const char *domain);
errinfo *update_dedvane_node(const char *node, const char *user, const char *password,
                             const char *domain);
// Absent only when the record cannot be allocated; errors become failed and
// message. Free with free_dedvane_ssl.
dedvane_ss_list *delete_dedvane_ssl(const char *node, const char *user, const char *password,
                                    const val *labels);
void free_dedvane_ssl(dedvane_ss_list *list);
// Mode 7: the replication destination into node (at least 256 bytes).
errinfo *parse_dvcli_server_call_result(const char *path, int mode, void *unused, char *node);
