// Which part of the log list to draw after lines were added: the pixels already on screen are
// scrolled into place and only the rows of new lines are drawn.
#pragma once

// The list as seen at one moment. Lines are numbered from the first ever added since the list
// was last cleared (dropped lines included), so a line keeps its number while older ones go.
struct ListFrame {
  long long Top = -1;  // number of the line in the top row; -1: nothing on screen to build on
  long long Count = 0;  // lines added so far, dropped ones included
  int ItemHeight = 0;
  int Height = 0;  // of the client area, in pixels
};

// Scroll the client area up by ScrollBy pixels, then draw from InvalidFromY to the bottom;
// or, with Full, draw it all.
struct ListRedraw {
  bool Full = true;
  int ScrollBy = 0;
  int InvalidFromY = 0;
};

// From what was drawn to what the list holds now. `screenValid`: nothing else of the list
// waits to be drawn (any other pending change asks for the whole list).
ListRedraw PlanListRedraw(const ListFrame& drawn, const ListFrame& now, bool screenValid);
