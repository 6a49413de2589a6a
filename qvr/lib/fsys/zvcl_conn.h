// Appliance connections: one appliance by host, user and password; a
// scale-out system by host and storage unit; the plain connection for
// support work. Certificates come from the installed supplier and are cached
// under the installation directory in sec/zvcerts/<name>_cer.pem.
#pragma once

#include <cstdint>

struct errinfo;

// Family modes of ZVLINK_IP_FAMILY_MODE.
enum : uint32_t {
    ZV_FAMILY_PREFER_IPV4 = 1,
    ZV_FAMILY_PREFER_IPV6 = 2,
    ZV_FAMILY_ONLY_IPV4 = 16,
    ZV_FAMILY_ONLY_IPV6 = 32,
    ZV_FAMILY_PREFER_ANY = 51,
};

struct zv_connect_config {
    uint32_t version;  // 1 one appliance, 4 scale-out
    char user[32];
    char password[64];
    uint32_t cert_flag;
    uint32_t cert_mode;
    uint32_t cert_count;
    char cert_paths[4][1025];
    uint32_t reserved;
    uint32_t family_mode;
    char storage_unit[51];
};

constexpr int ZV_RECORD_V1_SIZE = 4264;
constexpr int ZV_RECORD_V4_SIZE = 4352;

typedef errinfo *(*zv_compat_check_fn)(int32_t cd);

// The mode from the variable's value (absent: 51).
uint32_t zvcl_family_mode(const char *value);
// The library record of a configuration into buf (4,264 or 4,352 bytes); its size, 0 for
// another version.
int zvcl_config_record(const zv_connect_config *config, unsigned char *buf, int size);

errinfo *qx_zvcl_connect(int32_t *cd, char *host, const char *user, const char *password);
errinfo *qx_zvcl_connect_ex(int32_t *cd, const char *host, const char *user, const char *password,
                            zv_compat_check_fn check);
errinfo *qx_zvcl_gs_connect_ex(int32_t *cd, const char *host, const char *storage_unit,
                               const char *user, const char *password, zv_compat_check_fn check);
errinfo *qx_zvcl_connect_with_config(int32_t *cd, const char *host, zv_connect_config *config);
errinfo *qx_zvcl_connect_with_config_ex(int32_t *cd, const char *host, zv_connect_config *config,
                                        zv_compat_check_fn check);
errinfo *qx_zvcl_disconnect(int32_t cd);
errinfo *qx_zvcl_connect_test_debug(int32_t *cd, const char *host, const char *user,
                                    const char *password);

void create_cert_file(const char *restype, const char *name, const char *path, char *buffer,
                      int length);
void read_cert_file(const char *path, char *buffer, int length);
// Active connections counted.
int32_t qx_zvcl_connect_count();
