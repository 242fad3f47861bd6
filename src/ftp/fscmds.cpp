// File-system commands: one file-system call each, one reply, a log line for every change.
// A path naming a device or holding U+0000 never reaches the file system; it gets the
// command's ordinary failure reply.
#include "base/fileinfo.h"
#include "ftp/commands.h"
#include "ftp/paths.h"
#include "ftp/replies.h"
#include "ftp/text.h"
#include "log/log.h"

namespace {

// Resolves `arg` against CurrentDir; false when the path must not reach the file system.
bool LocalTarget(const FtpSession& s, const std::wstring& arg, std::wstring* target, std::wstring* local) {
  *target = ResolveVirtualPath(s.CurrentDir, arg);
  if (IsUnsafeVirtualPath(*target)) return false;
  *local = VirtualToLocal(*target, s.Root);
  return true;
}

bool LocalTarget(const FtpSession& s, const std::wstring& arg, std::wstring* local) {
  std::wstring target;
  return LocalTarget(s, arg, &target, local);
}

bool ReadAttributes(const FtpSession& s, const std::wstring& arg, WIN32_FILE_ATTRIBUTE_DATA* data) {
  std::wstring local;
  return LocalTarget(s, arg, &local) && GetFileAttributesExW(local.c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

void CmdPwd(FtpSession& s, const std::wstring&) {
  SendReply(s.Socket, ReplyCurrentDir, s.CurrentDir.c_str());
}

void CmdCwd(FtpSession& s, const std::wstring& arg) {
  std::wstring target, local;
  if (LocalTarget(s, arg, &target, &local)) {
    DWORD attrs = GetFileAttributesW(local.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      s.CurrentDir = target;
      SendReply(s.Socket, ReplyCwdOk);
      return;
    }
  }
  SendReply(s.Socket, ReplyDirectoryNotFound);
}

void CmdCdup(FtpSession& s, const std::wstring&) {
  s.CurrentDir = ResolveVirtualPath(s.CurrentDir, L"..");
  SendReply(s.Socket, ReplyCdupOk);
}

void CmdDele(FtpSession& s, const std::wstring& arg) {
  std::wstring local;
  if (LocalTarget(s, arg, &local) && DeleteFileW(local.c_str())) {
    SendReply(s.Socket, ReplyFileDeleted);
    LogLine(L"[删除] %s 删除了 %s", PeerIpText(s).c_str(), LogSafe(local).c_str());
  } else {
    SendReply(s.Socket, ReplyDeleteFailed);
  }
}

void CmdMkd(FtpSession& s, const std::wstring& arg) {
  std::wstring target, local;
  if (!LocalTarget(s, arg, &target, &local) || !IsValidName(LastSegment(target))) {
    SendReply(s.Socket, ReplyInvalidName);
    return;
  }
  if (CreateDirectoryW(local.c_str(), nullptr)) {
    SendReply(s.Socket, ReplyDirectoryCreated, target.c_str());
    LogLine(L"[建目录] %s 创建了 %s", PeerIpText(s).c_str(), LogSafe(local).c_str());
  } else {
    SendReply(s.Socket, ReplyCreateDirectoryFailed);
  }
}

void CmdRmd(FtpSession& s, const std::wstring& arg) {
  std::wstring local;
  if (LocalTarget(s, arg, &local) && RemoveDirectoryW(local.c_str())) {
    SendReply(s.Socket, ReplyDirectoryRemoved);
    LogLine(L"[删目录] %s 删除了 %s", PeerIpText(s).c_str(), LogSafe(local).c_str());
  } else {
    SendReply(s.Socket, ReplyRemoveDirectoryFailed);
  }
}

void CmdRnfr(FtpSession& s, const std::wstring& arg) {
  std::wstring local;
  if (LocalTarget(s, arg, &local) && GetFileAttributesW(local.c_str()) != INVALID_FILE_ATTRIBUTES) {
    s.RenameFrom = local;
    SendReply(s.Socket, ReplyReadyForRnto);
  } else {
    SendReply(s.Socket, ReplyFileNotFound);
  }
}

void CmdRnto(FtpSession& s, const std::wstring& arg) {
  if (s.RenameFrom.empty()) {
    SendReply(s.Socket, ReplyNeedRnfr);
    return;
  }
  std::wstring from;
  from.swap(s.RenameFrom);
  std::wstring local;
  if (LocalTarget(s, arg, &local) && MoveFileW(from.c_str(), local.c_str())) {
    SendReply(s.Socket, ReplyRenamed);
    LogLine(L"[重命名] %s -> %s", LogSafe(from).c_str(), LogSafe(local).c_str());
  } else {
    SendReply(s.Socket, ReplyRenameFailed);
  }
}

void CmdSize(FtpSession& s, const std::wstring& arg) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!ReadAttributes(s, arg, &data)) {
    SendReply(s.Socket, ReplyFileNotFound);
    return;
  }
  SendReply(s.Socket, ReplySize, FileSizeOf(data));
}

void CmdMdtm(FtpSession& s, const std::wstring& arg) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  SYSTEMTIME utc;
  if (!ReadAttributes(s, arg, &data) || !FileTimeToSystemTime(&data.ftLastWriteTime, &utc)) {
    SendReply(s.Socket, ReplyFileNotFound);
    return;
  }
  SendReply(s.Socket, ReplyModifyTime, int{utc.wYear}, int{utc.wMonth}, int{utc.wDay},
            int{utc.wHour}, int{utc.wMinute}, int{utc.wSecond});
}
