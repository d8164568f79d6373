; The QbxSrc setup program, built by packaging/build-setup.sh with makensis:
;   makensis -DVERSION=1.2.3 -DSTAGE=DIR -DOUTFILE=setup.exe QbxSrc.nsi
; STAGE holds x86\ and x64\ (QbxSrc.ax, qbx.exe and qbxplay.exe of each
; build), README.md and LICENSE.txt.
;
; Installs for the whole machine, as administrator: on 64-bit Windows both
; modules (x86\QbxSrc.ax for 32-bit players, registered by SysWOW64's
; regsvr32, and x64\QbxSrc.ax by the native one), on 32-bit Windows the
; 32-bit one. The modules register themselves; the setup program writes only
; its files and its uninstall entry. A previous installation is removed by
; its own uninstaller first, so an upgrade or a repeated installation leaves
; one entry and one registration. /S installs and uninstalls silently; a
; registration that fails undoes the installation and ends it with exit code 3.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
!if "${COMPRESSOR}" == "none"
  SetCompress off
!else
  SetCompressor /SOLID ${COMPRESSOR}
!endif

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "QbxSrc"
!define PUBLISHER "Halvern Tech"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QbxSrc"
!define UNINSTALLER "uninstall.exe"
; Exit codes besides NSIS's own (1 cancelled, 2 aborted).
!define EXIT_REGISTRATION 3
!define EXIT_NOT_ADMIN 740

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=0 "OriginalFilename" "${PRODUCT}-${VERSION}-setup.exe"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Registered32
Var Registered64

; Administrators only: registration writes HKEY_LOCAL_MACHINE.
!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "${PRODUCT} must be installed and removed by an administrator." /SD IDOK
    SetErrorLevel ${EXIT_NOT_ADMIN}
    Quit
  ${EndIf}
!macroend

; Runs regsvr32 /s [/u] on a module with the regsvr32 of the module's kind;
; leaves its exit code in $0.
!macro RegSvr32 ARCH FLAGS MODULE
  ${If} "${ARCH}" == "x64"
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s ${FLAGS} "${MODULE}"' $0
    ${EnableX64FSRedirection}
  ${ElseIf} ${RunningX64}
    ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s ${FLAGS} "${MODULE}"' $0
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${FLAGS} "${MODULE}"' $0
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "not started"
  ${EndIf}
!macroend

!macro RemoveFiles
  Delete "$INSTDIR\x64\QbxSrc.ax"
  Delete "$INSTDIR\x64\qbx.exe"
  Delete "$INSTDIR\x64\qbxplay.exe"
  RMDir "$INSTDIR\x64"
  Delete "$INSTDIR\x86\QbxSrc.ax"
  Delete "$INSTDIR\x86\qbx.exe"
  Delete "$INSTDIR\x86\qbxplay.exe"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
!macroend

Function .onInit
  !insertmacro RequireAdmin
  ${If} ${RunningX64}
    SetRegView 64
    ${If} $INSTDIR == "$PROGRAMFILES\${PRODUCT}"
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  ; An installed version is replaced where it is.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

; Undoes a failed installation: what was registered is unregistered and the
; files go. The uninstall entry is written last, so there is none yet.
Function RollBack
  ${If} $Registered64 == 1
    !insertmacro RegSvr32 x64 /u "$INSTDIR\x64\QbxSrc.ax"
  ${EndIf}
  ${If} $Registered32 == 1
    !insertmacro RegSvr32 x86 /u "$INSTDIR\x86\QbxSrc.ax"
  ${EndIf}
  !insertmacro RemoveFiles
  Delete "$INSTDIR\${UNINSTALLER}"
  SetOutPath "$TEMP"  ; the working folder cannot be removed
  RMDir "$INSTDIR"
FunctionEnd

Section "QbxSrc"
  SetShellVarContext all
  StrCpy $Registered32 0
  StrCpy $Registered64 0

  ; The installed version (this one or another) goes first, by its own
  ; uninstaller, run in place so that it is done when ExecWait returns.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\${UNINSTALLER}"
    DetailPrint "Removing the installed version from $1"
    ExecWait '"$1\${UNINSTALLER}" /S _?=$1' $0
    ${If} $0 != 0
      MessageBox MB_ICONSTOP "The installed version of ${PRODUCT} could not be removed (exit code $0)." /SD IDOK
      SetErrorLevel 2
      Abort "The installed version could not be removed."
    ${EndIf}
    Delete "$1\${UNINSTALLER}"
    RMDir "$1"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}/README.md"
  File "${STAGE}/LICENSE.txt"
  SetOutPath "$INSTDIR\x86"
  File "${STAGE}/x86/QbxSrc.ax"
  File "${STAGE}/x86/qbx.exe"
  File "${STAGE}/x86/qbxplay.exe"
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "${STAGE}/x64/QbxSrc.ax"
    File "${STAGE}/x64/qbx.exe"
    File "${STAGE}/x64/qbxplay.exe"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  DetailPrint "Registering $INSTDIR\x86\QbxSrc.ax"
  !insertmacro RegSvr32 x86 "" "$INSTDIR\x86\QbxSrc.ax"
  ${If} $0 != 0
    StrCpy $2 "$INSTDIR\x86\QbxSrc.ax"
    Goto failed
  ${EndIf}
  StrCpy $Registered32 1
  ${If} ${RunningX64}
    DetailPrint "Registering $INSTDIR\x64\QbxSrc.ax"
    !insertmacro RegSvr32 x64 "" "$INSTDIR\x64\QbxSrc.ax"
    ${If} $0 != 0
      StrCpy $2 "$INSTDIR\x64\QbxSrc.ax"
      Goto failed
    ${EndIf}
    StrCpy $Registered64 1
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (QBX voice file filter)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  Return

failed:
  DetailPrint "Registering $2 failed (regsvr32 exit code $0)"
  Call RollBack
  MessageBox MB_ICONSTOP "Registering $2 failed (regsvr32 exit code $0). ${PRODUCT} was not installed." /SD IDOK
  SetErrorLevel ${EXIT_REGISTRATION}
  Abort "${PRODUCT} was not installed."
SectionEnd

Function un.onInit
  !insertmacro RequireAdmin
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

; Both modules unregister themselves, the 64-bit one first; a module that
; cannot be unregistered stops the removal with its files in place, so that
; nothing registered is left pointing at a missing file.
Section "Uninstall"
  ${If} ${FileExists} "$INSTDIR\x64\QbxSrc.ax"
    DetailPrint "Unregistering $INSTDIR\x64\QbxSrc.ax"
    !insertmacro RegSvr32 x64 /u "$INSTDIR\x64\QbxSrc.ax"
    ${If} $0 != 0
      StrCpy $2 "$INSTDIR\x64\QbxSrc.ax"
      Goto failed
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\x86\QbxSrc.ax"
    DetailPrint "Unregistering $INSTDIR\x86\QbxSrc.ax"
    !insertmacro RegSvr32 x86 /u "$INSTDIR\x86\QbxSrc.ax"
    ${If} $0 != 0
      StrCpy $2 "$INSTDIR\x86\QbxSrc.ax"
      Goto failed
    ${EndIf}
  ${EndIf}
  !insertmacro RemoveFiles
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Return

failed:
  MessageBox MB_ICONSTOP "Unregistering $2 failed (regsvr32 exit code $0). ${PRODUCT} was not removed." /SD IDOK
  SetErrorLevel ${EXIT_REGISTRATION}
  Abort "${PRODUCT} was not removed."
SectionEnd
