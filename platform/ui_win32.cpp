// The window system over Win32: the main window, the themed common controls (the manifest asks for
// version 6), message boxes and the common open-file dialog.
#include "platform/ui.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_CONTROLS = 16; // control numbers 1..15
constexpr int ROW_TEXT_CAPACITY = 64;
constexpr int ICON_RESOURCE = 1; // the application icon in qmfix.rc
// The list view draws the text of its column 0 left-aligned whatever that column's format says (on
// Windows it drops the format, Wine keeps it but ignores it), while it aligns the texts of later
// columns as they ask. So a list's one visible column is its column 1, showing each row's text again
// as the row's first subitem, behind a column 0 of no width that holds the row's own text (what the
// keyboard's type-to-find and screen readers use).
constexpr int VISIBLE_COLUMN = 1;
const char *const WINDOW_CLASS = "qmfix";

enum Kind { KIND_NONE, KIND_PICTURE, KIND_TEXT, KIND_CHECK_BOX, KIND_LIST, KIND_BUTTON };

struct Control {
    Kind kind;
    HWND hwnd;
    UiHandler handler;
    HBITMAP bitmap;
    int coloured;
    COLORREF text_colour;
    COLORREF background;
    HBRUSH background_brush;
    char column_title[ROW_TEXT_CAPACITY];
};

struct Win32Ui {
    int display_open;
    HINSTANCE instance;
    HWND window;
    Control controls[MAX_CONTROLS];
    HFONT font;
    HICON big_icon, small_icon;
    UiHandler close_handler;
    int quiet; // 1 while the program itself changes a control: no events are reported
};

Win32Ui ui = {};

Control *control(int id) {
    if (id <= 0 || id >= MAX_CONTROLS || ui.controls[id].kind == KIND_NONE) return nullptr;
    return &ui.controls[id];
}

bool can_add(int id) {
    return ui.window != nullptr && id > 0 && id < MAX_CONTROLS && ui.controls[id].kind == KIND_NONE;
}

COLORREF colour_ref(UiColour c) {
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

void dispatch(int id) {
    Control *c = control(id);
    if (c != nullptr && c->handler != nullptr && !ui.quiet) c->handler();
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE: // close box, window menu, Alt+F4
        if (ui.close_handler != nullptr) ui.close_handler();
        return 0;
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        // IDCANCEL (Escape) and IDOK (Enter) come from the dialog navigation: neither closes us.
        if (lparam != 0 && HIWORD(wparam) == BN_CLICKED) {
            Control *c = control(id);
            if (c != nullptr && c->kind == KIND_BUTTON) dispatch(id);
        }
        return 0;
    }
    case WM_NOTIFY: {
        const NMHDR *header = reinterpret_cast<const NMHDR *>(lparam);
        Control *c = control(static_cast<int>(header->idFrom));
        if (c == nullptr || c->kind != KIND_LIST) break;
        switch (header->code) {
        case LVN_ITEMCHANGED:
        case NM_CLICK:
        case NM_RCLICK:
        case NM_DBLCLK:
        case NM_RDBLCLK:
        case LVN_BEGINDRAG:
            dispatch(static_cast<int>(header->idFrom));
            break;
        default:
            break;
        }
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        HWND from = reinterpret_cast<HWND>(lparam);
        for (Control &c : ui.controls) {
            if (c.hwnd == from && c.coloured) {
                HDC dc = reinterpret_cast<HDC>(wparam);
                SetTextColor(dc, c.text_colour);
                SetBkColor(dc, c.background);
                return reinterpret_cast<LRESULT>(c.background_brush);
            }
        }
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND add_child(int id, const char *window_class, const char *text, DWORD style, DWORD ex_style, int x, int y,
               int width, int height) {
    HWND hwnd =
        CreateWindowExA(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                        ui.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ui.instance, nullptr);
    if (hwnd != nullptr && ui.font != nullptr)
        SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(ui.font), 0);
    return hwnd;
}

int reserve(int id, Kind kind, HWND hwnd) {
    if (hwnd == nullptr) return 0;
    Control &c = ui.controls[id];
    c = Control{};
    c.kind = kind;
    c.hwnd = hwnd;
    return 1;
}

// A 24-bit top-down device-independent bitmap of an RGB or RGBA picture (alpha dropped).
HBITMAP make_bitmap(const Picture *picture) {
    if (picture == nullptr || picture->pixels == nullptr || picture->width <= 0 || picture->height <= 0)
        return nullptr;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture->width;
    info.bmiHeader.biHeight = -picture->height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) return bitmap;
    const int stride = (picture->width * 3 + 3) & ~3; // rows are padded to four bytes
    for (int y = 0; y < picture->height; ++y) {
        std::uint8_t *out = static_cast<std::uint8_t *>(bits) + static_cast<std::size_t>(y) * stride;
        const std::uint8_t *in =
            picture->pixels + static_cast<std::size_t>(y) * picture->width * picture->channels;
        for (int x = 0; x < picture->width; ++x, in += picture->channels) {
            out[3 * x] = in[2];
            out[3 * x + 1] = in[1];
            out[3 * x + 2] = in[0];
        }
    }
    GdiFlush();
    return bitmap;
}

