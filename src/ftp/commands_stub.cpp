// STUB: each handler moves to its own file (fscmds, dataconn, listing, transfer).
#include "ftp/commands.h"

// Answers ten of the file-system commands with the same 500 reply through one helper, without
// reading the argument or changing the session. A handler that gets a body in another file must
// leave this one, or the two definitions clash at link time.
static void Unknown(FtpSession& s) { SendReply(s.Socket, L"500 Unknown command."); }
void CmdPwd(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdCwd(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdCdup(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdDele(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdMkd(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdRmd(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdRnfr(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdRnto(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdSize(FtpSession& s, const std::wstring&) { Unknown(s); }
void CmdMdtm(FtpSession& s, const std::wstring&) { Unknown(s); }
