; The Windows installer. makensis gets from the build:
;   PRODUCT, VENDOR, URL, VERSION (a.b.c), VERSION_QUAD (a.b.c.0),
;   STAGE (a folder with "<PRODUCT>.vst3" and "<PRODUCT>.clap"), OUTFILE.
; Silent: /S installs every component (or, over an earlier install, the ones
; it had); /NOVST3 and /NOCLAP leave one out. The uninstaller takes /S too.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
; A file that cannot be written is never skipped: the user retries or stops.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define VST3_FOLDER "$COMMONFILES64\VST3"
!define VST3_BUNDLE "${VST3_FOLDER}\${PRODUCT}.vst3"
!define VST3_BINARY_FOLDER "${VST3_BUNDLE}\Contents\x86_64-win"
!define VST3_BINARY "${VST3_BINARY_FOLDER}\${PRODUCT}.vst3"
!define CLAP_FOLDER "$COMMONFILES64\CLAP"
!define CLAP_FILE "${CLAP_FOLDER}\${PRODUCT}.clap"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; Only the uninstaller lives here; the plug-ins go where hosts look.
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; (A static text's "&" marks a shortcut key; "&&" shows one.)
!searchreplace BRANDING "${VENDOR}" "&" "&&"
BrandingText "${BRANDING}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${VENDOR}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${VENDOR}"

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from this computer. Your settings in %APPDATA%\vorlix are kept."
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

LangString FileInUse 1033 "$R0$\r$\n$\r$\nThis file is in use, probably by a host that has ${PRODUCT} loaded. Close the host (or take the plug-in out of its session) and click Retry, or Cancel to leave everything as it is."
LangString NothingChosen 1033 "Choose at least one plug-in format to install."

; Waits until the file on the stack (if it exists) can be written: asks the
; user to retry while a program holds it. Cancel, or a silent run, stops
; before anything is changed.
!macro ENSURE_WRITABLE_FUNCTION prefix
Function ${prefix}EnsureWritable
  Exch $R0
  Push $R1
  IfFileExists "$R0" 0 done
  again:
    ClearErrors
    FileOpen $R1 "$R0" a
    IfErrors 0 free
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(FileInUse)" /SD IDCANCEL IDRETRY again
    DetailPrint "In use: $R0"
    SetErrorLevel 3
    Abort
  free:
    FileClose $R1
  done:
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro ENSURE_WRITABLE_FUNCTION ""
!insertmacro ENSURE_WRITABLE_FUNCTION "un."

; Removes one component's files and the folders it made, exactly those.
!macro REMOVE_VST3
  Delete "${VST3_BINARY}"
  RMDir "${VST3_BINARY_FOLDER}"
  RMDir "${VST3_BUNDLE}\Contents"
  RMDir "${VST3_BUNDLE}"
  ReadRegDWORD $R2 HKLM "${UNINSTALL_KEY}" "CreatedVST3Folder"
  ${If} $R2 = 1
    RMDir "${VST3_FOLDER}"
  ${EndIf}
!macroend
!macro REMOVE_CLAP
  Delete "${CLAP_FILE}"
  ReadRegDWORD $R2 HKLM "${UNINSTALL_KEY}" "CreatedCLAPFolder"
  ${If} $R2 = 1
    RMDir "${CLAP_FOLDER}"
  ${EndIf}
!macroend

; Notes whether the install makes a plug-in folder, so that the uninstaller
; takes away only a folder that was not there before.
!macro NOTE_FOLDER folder value
  ${IfNot} ${FileExists} "${folder}\*.*"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${value}" 1
  ${EndIf}
!macroend

Section "-check"
  Call CheckBeforeInstall
SectionEnd

Section "VST3 plug-in (${VST3_FOLDER})" SEC_VST3
  !insertmacro NOTE_FOLDER "${VST3_FOLDER}" "CreatedVST3Folder"
  SetOutPath "${VST3_BINARY_FOLDER}"
  File "/oname=${PRODUCT}.vst3" "${STAGE}/${PRODUCT}.vst3/Contents/x86_64-win/${PRODUCT}.vst3"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledVST3" 1
SectionEnd

Section "CLAP plug-in (${CLAP_FOLDER})" SEC_CLAP
  !insertmacro NOTE_FOLDER "${CLAP_FOLDER}" "CreatedCLAPFolder"
  SetOutPath "${CLAP_FOLDER}"
  File "${STAGE}/${PRODUCT}.clap"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledCLAP" 1
SectionEnd

Section "-register"
  ; A component an earlier install had and this one leaves out goes, so
  ; that the uninstaller's record stays the whole truth.
  ${IfNot} ${SectionIsSelected} ${SEC_VST3}
    ReadRegDWORD $R3 HKLM "${UNINSTALL_KEY}" "InstalledVST3"
    ${If} $R3 = 1
      !insertmacro REMOVE_VST3
    ${EndIf}
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "InstalledVST3"
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "CreatedVST3Folder"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SEC_CLAP}
    ReadRegDWORD $R3 HKLM "${UNINSTALL_KEY}" "InstalledCLAP"
    ${If} $R3 = 1
      !insertmacro REMOVE_CLAP
    ${EndIf}
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "InstalledCLAP"
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "CreatedCLAPFolder"
  ${EndIf}

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The size Apps & Features shows: what is on disk now, in KiB.
  StrCpy $R4 0
  ${If} ${SectionIsSelected} ${SEC_VST3}
    ${GetSize} "${VST3_BUNDLE}" "/S=0K" $R5 $R6 $R7
    IntOp $R4 $R4 + $R5
  ${EndIf}
  ${If} ${SectionIsSelected} ${SEC_CLAP}
    ${GetSize} "${CLAP_FOLDER}" "/M=${PRODUCT}.clap /S=0K /G=0" $R5 $R6 $R7
    IntOp $R4 $R4 + $R5
  ${EndIf}
  ${GetSize} "$INSTDIR" "/S=0K" $R5 $R6 $R7
  IntOp $R4 $R4 + $R5
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R4
SectionEnd

