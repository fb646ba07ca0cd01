; SPDX-License-Identifier: GPL-3.0-or-later
; Korvanta's Windows installer: for the current user, no administrator rights.
;   makensis -V2 -DKV_EXE=/abs/korvanta.exe -DKV_VERSION=1.0.0 \
;            -DKV_LICENSE=/abs/LICENSE.txt -DKV_OUTFILE=/abs/korvanta-1.0.0-setup.exe \
;            res/windows/korvanta.nsi
; KV_LICENSE is LICENSE with CRLF line ends (the licence page shows LF-only
; text as one paragraph). makensis changes into this folder: give absolute paths.
; The user's settings (%APPDATA%\Korvanta) are the program's, not the
; installer's: the uninstaller leaves them, so a reinstall finds them again.

; A 64-bit, Unicode installer: the program is 64-bit only, and Wine without
; its 32-bit part (Debian's wine64 alone) runs 64-bit programs only.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef KV_EXE
  !error "KV_EXE (the built korvanta.exe) is not defined"
!endif
!ifndef KV_VERSION
  !error "KV_VERSION (e.g. 1.0.0) is not defined"
!endif
!ifndef KV_LICENSE
  !error "KV_LICENSE (LICENSE with CRLF line ends) is not defined"
!endif
!ifndef KV_OUTFILE
  !error "KV_OUTFILE (the installer to write) is not defined"
!endif

!define KV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanta"
!define KV_PUBLISHER "Korvanta developers"

!include MUI2.nsh
!include LogicLib.nsh

Name "Korvanta"
OutFile "${KV_OUTFILE}"
; The per-user program folder (FOLDERID_UserProgramFiles); a reinstall goes
; where the last install went.
InstallDir "$LOCALAPPDATA\Programs\Korvanta"
InstallDirRegKey HKCU "${KV_UNINSTALL_KEY}" "InstallLocation"

; The installer's own version information wants four numbers.
!searchparse /noerrors "${KV_VERSION}.0.0.0" "" KV_V1 "." KV_V2 "." KV_V3 "."
VIProductVersion "${KV_V1}.${KV_V2}.${KV_V3}.0"
VIAddVersionKey /LANG=0 "ProductName" "Korvanta"
VIAddVersionKey /LANG=0 "ProductVersion" "${KV_VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${KV_VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Korvanta ${KV_VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${KV_PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) 2026 Korvanta developers. GPL-3.0-or-later."

!define MUI_ICON "${__FILEDIR__}\korvanta.ico"
!define MUI_UNICON "${__FILEDIR__}\korvanta.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvanta.exe"

; The GPL asks no acceptance of its users: the page shows it, Next goes on.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(KV_LICENSE_BOTTOM)"
!insertmacro MUI_PAGE_LICENSE "${KV_LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the fallback; otherwise the user's UI language chooses.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString KV_LICENSE_BOTTOM ${LANG_ENGLISH} "Korvanta is free software under the GNU General Public License, version 3 or later. You need not accept it to install or run Korvanta."
LangString KV_LICENSE_BOTTOM ${LANG_JAPANESE} "Korvanta は GNU 一般公衆利用許諾書 (第 3 版以降) のもとのフリーソフトウェアです。インストールや実行のためにこの許諾書に同意する必要はありません。"

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "Korvanta" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=korvanta.exe" "${KV_EXE}"
  File "/oname=LICENSE.txt" "${KV_LICENSE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; One entry straight in Programs, as Windows 10 and 11 list them.
  CreateShortcut "$SMPROGRAMS\Korvanta.lnk" "$INSTDIR\korvanta.exe" "" "$INSTDIR\korvanta.exe" 0

  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "DisplayName" "Korvanta"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "DisplayVersion" "${KV_VERSION}"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "Publisher" "${KV_PUBLISHER}"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\korvanta.exe$\",0"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall.exe$\""
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${KV_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${KV_UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecMain} $0
  WriteRegDWORD HKCU "${KV_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Only what the installer put there; RMDir without /r keeps a folder the user
; has added files to.
Section "Uninstall"
  Delete "$SMPROGRAMS\Korvanta.lnk"
  Delete "$INSTDIR\korvanta.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${KV_UNINSTALL_KEY}"
SectionEnd
