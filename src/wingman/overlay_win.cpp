/*
 * Shows the session bar in a topmost window with its own thread and reports a click on its button
 * through take_back. start_overlay builds the shared state, starts the thread and waits on a
 * promise to learn whether the window exists. After that a timer or a posted refresh places and
 * repaints the bar, and each paint records the button's rectangle for the click and cursor tests.
 * Separate mutexes guard the text state, which show_notice changes from outside, and that
 * rectangle. Destroying the WinOverlay posts WM_CLOSE, which ends the message loop, and then joins
 * the thread.
 */
#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/fatal.hpp"
#include "base/ui_ids.hpp"
#include "base/utf.hpp"
#include "wingman/wingman_session.hpp"

namespace vantro {
namespace {

constexpr wchar_t OVERLAY_CLASS[] = L"VantroChatOverlay";
constexpr wchar_t OVERLAY_REFERENCE[] = L"VantroOverlayReference";
constexpr UINT_PTR TIMER_OVERLAY = 1;
constexpr UINT TIMER_OVERLAY_PERIOD = 500;

// Kept alive jointly by the WinOverlay, the window thread and the window itself. take_back is
// assigned before the thread starts and not replaced afterwards, so it needs no lock.
struct OverlayShared {
  SharedFlag take_back;
  std::mutex state_mutex;
  OverlayState state;
  std::mutex button_mutex;
  RECT button_rect{};
};

using Clock = DesktopApi::Clock;

// Null before WM_NCCREATE and after WM_NCDESTROY, and messages can arrive at both ends, so
// handlers check the result.
OverlayShared* shared_of(HWND window) {
  return reinterpret_cast<OverlayShared*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

int32_t window_dpi(HWND window) { return overlay_dpi(GetDpiForWindow(window)); }

void place_overlay(HWND window, const DesktopRect& monitor, OverlayShared& shared) {
  bool notice;
  {
    // The lock covers just this read. SetWindowPos calls back into the window procedure, and a
    // handler that took state_mutex again on this thread would deadlock.
    std::lock_guard lock(shared.state_mutex);
    notice = overlay_notice_shown(shared.state, Clock::now());
  }
  DesktopRect r = overlay_placement(monitor, window_dpi(window), notice);
  SetWindowPos(window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
}

RECT to_rect(const DesktopRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

void fill(HDC dc, const DesktopRect& box, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  RECT r = to_rect(box);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void text(HDC dc, const std::string& utf8, const DesktopRect& box, COLORREF color, UINT format) {
  std::wstring wide = utf8_to_wide(utf8);
  RECT r = to_rect(box);
  SetTextColor(dc, color);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format);
}

HFONT make_font(int height, int weight) {
  // A negative height asks for the character height instead of the taller cell height.
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

void paint(HWND window, OverlayShared& shared) {
  OverlayState state;
  {
    std::lock_guard lock(shared.state_mutex);
    // Drawing works from a copy, so show_notice doesn't wait for GDI.
    state = shared.state;
  }
  const Clock::time_point now = Clock::now();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  const int32_t w = client.right, h = client.bottom, dpi = window_dpi(window);
  const OverlayBoxes boxes = overlay_boxes(w, h, dpi);

  fill(dc, {0, 0, w, h}, RGB(20, 11, 48));
  HPEN border = CreatePen(PS_SOLID, 1, RGB(110, 86, 207));
  HGDIOBJ old_pen = SelectObject(dc, border);
  // The hollow brush keeps Rectangle from painting over the background just filled.
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, w, h);
  HBRUSH dot = CreateSolidBrush(RGB(255, 162, 77));
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, dot);
  Ellipse(dc, boxes.dot.left, boxes.dot.top, boxes.dot.right, boxes.dot.bottom);
  // A pen or brush must not be deleted while it is selected, so the old ones go back first.
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(dot);
  DeleteObject(border);

  HFONT semibold = make_font(overlay_scale(15, dpi), 600);
  HFONT regular = make_font(overlay_scale(14, dpi), 400);
  HGDIOBJ old_font = SelectObject(dc, semibold);
  SetBkMode(dc, TRANSPARENT);
  text(dc, overlay_title_text(state, now), boxes.title, RGB(244, 240, 255),
       DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  SelectObject(dc, regular);
  text(dc, state.hint, boxes.hint, RGB(185, 174, 219), DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  // Stays all zero when there is no button. PtInRect finds no point inside an empty rectangle, so
  // such a bar has nothing to click.
  RECT button{};
  if (state.button) {
    fill(dc, boxes.button, RGB(182, 255, 59));
    SelectObject(dc, semibold);
    text(dc, *state.button, boxes.button, RGB(4, 2, 10), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    button = to_rect(boxes.button);
  }
  {
    std::lock_guard lock(shared.button_mutex);
    shared.button_rect = button;
  }
  // This test also proves that the notice has a value before it is dereferenced.
  if (overlay_notice_shown(state, now)) {
    SelectObject(dc, regular);
    text(dc, *state.notice, boxes.notice, RGB(255, 92, 122), DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, old_font);
  DeleteObject(semibold);
  DeleteObject(regular);
  EndPaint(window, &ps);
}

bool in_button(OverlayShared& shared, POINT p) {
  std::lock_guard lock(shared.button_mutex);
  return PtInRect(&shared.button_rect, p) != FALSE;
}

LRESULT CALLBACK overlay_wnd_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
      // The raw pointer owns nothing; the reference stored as a window property keeps the object
      // alive.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return DefWindowProcW(window, message, w, l);
    }
    case WM_PAINT: {
      if (OverlayShared* shared = shared_of(window)) {
        paint(window, *shared);
      } else {
        // Without this the area stays invalid and Windows keeps sending WM_PAINT.
        ValidateRect(window, nullptr);
      }
      return 0;
    }
    case WM_TIMER:
    case WM_APP_OVERLAY_REFRESH: {
      if (OverlayShared* shared = shared_of(window)) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // Asks for the monitor the bar is on now, not the one it started on, so a changed
        // resolution is picked up at the next tick.
        if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
          const RECT& m = info.rcMonitor;
          place_overlay(window, DesktopRect{m.left, m.top, m.right, m.bottom}, *shared);
        }
      }
      // Repaints even when the bar hasn't moved, because the countdown has.
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_SETCURSOR: {
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(window, &p);
      OverlayShared* shared = shared_of(window);
      SetCursor(LoadCursorW(nullptr, shared != nullptr && in_button(*shared, p) ? IDC_HAND : IDC_ARROW));
      // A nonzero result stops further handling, which could set another cursor.
      return 1;
    }
    case WM_MOUSEACTIVATE:
      // The click still arrives, but the window the user was working in keeps the focus.
      return MA_NOACTIVATE;
    case WM_LBUTTONUP: {
      if (OverlayShared* shared = shared_of(window)) {
        INPUT_MESSAGE_SOURCE source{};
        // Clicks made with SendInput are ignored, and so is a click whose origin can't be read:
        // the button is for the local user, not for the remote side's input.
        if (GetCurrentInputMessageSource(&source) && source.originId != IMO_INJECTED) {
          POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
          if (in_button(*shared, p)) shared->take_back->store(true);
        }
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCDESTROY: {
      // Cleared before the reference is dropped, so a later message finds null and not a freed
      // object.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // If creation fails after WM_NCCREATE, the property isn't set yet. RemovePropW then returns
      // null, the delete does nothing, and run_overlay_window frees the reference itself.
      delete static_cast<std::shared_ptr<OverlayShared>*>(RemovePropW(window, OVERLAY_REFERENCE));
      PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

void run_overlay_window(DesktopRect monitor, std::shared_ptr<OverlayShared> shared, std::atomic<HWND>& hwnd,
                        std::promise<bool> ready) {
  // Has to come before the window is created, since a window takes its DPI awareness from the
  // thread at that moment.
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = overlay_wnd_proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = OVERLAY_CLASS;
  RegisterClassW(&wc);  // already there from an earlier session: fine
  // The window's own reference, dropped in WM_NCDESTROY.
  auto* reference = new std::shared_ptr<OverlayShared>(shared);
  // Starts as one pixel in the monitor's corner so that GetDpiForWindow already reports that
  // monitor's DPI when place_overlay works out the real size.
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, OVERLAY_CLASS, OVERLAY_CLASS,
                                WS_POPUP, monitor.left, monitor.top, 1, 1, nullptr, nullptr, module, shared.get());
  if (window == nullptr) {
    delete reference;
    ready.set_value(false);
    return;
  }
  SetPropW(window, OVERLAY_REFERENCE, reference);
  place_overlay(window, monitor, *shared);
  // Stored before the promise is fulfilled, so a WinOverlay has the handle from the start.
  hwnd.store(window);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, TIMER_OVERLAY, TIMER_OVERLAY_PERIOD, nullptr);
  ready.set_value(true);
  MSG msg;
  // Stops on WM_QUIT (0) and also on an error (-1), which a plain truth test would take for a
  // message.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class WinOverlay final : public SessionOverlay {
 public:
  WinOverlay(std::shared_ptr<OverlayShared> shared, std::unique_ptr<std::atomic<HWND>> hwnd, std::thread thread)
      : shared_(std::move(shared)), hwnd_(std::move(hwnd)), thread_(std::move(thread)) {}
  ~WinOverlay() override {
    // Posted because only the thread that created a window can destroy it. The join keeps the
    // atomic alive until that thread, which holds a reference to it, is done.
    if (HWND window = hwnd_->exchange(nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
    thread_.join();
  }
  void show_notice(std::string_view notice) override {
    {
      std::lock_guard lock(shared_->state_mutex);
      shared_->state.notice = std::string(notice);
      // The bar grows from 48 to 88 (at 96 DPI) on the refresh below; the first timer tick after
      // this time shrinks it again.
      shared_->state.notice_until = Clock::now() + OVERLAY_NOTICE_TIME;
    }
    if (HWND window = hwnd_->load()) PostMessageW(window, WM_APP_OVERLAY_REFRESH, 0, 0);
  }

 private:
  std::shared_ptr<OverlayShared> shared_;
  std::unique_ptr<std::atomic<HWND>> hwnd_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SessionOverlay> start_overlay(const DesktopRect& monitor, OverlayState state, SharedFlag take_back) {
  auto shared = std::make_shared<OverlayShared>();
  shared->take_back = std::move(take_back);
  shared->state = std::move(state);
  // On the heap so that its address, which the thread refers to, stays the same when ownership
  // moves into the WinOverlay.
  auto hwnd = std::make_unique<std::atomic<HWND>>(nullptr);
  std::promise<bool> ready;
  std::future<bool> reported = ready.get_future();
  std::thread thread;
  try {
    thread = std::thread(run_overlay_window, monitor, shared, std::ref(*hwnd), std::move(ready));
  } catch (const std::system_error&) {
    fatal("The overlay thread could not start.");
  }
  bool made = false;
  try {
    // Blocks until the thread has made its window or failed. A promise dropped without a value
    // throws here and counts as a failure.
    made = reported.get();
  } catch (const std::future_error&) {
    made = false;
  }
  if (!made) {
    // Destroying a thread object that is still joinable would end the program.
    thread.join();
    return nullptr;
  }
  return std::make_unique<WinOverlay>(std::move(shared), std::move(hwnd), std::move(thread));
}

}  // namespace vantro
