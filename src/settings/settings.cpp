// STUB: replaced by the settings implementation.
#include "settings/settings.h"

AppSettingsRecord AppSettings;

void LoadSettingsFrom(const std::wstring& iniPath, AppSettingsRecord& s) {}
void SaveSettingsTo(const std::wstring& iniPath, const AppSettingsRecord& s) {}
void LoadSettings() {}
void SaveSettings() {}
std::wstring ProtectPassword(const std::wstring& plain) { return plain; }
bool UnprotectPassword(const std::wstring& stored, std::wstring* plain) { return false; }
int ParseLeadingInt(const std::wstring& text) { return _wtoi(text.c_str()); }