; Runs before anything changes (the sections' ids exist only below them).
Function CheckBeforeInstall
  ${IfNot} ${SectionIsSelected} ${SEC_VST3}
  ${AndIfNot} ${SectionIsSelected} ${SEC_CLAP}
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(NothingChosen)" /SD IDOK
    SetErrorLevel 4
    Abort
  ${EndIf}
  ; Every file this run replaces or removes must be free before the first
  ; one changes, so that a held file leaves the earlier install whole.
  Push "${VST3_BINARY}"
  Call EnsureWritable
  Push "${CLAP_FILE}"
  Call EnsureWritable
  Push "$INSTDIR\uninstall.exe"
  Call EnsureWritable
FunctionEnd

Function .onInit
  SetShellVarContext all
  ; Over an earlier install, the components it had are the ones offered.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R0 != ""
    ReadRegDWORD $R1 HKLM "${UNINSTALL_KEY}" "InstalledVST3"
    ${If} $R1 <> 1
      !insertmacro UnselectSection ${SEC_VST3}
    ${EndIf}
    ReadRegDWORD $R1 HKLM "${UNINSTALL_KEY}" "InstalledCLAP"
    ${If} $R1 <> 1
      !insertmacro UnselectSection ${SEC_CLAP}
    ${EndIf}
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOVST3" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SEC_VST3}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NOCLAP" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SEC_CLAP}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ReadRegDWORD $R3 HKLM "${UNINSTALL_KEY}" "InstalledVST3"
  ${If} $R3 = 1
    Push "${VST3_BINARY}"
    Call un.EnsureWritable
  ${EndIf}
  ReadRegDWORD $R4 HKLM "${UNINSTALL_KEY}" "InstalledCLAP"
  ${If} $R4 = 1
    Push "${CLAP_FILE}"
    Call un.EnsureWritable
  ${EndIf}
  ${If} $R3 = 1
    !insertmacro REMOVE_VST3
  ${EndIf}
  ${If} $R4 = 1
    !insertmacro REMOVE_CLAP
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd
