// Window scrolling through the video BIOS (HWSETUP's scrolling lists).
#pragma once

namespace utils {
void scroll_up(int left, int top, int right, int bottom, int lines, int attribute);
void scroll_down(int left, int top, int right, int bottom, int lines, int attribute);
}  // namespace utils
