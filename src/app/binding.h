// The window's settings controls bound to the fields of AppSettings through one table (binding.cpp):
// controls to a settings record and back, nothing else.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui.h"
#include "settings/settings.h"

// What the window's boxes hold when Start is pressed.
struct StartRequest {
  std::wstring PortText;
  std::wstring Path;
  std::wstring User;
  std::wstring Pass;
};

constexpr int MinPort = 1;
constexpr int MaxPort = 65535;

// Fills every bound box, switch and mode button from AppSettings.
void ShowSettingsInControls();
// The boxes a start of the service takes, as typed.
StartRequest ReadStartRequest();
// A bound edit's up-down, with the range the table gives it.
HWND AttachBoundUpDown(HWND parent, int id);

// A number box whose text was no number its field can take; the field kept its value.
struct RejectedNumber {
  std::wstring typed;
  int AppSettingsRecord::*field;
};
// The cleanup boxes taken into `s`, while they exist (every box a start does not take). A box
// that held no valid number shows the kept value again and is returned.
std::vector<RejectedNumber> TakeCleanupControls(AppSettingsRecord& s);
// A click on a mode button taken into `s`: the box's number stays with the mode it belonged to,
// the row shows the new mode, then the cleanup boxes are taken. The refused numbers, in order.
std::vector<RejectedNumber> TakeModeClick(AppSettingsRecord& s);
CleanupMode SelectedCleanMode();
// The parameter row for the mode the buttons select (label, unit, range, which boxes show).
void UpdateModeControls();

// The flag a bound switch is drawn from (not the button's check state); null for any other id.
const bool* BoundSwitchFlag(int id);
// The field a bound switch stands for; null for any other id.
bool AppSettingsRecord::*BoundSwitchField(int id);
// Draws a bound switch as its flag in AppSettings says.
void ShowBoundSwitch(int id);
bool IsModeButton(int id);

// The pure side, for the tests.

// The text of the bound box with the given control id.
using BoxTextOf = std::function<std::wstring(int id)>;
// A cleanup box's number: its text, blanks around it aside, is decimal digits only (at most 31)
// for a number from `lowest` up to INT_MAX; anything else is none, never a guess.
std::optional<int> ValidBoxNumber(const std::wstring& text, int lowest);
// Takes the boxes that are read before each save (every box a start does not take) into `s`;
// the retention box goes to the number of the mode it shows and is not read in disk mode.
// A number box without a valid number leaves its field as it was; their ids are returned, so
// the window can show the kept value again. CleanMode and Retention then follow ShownCleanMode.
std::vector<int> TakeSavedBoxes(AppSettingsRecord& s, const BoxTextOf& textOf);
// A mode button click with `selected` checked: the retention box's text goes to the mode that
// was shown (unless it is no valid number), `selected` becomes the shown mode, and the number
// its box now shows is returned (none in disk mode, where the box is hidden).
std::optional<int> SwitchShownMode(AppSettingsRecord& s, const std::wstring& retentionText, CleanupMode selected);
