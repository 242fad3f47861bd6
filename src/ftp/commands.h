// Command handlers the session dispatches to after login; each sends its own replies.
#pragma once

#include <winsock2.h>

#include <string>

#include "ftp/sessionstate.h"

// File-system commands.
void CmdPwd(FtpSession& s, const std::wstring& arg);
void CmdCwd(FtpSession& s, const std::wstring& arg);
void CmdCdup(FtpSession& s, const std::wstring& arg);
void CmdDele(FtpSession& s, const std::wstring& arg);
void CmdMkd(FtpSession& s, const std::wstring& arg);
void CmdRmd(FtpSession& s, const std::wstring& arg);
void CmdRnfr(FtpSession& s, const std::wstring& arg);
void CmdRnto(FtpSession& s, const std::wstring& arg);
void CmdSize(FtpSession& s, const std::wstring& arg);
void CmdMdtm(FtpSession& s, const std::wstring& arg);

// Data connections.
void CmdPasv(FtpSession& s, const std::wstring& arg, bool extended);
void CmdPort(FtpSession& s, const std::wstring& arg);

// Listings and transfers.
void CmdList(FtpSession& s, const std::wstring& arg, bool namesOnly);
void CmdRetr(FtpSession& s, const std::wstring& arg);
void CmdStore(FtpSession& s, const std::wstring& arg, bool append);

// Extensions beyond the base command set: restart, abort, machine listings, file times.
void CmdRest(FtpSession& s, const std::wstring& arg);
void CmdAbor(FtpSession& s, const std::wstring& arg);
void CmdMlsd(FtpSession& s, const std::wstring& arg);
void CmdMlst(FtpSession& s, const std::wstring& arg);
void CmdMfmt(FtpSession& s, const std::wstring& arg);
