#pragma once
// Quendry's window on Windows, a thin view over the core: the title panel with the
// picture and the two buttons, the accounts in a virtual list view (the rows stay in the
// table state; the view asks for the cells it paints), the four status panels. The
// refresh runs on the worker; a timer hands its rows to the table.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/RefreshWorker.h"
#include "app/windows/TableState.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// The system's headers come after the core's: they define some of the core's names
// (ERROR_MORE_DATA, LookupAccountName) as macros.
#include <windows.h>

#include <commctrl.h>

namespace quendry::winui {

// Opens the window with the given account columns and runs it until it is closed; the
// exit status.
int RunWindow(TAccountsFactory makeAccounts, std::vector<int> columns);

class TMainWindow {
  public:
    TMainWindow(TAccountsFactory makeAccounts, std::vector<int> columns);
    ~TMainWindow();
    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    // Creates the window and its controls; false when the system refused.
    bool Create(HINSTANCE instance);
    HWND Handle() const { return window_; }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Notify(NMHDR* header);
    LRESULT CustomDraw(NMLVCUSTOMDRAW* draw);
    void CreateControls();
    void MakeFonts();
    void Layout();
    void PaintHeader(HDC dc);
    void SetListColumns();
    void ShowColumnMenu(POINT at);
    void CopySelectedRows();
    void RefreshList();
    void DrainRefresh();
    void Save();
    void SetStatus(int panel, const std::string& text);
    int Px(int pixels) const { return MulDiv(pixels, dpi_, 96); }
    // Runs a handler; what it throws is shown in the error box.
    template <typename Handler> void Guarded(Handler handler);

    TAccountsFactory makeAccounts_;
    std::unique_ptr<TAccounts> accounts_;
    TTableState table_;
    TRefreshWorker refresh_;
    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND status_ = nullptr;
    HWND refreshButton_ = nullptr;
    HWND saveButton_ = nullptr;
    HICON icon_ = nullptr;
    HIMAGELIST images_ = nullptr;
    HFONT font_ = nullptr;
    HFONT titleFont_ = nullptr;
    int dpi_ = 96;
    RECT header_{};
    std::array<std::string, 4> statusTexts_;
    // The text the list view is handed for the cell it asked for: it reads it before the
    // next question.
    std::wstring cellText_;
};

} // namespace quendry::winui
