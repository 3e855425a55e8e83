// The taskbar button on Windows: ITaskbarList3's progress states and value.
#include <windows.h>
#include <shobjidl.h>

#include <algorithm>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace {

// The shell's taskbar object, made once on the window's thread (whose
// toolkit has started COM there); null when the shell offers none.
ITaskbarList3* Taskbar() {
  static ITaskbarList3* list = [] {
    ITaskbarList3* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&made))) ||
        !made) {
      return static_cast<ITaskbarList3*>(nullptr);
    }
    if (FAILED(made->HrInit())) {
      made->Release();
      return static_cast<ITaskbarList3*>(nullptr);
    }
    return made;
  }();
  return list;
}

}  // namespace

void ShowTaskbarProgress(std::uintptr_t window, TaskbarMark mark, int figure) {
  ITaskbarList3* list = Taskbar();
  HWND hwnd = reinterpret_cast<HWND>(window);
  if (!list || !hwnd) return;
  TBPFLAG flag = TBPF_NOPROGRESS;
  switch (mark) {
    case TaskbarMark::None: flag = TBPF_NOPROGRESS; break;
    case TaskbarMark::Normal: flag = TBPF_NORMAL; break;
    case TaskbarMark::Paused: flag = TBPF_PAUSED; break;
    case TaskbarMark::Error: flag = TBPF_ERROR; break;
  }
  list->SetProgressState(hwnd, flag);
  if (mark != TaskbarMark::None) {
    list->SetProgressValue(hwnd, static_cast<ULONGLONG>(std::clamp(figure, 0, 1000)), 1000);
  }
}

}  // namespace torvan::platform
