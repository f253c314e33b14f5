#include "app/windows/MainWindow.h"

#include "app/windows/Dialogs.h"
#include "app/windows/Resources.h"
#include "app/windows/RowImages.h"
#include "support/WideText.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace quendry::winui {

namespace {

constexpr wchar_t ClassName[] = L"QuendryMain";
constexpr UINT_PTR DrainTimer = 1;
constexpr UINT DrainMilliseconds = 40;
constexpr int RefreshId = 101;
constexpr int SaveId = 102;
constexpr int ListId = 103;
constexpr int StatusId = 104;
constexpr COLORREF HeaderColour = RGB(98, 134, 225);
constexpr COLORREF White = RGB(255, 255, 255);

// GetDpiForWindow where the system has it (Windows 10 1607 and later), else 96.
int WindowDpi(HWND window) {
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    static const auto get = reinterpret_cast<TGetDpiForWindow>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = get ? get(window) : 0;
    return dpi == 0 ? 96 : static_cast<int>(dpi);
}

std::wstring Wide(std::string_view text) {
    return Utf8ToWide<wchar_t>(text);
}

} // namespace

int RunWindow(TAccountsFactory makeAccounts, std::vector<int> columns) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    TMainWindow window(std::move(makeAccounts), std::move(columns));
    if (!window.Create(::GetModuleHandleW(nullptr))) {
        ShowErrorBox(nullptr, "The window could not be created");
        return 1;
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

TMainWindow::TMainWindow(TAccountsFactory makeAccounts, std::vector<int> columns)
    : makeAccounts_(std::move(makeAccounts)), table_([&] {
          // The rows' images come first whatever the list says.
          std::vector<int> shown{ImageColumn};
          for (const int column : columns)
              if (column != ImageColumn)
                  shown.push_back(column);
          return shown;
      }()) {
    statusTexts_ = {"Local users: 0", "Local Groups: 0", "Global Groups: 0", ""};
}

TMainWindow::~TMainWindow() {
    refresh_.Stop();
    if (images_)
        ::ImageList_Destroy(images_);
    if (font_)
        ::DeleteObject(font_);
    if (titleFont_)
        ::DeleteObject(titleFont_);
}

bool TMainWindow::Create(HINSTANCE instance) {
    icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IconProgram), IMAGE_ICON, 0,
                                            0, LR_DEFAULTSIZE | LR_SHARED));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TMainWindow::Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon_;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ClassName;
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // Made at 96 dpi, then sized for the monitor it opens on.
    window_ =
        ::CreateWindowExW(0, ClassName, L"Quendry", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, 794, 541, nullptr, nullptr, instance, this);
    if (window_ == nullptr)
        return false;
    dpi_ = WindowDpi(window_);
    RECT outer{0, 0, Px(786), Px(514)};
    ::AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ::SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                   work.top + (work.bottom - work.top - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    CreateControls();
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    Guarded([this] { RefreshList(); });
    return true;
}

LRESULT CALLBACK TMainWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* self = static_cast<TMainWindow*>(create->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TMainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

template <typename Handler> void TMainWindow::Guarded(Handler handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(window_, e.what());
    } catch (...) {
        ShowErrorBox(window_, "Unexpected error");
    }
}

void TMainWindow::MakeFonts() {
    if (font_)
        ::DeleteObject(font_);
    if (titleFont_)
        ::DeleteObject(titleFont_);
    // The system's message font at this monitor's scale; the title in its bold, 20 px.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW face = metrics.lfMessageFont;
    face.lfHeight = -Px(11);
    font_ = ::CreateFontIndirectW(&face);
    face.lfHeight = -Px(20);
    face.lfWeight = FW_BOLD;
    titleFont_ = ::CreateFontIndirectW(&face);
}

