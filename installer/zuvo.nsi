; ZUVO Security installer. Built by CMake from the Windows build:
;   makensis -DVERSION=x.y.z -DSOURCE=<program folder> -DOUTFILE=<ZUVO_Setup.exe> zuvo.nsi
; Installs for all users (Program Files, HKLM) by default; /CURRENTUSER
; installs for the user alone (their local programs folder, HKCU).
; A 64-bit installer for a 64-bit program (and Wine here has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "ZUVO Security"
!define PUBLISHER "ZUVO"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZUVO Security"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
Icon "${SOURCE}\Interface\static\img\icon.ico"
UninstallIcon "${SOURCE}\Interface\static\img\icon.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var AllUsers

Function .onInit
  SetRegView 64
  StrCpy $AllUsers 1
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/CURRENTUSER" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
    ; /D= on the command line has already set $INSTDIR and wins.
    ${If} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${SOURCE}\zuvo.exe"
  File "${SOURCE}\onnxruntime.dll"
  File /r "${SOURCE}\Interface"
  File /r "${SOURCE}\Engine"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The uninstaller reads the mode back from its own folder.
  FileOpen $0 "$INSTDIR\install-mode.txt" w
  FileWrite $0 $AllUsers
  FileClose $0

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zuvo.exe"

  ${If} $AllUsers == 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zuvo.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zuvo.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  StrCpy $AllUsers 1
  ClearErrors
  FileOpen $0 "$INSTDIR\install-mode.txt" r
  ${IfNot} ${Errors}
    FileRead $0 $AllUsers
    FileClose $0
  ${EndIf}
  ${If} $AllUsers == 0
    SetShellVarContext current
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${Else}
    SetShellVarContext all
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only what the installer put there: the program's data (configuration,
  ; log, quarantine) lives elsewhere and stays.
  Delete "$INSTDIR\zuvo.exe"
  Delete "$INSTDIR\onnxruntime.dll"
  RMDir /r "$INSTDIR\Interface"
  RMDir /r "$INSTDIR\Engine"
  Delete "$INSTDIR\install-mode.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
