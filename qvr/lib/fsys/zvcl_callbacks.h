// The appliance transport's two callback slots: the supplier of an
// appliance's root certificate and the installation-directory finder whose
// result names the certificate cache. The client library's set-up fills
// them once; the connection step reads them.
//
// State: the supplier, the directory callback and its copied result (12288
// bytes), each a plain process-wide slot.
#pragma once

struct errinfo;

typedef errinfo *(*zv_certificate_fn)(const char *type, const char *name, char *buffer, int length);
typedef const char *(*qvr_dir_path_fn)();

// Stores the certificate supplier (absent keeps the previous one).
void qx_zvcl_get_certificate(zv_certificate_fn supplier);
// Stores the directory callback (absent keeps the previous one) and copies
// its result, bounded to 12288 bytes. Not safe against a concurrent reader
// of qx_zvcl_qvr_dir_path.
void qx_zvcl_get_qvr_dir_path(qvr_dir_path_fn callback);
// What the two calls above stored (absent / empty until set).
zv_certificate_fn qx_zvcl_certificate_supplier();
const char *qx_zvcl_qvr_dir_path();
