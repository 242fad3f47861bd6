// The log list's partial redraw, as a pure plan the window follows.
#include "app/listpaint.h"

#include <algorithm>

ListRedraw PlanListRedraw(const ListFrame& drawn, const ListFrame& now, bool screenValid) {
  ListRedraw full;
  if (!screenValid || drawn.Top < 0 || now.Top < drawn.Top || now.Count < drawn.Count) return full;
  if (now.ItemHeight <= 0 || now.ItemHeight != drawn.ItemHeight || now.Height != drawn.Height) return full;
  const long long shiftRows = now.Top - drawn.Top;
  if (shiftRows * now.ItemHeight >= now.Height) return full;
  // The first line not on screen before sits in this row (negative: above the top row).
  const long long firstNewRow = drawn.Count - now.Top;
  if (firstNewRow <= 0) return full;
  ListRedraw plan;
  plan.Full = false;
  plan.ScrollBy = static_cast<int>(shiftRows * now.ItemHeight);
  const long long firstNewY = std::min<long long>(firstNewRow * now.ItemHeight, now.Height);
  // A scroll uncovers the bottom strip, which may start inside a row only partly shown.
  plan.InvalidFromY = static_cast<int>(std::min<long long>(firstNewY, now.Height - plan.ScrollBy));
  return plan;
}
