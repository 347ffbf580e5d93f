// The window system over Win32: the main window, the themed common controls (the manifest asks for
// version 6), message boxes and the common open-file dialog.
//
// The manifest declares the program aware of each monitor's DPI (with the system's DPI as the
// fallback on Windows before 10), so Windows does not stretch the window as a blurred bitmap: the
// layer lays the 96-dpi layout out at the window's DPI itself, positions, sizes, font and pictures,
// and again whenever the window moves to a monitor of another DPI.
#include "platform/ui.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display_scale.h"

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
    int x, y, width, height; // the 96-dpi layout
    int column_width;        // lists, at 96 dpi
    const Picture *picture;  // pictures: the source, kept by the caller
};

struct Win32Ui {
    int display_open;
    HINSTANCE instance;
    HWND window;
    Control controls[MAX_CONTROLS];
    HFONT font;
    char font_face[LF_FACESIZE];
    int font_height;                 // at 96 dpi; 0 = no font chosen
    double scale;                    // the window's DPI / 96
    int client_width, client_height; // at 96 dpi
    HICON big_icon, small_icon;
    UiHandler close_handler;
    int quiet; // 1 while the program itself changes a control: no events are reported
};

Win32Ui ui = {};

constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU; // no minimise, maximise or sizing

// Functions of Windows 10 (1607) and later, looked up so that the program still starts on Windows 7.
using GetDpiForWindowFunction = UINT(WINAPI *)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);

