// The appliance root certificates that the backup server's resources keep,
// and what the client library's set-up hands the appliance transport.
#pragma once

struct errinfo;

// The appliance root certificate of an appliance ("QVR Stovane", by host) or
// a storage unit ("QVR Gridvane Shiftunit", by unit name), read from the
// backup server's resources into buffer (length bytes, terminated), also
// on the server host itself. No server configured or no certificate stored:
// success with the buffer untouched. A certificate that does not fit:
// message 204224. Database errors are answered.
errinfo *get_zv_certificate(const char *type, const char *name, char *buffer, int length);

// Hands the appliance transport get_zv_certificate as its certificate
// supplier and the installation-directory finder; direct_install puts it
// behind the client library's initialisation.
void zv_transport_callbacks();
