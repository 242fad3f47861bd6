// System and Winsock error numbers in words, for the log lines that report them.
#pragma once

// "（磁盘空间不足）" for a code a user is likely to meet, "" for any other. Log lines print
// the number first and then this, so the number people search for is always there.
const wchar_t* ErrorWords(unsigned long code);
