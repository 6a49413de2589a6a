/* The shared object RMAN loads: everything comes from the oracle archive,
 * and the version script leaves only the sbt entry points visible. */
