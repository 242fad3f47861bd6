// Log topics: the bracketed word that opens a log line. Operators and their scripts
// search the log by these, so each is written here and nowhere else.
#pragma once

// Ties each log topic to the fixed bracketed text that opens its lines, so callers pass an
// enumerator and the wording stays in one switch. LogLine puts that text and a space before the
// formatted message. A new topic needs both an enumerator and a case.
enum class LogTopic {
  Connect,
  LoginOk,
  LoginFailed,
  Disconnect,
  Command,
  Download,
  DownloadInterrupted,
  Upload,
  UploadInterrupted,
  Delete,
  MakeDir,
  RemoveDir,
  Rename,
  Error,
  Service,
  Cleanup,
  Config,
  Guard,
  StartAtLogon,
  Tray,
  Warning,
  Refused,
  Device,
  Encrypt,
};

// Being constexpr and returning literals, it allocates nothing, and the pointer stays valid for
// the whole run.
constexpr const wchar_t* LogTopicText(LogTopic topic) {
  switch (topic) {
    case LogTopic::Connect: return L"[连接]";
    case LogTopic::LoginOk: return L"[登录成功]";
    case LogTopic::LoginFailed: return L"[登录失败]";
    case LogTopic::Disconnect: return L"[断开]";
    case LogTopic::Command: return L"[命令]";
    case LogTopic::Download: return L"[下载]";
    case LogTopic::DownloadInterrupted: return L"[下载中断]";
    case LogTopic::Upload: return L"[上传]";
    case LogTopic::UploadInterrupted: return L"[上传中断]";
    case LogTopic::Delete: return L"[删除]";
    case LogTopic::MakeDir: return L"[建目录]";
    case LogTopic::RemoveDir: return L"[删目录]";
    case LogTopic::Rename: return L"[重命名]";
    case LogTopic::Error: return L"[错误]";
    case LogTopic::Service: return L"[服务]";
    case LogTopic::Cleanup: return L"[清图]";
    case LogTopic::Config: return L"[配置]";
    case LogTopic::Guard: return L"[守护]";
    case LogTopic::StartAtLogon: return L"[开机启动]";
    case LogTopic::Tray: return L"[托盘]";
    case LogTopic::Warning: return L"[警告]";
    case LogTopic::Refused: return L"[拒绝]";
    case LogTopic::Device: return L"[设备]";
    case LogTopic::Encrypt: return L"[加密]";
  }
  // Reached only by a value outside the enumerators, since each of them has its case above.
  return L"";
}
