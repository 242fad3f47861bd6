// File transfers. An upload never damages what it replaces before the data connection
// is up: the target is opened without truncation, cut to zero only once the client has
// connected, and removed again if this command created it and no data connection came.
// A failed read, write or receive is never answered with 226.
#include "ftp/transfer.h"

#include <memory>

#include "ftp/commands.h"
#include "ftp/dataconn.h"
#include "ftp/paths.h"
#include "ftp/text.h"
#include "log/log.h"

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }
  void Close() {
    if (Valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool IsDiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// STOR replaces the contents, APPE continues after them.
bool PositionForUpload(HANDLE file, bool append) {
  LARGE_INTEGER zero{};
  if (append) return SetFilePointerEx(file, zero, nullptr, FILE_END) != 0;
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
}

// A short write is retried, so that a filling volume reports its own error code.
DWORD WriteWhole(HANDLE file, const char* data, DWORD len, unsigned long long* written) {
  while (len > 0) {
    DWORD put = 0;
    if (!WriteFile(file, data, len, &put, nullptr)) return GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    *written += put;
    data += put;
    len -= put;
  }
  return ERROR_SUCCESS;
}

}  // namespace

void RetrieveFile(FtpSession& s, const std::wstring& localPath) {
  FileHandle file(CreateFileW(localPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    SendReply(s.Socket, L"550 File not found.");
    return;
  }
  SOCKET data = OpenDataConnection(s);
  if (data == INVALID_SOCKET) {
    file.Close();
    SendReply(s.Socket, ReplyCantOpenData);
    return;
  }
  SendReply(s.Socket, ReplyOpeningData);

  std::unique_ptr<char[]> buffer(new char[TransferBufferSize]);
  unsigned long long sent = 0;
  bool sendFailed = false;
  DWORD readError = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer.get(), static_cast<DWORD>(TransferBufferSize), &got, nullptr)) {
      readError = GetLastError();
      break;
    }
    if (got == 0) break;
    if (!SendAll(data, buffer.get(), got)) {
      sendFailed = true;
      break;
    }
    sent += got;
  }
  buffer.reset();
  closesocket(data);
  file.Close();

  std::wstring peer = PeerIpText(s);
  std::wstring path = LogSafe(localPath);
  if (sendFailed) {
    SendReply(s.Socket, ReplyConnectionClosed);
    LogLine(L"[下载中断] %s <- %s", peer.c_str(), path.c_str());
  } else if (readError != ERROR_SUCCESS) {
    SendReply(s.Socket, ReplyLocalError);
    LogLine(L"[下载中断] %s <- %s", peer.c_str(), path.c_str());
    LogLine(L"[错误] 读取文件失败 %s (错误码 %lu)", path.c_str(), readError);
  } else {
    SendReply(s.Socket, ReplyTransferComplete);
    LogLine(L"[下载] %s <- %s (%llu 字节)", peer.c_str(), path.c_str(), sent);
  }
}

void StoreFile(FtpSession& s, const std::wstring& localPath, bool append) {
  FileHandle file(
      CreateFileW(localPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    SendReply(s.Socket, L"550 Can't create file.");
    return;
  }
  bool createdHere = GetLastError() != ERROR_ALREADY_EXISTS;

  SOCKET data = OpenDataConnection(s);
  if (data == INVALID_SOCKET) {
    file.Close();
    if (createdHere) DeleteFileW(localPath.c_str());
    SendReply(s.Socket, ReplyCantOpenData);
    return;
  }
  SendReply(s.Socket, ReplyOpeningData);

  std::unique_ptr<char[]> buffer(new char[TransferBufferSize]);
  unsigned long long written = 0;
  bool receiveFailed = false;
  DWORD writeError = ERROR_SUCCESS;
  if (!PositionForUpload(file.Get(), append)) writeError = GetLastError();
  while (writeError == ERROR_SUCCESS) {
    int got = recv(data, buffer.get(), static_cast<int>(TransferBufferSize), 0);
    if (got == 0) break;
    if (got < 0) {
      receiveFailed = true;
      break;
    }
    writeError = WriteWhole(file.Get(), buffer.get(), static_cast<DWORD>(got), &written);
  }
  buffer.reset();
  closesocket(data);
  file.Close();

  if (writeError != ERROR_SUCCESS) {
    SendReply(s.Socket, IsDiskFull(writeError) ? L"452 Insufficient storage space." : ReplyLocalError);
  } else if (receiveFailed) {
    SendReply(s.Socket, ReplyConnectionClosed);
  } else {
    SendReply(s.Socket, ReplyTransferComplete);
  }
  std::wstring path = LogSafe(localPath);
  // Log readers count "[上传]" lines as delivered files: only a 226 writes one.
  bool complete = writeError == ERROR_SUCCESS && !receiveFailed;
  LogLine(complete ? L"[上传] %s -> %s (%llu 字节)" : L"[上传中断] %s -> %s (%llu 字节)", PeerIpText(s).c_str(),
          path.c_str(), written);
  if (writeError != ERROR_SUCCESS) LogLine(L"[错误] 写入文件失败 %s (错误码 %lu)", path.c_str(), writeError);
}

void CmdRetr(FtpSession& s, const std::wstring& arg) {
  std::wstring target = ResolveVirtualPath(s.CurrentDir, arg);
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  std::wstring local;
  if (!IsUnsafeVirtualPath(target)) {
    local = VirtualToLocal(target, s.Root);
    attrs = GetFileAttributesW(local.c_str());
  }
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SendReply(s.Socket, L"550 File not found.");
    return;
  }
  RetrieveFile(s, local);
}

void CmdStore(FtpSession& s, const std::wstring& arg, bool append) {
  std::wstring target = ResolveVirtualPath(s.CurrentDir, arg);
  if (!IsValidName(LastSegment(target)) || IsUnsafeVirtualPath(target)) {
    SendReply(s.Socket, L"553 Invalid file name.");
    return;
  }
  StoreFile(s, VirtualToLocal(target, s.Root), append);
}
