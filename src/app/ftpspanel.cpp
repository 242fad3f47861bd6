// The 加密 corner. The setting is saved when it is chosen and used from the next start; the
// fingerprints are those of the certificate the running service uses, which is what a client
// that asks to trust it shows.
#include "app/ftpspanel.h"

#include <commctrl.h>
#include <commdlg.h>

#include "app/apply.h"
#include "app/draw.h"
#include "app/ftps_start.h"
#include "app/ids.h"
#include "app/ui.h"
#include "ftp/server.h"
#include "log/format.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// Process state (main thread): the corner's controls.
HWND Label = nullptr, Mode = nullptr, Prints = nullptr, Export = nullptr, Implicit = nullptr;

// 11 bytes, 32 characters: a line fits the room beside the settings at the window's least width.
constexpr int kBytesPerLine = 11;

HWND Make(HWND parent, const wchar_t* cls, const wchar_t* text, int id, DWORD style) {
  HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Gdi.UiFont.get()), TRUE);
  return h;
}

void Place(HWND h, int x, int y, int w, int hgt) {
  if (h) MoveWindow(h, x, y, w, hgt, TRUE);
}

int ClampedSetting(int value) { return value < 0 || value > 2 ? 1 : value; }

void OnModeChosen() {
  const LRESULT chosen = SendMessageW(Mode, CB_GETCURSEL, 0, 0);
  if (chosen < 0 || chosen > 2 || chosen == AppSettings.Ftps) return;
  AppSettingsRecord after = AppSettings;
  after.Ftps = static_cast<int>(chosen);
  CommitWindowSettings(AppSettings, after);
  RefreshFtpsPanel();
}

void OnExport(HWND hwnd) {
  const ShownCertificate cert = CurrentCertificate();
  if (cert.Pem.empty()) return;
  wchar_t path[MAX_PATH] = L"Tavix.crt";
  OPENFILENAMEW ofn = {sizeof ofn};
  ofn.hwndOwner = hwnd;
  ofn.lpstrFilter = L"证书 (*.crt)\0*.crt\0所有文件\0*.*\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = L"crt";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&ofn)) return;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  const bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, cert.Pem.data(), static_cast<DWORD>(cert.Pem.size()), &put, nullptr) &&
                  put == cert.Pem.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (ok) LogLine(LogTopic::Encrypt, L"证书已导出到 %s", path);
  else LogLine(LogTopic::Error, L"证书无法导出到 %s (错误码 %lu)", path, GetLastError());
}

}  // namespace

std::wstring FingerprintLines(const std::wstring& fingerprint, int bytesPerLine) {
  std::wstring out;
  int bytes = 0;
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    if (fingerprint[i] == L':' && ++bytes % bytesPerLine == 0) {
      out += L"\r\n";
      continue;
    }
    out += fingerprint[i];
  }
  return out;
}

std::wstring FingerprintPanelText(int ftpsSetting, const std::wstring& sha256, const std::wstring& sha1) {
  if (ftpsSetting == 0) return L"加密已关闭：摄像头以明文 FTP 上传。";
  if (sha256.empty()) return L"证书指纹：启动服务后显示\r\n（首次启动时生成证书）";
  return L"证书指纹 SHA-256：\r\n" + FingerprintLines(sha256, kBytesPerLine) + L"\r\nSHA-1：\r\n" +
         FingerprintLines(sha1, kBytesPerLine);
}

void CreateFtpsPanel(HWND parent) {
  Label = Make(parent, L"STATIC", L"加密（FTPS）：", IdFtpsLabel, 0);
  Mode = Make(parent, L"COMBOBOX", L"", IdFtpsMode, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL);
  for (const wchar_t* name : kFtpsModeWords) SendMessageW(Mode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  SendMessageW(Mode, CB_SETCURSEL, ClampedSetting(AppSettings.Ftps), 0);
  Prints = Make(parent, L"STATIC", L"", IdFtpsPrints, SS_LEFT | SS_NOPREFIX);
  Implicit = Make(parent, L"STATIC", L"", IdFtpsImplicit, SS_LEFT | SS_NOPREFIX);
  // Drawn like the window's other buttons.
  Export = Make(parent, L"BUTTON", L"导出证书", IdFtpsExport, BS_OWNERDRAW | WS_TABSTOP);
  SetWindowSubclass(Export, ButtonHoverProc, 1, 0);
  RefreshFtpsPanel();
}

void LayoutFtpsPanel(int clientW) {
  // The facts occupy x 456 on, y 56 to 144; the Start row is at y 356.
  const int x = S(456);
  int w = clientW - S(20) - x;
  if (w < S(300)) w = S(300);
  Place(Label, x, S(152), S(100), S(22));
  Place(Mode, x + S(104), S(150), S(96), S(120));
  Place(Implicit, x + S(208), S(152), w - S(208), S(22));
  Place(Prints, x, S(180), w, S(126));
  Place(Export, x, S(312), S(96), S(26));
}

bool OnFtpsPanelCommand(HWND hwnd, WPARAM wParam) {
  const int id = LOWORD(wParam);
  if (id == IdFtpsMode) {
    if (HIWORD(wParam) == CBN_SELCHANGE) OnModeChosen();
    return true;
  }
  if (id == IdFtpsExport) {
    OnExport(hwnd);
    return true;
  }
  return false;
}

void RefreshFtpsPanel() {
  if (!Prints) return;
  // After AppSettings were loaded the box shows them (the panel is made before the load).
  SendMessageW(Mode, CB_SETCURSEL, ClampedSetting(AppSettings.Ftps), 0);
  const ShownCertificate cert = CurrentCertificate();
  const bool off = AppSettings.Ftps == 0;
  SetWindowTextW(Prints, FingerprintPanelText(AppSettings.Ftps, off ? L"" : cert.Sha256, cert.Sha1).c_str());
  EnableWindow(Export, !cert.Pem.empty());
  const int implicitPort = ListeningImplicitPort();
  SetWindowTextW(Implicit, implicitPort ? FormatBounded(32, L"隐式端口 %d", implicitPort).c_str() : L"");
}
