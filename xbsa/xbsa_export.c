/* The shared object's own translation unit: its exports come whole from the
 * xbsa library. */
const char krix_xbsa_library[] = "krix_xbsa";
