; The KVX-520 Updater installer, built by scripts/build-windows.sh:
;   makensis -DVERSION=X.Y.Z.W -DSTAGE=FOLDER -DOUTFILE=FILE -DICON=FILE.ico -DTEXTS=FILE.nsh
;            -DPUBLISHER=TEXT -DPRODUCT=TEXT -DCOPYRIGHT=TEXT installer.nsi
; STAGE holds what goes into the program folder (the three programs, the update file, the
; readme, the licence texts); TEXTS the Start-menu name in every language, from the built-in texts.
; Per user by default, with no administrator rights; for all users when the installer runs
; as administrator and that is chosen (page, or /AllUsers). /S installs without a question.
; The uninstaller removes exactly what the installer added.
Target amd64-unicode   ; the programs are 64-bit, and so is the installer
ManifestDPIAware true
ManifestSupportedOS all
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KVX-520-Updater"
!define FOLDER_NAME "KVX-520 Updater"

!ifdef SIGN
  !uninstfinalize 'bash "${SIGN}" "%1"'   ; the uninstaller is signed before it is packed in
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=0 "OriginalFilename" "KVX-520-Updater-setup.exe"

Var AllUsers      ; 1: for every user of this computer (HKLM, all users' Start menu)
Var IsAdmin       ; 1: running as administrator, so AllUsers may be chosen
Var ModeAllUsers
Var ModeCurrentUser
Var Shortcut

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MULTIUSER_INSTALLMODEPAGE   ; the language files' words for the mode page

Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kvx-updater.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The window's twelve languages, the first one the fallback.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Dutch"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "Portuguese"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "TradChinese"
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "Japanese"
; NSIS's Korean file has no words for the mode page: makensis takes the English ones (a warning).

!include /CHARSET=UTF8 "${TEXTS}"   ; LangString SHORTCUT_NAME for each language

;--------------------------------------------------------------------------------------------
!macro UseMode
  SetRegView 64
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

Function .onInit
  StrCpy $AllUsers 0
  StrCpy $IsAdmin 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AllUsers" $2
  ${IfNot} ${Errors}
    ${If} $IsAdmin != 1
      IfSilent +2
        MessageBox MB_OK|MB_ICONSTOP "Installing for all users needs administrator rights: start the installer with Run as administrator."
      SetErrorLevel 740   ; ERROR_ELEVATION_REQUIRED
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
  ${EndIf}
  !insertmacro UseMode
  ${If} $INSTDIR == ""   ; /D=FOLDER chooses another
    Call SetDefaultFolder
  ${EndIf}
FunctionEnd

Function SetDefaultFolder
  !insertmacro UseMode
  ${If} $AllUsers == 1
    StrCpy $INSTDIR "$PROGRAMFILES64\${FOLDER_NAME}"
  ${Else}
    ; The per-user program folder, where no administrator rights are needed.
    GetKnownFolderPath $0 {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}   ; FOLDERID_UserProgramFiles
    ${If} $0 == ""
      StrCpy $0 "$LOCALAPPDATA\Programs"
    ${EndIf}
    StrCpy $INSTDIR "$0\${FOLDER_NAME}"
  ${EndIf}
FunctionEnd

Function ModePage
  ${If} $IsAdmin != 1
    Abort   ; only per user is possible: nothing to choose
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "$(MULTIUSER_TEXT_INSTALLMODE_TITLE)" "$(MULTIUSER_TEXT_INSTALLMODE_SUBTITLE)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 2u 100% 42u "$(MULTIUSER_INNERTEXT_INSTALLMODE_TOP)"
  Pop $0
  ${NSD_CreateRadioButton} 15u 50u -15u 10u "$(MULTIUSER_INNERTEXT_INSTALLMODE_CURRENTUSER)"
  Pop $ModeCurrentUser
  ${NSD_CreateRadioButton} 15u 70u -15u 10u "$(MULTIUSER_INNERTEXT_INSTALLMODE_ALLUSERS)"
  Pop $ModeAllUsers
  ${If} $AllUsers == 1
    ${NSD_Check} $ModeAllUsers
  ${Else}
    ${NSD_Check} $ModeCurrentUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAllUsers $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call SetDefaultFolder
FunctionEnd

Section "Install"
  !insertmacro UseMode
  SetOutPath "$INSTDIR"
  File "${STAGE}\kvx-updater.exe"
  File "${STAGE}\kvx-update.exe"
  File "${STAGE}\kvx-upd.exe"
  File "${STAGE}\KVX-520_UP.upd"
  File "${STAGE}\README.txt"
  File "${STAGE}\COPYRIGHT.txt"
  File "${STAGE}\COPYING.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  StrCpy $Shortcut "$SMPROGRAMS\$(SHORTCUT_NAME).lnk"
  CreateShortcut "$Shortcut" "$INSTDIR\kvx-updater.exe" "" "$INSTDIR\kvx-updater.exe" 0

  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  ${If} $AllUsers == 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /AllUsers'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /AllUsers /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kvx-updater.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Shortcut" "$Shortcut"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kvx-updater.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Shortcut" "$Shortcut"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${EndIf}
SectionEnd

;--------------------------------------------------------------------------------------------
Function un.onInit
  StrCpy $AllUsers 0
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AllUsers" $2
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  !insertmacro UseMode
FunctionEnd

Section "Uninstall"
  ${If} $AllUsers == 1
    ReadRegStr $Shortcut HKLM "${UNINSTALL_KEY}" "Shortcut"
  ${Else}
    ReadRegStr $Shortcut HKCU "${UNINSTALL_KEY}" "Shortcut"
  ${EndIf}
  ${If} $Shortcut != ""
    Delete "$Shortcut"
  ${EndIf}

  ; Only what the installer put there: anything the owner added stays, and so its folder.
  Delete "$INSTDIR\kvx-updater.exe"
  Delete "$INSTDIR\kvx-update.exe"
  Delete "$INSTDIR\kvx-upd.exe"
  Delete "$INSTDIR\KVX-520_UP.upd"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\COPYRIGHT.txt"
  Delete "$INSTDIR\COPYING.txt"
  !include "${STAGE}\uninstall-licences.nsh"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ${If} $AllUsers == 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
