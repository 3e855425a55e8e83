// Waits for a visible top-level window whose title starts with the given
// text, then saves what the screen shows of it as a 24-bit BMP: a picture of
// the window as Windows (or Wine) draws it, frame included.
// Usage: windows_snap <title start> <out.bmp> <seconds to wait>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Search {
  std::wstring Title;
  HWND Found = nullptr;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
  wchar_t title[512];
  const int n = GetWindowTextW(hwnd, title, 512);
  if (n > 0 && std::wstring(title, static_cast<std::size_t>(n)).rfind(s->Title, 0) == 0) {
    s->Found = hwnd;
    return FALSE;
  }
  return TRUE;
}

bool SaveBmp(const wchar_t* path, HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
  const int rows = GetDIBits(mem, bmp, 0, static_cast<UINT>(h), pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (rows != h) return false;

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: windows_snap <title start> <out.bmp> <seconds>\n", stderr);
    return 2;
  }
  Search search{argv[1]};
  const ULONGLONG until = GetTickCount64() + 1000ULL * static_cast<ULONGLONG>(std::wcstoul(argv[3], nullptr, 10));
  while (!search.Found && GetTickCount64() < until) {
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (!search.Found) Sleep(250);
  }
  if (!search.Found) {
    std::fprintf(stderr, "no window titled \"%ls\" appeared\n", argv[1]);
    return 1;
  }
  // The moment it appeared, for a caller that times the program's start.
  std::puts("found");
  std::fflush(stdout);
  Sleep(1500);  // let it finish drawing
  SetForegroundWindow(search.Found);
  Sleep(500);
  if (!SaveBmp(argv[2], search.Found)) {
    std::fputs("the window could not be captured\n", stderr);
    return 1;
  }
  return 0;
}
