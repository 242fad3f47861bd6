// The 加密 (FTPS) corner of the window, right of the settings rows below the facts: the setting,
// the certificate's fingerprints and the button that exports the certificate for cameras.
#pragma once

#include <windows.h>

#include <string>

void CreateFtpsPanel(HWND parent);
void LayoutFtpsPanel(int clientW);
// True when the command was the panel's.
bool OnFtpsPanelCommand(HWND hwnd, WPARAM wParam);
// Shows the certificate of the last start (after each start).
void RefreshFtpsPanel();

// "AA:BB:..." broken after every `bytesPerLine` bytes, lines joined by CR LF.
std::wstring FingerprintLines(const std::wstring& fingerprint, int bytesPerLine);
// The fingerprint block of the panel: both digests, or what to do before there is a certificate.
std::wstring FingerprintPanelText(int ftpsSetting, const std::wstring& sha256, const std::wstring& sha1);
