; The setup program of the Windows build: makensis -DBUILD_DIR=... -DWWW_DIR=...
; -DVERSION=... -DOUTFILE=... tavro.nsi (scripts/windows-setup.sh does it).
;
; Program Files gets the programs and the served files; the database lives
; in the working folder %LOCALAPPDATA%\Tavro, where the user who runs the
; program may write (Program Files is not writable for a normal user). The
; shortcuts start the program in that folder. The uninstaller removes what
; went to Program Files and leaves the working folder, with the database
; and its backups, as it is.
; A 64-bit setup program for the 64-bit programs (and for Wine without its
; 32-bit part).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION
  !define VERSION "1.0.0"
!endif
!define PRODUCT "Tavro網上產品目錄系統"
!define PUBLISHER "Tavro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavro"
!define WORK_FOLDER "$LOCALAPPDATA\Tavro"

!include "MUI2.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tavro"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1028 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1028 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1028 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1028 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1028 "FileDescription" "${PRODUCT} 安裝程式"
VIAddVersionKey /LANG=1028 "LegalCopyright" "${PUBLISHER}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "TradChinese"

Section "Tavro"
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}\shell\tavro.exe"
  File "${BUILD_DIR}\shell\tavro-console.exe"
  File "${BUILD_DIR}\tools\tavro-db\tavro-db.exe"
  SetOutPath "$INSTDIR\www"
  File /r "${WWW_DIR}\*.*"

  ; The served files of the working folder follow this version; the
  ; database and the backups there are never touched.
  SetOutPath "${WORK_FOLDER}"
  File /r "${WWW_DIR}\*.*"

  ; A shortcut's working folder is the output path when it is made.
  CreateDirectory "$SMPROGRAMS\Tavro"
  CreateShortCut "$SMPROGRAMS\Tavro\${PRODUCT}.lnk" "$INSTDIR\tavro.exe"
  CreateShortCut "$SMPROGRAMS\Tavro\${PRODUCT} (主控台).lnk" "$INSTDIR\tavro-console.exe"
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\tavro.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavro.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  RMDir /r "$SMPROGRAMS\Tavro"
  Delete "$INSTDIR\tavro.exe"
  Delete "$INSTDIR\tavro-console.exe"
  Delete "$INSTDIR\tavro-db.exe"
  RMDir /r "$INSTDIR\www"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
