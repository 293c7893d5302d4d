# The Windows installer that `cpack` makes with NSIS (Debian's nsis package) beside the
# zip: a 64-bit installer, so that the files go under the 64-bit Program Files and the
# filter is registered by the 64-bit regsvr32 in the 64-bit registry, where the 64-bit
# programs look; a 32-bit one would land in Program Files (x86) and its registry view.
# It registers the filter once the files are in place, and its uninstaller, listed
# under Programs and Features (the usual Uninstall key), unregisters it before it
# removes every file. Both take /S to run silently.
#
# The uninstaller refuses, with a box and status 2, while any of the programs runs or
# a program holds the filter's DLL, and leaves the install whole: Windows cannot delete
# a program or DLL in use, and one left behind would stay with no uninstaller to remove
# it. It removes the filter's registry keys itself too, so that no program lists a
# filter that cannot be made once the DLL is gone (deleted by hand, say, when regsvr32
# /u can no longer unregister it), and the vendor's key and the folders the install
# made above the installation folder (an install to /D=C:\new\place\micrecorders),
# once they are empty.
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
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY micrecorders)
set(MIC_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\micrecorders")
set(MIC_FILTER_CLSID "{EABE6732-8338-4BF5-943D-C345A2BF4E6A}")
set(MIC_LEGACY_CATEGORY "{083863F1-70DE-11D0-BD40-00A0C911CE86}")
# Top level of the script: a hidden section that runs before the files are copied (and
# before the installation folder is made) notes the last folder above it that is there
# already; the uninstaller's own functions.
set(CPACK_NSIS_DEFINES [=[
Target amd64-unicode
Var FoldersMadeBelow

; $0: a path; back in $0: the folder that holds it ("C:" for "C:\new"), "" for a drive
; or a bare name.
!macro ParentOfFunction un
Function ${un}ParentOf
  Push $1
  Push $2
  StrLen $1 $0
  scan:
    IntOp $1 $1 - 1
    IntCmp $1 0 none none
    StrCpy $2 $0 1 $1
    StrCmp $2 "\" 0 scan
  StrCpy $0 $0 $1
  Goto done
  none:
    StrCpy $0 ""
  done:
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro ParentOfFunction ""
!insertmacro ParentOfFunction "un."

Section "-Note the folders the install makes"
  StrCpy $FoldersMadeBelow $INSTDIR
  findExisting:
    IfFileExists "$FoldersMadeBelow\*.*" foundExisting
    StrCpy $0 $FoldersMadeBelow
    Call ParentOf
    StrCpy $FoldersMadeBelow $0
    StrCmp $0 "" foundExisting findExisting
  foundExisting:
SectionEnd

; $0: a file of the install; "1" back in $0 when a process has it open (a program that
; runs, a DLL loaded), which no other handle may then write.
Function un.InUse
  System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p.r1 ?e'
  Pop $2
  StrCpy $0 0
  IntPtrCmp $1 -1 0 opened opened
    IntCmp $2 32 0 +2 +2
      StrCpy $0 1
    Return
  opened:
  System::Call 'kernel32::CloseHandle(p r1)'
FunctionEnd

Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX "Software\micrecorders"
  StrCmp $FoldersMadeBelow "" madeFoldersGone
  StrCpy $0 $INSTDIR
  madeFolder:
    Call un.ParentOf
    StrCmp $0 "" madeFoldersGone
    StrCmp $0 $FoldersMadeBelow madeFoldersGone
    RMDir $0
    Goto madeFolder
  madeFoldersGone:
FunctionEnd
]=])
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
  WriteRegStr SHCTX "@MIC_UNINSTALL_KEY@" "FoldersMadeBelow" $FoldersMadeBelow
]=])
# Before anything is removed: the in-use check, then what the install noted.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  StrCpy $0 "$INSTDIR\micrecorder.exe"
  Call un.InUse
  StrCmp $0 1 programsInUse
  StrCpy $0 "$INSTDIR\micmonitor.exe"
  Call un.InUse
  StrCmp $0 1 programsInUse
  StrCpy $0 "$INSTDIR\wavdest.dll"
  Call un.InUse
  StrCmp $0 1 programsInUse
  Goto programsNotInUse
  programsInUse:
    MessageBox MB_OK|MB_ICONSTOP "micrecorders cannot be removed while micrecorder, micmonitor or another program that uses the AudioRecorder WAV Dest filter runs. End them, then uninstall again." /SD IDOK
    SetErrorLevel 2
    Abort "a program of micrecorders is running"
  programsNotInUse:
  ReadRegStr $FoldersMadeBelow SHCTX "@MIC_UNINSTALL_KEY@" "FoldersMadeBelow"
  ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\wavdest.dll"'
  DeleteRegKey HKCR "CLSID\@MIC_FILTER_CLSID@"
  DeleteRegKey HKCR "CLSID\@MIC_LEGACY_CATEGORY@\Instance\@MIC_FILTER_CLSID@"
  DeleteRegKey HKCR "Filter\@MIC_FILTER_CLSID@"
]=])
string(CONFIGURE "${CPACK_NSIS_EXTRA_INSTALL_COMMANDS}" CPACK_NSIS_EXTRA_INSTALL_COMMANDS @ONLY)
string(CONFIGURE "${CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS}" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS @ONLY)
