// MLSD and MLST. The facts are fixed: type, size (files only), modify in UTC and
// perm; MLSD shares LIST's path resolution, wildcards and 64 KiB gathering.
#include "ftp/machinelist.h"

#include "base/fileinfo.h"
#include "base/text.h"
#include "ftp/commands.h"
#include "ftp/modtime.h"
#include "ftp/paths.h"
#include "ftp/replies.h"
#include "ftp/reply.h"

namespace {

const wchar_t* TypeName(FactType type) {
  switch (type) {
    case FactType::File: return L"file";
    case FactType::Dir: return L"dir";
    case FactType::CurrentDir: return L"cdir";
    case FactType::ParentDir: return L"pdir";
  }
  return L"file";
}

// What a session may do to the entry: append, delete, rename, retrieve, store for
// files; create, delete, enter, rename, list, make folders, purge for folders.
const wchar_t* Permissions(FactType type, bool readOnly) {
  if (type != FactType::File) return L"cdeflmp";
  return readOnly ? L"r" : L"adfrw";
}

}  // namespace

std::wstring FormatFacts(FactType type, unsigned long long size, const FILETIME& modifyUtc, bool readOnly) {
  std::wstring facts = L"type=";
  facts += TypeName(type);
  facts += L';';
  if (type == FactType::File) facts += L"size=" + std::to_wstring(size) + L';';
  std::wstring stamp;
  if (FormatUtcStamp(modifyUtc, &stamp)) facts += L"modify=" + stamp + L';';
  facts += L"perm=";
  facts += Permissions(type, readOnly);
  facts += L';';
  return facts;
}

std::wstring FormatFactLine(FactType type, unsigned long long size, const FILETIME& modifyUtc, bool readOnly,
                            const std::wstring& name) {
  return FormatFacts(type, size, modifyUtc, readOnly) + L" " + name + L"\r\n";
}

std::wstring FormatFactLine(const WIN32_FIND_DATAW& entry, FactType type) {
  return FormatFactLine(type, FileSizeOf(entry), entry.ftLastWriteTime,
                        (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0, entry.cFileName);
}

// One entry on the control connection: "250-" line, the fact line with a leading
// space and the normalized path, "250 End". Sent whole, never cut like a reply.
void CmdMlst(FtpSession& s, const std::wstring& arg) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg, PathUse::ExactEntry);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!target || !GetFileAttributesExW(target->Local.c_str(), GetFileExInfoStandard, &data)) {
    SendReply(s.Socket, ReplyNotFound);
    return;
  }
  const std::wstring& virtualPath = target->Virtual;
  bool isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FactType type = !isDir ? FactType::File : (virtualPath == s.CurrentDir ? FactType::CurrentDir : FactType::Dir);
  unsigned long long size = FileSizeOf(data);
  std::wstring text = ReplyMlstHead + virtualPath + L"\r\n " +
                      FormatFactLine(type, size, data.ftLastWriteTime,
                                     (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0, virtualPath) +
                      ReplyMlstEnd;
  std::string bytes = WideToUtf8(text);
  SendAll(s.Socket, bytes.data(), bytes.size());
}
