/* The shared object's own translation unit: its exports come whole from the
 * db2shim library. */
const char krix_db2shim_library[] = "krixdb2";
