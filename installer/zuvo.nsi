; ZUVO Security installer. Built by CMake from the Windows build:
;   makensis -DVERSION=x.y.z -DSOURCE=<program folder> -DOUTFILE=<ZUVO_Setup.exe>
;            -DEVENT_CATEGORIES=<task categories of the message file> zuvo.nsi
; Installs for all users (Program Files, HKLM) by default; /CURRENTUSER
; installs for the user alone (their local programs folder, HKCU).
; A 64-bit installer for a 64-bit program (and Wine here has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "x64.nsh"

!define PRODUCT "ZUVO Security"
!define PUBLISHER "ZUVO"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZUVO Security"
; What the program itself registers while it runs (see platform/shell_integration).
!define MUTEX_NAME "ZUVO_Security_Mutex"
!define TASK_NAME "ZUVO_Security_ATS"
!define FILE_MENU_KEY "Software\Classes\*\shell\ZUVO_Scan"
!define FOLDER_MENU_KEY "Software\Classes\Directory\shell\ZUVO_Scan"
!define DRIVER_SERVICE "ZUVO_Driver"
; The program's Event Log source; zuvo.exe carries its messages.
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${PRODUCT}"
; The Visual C++ 2015-2022 runtime, which onnxruntime.dll imports.
!define VC_RUNTIME_KEY "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64"
!define VC_RUNTIME_URL "https://aka.ms/vs/17/release/vc_redist.x64.exe"
!define VC_RUNTIME_NAME "Microsoft Visual C++ 2015-2022 Redistributable (x64)"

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

Page custom VcRuntimePage VcRuntimePageLeave
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var AllUsers
Var VcRuntimeMissing
Var VcRuntimeAgree
Var DataFolder

; Asks a running instance to quit (zuvo.exe -quit) and waits until it has
; ended, which is when its single-instance mutex goes. Ends the setup with
; exit code 3 when it is still running after 30 s and the user does not
; retry (a silent run does not).
!macro QUIT_RUNNING_INSTANCE un
Function ${un}QuitRunningInstance
  IfFileExists "$INSTDIR\zuvo.exe" 0 done
  DetailPrint "Asking a running ZUVO Security to quit"
  ExecWait '"$INSTDIR\zuvo.exe" -quit'
  retry:
  StrCpy $R9 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX_NAME}") p .r0'
    ${If} $0 == 0
      ; The mutex may go a moment before the process: Windows refuses to
      ; open a running program's file for writing until it has ended.
      ClearErrors
      FileOpen $1 "$INSTDIR\zuvo.exe" a
      ${IfNot} ${Errors}
        FileClose $1
        Goto done
      ${EndIf}
    ${Else}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 >= 150
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "ZUVO Security is still running and did not quit. Close it, then choose Retry." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 3
      Quit
    ${EndIf}
    Sleep 200
  ${Loop}
  done:
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_INSTANCE ""
!insertmacro QUIT_RUNNING_INSTANCE "un."

; Shown only when the Visual C++ runtime is missing: Next stays disabled
; until the user agrees to install without it.
Function VcRuntimePage
  ${If} $VcRuntimeMissing != 1
    Abort
  ${EndIf}
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 64u "The ${VC_RUNTIME_NAME} is not installed on this computer. \
    ${PRODUCT} needs it for its machine-learning model and for the command-line scanner \
    zuvoscan.exe; without it the program starts, but files are judged by their rules alone.$\r$\n$\r$\n\
    Download it from Microsoft, install it, and run this setup again:"
  Pop $0
  ${NSD_CreateLink} 0 66u 100% 12u "${VC_RUNTIME_URL}"
  Pop $0
  ${NSD_OnClick} $0 OpenVcRuntimeDownload
  ${NSD_CreateCheckbox} 0 90u 100% 12u "Install ${PRODUCT} without the runtime"
  Pop $VcRuntimeAgree
  ${NSD_OnClick} $VcRuntimeAgree VcRuntimeAgreeClicked
  GetDlgItem $0 $HWNDPARENT 1
  EnableWindow $0 0
  nsDialogs::Show
FunctionEnd

Function OpenVcRuntimeDownload
  Pop $0
  ExecShell "open" "${VC_RUNTIME_URL}"
FunctionEnd

Function VcRuntimeAgreeClicked
  Pop $0
  ${NSD_GetState} $VcRuntimeAgree $0
  GetDlgItem $1 $HWNDPARENT 1
  ${If} $0 == ${BST_CHECKED}
    EnableWindow $1 1
  ${Else}
    EnableWindow $1 0
  ${EndIf}