void TMainWindow::CreateControls() {
    MakeFonts();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    list_ = ::CreateWindowExW(
        0, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL, 0, 0, 0, 0,
        window_, reinterpret_cast<HMENU>(ListId), instance, nullptr);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE |
                                                 LVS_EX_UNDERLINEHOT | LVS_EX_DOUBLEBUFFER);
    refreshButton_ = ::CreateWindowExW(
        0, L"BUTTON", L"Refresh", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
        window_, reinterpret_cast<HMENU>(RefreshId), instance, nullptr);
    saveButton_ = ::CreateWindowExW(0, L"BUTTON", L"Save...",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
                                    window_, reinterpret_cast<HMENU>(SaveId), instance, nullptr);
    status_ =
        ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                          0, window_, reinterpret_cast<HMENU>(StatusId), instance, nullptr);
    for (HWND control : {list_, refreshButton_, saveButton_})
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);

    const auto picture = [&](int id) {
        return static_cast<HICON>(
            ::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_SHARED));
    };
    images_ =
        MakeRowImages(picture(IconUser), picture(IconLocalGroup), picture(IconGlobalGroup), 16);
    ListView_SetImageList(list_, images_, LVSIL_SMALL);
    SetListColumns();
    Layout();
    for (int panel = 0; panel < 4; ++panel)
        SetStatus(panel, statusTexts_[static_cast<std::size_t>(panel)]);
    ::SetFocus(list_);
}

void TMainWindow::SetListColumns() {
    // Removed and made again: the shown columns or the scale changed.
    while (ListView_DeleteColumn(list_, 0)) {
    }
    int index = 0;
    for (const int column : table_.Shown()) {
        const TAccountColumn& account = AccountColumns[static_cast<std::size_t>(column)];
        std::wstring caption = Wide(account.Caption);
        LVCOLUMNW entry{};
        entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        entry.fmt =
            account.Alignment == TColumnAlignment::Right && index > 0 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        entry.cx = Px(account.Width);
        entry.pszText = caption.data();
        ListView_InsertColumn(list_, index, &entry);
        ++index;
    }
}

