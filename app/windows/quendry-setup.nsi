; Quendry's installer: the program in Program Files, a Start menu entry and an uninstaller
; listed under Add/Remove Programs. /S installs and uninstalls without a question.
; makensis -DVERSION=x.y.z -DPROGRAM=path\to\quendry.exe -DOUTFILE=quendry-setup.exe
; A 64-bit installer for a 64-bit program: it runs where the program runs (also on a
; Wine without its 32-bit half).
Target amd64-unicode
!include "x64.nsh"

Name "Quendry"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quendry"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quendry"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; The program is 64-bit: its registry entries and folder are the 64-bit ones.
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Quendry"
  SetOutPath "$INSTDIR"
  File "/oname=quendry.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Quendry.lnk" "$INSTDIR\quendry.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quendry"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quendry.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Quendry.lnk"
  Delete "$INSTDIR\quendry.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