FunctionEnd

Function VcRuntimePageLeave
  ${NSD_GetState} $VcRuntimeAgree $0
  ${If} $0 != ${BST_CHECKED}
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  StrCpy $AllUsers 1
  StrCpy $VcRuntimeMissing 0
  ClearErrors
  ReadRegDWORD $0 HKLM "${VC_RUNTIME_KEY}" "Installed"
  ${If} ${Errors}
  ${OrIf} $0 != 1
    StrCpy $VcRuntimeMissing 1
  ${EndIf}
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
  Call QuitRunningInstance
  SetOutPath "$INSTDIR"
  File "${SOURCE}\zuvo.exe"
  File "${SOURCE}\zuvoscan.exe"
  File "${SOURCE}\onnxruntime.dll"
  File /r "${SOURCE}\Interface"
  File /r "${SOURCE}\Engine"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The uninstaller reads the mode back from its own folder.
  FileOpen $0 "$INSTDIR\install-mode.txt" w
  FileWrite $0 $AllUsers
  FileClose $0

  ; No user to ask in a silent install: it goes on, and says why the model
  ; will be off in a log beside the program.
  Delete "$INSTDIR\setup-log.txt"
  ${If} $VcRuntimeMissing == 1
    DetailPrint "The ${VC_RUNTIME_NAME} is missing: ${VC_RUNTIME_URL}"
    ${If} ${Silent}
      FileOpen $0 "$INSTDIR\setup-log.txt" w
      FileWrite $0 "The ${VC_RUNTIME_NAME} is not installed: the model and zuvoscan.exe \
        will not work until it is. Download: ${VC_RUNTIME_URL}$\r$\n"
      FileClose $0
    ${EndIf}
  ${EndIf}

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zuvo.exe"
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  IntFmt $R0 "0x%08X" $R0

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
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R0
    ; The Event Log source is the machine's: only an install for all users
    ; registers it. Without it (an install for one user) the events are
    ; still written, and Event Viewer shows their string without a message.
    WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\zuvo.exe"
    WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
    WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "CategoryMessageFile" "$INSTDIR\zuvo.exe"
    WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "CategoryCount" ${EVENT_CATEGORIES}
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
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  ReadEnvStr $DataFolder ALLUSERSPROFILE
  StrCpy $DataFolder "$DataFolder\ZUVO"
FunctionEnd

UninstallText "${PRODUCT} will be removed from the folder below, with its context-menu entries \
  and its log-on task. Your settings, log and quarantine stay in $DataFolder; \
  delete that folder yourself if you no longer want them."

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
  ${Else}
    SetShellVarContext all
  ${EndIf}
  Call un.QuitRunningInstance

  ; What the program registered: the log-on task, the context-menu entries
  ; (the current user's, where it writes them) and the filter driver.
  nsExec::Exec 'schtasks /Delete /TN "${TASK_NAME}" /F'
  Pop $0
  DeleteRegKey HKCU "${FILE_MENU_KEY}"
  DeleteRegKey HKCU "${FOLDER_MENU_KEY}"
  nsExec::Exec 'sc stop ${DRIVER_SERVICE}'
  Pop $0
  nsExec::Exec 'sc delete ${DRIVER_SERVICE}'
  Pop $0

  ; Only what the installer put there, and the driver beside it: the
  ; program's data (configuration, log, quarantine) lives elsewhere and stays.
  Delete "$INSTDIR\zuvo.exe"
  Delete "$INSTDIR\zuvoscan.exe"
  Delete "$INSTDIR\onnxruntime.dll"
  RMDir /r "$INSTDIR\Interface"
  RMDir /r "$INSTDIR\Engine"
  RMDir /r "$INSTDIR\Plugins"
  Delete "$INSTDIR\setup-log.txt"
  ; A program file that would not go leaves the uninstaller and its key in
  ; place, so the user can try again.
  ${If} ${FileExists} "$INSTDIR\zuvo.exe"
  ${OrIf} ${FileExists} "$INSTDIR\onnxruntime.dll"
    MessageBox MB_OK|MB_ICONSTOP "Some files of ${PRODUCT} are in use and were not removed. \
      Close the program and run the uninstaller again." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Delete "$INSTDIR\install-mode.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ${If} $AllUsers == 0
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ${EndIf}
  DetailPrint "Your settings, log and quarantine stay in $DataFolder."
SectionEnd