void TMainWindow::Layout() {
    RECT client{};
    ::GetClientRect(window_, &client);
    ::SendMessageW(status_, WM_SIZE, 0, 0);
    RECT bar{};
    ::GetWindowRect(status_, &bar);
    const int barHeight = bar.bottom - bar.top;
    const int parts[] = {Px(100), Px(200), Px(300), -1};
    ::SendMessageW(status_, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(parts));
    // The frame's sunken border, then the title panel, then the table.
    const int border = 2;
    header_ = {border, border, client.right - border, border + Px(50)};
    const int listTop = header_.bottom;
    const int listHeight =
        std::max(0, static_cast<int>(client.bottom) - barHeight - border - listTop);
    ::MoveWindow(list_, border, listTop, std::max(0, static_cast<int>(client.right) - 2 * border),
                 listHeight, TRUE);
    const int refreshLeft = header_.right - Px(5) - Px(75);
    ::MoveWindow(refreshButton_, refreshLeft, header_.top + Px(20), Px(75), Px(25), TRUE);
    ::MoveWindow(saveButton_, refreshLeft - Px(9) - Px(75), header_.top + Px(20), Px(75), Px(25),
                 TRUE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

void TMainWindow::PaintHeader(HDC dc) {
    RECT client{};
    ::GetClientRect(window_, &client);
    RECT bar{};
    ::GetWindowRect(status_, &bar);
    RECT frame{0, 0, client.right, client.bottom - (bar.bottom - bar.top)};
    ::DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
    const HBRUSH brush = ::CreateSolidBrush(HeaderColour);
    ::FillRect(dc, &header_, brush);
    ::DeleteObject(brush);
    ::DrawIconEx(dc, header_.left + Px(4), header_.top + Px(4), icon_, Px(32), Px(32), 0, nullptr,
                 DI_NORMAL);
    ::SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ old = ::SelectObject(dc, titleFont_);
    ::SetTextColor(dc, White);
    ::TextOutW(dc, header_.left + Px(43), header_.top + Px(4), L"Group and User Accounts", 23);
    ::SelectObject(dc, font_);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    static constexpr wchar_t second[] =
        L"Every user, local group and global group of this computer";
    ::TextOutW(dc, header_.left + Px(54), header_.top + Px(28), second,
               static_cast<int>(std::size(second) - 1));
    ::SelectObject(dc, old);
}

void TMainWindow::SetStatus(int panel, const std::string& text) {
    statusTexts_[static_cast<std::size_t>(panel)] = text;
    // A tab before the text centres it: the three counts are centred, the last panel not.
    const std::wstring shown = (panel < 3 ? L"\t" : L"") + Wide(text);
    ::SendMessageW(status_, SB_SETTEXTW, static_cast<WPARAM>(panel),
                   reinterpret_cast<LPARAM>(shown.c_str()));
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (list_)
            Layout();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = ::BeginPaint(window_, &paint);
        PaintHeader(dc);
        ::EndPaint(window_, &paint);
        return 0;
    }
    case WM_SETCURSOR:
        // The buttons take the hand pointer.
        if (reinterpret_cast<HWND>(wParam) == refreshButton_ ||
            reinterpret_cast<HWND>(wParam) == saveButton_) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == RefreshId)
            Guarded([this] { RefreshList(); });
        else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == SaveId)
            Guarded([this] { Save(); });
        return 0;
    case WM_NOTIFY:
        return Notify(reinterpret_cast<NMHDR*>(lParam));
    case WM_CONTEXTMENU: {
        // A right click on the table's header shows the column menu.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        RECT headerRect{};
        ::GetWindowRect(ListView_GetHeader(list_), &headerRect);
        if (::PtInRect(&headerRect, at)) {
            ShowColumnMenu(at);
            return 0;
        }
        break;
    }
    case WM_TIMER:
        if (wParam == DrainTimer)
            Guarded([this] { DrainRefresh(); });
        return 0;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        MakeFonts();
        for (HWND control : {list_, refreshButton_, saveButton_})
            ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        SetListColumns();
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // Closing ends a running refresh; what it read so far is dropped with it.
        ::KillTimer(window_, DrainTimer);
        refresh_.Stop();
        ::DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT TMainWindow::Notify(NMHDR* header) {
    if (header->hwndFrom != list_)
        return 0;
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        LVITEMW& item = info->item;
        const auto position = static_cast<std::size_t>(item.iItem);
        const auto& shown = table_.Shown();
        if (item.iSubItem < 0 || static_cast<std::size_t>(item.iSubItem) >= shown.size())
            return 0;
        const int column = shown[static_cast<std::size_t>(item.iSubItem)];
        if (item.mask & LVIF_TEXT) {
            cellText_ = Wide(table_.Cell(position, column));
            item.pszText = cellText_.data();
        }
        if (item.mask & LVIF_IMAGE)
            item.iImage = item.iSubItem == 0 ? table_.Image(position) : -1;
        return 0;
    }
    case LVN_COLUMNCLICK: {
        const auto* view = reinterpret_cast<const NMLISTVIEW*>(header);
        const auto& shown = table_.Shown();
        if (view->iSubItem >= 0 && static_cast<std::size_t>(view->iSubItem) < shown.size()) {
            Guarded([&] { table_.HeaderClick(shown[static_cast<std::size_t>(view->iSubItem)]); });
            ::InvalidateRect(list_, nullptr, FALSE);
        }
        return 0;
    }
    case LVN_KEYDOWN: {
        const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
        if (key->wVKey == 'C' && ::GetKeyState(VK_CONTROL) < 0)
            Guarded([this] { CopySelectedRows(); });
        return 0;
    }
    case NM_CUSTOMDRAW:
        return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
    default:
        return 0;
    }
}

