#pragma once
// Owners of the Win32 handles the launcher uses, one template over a small "traits" type that
// names the empty value and the call that frees it. Each owner is movable, not copyable, and
// frees its handle exactly once. Only the Win32 adapters include this.

#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace platform::win32 {

template <class Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : m_handle(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle get() const { return m_handle; }
  bool valid() const { return m_handle != Traits::invalid(); }
  explicit operator bool() const { return valid(); }

  void reset(Handle handle = Traits::invalid()) {
    if (valid()) Traits::close(m_handle);
    m_handle = handle;
  }
  Handle release() { return std::exchange(m_handle, Traits::invalid()); }
  // For functions that return the handle through a pointer; frees the one held before.
  Handle* out() {
    reset();
    return &m_handle;
  }

 private:
  Handle m_handle = Traits::invalid();
};

// Kernel objects whose failure value is null: processes, threads, mutexes, events.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { CloseHandle(h); }
};
using UniqueHandle = ScopedHandle<KernelHandleTraits>;

// Files from CreateFileW, whose failure value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { CloseHandle(h); }
};
using UniqueFile = ScopedHandle<FileHandleTraits>;

struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { RegCloseKey(h); }
};
using UniqueKey = ScopedHandle<RegistryKeyTraits>;

struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { WinHttpCloseHandle(h); }
};
using UniqueInternet = ScopedHandle<InternetHandleTraits>;

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { FindClose(h); }
};
using UniqueFind = ScopedHandle<FindHandleTraits>;

// GDI objects (fonts, brushes, bitmaps, pens, regions).
template <class GdiHandle>
struct GdiObjectTraits {
  using Handle = GdiHandle;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { DeleteObject(h); }
};
template <class GdiHandle>
using UniqueGdiObject = ScopedHandle<GdiObjectTraits<GdiHandle>>;

// Memory device contexts from CreateCompatibleDC.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { DeleteDC(h); }
};
using UniqueMemoryDc = ScopedHandle<MemoryDcTraits>;

// A window's device context from GetDC, given back with ReleaseDC (null window: the screen).
class WindowDc {
 public:
  explicit WindowDc(HWND window = nullptr) : m_window(window), m_dc(GetDC(window)) {}
  ~WindowDc() {
    if (m_dc) ReleaseDC(m_window, m_dc);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return m_dc; }
  explicit operator bool() const { return m_dc != nullptr; }

 private:
  HWND m_window;
  HDC m_dc;
};

// One reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : m_p(adopted) {}
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      m_p = std::exchange(other.m_p, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void reset() {
    if (m_p) std::exchange(m_p, nullptr)->Release();
  }
  // For the out-parameter of CoCreateInstance, QueryInterface and friends.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&m_p);
  }
  T** putTyped() {
    reset();
    return &m_p;
  }
  // Another interface of the same object, or an empty pointer.
  template <class U>
  ComPtr<U> as(REFIID iid) const {
    ComPtr<U> other;
    if (m_p) m_p->QueryInterface(iid, other.put());
    return other;
  }

 private:
  T* m_p = nullptr;
};

// Memory the shell hands out with CoTaskMemAlloc (item id lists, known-folder paths).
template <class T>
class CoTaskMemory {
 public:
  CoTaskMemory() = default;
  ~CoTaskMemory() { CoTaskMemFree(m_p); }
  CoTaskMemory(const CoTaskMemory&) = delete;
  CoTaskMemory& operator=(const CoTaskMemory&) = delete;
  T* get() const { return m_p; }
  T** out() {
    CoTaskMemFree(std::exchange(m_p, nullptr));
    return &m_p;
  }
  void adopt(T* p) {
    CoTaskMemFree(m_p);
    m_p = p;
  }

 private:
  T* m_p = nullptr;
};

// COM for the calling thread for one scope. A thread already initialised in another apartment
// keeps it (RPC_E_CHANGED_MODE): COM is usable there all the same, and nothing is undone.
class ComScope {
 public:
  explicit ComScope(DWORD apartment = COINIT_APARTMENTTHREADED)
      : m_result(CoInitializeEx(nullptr, apartment)) {}
  ~ComScope() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

 private:
  HRESULT m_result;
};

}  // namespace platform::win32