// The owner of a dialog or message box: the foreground window when it is ours, else none.
HWND dialog_owner() {
    HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    if (foreground != nullptr) GetWindowThreadProcessId(foreground, &process);
    return process == GetCurrentProcessId() ? foreground : nullptr;
}

} // namespace

int ui_open_display() {
    if (ui.display_open) return 1;
    ui.instance = GetModuleHandleA(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    ui.big_icon = static_cast<HICON>(LoadImageA(ui.instance, MAKEINTRESOURCEA(ICON_RESOURCE), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    ui.small_icon =
        static_cast<HICON>(LoadImageA(ui.instance, MAKEINTRESOURCEA(ICON_RESOURCE), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = ui.instance;
    window_class.hIcon = ui.big_icon;
    window_class.hIconSm = ui.small_icon;
    window_class.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = WINDOW_CLASS;
    if (RegisterClassExA(&window_class) == 0) return 0;
    ui.display_open = 1;
    return 1;
}

void ui_primary_display_size(std::int32_t *width, std::int32_t *height) {
    *width = 0;
    *height = 0;
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return;
    *width = static_cast<std::int32_t>(mode.dmPelsWidth);
    *height = static_cast<std::int32_t>(mode.dmPelsHeight);
}

int ui_display_dpi_y() {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 96;
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int ui_create_window(const char *title, int client_width, int client_height) {
    if (!ui.display_open || ui.window != nullptr) return 0;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU; // no minimise, maximise or sizing
    RECT frame = {0, 0, client_width, client_height};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    int outer_width = frame.right - frame.left;
    int outer_height = frame.bottom - frame.top;
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int left = (screen_width - (screen_width < outer_width ? screen_width : outer_width)) / 2;
    int top = (screen_height - (screen_height < outer_height ? screen_height : outer_height)) / 2;
    ui.window = CreateWindowExA(0, WINDOW_CLASS, title, style, left, top, outer_width, outer_height, nullptr,
                                nullptr, ui.instance, nullptr);
    return ui.window != nullptr;
}

void *ui_native_window() {
    return ui.window;
}

void ui_set_window_icons(const Picture *, int) {
    // The icon is the program's resource, in all six sizes: the shell and the title bar pick theirs.
    if (ui.window == nullptr) return;
    if (ui.big_icon != nullptr)
        SendMessageA(ui.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ui.big_icon));
    if (ui.small_icon != nullptr)
        SendMessageA(ui.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ui.small_icon));
}

void ui_set_default_font(const char *face, int pixel_height) {
    if (!ui.display_open) return;
    // A negative height asks for the character height (the cell height less the internal leading).
    HFONT font = CreateFontA(-pixel_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    if (font == nullptr) return;
    ui.font = font; // an earlier font stays alive for the controls that use it
}

int ui_add_picture(int id, int x, int y, int width, int height, const Picture *picture) {
    if (!can_add(id)) return 0;
    HBITMAP bitmap = make_bitmap(picture);
    // SS_BITMAP sizes the control to its bitmap; without one the control keeps width x height.
    HWND hwnd = add_child(id, "STATIC", nullptr, bitmap != nullptr ? SS_BITMAP : 0, 0, x, y, width, height);
    if (!reserve(id, KIND_PICTURE, hwnd)) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        return 0;
    }
    if (bitmap != nullptr) {
        SendMessageA(hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
        ui.controls[id].bitmap = bitmap;
    }
    return 1;
}

int ui_add_static_text(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    return reserve(
        id, KIND_TEXT,
        add_child(id, "STATIC", text, SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, x, y, width, height));
}

int ui_add_check_box(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    return reserve(id, KIND_CHECK_BOX,
                   add_child(id, "BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, 0, x, y, width, height));
}

int ui_add_list(int id, int x, int y, int width, int height, const char *column_title, int column_width) {
    if (!can_add(id)) return 0;
    HWND hwnd =
        add_child(id, WC_LISTVIEWA, nullptr, LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER | WS_TABSTOP,
                  WS_EX_CLIENTEDGE, x, y, width, height);
    if (!reserve(id, KIND_LIST, hwnd)) return 0;
    SendMessageA(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    Control &c = ui.controls[id];
    std::snprintf(c.column_title, sizeof c.column_title, "%s", column_title != nullptr ? column_title : "");
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 0;
    SendMessageA(hwnd, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = column_width;
    column.pszText = c.column_title;
    SendMessageA(hwnd, LVM_INSERTCOLUMNA, VISIBLE_COLUMN, reinterpret_cast<LPARAM>(&column));
    return 1;
}

int ui_add_push_button(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    return reserve(id, KIND_BUTTON,
                   add_child(id, "BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, width, height));
}

int ui_list_add_row(int id, const char *text) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST) return -1;
    char row[ROW_TEXT_CAPACITY];
    std::snprintf(row, sizeof row, "%s", text != nullptr ? text : "");
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(c->hwnd, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = row;
    ui.quiet = 1;
    int index = static_cast<int>(SendMessageA(c->hwnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (index >= 0) {
        item.iSubItem = VISIBLE_COLUMN;
        SendMessageA(c->hwnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
    ui.quiet = 0;
    return index;
}

int ui_list_set_column_alignment(int id, int column, UiAlign align) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST || column != 0) return 0; // one column
    LVCOLUMNA format = {};
    format.mask = LVCF_FMT;
    format.fmt = align == UI_ALIGN_CENTER  ? LVCFMT_CENTER
                 : align == UI_ALIGN_RIGHT ? LVCFMT_RIGHT
                                           : LVCFMT_LEFT;
    return SendMessageA(c->hwnd, LVM_SETCOLUMNA, VISIBLE_COLUMN, reinterpret_cast<LPARAM>(&format)) != 0;
}

int ui_list_row_text(int id, int row, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST || capacity <= 0) return -1;
    int count = static_cast<int>(SendMessageA(c->hwnd, LVM_GETITEMCOUNT, 0, 0));
    if (row < -1 || row >= count) return -1;
    if (row == -1) {
        std::snprintf(out, static_cast<std::size_t>(capacity), "%s", c->column_title);
    } else {
        LVITEMA item = {};
        item.iSubItem = 0;
        item.pszText = out;
        item.cchTextMax = capacity;
        SendMessageA(c->hwnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
    return static_cast<int>(std::strlen(out));
}

int ui_list_first_selected(int id) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST) return -1;
    return static_cast<int>(SendMessageA(c->hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ui_list_select(int id, int row) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST) return;
    ui.quiet = 1;
    LVITEMA clear = {};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    clear.state = 0;
    SendMessageA(c->hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    int count = static_cast<int>(SendMessageA(c->hwnd, LVM_GETITEMCOUNT, 0, 0));
    if (row >= 0 && row < count) {
        LVITEMA mark = {};
        mark.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        mark.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(c->hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&mark));
        SendMessageA(c->hwnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    }
    ui.quiet = 0;
}

int ui_check_box_state(int id) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_CHECK_BOX) return 0;
    return SendMessageA(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ui_check_box_set(int id, int checked) {
    Control *c = control(id);
    if (c != nullptr && c->kind == KIND_CHECK_BOX)
        SendMessageA(c->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void ui_set_colours(int id, UiColour text, UiColour background) {
    Control *c = control(id);
    if (c == nullptr) return;
    if (c->background_brush != nullptr) DeleteObject(c->background_brush);
    c->coloured = 1;
    c->text_colour = colour_ref(text);
    c->background = colour_ref(background);
    c->background_brush = CreateSolidBrush(c->background);
    InvalidateRect(c->hwnd, nullptr, TRUE);
}

void ui_set_focus(int id) {
    Control *c = control(id);
    if (c != nullptr) SetFocus(c->hwnd);
}

void ui_bind_events(int id, UiHandler handler) {
    Control *c = control(id);
    if (c != nullptr) c->handler = handler;
}

void ui_bind_close(UiHandler handler) {
    ui.close_handler = handler;
}

void ui_show_window() {
    if (ui.window == nullptr) return;
    HWND focus = GetFocus();
    ShowWindow(ui.window, SW_SHOWNORMAL);
    SetForegroundWindow(ui.window);
    UpdateWindow(ui.window);
    // Activation hands the focus to the window itself: give it back to the control that had it.
    if (focus != nullptr && IsChild(ui.window, focus)) SetFocus(focus);
}

void ui_run_events() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Tab and Shift+Tab between the controls that take the focus, as in a dialog.
        if (ui.window != nullptr && IsDialogMessageA(ui.window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int ui_message_box(const char *caption, const char *text, UiButtons buttons) {
    UINT type = buttons == UI_BUTTONS_YES_NO ? MB_YESNO : MB_OK;
    int answer = MessageBoxA(dialog_owner(), text, caption, type);
    if (answer == IDYES) return UI_ANSWER_YES;
    if (answer == IDNO) return UI_ANSWER_NO;
    if (buttons == UI_BUTTONS_YES_NO) return UI_ANSWER_NO;
    return UI_ANSWER_OK;
}

int ui_open_file_dialog(const UiFileDialog *dialog, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    char path[MAX_PATH] = {};
    // Description, then an empty pattern, then the end of the list: each text ends in a NUL.
    char filter[256] = {};
    std::snprintf(filter, sizeof filter - 2, "%s", dialog->filter_description);
    OPENFILENAMEA request = {};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog_owner();
    request.lpstrFilter = filter;
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = MAX_PATH;
    request.lpstrInitialDir = dialog->start_folder;
    request.lpstrTitle = dialog->caption;
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameA(&request)) return 0;
    int length = static_cast<int>(std::strlen(path));
    if (length == 0 || length >= capacity) return 0;
    std::memcpy(out, path, static_cast<std::size_t>(length) + 1);
    return length;
}

void ui_end_process(int exit_code) {
    if (ui.window != nullptr) DestroyWindow(ui.window); // destroys the controls with it
    ui.window = nullptr;
    for (Control &c : ui.controls) {
        if (c.bitmap != nullptr) DeleteObject(c.bitmap);
        if (c.background_brush != nullptr) DeleteObject(c.background_brush);
    }
    if (ui.font != nullptr) DeleteObject(ui.font);
    if (ui.big_icon != nullptr) DestroyIcon(ui.big_icon);
    if (ui.small_icon != nullptr) DestroyIcon(ui.small_icon);
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(exit_code));
}
