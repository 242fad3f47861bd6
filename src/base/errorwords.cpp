// The few error numbers a shop PC's owner actually meets: disks, shares, names and the
// socket errors of a listener and its clients. Anything else keeps its number alone.
#include "base/errorwords.h"

namespace {

struct ErrorWordsRow {
  unsigned long code;
  const wchar_t* words;
};

constexpr ErrorWordsRow kErrorWords[] = {
    {2, L"（找不到文件）"},
    {3, L"（找不到路径）"},
    {5, L"（拒绝访问）"},
    {8, L"（内存不足）"},
    {15, L"（找不到该驱动器）"},
    {21, L"（设备未就绪）"},
    {32, L"（文件正被其他程序使用）"},
    {33, L"（文件被其他程序锁定）"},
    {39, L"（磁盘已满）"},
    {53, L"（找不到网络路径）"},
    {59, L"（网络错误）"},
    {64, L"（网络名称已不可用）"},
    {67, L"（找不到网络名称）"},
    {80, L"（文件已存在）"},
    {112, L"（磁盘空间不足）"},
    {123, L"（文件名或路径的格式不正确）"},
    {161, L"（路径无效）"},
    {183, L"（文件已存在）"},
    {206, L"（文件名或路径太长）"},
    {1450, L"（系统资源不足）"},
    {10013, L"（端口被其他程序独占或无权使用）"},
    {10024, L"（打开的连接太多）"},
    {10048, L"（端口已被占用）"},
    {10049, L"（地址不可用）"},
    {10050, L"（网络已断开）"},
    {10053, L"（连接被本机中止）"},
    {10054, L"（连接被对方重置）"},
    {10055, L"（系统缓冲区不足）"},
    {10060, L"（连接超时）"},
    {10061, L"（连接被拒绝）"},
    {10065, L"（无法到达对方）"},
    {10093, L"（网络未初始化）"},
};

}  // namespace

const wchar_t* ErrorWords(unsigned long code) {
  for (const ErrorWordsRow& row : kErrorWords) {
    if (row.code == code) return row.words;
  }
  return L"";
}
