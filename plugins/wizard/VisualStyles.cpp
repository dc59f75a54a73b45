/*
 * Activates the wizard DLL's activation context, built from its manifest resource, while windows
 * are created, so controls come from the comctl32 version the manifest names. The kernel32 entry
 * points are looked up once. When any of them is missing, or the context cannot be created,
 * Context stays invalid and TVisualStyles does nothing. comctl32 is loaded once under that
 * context. The control registration and image-list calls go through GetProcAddress on that same
 * module, so the lists match the controls that use them.
 */
#include "VisualStyles.h"

#include <windows.h>
#include <commctrl.h>

#include "Host.h"

namespace wizard {

namespace {

// Bound at run time: the functions exist from Windows XP on.
struct TActivationApi {
  using TCreate = HANDLE(WINAPI*)(const ACTCTXA*);
  using TActivate = BOOL(WINAPI*)(HANDLE, ULONG_PTR*);
  using TDeactivate = BOOL(WINAPI*)(DWORD, ULONG_PTR);
  TCreate Create = nullptr;
  TActivate Activate = nullptr;
  TDeactivate Deactivate = nullptr;
  // This stays INVALID_HANDLE_VALUE when the API is missing. CreateActCtxA returns the same value
  // on failure, so one test covers both cases.
  HANDLE Context = INVALID_HANDLE_VALUE;

  TActivationApi()
  {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    Create = reinterpret_cast<TCreate>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreateActCtxA")));
    Activate = reinterpret_cast<TActivate>(reinterpret_cast<void*>(GetProcAddress(kernel, "ActivateActCtx")));
    Deactivate = reinterpret_cast<TDeactivate>(reinterpret_cast<void*>(GetProcAddress(kernel, "DeactivateActCtx")));
    if (Create == nullptr || Activate == nullptr || Deactivate == nullptr) return;
    char path[MAX_PATH] = "";
    GetModuleFileNameA(Module, path, MAX_PATH);
    ACTCTXA context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
    context.lpSource = path;
    context.hModule = Module;
    context.lpResourceName = MAKEINTRESOURCEA(2);
    Context = Create(&context);
  }
};

TActivationApi& Api()
{
  // As a function-local static, the lookup and the context creation run once, on first use.
  static TActivationApi api;
  return api;
}

}  // namespace

TVisualStyles::TVisualStyles()
{
  TActivationApi& api = Api();
  if (api.Context == INVALID_HANDLE_VALUE) return;
  ULONG_PTR cookie = 0;
  // Only a successful activation is recorded, and the destructor undoes only that.
  active_ = api.Activate(api.Context, &cookie) != FALSE;
  cookie_ = static_cast<unsigned long>(cookie);
}

TVisualStyles::~TVisualStyles()
{
  if (active_) Api().Deactivate(0, cookie_);
}

namespace {

// comctl32 as the active context names it, loaded once.
HMODULE CommonControls()
{
  // The context is active while the library loads, so comctl32 resolves to the manifest's version.
  // Later calls reuse the handle from this first load.
  static HMODULE module = [] {
    TVisualStyles styles;
    return LoadLibraryA("comctl32.dll");
  }();
  return module;
}

template <class T>
T Proc(const char* name)
{
  HMODULE module = CommonControls();
  // This is null when comctl32 failed to load or lacks the export, and each caller then skips its
  // call.
  return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

void InitVisualStylesControls()
{
  using TInit = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS};
  // The tree-view and progress classes are registered only when the export was found.
  if (auto init = Proc<TInit>("InitCommonControlsEx")) init(&controls);
}

HIMAGELIST NewImageList(int width, int height, unsigned flags, int initial)
{
  using TCreate = HIMAGELIST(WINAPI*)(int, int, UINT, int, int);
  auto create = Proc<TCreate>("ImageList_Create");
  // A grow count of 0 is passed as the last argument.
  return create ? create(width, height, flags, initial, 0) : nullptr;
}

void AddMaskedImage(HIMAGELIST list, HBITMAP bitmap, COLORREF mask)
{
  using TAdd = int(WINAPI*)(HIMAGELIST, HBITMAP, COLORREF);
  if (auto add = Proc<TAdd>("ImageList_AddMasked")) add(list, bitmap, mask);
}

void DeleteImageList(HIMAGELIST list)
{
  using TDestroy = BOOL(WINAPI*)(HIMAGELIST);
  if (auto destroy = Proc<TDestroy>("ImageList_Destroy")) destroy(list);
}

}  // namespace wizard