LRESULT TMainWindow::CustomDraw(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        // The cells of the sort column take the tooltip colour, read as they are painted;
        // every other cell is white.
        const auto& shown = table_.Shown();
        const auto sub = static_cast<std::size_t>(draw->iSubItem);
        const bool shaded = sub < shown.size() && table_.Shaded(shown[sub]);
        draw->clrTextBk = shaded ? ::GetSysColor(COLOR_INFOBK) : White;
        draw->clrText = ::GetSysColor(COLOR_WINDOWTEXT);
        return CDRF_NEWFONT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

void TMainWindow::ShowColumnMenu(POINT at) {
    std::vector<TMenuEntry> entries;
    std::vector<int> columns;
    for (int column = 0; column < AccountColumnCount; ++column) {
        const TAccountColumn& account = AccountColumns[static_cast<std::size_t>(column)];
        if (account.Caption.empty())
            continue;
        const bool shown = table_.IsShown(column);
        entries.push_back({std::string(account.Caption), shown, !shown || table_.CanHide(column)});
        columns.push_back(column);
    }
    const std::optional<std::size_t> chosen = PopupMenu(window_, at, entries);
    if (!chosen)
        return;
    const int column = columns[*chosen];
    if (table_.SetShown(column, !table_.IsShown(column))) {
        SetListColumns();
        ::InvalidateRect(list_, nullptr, TRUE);
    }
}

void TMainWindow::CopySelectedRows() {
    std::vector<std::size_t> positions;
    // Bounded by the rows: each step finds a later selected row or none.
    int at = -1;
    for (std::size_t i = 0; i < table_.Count(); ++i) {
        at = ListView_GetNextItem(list_, at, LVNI_SELECTED);
        if (at < 0)
            break;
        positions.push_back(static_cast<std::size_t>(at));
    }
    if (!positions.empty())
        CopyToClipboard(window_, table_.CopyText(positions));
}

void TMainWindow::RefreshList() {
    if (refresh_.Running())
        return;
    if (!accounts_)
        accounts_ = makeAccounts_();
    ::EnableWindow(refreshButton_, FALSE);
    ::EnableWindow(saveButton_, FALSE);
    SetStatus(3, "Reading the accounts...");
    // The worker gets its own copies of the machine name and the formats. The save writes
    // the shown texts only: the rows' JSON would be made for nothing.
    refresh_.KeepExportRows(false);
    refresh_.Start(*accounts_, MachineName, RegionalFormats);
    ::SetTimer(window_, DrainTimer, DrainMilliseconds, nullptr);
}

void TMainWindow::DrainRefresh() {
    if (!refresh_.Running())
        return;
    TRefreshDelivery delivery = refresh_.Drain();
    if (delivery.Progress && !delivery.Done)
        SetStatus(3, *delivery.Progress);
    if (!delivery.Steps.empty() || delivery.Table) {
        table_.BeginBatch();
        for (const TRefreshStep& step : delivery.Steps) {
            switch (step.What) {
            case TRefreshStep::TWhat::Begin:
                if (step.Kind == TAccountKind::User)
                    table_.Clear();
                break;
            case TRefreshStep::TWhat::End:
                SetStatus(static_cast<int>(step.Kind), CountText(step.Kind, step.Count));
                break;
            }
        }
        // The rows come whole at the end, taken over without a copy.
        if (delivery.Table)
            table_.SetRows(std::move(delivery.Table->Rows));
        table_.EndBatch();
        ListView_SetItemCountEx(list_, static_cast<int>(table_.Count()), LVSICF_NOSCROLL);
        ::InvalidateRect(list_, nullptr, FALSE);
    }
    if (!delivery.Done)
        return;
    ::KillTimer(window_, DrainTimer);
    SetStatus(3, accounts_->LogonStatus());
    ::EnableWindow(refreshButton_, TRUE);
    ::EnableWindow(saveButton_, TRUE);
    if (delivery.Error)
        ShowErrorBox(window_, *delivery.Error);
}

void TMainWindow::Save() {
    const std::optional<std::string> file = AskSaveFileName(window_, MachineName + ".quendry");
    if (!file)
        return;
    // Written as it is made: the text of a large table is never held whole.
    SaveTextFile(*file, [this](const TWritePiece& write) { table_.WriteSaveText(write); });
}

} // namespace quendry::winui