template <class Function>
Function user32_function(const char *name) {
    FARPROC found = GetProcAddress(GetModuleHandleA("user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The DPI the window is shown at: its monitor's where Windows tells each monitor's, else the
// system's (which a DPI-unaware program always sees as 96).
int window_dpi(HWND window) {
    static const GetDpiForWindowFunction dpi_for_window =
        user32_function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (window != nullptr && dpi_for_window != nullptr) {
        UINT dpi = dpi_for_window(window);
        if (dpi > 0) return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 96;
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// A length or position of the 96-dpi layout at the window's DPI. Edges are scaled, not sizes, so
// controls that touch still touch.
int scaled(int length) {
    return display_scale_edge(length, ui.scale);
}

// The window's outer size for its client area at `dpi`.
SIZE outer_size(int dpi) {
    static const AdjustWindowRectExForDpiFunction adjust_for_dpi =
        user32_function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
    RECT frame = {0, 0, scaled(ui.client_width), scaled(ui.client_height)};
    if (adjust_for_dpi != nullptr)
        adjust_for_dpi(&frame, WINDOW_STYLE, FALSE, 0, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&frame, WINDOW_STYLE, FALSE, 0);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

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

void lay_out_controls();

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
    case WM_DPICHANGED: { // moved to a monitor of another DPI, or the user changed the scale
        ui.scale = HIWORD(wparam) / 96.0;
        const RECT *suggested = reinterpret_cast<const RECT *>(lparam);
        SIZE outer = outer_size(HIWORD(wparam));
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, outer.cx, outer.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        lay_out_controls();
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

// A control at the 96-dpi box x, y, width, height, placed at the window's DPI.
HWND add_child(int id, const char *window_class, const char *text, DWORD style, DWORD ex_style, int x, int y,
               int width, int height) {
    HWND hwnd =
        CreateWindowExA(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, scaled(x), scaled(y),
                        scaled(x + width) - scaled(x), scaled(y + height) - scaled(y), ui.window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ui.instance, nullptr);
    if (hwnd != nullptr && ui.font != nullptr)
        SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(ui.font), 0);
    return hwnd;
}

int reserve(int id, Kind kind, HWND hwnd, int x, int y, int width, int height) {
    if (hwnd == nullptr) return 0;
    Control &c = ui.controls[id];
    c = Control{};
    c.kind = kind;
    c.hwnd = hwnd;
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    return 1;
}

// A 24-bit top-down device-independent bitmap of an RGB or RGBA picture (alpha dropped), resampled
// to width x height when that differs from its own size.
HBITMAP make_bitmap(const Picture *source, int width, int height) {
    if (source == nullptr || source->pixels == nullptr || source->width <= 0 || source->height <= 0)
        return nullptr;
    Picture resampled = {};
    std::uint8_t *storage = nullptr;
    const Picture *picture = source;
    if (width != source->width || height != source->height) {
        std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                            static_cast<std::size_t>(source->channels);
        storage = new std::uint8_t[bytes];
        if (picture_resample(source, width, height, storage, bytes, &resampled)) picture = &resampled;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture->width;
    info.bmiHeader.biHeight = -picture->height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        delete[] storage;
        return bitmap;
    }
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
    delete[] storage;
    return bitmap;
}

// The font of the controls at the window's DPI; null when none was chosen or it cannot be made.
HFONT make_font() {
    if (ui.font_height <= 0) return nullptr;
    // A negative height asks for the character height (the cell height less the internal leading).
    return CreateFontA(-scaled(ui.font_height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       ui.font_face);
}

// The box of a control at the window's DPI.
RECT scaled_box(const Control &c) {
    return RECT{scaled(c.x), scaled(c.y), scaled(c.x + c.width), scaled(c.y + c.height)};
}

// After a change of DPI: every control at its new place and size, with the font and the pictures
// made anew for that DPI.
void lay_out_controls() {
    HFONT old_font = ui.font;
    HFONT font = make_font();
    if (font != nullptr) ui.font = font;
    for (Control &c : ui.controls) {
        if (c.kind == KIND_NONE) continue;
        RECT box = scaled_box(c);
        SetWindowPos(c.hwnd, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (font != nullptr) SendMessageA(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        if (c.kind == KIND_LIST)
            SendMessageA(c.hwnd, LVM_SETCOLUMNWIDTH, VISIBLE_COLUMN, scaled(c.column_width));
        if (c.kind == KIND_PICTURE && c.bitmap != nullptr) {
            HBITMAP bitmap = make_bitmap(c.picture, box.right - box.left, box.bottom - box.top);
            if (bitmap != nullptr) {
                SendMessageA(c.hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
                DeleteObject(c.bitmap);
                c.bitmap = bitmap;
            }
        }
    }
    if (font != nullptr && old_font != nullptr) DeleteObject(old_font);
}

// The owner of a dialog or message box: the foreground window when it is ours, else none.
HWND dialog_owner() {
    HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    if (foreground != nullptr) GetWindowThreadProcessId(foreground, &process);
    return process == GetCurrentProcessId() ? foreground : nullptr;
}

} // namespace

void ui_use_parent_console() {
    // A redirected stream arrives as a valid handle: only streams without one take the console's.
    bool has_output = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    bool has_error = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if ((has_output && has_error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!has_output) (void)std::freopen("CONOUT$", "w", stdout);
    if (!has_error) (void)std::freopen("CONOUT$", "w", stderr);
}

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
    return 96; // the layer scales the whole layout to the window's DPI
}

int ui_create_window(const char *title, int client_width, int client_height) {
    if (!ui.display_open || ui.window != nullptr) return 0;
    ui.client_width = client_width;
    ui.client_height = client_height;
    // Centred on the primary monitor, whose DPI is the system's.
    int dpi = window_dpi(nullptr);
    ui.scale = dpi / 96.0;
    SIZE outer = outer_size(dpi);
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int left = (screen_width - (screen_width < outer.cx ? screen_width : outer.cx)) / 2;
    int top = (screen_height - (screen_height < outer.cy ? screen_height : outer.cy)) / 2;
    ui.window = CreateWindowExA(0, WINDOW_CLASS, title, WINDOW_STYLE, left, top, outer.cx, outer.cy, nullptr,
                                nullptr, ui.instance, nullptr);
    if (ui.window == nullptr) return 0;
    // The primary monitor's DPI may have changed since the user signed in (the system's stays).
    int window_at = window_dpi(ui.window);
    if (window_at != dpi) {
        ui.scale = window_at / 96.0;
        outer = outer_size(window_at);
        left = (screen_width - (screen_width < outer.cx ? screen_width : outer.cx)) / 2;
        top = (screen_height - (screen_height < outer.cy ? screen_height : outer.cy)) / 2;
        SetWindowPos(ui.window, nullptr, left, top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return 1;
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
    std::snprintf(ui.font_face, sizeof ui.font_face, "%s", face != nullptr ? face : "");
    ui.font_height = pixel_height;
    HFONT font = make_font();
    if (font == nullptr) return;
    ui.font = font; // an earlier font stays alive for the controls that use it
}

int ui_add_picture(int id, int x, int y, int width, int height, const Picture *picture) {
    if (!can_add(id)) return 0;
    // A picture control takes its picture's size; without a picture it keeps width x height.
    if (picture != nullptr && picture->pixels != nullptr && picture->width > 0 && picture->height > 0) {
        width = picture->width;
        height = picture->height;
    }
    HBITMAP bitmap = make_bitmap(picture, scaled(x + width) - scaled(x), scaled(y + height) - scaled(y));
    HWND hwnd = add_child(id, "STATIC", nullptr, bitmap != nullptr ? SS_BITMAP : 0, 0, x, y, width, height);
    if (!reserve(id, KIND_PICTURE, hwnd, x, y, width, height)) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        return 0;
    }
    if (bitmap != nullptr) {
        SendMessageA(hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
        ui.controls[id].bitmap = bitmap;
        ui.controls[id].picture = picture;
    }
    return 1;
}

int ui_add_static_text(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    return reserve(
        id, KIND_TEXT,
        add_child(id, "STATIC", text, SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, x, y, width, height), x, y,
        width, height);
}

int ui_add_check_box(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    return reserve(id, KIND_CHECK_BOX,
                   add_child(id, "BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, 0, x, y, width, height), x, y,
                   width, height);
}

int ui_add_list(int id, int x, int y, int width, int height, const char *column_title, int column_width) {
    if (!can_add(id)) return 0;
    HWND hwnd =
        add_child(id, WC_LISTVIEWA, nullptr, LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER | WS_TABSTOP,
                  WS_EX_CLIENTEDGE, x, y, width, height);
    if (!reserve(id, KIND_LIST, hwnd, x, y, width, height)) return 0;
    SendMessageA(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    Control &c = ui.controls[id];
    std::snprintf(c.column_title, sizeof c.column_title, "%s", column_title != nullptr ? column_title : "");
    c.column_width = column_width;
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 0;
    SendMessageA(hwnd, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = scaled(column_width);
    column.pszText = c.column_title;
    SendMessageA(hwnd, LVM_INSERTCOLUMNA, VISIBLE_COLUMN, reinterpret_cast<LPARAM>(&column));
    return 1;
}

int ui_add_push_button(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    return reserve(id, KIND_BUTTON,
                   add_child(id, "BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, width, height), x, y,
                   width, height);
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
