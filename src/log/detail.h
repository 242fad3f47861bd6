// How much the log tells (LogDetail) and what the window's filters see in a line.
#pragma once

#include <string>

// LogDetail in Tavix.ini: 0 every line (the default), 1 concise.
enum class LogDetail { Full = 0, Concise = 1 };
LogDetail LogDetailFromNumber(int number);

// Set from the settings; read by every session before a command's line.
void LogSetDetail(LogDetail detail);
LogDetail CurrentLogDetail();

// The commands whose "[命令]" line a concise log leaves out when they succeed: they change
// nothing on the disk and their outcome shows in the lines that follow (a login, a transfer).
bool IsRoutineCommand(const std::wstring& word);
// A reply that refuses or fails: it starts with 4 or 5.
bool IsFailureReply(const std::string& reply);

// What the window's "只看错误和拒绝" keeps: errors, warnings, refusals, failed logins and
// interrupted transfers, told by the topic that follows the time stamp.
bool IsErrorOrRefusalLine(const std::wstring& line);
// The first IPv4 address a line names after its time stamp (the device it is about), or empty.
std::wstring LogLineAddress(const std::wstring& line);
// Whether `line` contains `needle`, letters compared without case; an empty needle matches all.
bool LogLineHas(const std::wstring& line, const std::wstring& needle);

// What the window's log list shows of the lines it holds.
struct LogViewFilter {
  enum class Show { All, Problems, Address };
  Show What = Show::All;
  std::wstring Address;  // for Show::Address
  std::wstring Search;   // text every shown line holds (any case); empty: no search
  bool ShowsEverything() const { return What == Show::All && Search.empty(); }
};
bool LogLineShown(const LogViewFilter& filter, const std::wstring& line);
