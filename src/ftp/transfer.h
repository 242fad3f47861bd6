// File transfers: RETR downloads, STOR/APPE uploads, byte for byte over a data connection.
#pragma once

#include <string>

#include "ftp/sessionstate.h"

constexpr size_t TransferBufferSize = 65536;

// Sends the file at `localPath`; every reply (150, 226, 425, 426, 451, 550) is sent here.
void RetrieveFile(FtpSession& s, const std::wstring& localPath);
// Receives into `localPath`, replacing its contents (STOR) or appending (APPE).
void StoreFile(FtpSession& s, const std::wstring& localPath, bool append);
