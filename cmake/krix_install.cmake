# What an installation lays out besides the programs, libraries and manual
# pages: the module's message-catalogue directory under the prefix, and the
# product's fixed directories with their modes below the system root (the
# programs name them through qj_syspath, whatever the prefix; DESTDIR moves
# them too). A prefix other than /usr also gets the /usr/lib/qvr link through
# which find_krix_install_root finds it.

# The module's message-catalogue and library directory (find_krix_mes_dir).
install(DIRECTORY DESTINATION ${KRIX_INSTALL_LIBDIR}/qvr/apps/lib64)

# path:mode. The logs, temporary and cores directories are written by every
# database's own user (mode 1777, as the programs create them when missing);
# the ad hoc job logs likewise, below a temporary directory that stays root's.
set(krix_fixed_dirs
    /qvr:755
    /qvr/apps:755
    /qvr/apps/logs:1777
    /qvr/apps/tmp:1777
    /qvr/apps/cores:1777
    /qvr/apps/res:755
    /qvr/logs:755
    /qvr/res:755
    /qvr/tmp:755
    /qvr/tmp/adhoc:1777
    /qvr/debug:755
    /opt/qvr:755)
install(CODE "set(krix_fixed_dirs \"${krix_fixed_dirs}\")\nset(krix_libdir \"${KRIX_INSTALL_LIBDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/krix_install_dirs.cmake)
