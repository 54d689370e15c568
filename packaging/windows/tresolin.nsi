; The Windows installer of Tresolin, made by scripts/package-windows with makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=... -DSTAGE=<installed folder> -DFILES=<files.nsh>
;            -DUNFILES=<unfiles.nsh> -DOUTFILE=<setup.exe> [-DWITH_WINDOW] tresolin.nsi
; The programs go to %ProgramFiles%\Tresolin, the storage key to %ProgramData%\Tresolin, where
; no later installation replaces it and no uninstallation removes it: key files saved under it
; load under no other key. /S installs and uninstalls without a question.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tresolin"
!define KEY_CLASS "Tresolin.Schluesseldatei"

Name "Tresolin"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tresolin"
BrandingText "Tresolin ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Tresolin"
VIAddVersionKey /LANG=0 "FileDescription" "Tresolin Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Tresolin"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "English"

LangString KeyKept ${LANG_GERMAN} "Der vorhandene Speicherschlüssel bleibt: $0"
LangString KeyKept ${LANG_ENGLISH} "The storage key there stays as it is: $0"
LangString KeyPlaced ${LANG_GERMAN} "Speicherschlüssel: $0 (bewahren Sie eine Kopie davon auf)"
LangString KeyPlaced ${LANG_ENGLISH} "Storage key: $0 (keep a copy of it)"
LangString KeyStays ${LANG_GERMAN} "Der Speicherschlüssel bleibt erhalten:$\r$\n$0$\r$\n$\r$\nOhne ihn lassen sich Ihre Schlüsseldateien nicht laden. Bewahren Sie ihn mit Ihren Schlüsseldateien auf."
LangString KeyStays ${LANG_ENGLISH} "The storage key stays:$\r$\n$0$\r$\n$\r$\nYour key files cannot be loaded without it. Keep it with your key files."
LangString FilesStay ${LANG_GERMAN} "Nicht von Tresolin installierte Dateien bleiben in $INSTDIR."
LangString FilesStay ${LANG_ENGLISH} "Files that Tresolin did not install stay in $INSTDIR."
LangString KeyFileType ${LANG_GERMAN} "Tresolin-Schlüsseldatei"
LangString KeyFileType ${LANG_ENGLISH} "Tresolin key file"
LangString EncryptVerb ${LANG_GERMAN} "Mit Tresolin verschlüsseln"
LangString EncryptVerb ${LANG_ENGLISH} "Encrypt with Tresolin"
LangString DecryptVerb ${LANG_GERMAN} "Mit Tresolin entschlüsseln"
LangString DecryptVerb ${LANG_ENGLISH} "Decrypt with Tresolin"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Tresolin needs a 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; The folder of an earlier installation, so that an update replaces it there.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

!macro Verbs CLASS
  WriteRegStr HKLM "Software\Classes\${CLASS}\shell\Tresolin.Verschluesseln" "MUIVerb" "$(EncryptVerb)"
  WriteRegStr HKLM "Software\Classes\${CLASS}\shell\Tresolin.Verschluesseln" "Icon" "$INSTDIR\tresolin.exe,0"
  WriteRegStr HKLM "Software\Classes\${CLASS}\shell\Tresolin.Verschluesseln\command" "" '"$INSTDIR\tresolin.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\${CLASS}\shell\Tresolin.Entschluesseln" "MUIVerb" "$(DecryptVerb)"
  WriteRegStr HKLM "Software\Classes\${CLASS}\shell\Tresolin.Entschluesseln" "Icon" "$INSTDIR\tresolin.exe,0"
  WriteRegStr HKLM "Software\Classes\${CLASS}\shell\Tresolin.Entschluesseln\command" "" '"$INSTDIR\tresolin.exe" "%1"'
!macroend

!macro RemoveVerbs CLASS
  DeleteRegKey HKLM "Software\Classes\${CLASS}\shell\Tresolin.Verschluesseln"
  DeleteRegKey HKLM "Software\Classes\${CLASS}\shell\Tresolin.Entschluesseln"
!macroend

Section "Tresolin"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !include "${FILES}"

  ; The storage key: put there once, never replaced.
  StrCpy $0 "$APPDATA\Tresolin\storage.key"
  CreateDirectory "$APPDATA\Tresolin"
  ${If} ${FileExists} "$0"
    DetailPrint "$(KeyKept)"
  ${Else}
    SetOutPath "$APPDATA\Tresolin"
    SetOverwrite off
    File "${STAGE}/storage.key"
    SetOverwrite on
    DetailPrint "$(KeyPlaced)"
  ${EndIf}
  SetOutPath "$INSTDIR"

!ifdef WITH_WINDOW
  ; Started in the user's documents, not in the program's folder (its DLLs, and no key can be
  ; saved there by a standard user). Explorer expands the variable when it starts the entry.
  StrCpy $OUTDIR "%USERPROFILE%\Documents"
  CreateShortCut "$SMPROGRAMS\Tresolin.lnk" "$INSTDIR\tresolin.exe"
  SetOutPath "$INSTDIR"
  ; Key files open in the window.
  WriteRegStr HKLM "Software\Classes\.cpr" "" "${KEY_CLASS}"
  WriteRegStr HKLM "Software\Classes\${KEY_CLASS}" "" "$(KeyFileType)"
  WriteRegStr HKLM "Software\Classes\${KEY_CLASS}\DefaultIcon" "" "$INSTDIR\tresolin.exe,0"
  WriteRegStr HKLM "Software\Classes\${KEY_CLASS}\shell\open\command" "" '"$INSTDIR\tresolin.exe" "%1"'
  ; Explorer's context menu of files and folders opens them in the window, as the Linux
  ; file managers' actions do.
  !insertmacro Verbs "*"
  !insertmacro Verbs "Directory"
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tresolin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tresolin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WITH_WINDOW
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tresolin.exe,0"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Only what the installer put there: a user's own files in the folder (a key file saved
  ; beside the program, say) stay, and so does the folder with them.
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "$(FilesStay)"
  ${EndIf}

  Delete "$SMPROGRAMS\Tresolin.lnk"
  ; The association only while it is still ours.
  ReadRegStr $1 HKLM "Software\Classes\.cpr" ""
  ${If} $1 == "${KEY_CLASS}"
    DeleteRegKey HKLM "Software\Classes\.cpr"
  ${EndIf}
  DeleteRegKey HKLM "Software\Classes\${KEY_CLASS}"
  !insertmacro RemoveVerbs "*"
  !insertmacro RemoveVerbs "Directory"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  StrCpy $0 "$APPDATA\Tresolin\storage.key"
  ${If} ${FileExists} "$0"
    DetailPrint "$(KeyStays)"
    MessageBox MB_ICONINFORMATION|MB_OK "$(KeyStays)" /SD IDOK
  ${EndIf}
SectionEnd
