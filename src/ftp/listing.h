// Directory listings: LIST in a fixed Unix-like long form, NLST as bare names.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "ftp/sessionstate.h"

constexpr size_t ListingLineChars = 1024;
constexpr size_t ListingFlushSize = 65536;
constexpr size_t SingleEntryChars = 600;

// "-rw-r--r-- 1 owner group       1234 Mar 05 14:07 a.jpg\r\n"; `local` is the
// last-write time already in local time. No year, however old the entry.
std::wstring FormatLongLine(const std::wstring& name, bool isDirectory, unsigned long long size,
                            const SYSTEMTIME& local);
// The same for one find entry, its UTC last-write time converted to local time.
std::wstring FormatLongLine(const WIN32_FIND_DATAW& entry);

// Drops one leading option word: "-l sub" -> "sub", "-la" -> "", "-a -l sub" -> "-l sub".
std::wstring StripListOptions(const std::wstring& arg);

// Sends every entry of `folder` on `data` (owned by the caller) as long or
// names-only lines in 64 KiB pieces; false when a send failed.
bool SendListing(SOCKET data, const std::wstring& folder, bool namesOnly);

enum class ListingForm { Long, NamesOnly, Facts };
enum class ListingEnd { Sent, SendFailed, Aborted };

struct ListingRequest {
  ListingForm Form = ListingForm::Long;
  // Only names that match this wildcard pattern; empty lists every entry.
  std::wstring Pattern;
  // Put before each name of a names-only listing: the folder part of a wildcard
  // argument as the client wrote it, so that "NLST sub/*.jpg" answers "sub/a.jpg"
  // and a client can fetch each line as it stands.
  std::wstring NamePrefix;
  // MLSD of the root gives no parent entry: nothing above it is reachable.
  bool AtRoot = false;
};

// SendListing for any form. With `watch`, an ABOR on that session's control
// connection ends the listing between pieces.
ListingEnd SendEntries(SOCKET data, const std::wstring& folder, const ListingRequest& request, FtpSession* watch);

// LIST, NLST and MLSD after their arguments are taken apart: resolves `path`
// (a wildcard allowed in its last segment), opens the data connection, replies.
void ServeListing(FtpSession& s, const std::wstring& path, ListingForm form);
