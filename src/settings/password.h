// Whether a password is still the one every copy ships with: anyone who has the program knows it.
#pragma once

#include <string>

#include "settings/settings.h"

inline bool IsDefaultPassword(const std::wstring& pass) { return pass == AppSettingsRecord{}.Pass; }
