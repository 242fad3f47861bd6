// Every reply text Tavix sends on the control connection, grouped by code. Texts
// with conversions are SendReply formats (wide printf, %s wide).
#pragma once

// 1xx
inline constexpr wchar_t ReplyOpeningData[] = L"150 Opening data connection.";

// 2xx
inline constexpr wchar_t ReplyOk[] = L"200 OK";  // NOOP, OPTS
inline constexpr wchar_t ReplyTypeSet[] = L"200 Type set to %c.";
inline constexpr wchar_t ReplyPortOk[] = L"200 PORT command successful.";
inline constexpr wchar_t ReplyFeatures[] =
    L"211-Features:\r\n UTF8\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n MLST type*;size*;modify*;perm*;\r\n"
    L" MFMT\r\n211 End";
// The same with the encryption commands, where 加密 is not 关闭.
inline constexpr wchar_t ReplyFeaturesTls[] =
    L"211-Features:\r\n UTF8\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n MLST type*;size*;modify*;perm*;\r\n"
    L" MFMT\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End";
inline constexpr wchar_t ReplySize[] = L"213 %llu";
inline constexpr wchar_t ReplyModifyTime[] = L"213 %s";  // MDTM, UTC
inline constexpr wchar_t ReplyModifyTimeSet[] = L"213 Modify=%s; %s";         // MFMT: stamp, path
// ALLO: space is never reserved ahead, but camera firmware that sends it takes 500 as a failure.
inline constexpr wchar_t ReplyAlloIgnored[] = L"202 ALLO command ignored.";
inline constexpr wchar_t ReplySystem[] = L"215 UNIX Type: L8";
inline constexpr wchar_t ReplyWelcome[] = L"220 Tavix Server Ready.";
inline constexpr wchar_t ReplyGoodbye[] = L"221 Goodbye.";
inline constexpr wchar_t ReplyNoTransferToAbort[] = L"225 No transfer to abort.";
inline constexpr wchar_t ReplyTransferComplete[] = L"226 Transfer complete.";
// After the 426 of a transfer that ABOR ended.
inline constexpr wchar_t ReplyAbortSuccessful[] = L"226 Abort successful.";
inline constexpr wchar_t ReplyPassive[] = L"227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)";
inline constexpr wchar_t ReplyExtendedPassive[] = L"229 Entering Extended Passive Mode (|||%d|)";
inline constexpr wchar_t ReplyLoggedIn[] = L"230 User logged in.";
inline constexpr wchar_t ReplyCwdOk[] = L"250 CWD command successful.";
inline constexpr wchar_t ReplyCdupOk[] = L"250 CDUP command successful.";
inline constexpr wchar_t ReplyFileDeleted[] = L"250 File deleted.";
inline constexpr wchar_t ReplyDirectoryRemoved[] = L"250 Directory removed.";
inline constexpr wchar_t ReplyRenamed[] = L"250 Rename successful.";
// MLST's multi-line reply: this head, the path, CR LF, the fact line, the end line.
inline constexpr wchar_t ReplyMlstHead[] = L"250-Listing ";
inline constexpr wchar_t ReplyMlstEnd[] = L"250 End\r\n";
inline constexpr wchar_t ReplyCurrentDir[] = L"257 \"%s\" is current directory.";
inline constexpr wchar_t ReplyDirectoryCreated[] = L"257 \"%s\" directory created.";

// 3xx
inline constexpr wchar_t ReplyPasswordRequired[] = L"331 Password required for %s.";
inline constexpr wchar_t ReplyReadyForRnto[] = L"350 Ready for RNTO.";
inline constexpr wchar_t ReplyRestarting[] = L"350 Restarting at %llu.";

// 4xx
inline constexpr wchar_t ReplyLoginTimeout[] = L"421 Login timeout.";
inline constexpr wchar_t ReplyTooManyConnections[] = L"421 Too many connections, try again later.";
inline constexpr wchar_t ReplyTooManyFromAddress[] = L"421 Too many connections from your address.";
inline constexpr wchar_t ReplyTooManyFailedLogins[] = L"421 Too many failed logins, try again later.";
inline constexpr wchar_t ReplyCantOpenPassive[] = L"425 Can't open passive connection.";
inline constexpr wchar_t ReplyCantOpenData[] = L"425 Can't open data connection.";
inline constexpr wchar_t ReplyConnectionClosed[] = L"426 Connection closed; transfer aborted.";
// A file read or write failed; the platform's code goes to the log only.
inline constexpr wchar_t ReplyLocalError[] = L"451 Transfer aborted: local error.";
inline constexpr wchar_t ReplyInsufficientStorage[] = L"452 Insufficient storage space.";

// 5xx
inline constexpr wchar_t ReplyUnknownCommand[] = L"500 Unknown command.";
inline constexpr wchar_t ReplyBadPortSyntax[] = L"501 Bad PORT syntax.";
inline constexpr wchar_t ReplyBadMfmtSyntax[] = L"501 Bad MFMT syntax.";
inline constexpr wchar_t ReplyBadRestartOffset[] = L"501 Bad restart offset.";
inline constexpr wchar_t ReplyNotADirectory[] = L"501 Not a directory.";  // MLSD of a file
inline constexpr wchar_t ReplyNeedRnfr[] = L"503 Need RNFR first.";
inline constexpr wchar_t ReplyUnsupportedType[] = L"504 Unsupported type.";
inline constexpr wchar_t ReplyLoginIncorrect[] = L"530 Login incorrect.";
inline constexpr wchar_t ReplyNotLoggedIn[] = L"530 Please login with USER and PASS.";
inline constexpr wchar_t ReplyFileNotFound[] = L"550 File not found.";
inline constexpr wchar_t ReplyDirectoryNotFound[] = L"550 Directory not found.";
inline constexpr wchar_t ReplyNotFound[] = L"550 Not found.";  // listings and MLST: file or folder
inline constexpr wchar_t ReplyDeleteFailed[] = L"550 Delete failed.";
inline constexpr wchar_t ReplyCreateDirectoryFailed[] = L"550 Create directory failed.";
inline constexpr wchar_t ReplyRemoveDirectoryFailed[] = L"550 Remove directory failed.";
inline constexpr wchar_t ReplyRenameFailed[] = L"550 Rename failed.";
inline constexpr wchar_t ReplyCantCreateFile[] = L"550 Can't create file.";
inline constexpr wchar_t ReplyInvalidName[] = L"553 Invalid name.";            // MKD
inline constexpr wchar_t ReplyInvalidFileName[] = L"553 Invalid file name.";  // STOR, APPE
inline constexpr wchar_t ReplyOffsetPastEnd[] = L"554 Restart offset past end of file.";
