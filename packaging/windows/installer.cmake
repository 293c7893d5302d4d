# The Windows installer that `cpack` makes with NSIS (Debian's nsis package) beside the
# zip: a 64-bit installer, so that the files go under the 64-bit Program Files and the
# filter is registered by the 64-bit regsvr32 in the 64-bit registry, where the 64-bit
# programs look; a 32-bit one would land in Program Files (x86) and its registry view.
# It registers the filter once the files are in place, and its uninstaller, listed
# under Programs and Features (the usual Uninstall key), unregisters it before it
# removes every file. Both take /S to run silently.
find_program(MIC_MAKENSIS makensis)
if(MIC_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
endif()

# The installer's commands carry quotes and backslashes, which cpack passes on as they
# stand only when told to.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VENDOR micrecorders)
set(CPACK_PACKAGE_INSTALL_DIRECTORY micrecorders)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_PACKAGE_NAME "micrecorders ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "micrecorders ${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# An older version goes first, filter and all, so that two never stand side by side.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# regsvr32's status is the installer's: a filter that cannot be registered leaves a
# box (taken as OK when silent), an installer that fails, and no filter half listed.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\wavdest.dll"' $0
  StrCmp $0 "0" +3 0
    MessageBox MB_OK|MB_ICONSTOP "The AudioRecorder WAV Dest filter could not be registered (regsvr32 status $0)." /SD IDOK
    Abort "regsvr32 wavdest.dll failed with status $0"
]=])
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\wavdest.dll"'
]=])
