// The window system over FLTK 1.3 on X11. The window is laid out at 96 dpi and scaled as a whole by
// the desktop's scale factor: positions, sizes and fonts, and the pictures resampled.
#include "platform/ui.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display_scale.h"
#include "platform/monitors.h"
#include "platform/monitors_x11.h"
#include "platform/text_wrap.h"

namespace {

constexpr int MAX_CONTROLS = 16; // control numbers 1..15
constexpr int MAX_ICONS = 8;
constexpr int MAX_ROWS = 32;
constexpr int MAX_MONITORS = 16;
constexpr int ROW_TEXT_CAPACITY = 64;
// How long showing the window waits for the desktop to expose it: a window manager maps it within a
// few milliseconds; one that does not (the window starts minimised) must not hold start-up.
constexpr auto FIRST_FRAME_WAIT = std::chrono::milliseconds(250);
// Highlight of the selected list row: the slate blue of the window's pictures.
const Fl_Color LIST_SELECTION = fl_rgb_color(0x2F, 0x5F, 0x7A);
// The focus mark: the accent blue of current desktops, apart from the selection's slate.
const Fl_Color FOCUS_RING = fl_rgb_color(0x35, 0x84, 0xE4);

enum Kind { KIND_NONE, KIND_PICTURE, KIND_TEXT, KIND_CHECK_BOX, KIND_LIST, KIND_BUTTON };

struct Control {
    Kind kind;
    Fl_Widget *widget;
    UiHandler handler;
    Fl_RGB_Image *image;
    std::uint8_t *pixels; // resampled picture, owned
};

struct ListRows {
    char title[ROW_TEXT_CAPACITY];
    char rows[MAX_ROWS][ROW_TEXT_CAPACITY];
    int count;
    UiAlign align;
};

struct FltkUi {
    int display_open;
    double scale;        // desktop scale factor, 1 = the 96-dpi layout
    MonitorInfo monitor; // the primary monitor
    Fl_Double_Window *window;
    Window window_xid;    // the main window's X window once shown
    int window_destroyed; // destroyed from outside: never touched again
    Control controls[MAX_CONTROLS];
    ListRows lists[MAX_CONTROLS];
    Fl_RGB_Image *icons[MAX_ICONS];
    int icon_count;
    Fl_Font font;
    int font_size; // pixels of the 96-dpi layout
    UiHandler close_handler;
    int focus_id;
};

FltkUi ui = {};

// A length of the 96-dpi layout in screen pixels.
int px(int length) {
    return display_scale_edge(length, ui.scale);
}

int font_pixels() {
    return std::max(1, px(ui.font_size));
}

Control *control(int id) {
    if (id <= 0 || id >= MAX_CONTROLS || ui.controls[id].kind == KIND_NONE) return nullptr;
    return &ui.controls[id];
}

void copy_text(char *out, int capacity, const char *text) {
    std::snprintf(out, static_cast<std::size_t>(capacity), "%s", text != nullptr ? text : "");
}

// Buttons and check boxes draw their label with FLTK's '@' symbols and '&' shortcuts; doubled,
// each stands for itself. A carriage return becomes a line break (a following line feed is dropped).
std::string literal_button_label(const char *text) {
    std::string out;
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\r') {
            out += '\n';
            if (p[1] == '\n') ++p;
        } else {
            if (*p == '@' || *p == '&') out += *p;
            out += *p;
        }
    }
    return out;
}

Fl_Color colour(UiColour rgb) {
    return fl_rgb_color((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The focus mark: a ring in the accent colour just inside the control's edge, instead of FLTK's
// thin dotted line, which it covers.
void draw_focus_ring(const Fl_Widget *w, int inset) {
    fl_color(FOCUS_RING);
    int t = std::max(2, px(2));
    for (int i = 0; i < t; ++i)
        fl_rect(w->x() + inset + i, w->y() + inset + i, w->w() - 2 * (inset + i), w->h() - 2 * (inset + i));
}

// Controls redraw on every change of focus, so the ring follows it.
template <typename Base>
int handle_with_focus_ring(Base *widget, int event, int handled) {
    if (event == FL_FOCUS || event == FL_UNFOCUS) widget->redraw();
    return handled;
}

// A picture drawn from the control's top-left corner at its own size: no label inset.
class PictureControl : public Fl_Widget {
  public:
    PictureControl(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) { clear_visible_focus(); }
    Fl_RGB_Image *picture = nullptr;

  protected:
    void draw() override {
        if (picture != nullptr) picture->draw(x(), y(), w(), h());
    }
};

// Static text centred both ways, drawn literally: no symbols, no shortcuts.
class TextControl : public Fl_Widget {
  public:
    TextControl(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
        box(FL_NO_BOX);
        clear_visible_focus();
    }

  protected:
    void draw() override {
        draw_box();
        fl_font(labelfont(), labelsize());
        fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
        fl_draw(label() != nullptr ? label() : "", x(), y(), w(), h(), FL_ALIGN_CENTER | FL_ALIGN_CLIP,
                nullptr, 0);
    }
};

class ButtonControl : public Fl_Button {
  public:
    ButtonControl(int x, int y, int w, int h, const char *label = nullptr) : Fl_Button(x, y, w, h, label) {}

  protected:
    void draw() override {
        Fl_Button::draw();
        if (Fl::focus() == this) draw_focus_ring(this, Fl::box_dx(box()));
    }
    int handle(int event) override { return handle_with_focus_ring(this, event, Fl_Button::handle(event)); }
};

class DefaultButtonControl : public Fl_Return_Button {
  public:
    DefaultButtonControl(int x, int y, int w, int h, const char *label)
        : Fl_Return_Button(x, y, w, h, label) {}

  protected:
    void draw() override {
        Fl_Return_Button::draw();
        if (Fl::focus() == this) draw_focus_ring(this, Fl::box_dx(box()));
    }
    int handle(int event) override {
        return handle_with_focus_ring(this, event, Fl_Return_Button::handle(event));
    }
};

class CheckBoxControl : public Fl_Check_Button {
  public:
    CheckBoxControl(int x, int y, int w, int h) : Fl_Check_Button(x, y, w, h) { selection_color(FOCUS_RING); }

  protected:
    void draw() override {
        Fl_Check_Button::draw();
        if (Fl::focus() == this) {
            // A thin solid ring over FLTK's dotted one: the control is too low for a thick one.
            fl_color(FOCUS_RING);
            for (int i = 0; i < px(1); ++i)
                fl_rect(x() + 1 + i, y() + 1 + i, w() - 2 - 2 * i, h() - 2 - 2 * i);
        }
    }
    int handle(int event) override {
        return handle_with_focus_ring(this, event, Fl_Check_Button::handle(event));
    }
};

class ListControl : public Fl_Hold_Browser {
  public:
    ListControl(int x, int y, int w, int h) : Fl_Hold_Browser(x, y, w, h) {}

  protected:
    void draw() override {
        Fl_Hold_Browser::draw();
        if (Fl::focus() == this) draw_focus_ring(this, 0);
    }
    int handle(int event) override {
        return handle_with_focus_ring(this, event, Fl_Hold_Browser::handle(event));
    }
};

void apply_font(Fl_Widget *widget) {
    widget->labelfont(ui.font);
    widget->labelsize(font_pixels());
}

int reserve(int id, Kind kind, Fl_Widget *widget) {
    ui.controls[id] = Control{kind, widget, nullptr, nullptr, nullptr};
    apply_font(widget);
    return 1;
}

bool can_add(int id) {
    return ui.window != nullptr && id > 0 && id < MAX_CONTROLS && ui.controls[id].kind == KIND_NONE;
}

// A box of the 96-dpi layout in screen pixels: edges are scaled, so touching controls still touch.
struct Box {
    int x, y, w, h;
};
Box scaled_box(int x, int y, int width, int height) {
    Box b;
    b.x = px(x);
    b.y = px(y);
    b.w = px(x + width) - b.x;
    b.h = px(y + height) - b.y;
    return b;
}

void control_callback(Fl_Widget *, void *data) {
    int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    Control *c = control(id);
    if (c != nullptr && c->handler != nullptr) c->handler();
}

void close_request() {
    if (ui.close_handler != nullptr) ui.close_handler();
}

void window_callback(Fl_Widget *, void *) {
    // Escape is not a close request for this window.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    close_request();
}

// Another program destroying the main window (XDestroyWindow) is a close request: the window is
// gone, so the process ends without touching it again.
int x_event(void *event, void *) {
    const XEvent *e = static_cast<const XEvent *>(event);
    if (e->type != DestroyNotify || ui.window_xid == 0 || e->xdestroywindow.window != ui.window_xid) return 0;
    ui.window_destroyed = 1;
    close_request();
    ui_end_process(0); // no handler, or one that returned: no window is left
}

// Requests for the main window fail once another program has destroyed it, before its DestroyNotify
// is read: those errors are expected. Any other error is reported in one line and the program goes on.
int x_error(Display *display, XErrorEvent *e) {
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) && ui.window_xid != 0 &&
        e->resourceid == ui.window_xid)
        return 0;
    char text[128];
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "qmfix: X error: %s (request %d)\n", text, e->request_code);
    return 0;
}

// The display connection is gone (the X server ended or the session closed): nothing is left to show.
int x_io_error(Display *) {
    std::fflush(nullptr);
    std::_Exit(0);
}

// The text a list row shows: its alignment, then the label taken literally.
void show_row(Fl_Hold_Browser *browser, const ListRows &list, int row) {
    char line[ROW_TEXT_CAPACITY + 8];
    const char *align = list.align == UI_ALIGN_CENTER ? "@c" : list.align == UI_ALIGN_RIGHT ? "@r" : "";
    std::snprintf(line, sizeof line, "%s@.%s", align, list.rows[row]);
    if (row + 1 <= browser->size()) {
        browser->text(row + 1, line);
    } else {
        browser->add(line);
    }
}

// Position of a window of w x h pixels: centred over `over` when given, else on the primary monitor,
// and kept on that monitor.
void place_window(Fl_Window *window, int w, int h, const Fl_Window *over) {
    const MonitorInfo &m = ui.monitor;
    int left = m.x + (m.width - std::min(m.width, w)) / 2;
    int top = m.y + (m.height - std::min(m.height, h)) / 2;
    if (over != nullptr) {
        left = std::clamp(over->x() + (over->w() - w) / 2, m.x, std::max(m.x, m.x + m.width - w));
        top = std::clamp(over->y() + (over->h() - h) / 2, m.y, std::max(m.y, m.y + m.height - h));
    }
    window->position(left, top);
}

// The text of a message box, broken into lines that fit its width; every line drawn literally.
class MessageText : public Fl_Widget {
  public:
    MessageText(int x, int y, int w, int h, const std::string &text, std::vector<TextLine> lines)
        : Fl_Widget(x, y, w, h), text_(text), lines_(std::move(lines)) {
        clear_visible_focus();
    }

  protected:
    void draw() override {
        fl_font(ui.font, font_pixels());
        fl_color(FL_FOREGROUND_COLOR);
        int line_height = fl_height();
        int baseline = line_height - fl_descent();
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            int top = y() + static_cast<int>(i) * line_height;
            if (!fl_not_clipped(x(), top, w(), line_height)) continue;
            fl_draw(text_.data() + lines_[i].start, lines_[i].length, x(), top + baseline);
        }
    }

  private:
    std::string text_;
    std::vector<TextLine> lines_;
};

double measure_text(const char *text, int length, void *) {
    return fl_width(text, length);
}

std::vector<TextLine> wrap_text(const std::string &text, double width) {
    int length = static_cast<int>(text.size());
    int count = text_wrap(text.data(), length, width, measure_text, nullptr, nullptr, 0);
    std::vector<TextLine> lines(static_cast<std::size_t>(count));
    text_wrap(text.data(), length, width, measure_text, nullptr, lines.data(), count);
    return lines;
}

double widest_line(const std::string &text, const std::vector<TextLine> &lines) {
    double widest = 0;
    for (const TextLine &l : lines) widest = std::max(widest, fl_width(text.data() + l.start, l.length));
    return widest;
}

// The colour of X resource qmfix.<name> (or *<name>, as the desktop sets it with xrdb), if any.
bool resource_colour(Display *display, const char *name, unsigned char rgb[3]) {
    const char *value = XGetDefault(display, "qmfix", name);
    XColor c;
    if (value == nullptr ||
        !XParseColor(display, DefaultColormap(display, DefaultScreen(display)), value, &c))
        return false;
    rgb[0] = static_cast<unsigned char>(c.red >> 8);
    rgb[1] = static_cast<unsigned char>(c.green >> 8);
    rgb[2] = static_cast<unsigned char>(c.blue >> 8);
    return true;
}

// FLTK's "gtk+" scheme (rounded, softly shaded controls) on the desktop's button-face and text
// colours where X resources give them; otherwise the light neutral face of current GTK desktops
// (#F6F5F4) instead of FLTK's grey.
void apply_desktop_look(Display *display) {
    Fl::scheme("gtk+");
    unsigned char face[3] = {0xF6, 0xF5, 0xF4}, text[3] = {0x00, 0x00, 0x00};
    resource_colour(display, "background", face);
    resource_colour(display, "foreground", text);
    Fl::background(face[0], face[1], face[2]);
    Fl::set_color(FL_SELECTION_COLOR, FOCUS_RING); // check marks and text selections
    Fl::foreground(text[0], text[1], text[2]);
}

bool is_folder(const char *path) {
    struct stat info;
    return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// What pressing one button of a message box answers.
struct MessageButton {
    int *answer;
    int value;
};

void message_button(Fl_Widget *button, void *data) {
    MessageButton *pressed = static_cast<MessageButton *>(data);
    *pressed->answer = pressed->value;
    button->window()->hide();
}

} // namespace

int ui_open_display() {
    if (ui.display_open) return 1;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    fl_open_display(display);
    XSetErrorHandler(x_error);
    XSetIOErrorHandler(x_io_error);
    Fl::add_system_handler(x_event, nullptr);

    const char *xft_dpi = XGetDefault(display, "Xft", "dpi");
    ui.scale = display_scale_factor(std::getenv("GDK_SCALE"), std::getenv("QT_SCALE_FACTOR"),
                                    xft_dpi != nullptr ? std::atof(xft_dpi) : 0.0);
    MonitorInfo monitors[MAX_MONITORS];
    int count = x11_query_monitors(monitors, MAX_MONITORS);
    int primary = monitor_choose_primary(monitors, count);
    ui.monitor = primary >= 0 ? monitors[primary] : MonitorInfo{0, 0, 0, 0, 0};

    apply_desktop_look(display);
    Fl::scrollbar_size(px(Fl::scrollbar_size()));
    FL_NORMAL_SIZE = px(FL_NORMAL_SIZE);
    ui.font = FL_HELVETICA;
    ui.font_size = 14;
    ui.display_open = 1;
    return 1;
}

void ui_primary_display_size(std::int32_t *width, std::int32_t *height) {
    *width = ui.display_open ? ui.monitor.width : 0;
    *height = ui.display_open ? ui.monitor.height : 0;
}

int ui_display_dpi_y() {
    return 96; // the window is laid out at 96 dpi and scaled as a whole
}

int ui_create_window(const char *title, int client_width, int client_height) {
    if (!ui.display_open || ui.window != nullptr) return 0;
    int w = px(client_width), h = px(client_height);
    ui.window = new Fl_Double_Window(w, h);
    // X11 adds the frame outside the client area, after mapping: the client size is centred.
    place_window(ui.window, w, h, nullptr);
    ui.window->copy_label(title);
    ui.window->size_range(w, h, w, h);
    ui.window->xclass("qmfix");
    ui.window->callback(window_callback);
    ui.window->end();
    return 1;
}

void ui_use_parent_console() {} // standard output is the terminal's already

void *ui_native_window() {
    return nullptr; // SDL's sound device plays for no particular window
}

void ui_set_window_icons(const Picture *icons, int count) {
    if (ui.window == nullptr) return;
    const Fl_RGB_Image *images[MAX_ICONS];
    int n = 0;
    for (int i = 0; i < count && ui.icon_count < MAX_ICONS; ++i) {
        if (icons[i].pixels == nullptr || icons[i].width <= 0) continue;
        ui.icons[ui.icon_count] =
            new Fl_RGB_Image(icons[i].pixels, icons[i].width, icons[i].height, icons[i].channels);
        images[n++] = ui.icons[ui.icon_count++];
    }
    if (n > 0) ui.window->icons(images, n);
}

void ui_set_default_font(const char *face, int pixel_height) {
    if (!ui.display_open) return;
    Fl::set_font(FL_FREE_FONT, face);
    ui.font = FL_FREE_FONT;
    ui.font_size = pixel_height;
}

int ui_add_picture(int id, int x, int y, int width, int height, const Picture *picture) {
    if (!can_add(id)) return 0;
    bool shown = picture != nullptr && picture->pixels != nullptr && picture->width > 0;
    Box b = shown ? scaled_box(x, y, picture->width, picture->height) : scaled_box(x, y, width, height);
    ui.window->begin();
    PictureControl *box = new PictureControl(b.x, b.y, b.w, b.h);
    ui.window->end();
    reserve(id, KIND_PICTURE, box);
    if (!shown) return 1;
    const std::uint8_t *pixels = picture->pixels;
    int pw = picture->width, ph = picture->height;
    if (b.w != pw || b.h != ph) {
        std::size_t bytes = static_cast<std::size_t>(b.w) * static_cast<std::size_t>(b.h) *
                            static_cast<std::size_t>(picture->channels);
        std::uint8_t *storage = new std::uint8_t[bytes];
        Picture scaled;
        if (picture_resample(picture, b.w, b.h, storage, bytes, &scaled)) {
            ui.controls[id].pixels = storage;
            pixels = storage;
            pw = b.w;
            ph = b.h;
        } else {
            delete[] storage;
        }
    }
    Fl_RGB_Image *image = new Fl_RGB_Image(pixels, pw, ph, picture->channels);
    box->picture = image;
    ui.controls[id].image = image;
    return 1;
}

int ui_add_static_text(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    Box b = scaled_box(x, y, width, height);
    ui.window->begin();
    TextControl *box = new TextControl(b.x, b.y, b.w, b.h);
    ui.window->end();
    box->copy_label(text);
    return reserve(id, KIND_TEXT, box);
}

int ui_add_check_box(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    Box b = scaled_box(x, y, width, height);
    ui.window->begin();
    CheckBoxControl *box = new CheckBoxControl(b.x, b.y, b.w, b.h);
    ui.window->end();
    box->copy_label(literal_button_label(text).c_str());
    box->callback(control_callback, reinterpret_cast<void *>(static_cast<std::intptr_t>(id)));
    return reserve(id, KIND_CHECK_BOX, box);
}

int ui_add_list(int id, int x, int y, int width, int height, const char *column_title, int) {
    if (!can_add(id)) return 0;
    Box b = scaled_box(x, y, width, height);
    ui.window->begin();
    ListControl *browser = new ListControl(b.x, b.y, b.w, b.h);
    ui.window->end();
    browser->box(FL_DOWN_BOX);
    browser->color(FL_BACKGROUND2_COLOR);
    browser->selection_color(LIST_SELECTION);
    browser->textfont(ui.font);
    browser->textsize(font_pixels());
    browser->has_scrollbar(Fl_Browser_::VERTICAL);
    browser->when(FL_WHEN_CHANGED | FL_WHEN_NOT_CHANGED);
    browser->callback(control_callback, reinterpret_cast<void *>(static_cast<std::intptr_t>(id)));
    ListRows &list = ui.lists[id];
    list = ListRows{};
    copy_text(list.title, ROW_TEXT_CAPACITY, column_title);
    list.align = UI_ALIGN_LEFT;
    return reserve(id, KIND_LIST, browser);
}

int ui_add_push_button(int id, int x, int y, int width, int height, const char *text) {
    if (!can_add(id)) return 0;
    Box b = scaled_box(x, y, width, height);
    ui.window->begin();
    ButtonControl *button = new ButtonControl(b.x, b.y, b.w, b.h);
    ui.window->end();
    button->copy_label(literal_button_label(text).c_str());
    button->callback(control_callback, reinterpret_cast<void *>(static_cast<std::intptr_t>(id)));
    return reserve(id, KIND_BUTTON, button);
}

int ui_list_add_row(int id, const char *text) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST) return -1;
    ListRows &list = ui.lists[id];
    if (list.count == MAX_ROWS) return -1;
    copy_text(list.rows[list.count], ROW_TEXT_CAPACITY, text);
    show_row(static_cast<Fl_Hold_Browser *>(c->widget), list, list.count);
    return list.count++;
}

int ui_list_set_column_alignment(int id, int column, UiAlign align) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST || column != 0) return 0;
    ListRows &list = ui.lists[id];
    list.align = align;
    for (int row = 0; row < list.count; ++row) show_row(static_cast<Fl_Hold_Browser *>(c->widget), list, row);
    return 1;
}

int ui_list_row_text(int id, int row, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST || row < -1 || row >= ui.lists[id].count) return -1;
    const char *text = row == -1 ? ui.lists[id].title : ui.lists[id].rows[row];
    copy_text(out, capacity, text);
    return static_cast<int>(std::strlen(out));
}

int ui_list_first_selected(int id) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST) return -1;
    return static_cast<Fl_Hold_Browser *>(c->widget)->value() - 1;
}

void ui_list_select(int id, int row) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_LIST) return;
    Fl_Hold_Browser *browser = static_cast<Fl_Hold_Browser *>(c->widget);
    browser->deselect();
    if (row < 0 || row >= browser->size()) return;
    browser->value(row + 1);
    browser->make_visible(row + 1);
}

int ui_check_box_state(int id) {
    Control *c = control(id);
    if (c == nullptr || c->kind != KIND_CHECK_BOX) return 0;
    return static_cast<Fl_Check_Button *>(c->widget)->value() != 0;
}

void ui_check_box_set(int id, int checked) {
    Control *c = control(id);
    if (c != nullptr && c->kind == KIND_CHECK_BOX)
        static_cast<Fl_Check_Button *>(c->widget)->value(checked != 0);
}

void ui_set_colours(int id, UiColour text, UiColour background) {
    Control *c = control(id);
    if (c == nullptr) return;
    c->widget->box(FL_FLAT_BOX);
    c->widget->color(colour(background));
    c->widget->labelcolor(colour(text));
}

void ui_set_focus(int id) {
    Control *c = control(id);
    if (c == nullptr) return;
    ui.focus_id = id;
    c->widget->take_focus();
}

void ui_bind_events(int id, UiHandler handler) {
    Control *c = control(id);
    if (c != nullptr) c->handler = handler;
}

void ui_bind_close(UiHandler handler) {
    ui.close_handler = handler;
}

namespace {

// Handles the window's exposures as they come, and nothing else (a click must not reach a handler
// before start-up is over), until it has been exposed once; then draws it.
void draw_first_frame() {
    const auto deadline = std::chrono::steady_clock::now() + FIRST_FRAME_WAIT;
    XEvent e;
    for (;;) {
        if (XCheckTypedWindowEvent(fl_display, ui.window_xid, Expose, &e)) {
            fl_handle(e);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd connection{ConnectionNumber(fl_display), POLLIN, 0};
        (void)poll(&connection, 1, static_cast<int>(left.count()) + 1);
    }
    // The rest of a split exposure, if it has already arrived.
    while (XCheckTypedWindowEvent(fl_display, ui.window_xid, Expose, &e)) fl_handle(e);
    Fl::flush();
    XFlush(fl_display);
}

} // namespace

void ui_show_window() {
    if (ui.window == nullptr) return;
    ui.window->show();
    ui.window_xid = fl_xid(ui.window);
    // Showing gives the focus to the first control that takes it: restore the chosen one.
    if (Control *c = control(ui.focus_id)) c->widget->take_focus();
    draw_first_frame();
}

void ui_run_events() {
    Fl::run();
}

int ui_message_box(const char *caption, const char *text, UiButtons buttons) {
    const int fallback = buttons == UI_BUTTONS_YES_NO ? UI_ANSWER_NO : UI_ANSWER_OK;
    if (!ui.display_open) return fallback;
    const std::string message = text != nullptr ? text : "";
    const int margin = px(24), button_w = px(90), button_h = px(30), gap = px(12);
    const int screen_w = ui.monitor.width > 0 ? ui.monitor.width : px(800);
    const int screen_h = ui.monitor.height > 0 ? ui.monitor.height : px(600);
    fl_font(ui.font, font_pixels());
    const int line_height = fl_height();

    // Text up to 640 pixels wide (at 96 dpi); a text too long for the screen's height gets up to
    // nine tenths of its width, and then a scroll bar.
    int text_w = px(640) - 2 * margin;
    std::vector<TextLine> lines = wrap_text(message, text_w);
    const int max_text_h = screen_h * 7 / 10;
    if (static_cast<int>(lines.size()) * line_height > max_text_h) {
        text_w = std::max(text_w, screen_w * 9 / 10 - 2 * margin - Fl::scrollbar_size());
        lines = wrap_text(message, text_w);
    }
    const int full_text_h = std::max(1, static_cast<int>(lines.size())) * line_height;
    const bool scrolls = full_text_h > max_text_h;
    const int shown_text_h = scrolls ? max_text_h : full_text_h;
    const int used_w = static_cast<int>(std::ceil(widest_line(message, lines)));
    const int width = std::max(px(300), used_w + 2 * margin + (scrolls ? Fl::scrollbar_size() : 0));
    const int height = margin + shown_text_h + margin + button_h + gap;

    int answer = fallback;
    Fl_Double_Window box(width, height);
    box.copy_label(caption);
    Fl_Scroll area(margin, margin, width - 2 * margin, shown_text_h);
    area.box(FL_NO_BOX);
    area.type(Fl_Scroll::VERTICAL);
    MessageText shown(margin, margin, used_w, full_text_h, message, lines);
    area.end();
    const int y = height - gap - button_h;
    const bool yes_no = buttons == UI_BUTTONS_YES_NO;
    DefaultButtonControl first(width - margin - (yes_no ? 2 * button_w + gap : button_w), y, button_w,
                               button_h, yes_no ? "Yes" : "OK");
    MessageButton first_answer = {&answer, yes_no ? UI_ANSWER_YES : UI_ANSWER_OK};
    MessageButton no_answer = {&answer, UI_ANSWER_NO};
    first.callback(message_button, &first_answer);
    apply_font(&first);
    ButtonControl second(width - margin - button_w, y, button_w, button_h, "No");
    second.callback(message_button, &no_answer);
    apply_font(&second);
    if (!yes_no) second.hide();
    box.end();
    box.set_modal();
    place_window(&box, width, height, ui.window != nullptr && ui.window->shown() ? ui.window : nullptr);
    box.show();
    first.take_focus();
    while (box.shown()) Fl::wait();
    return answer;
}

int ui_open_file_dialog(const UiFileDialog *dialog, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    if (!ui.display_open) return 0;
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title(dialog->caption);
    char filter[256];
    std::snprintf(filter, sizeof filter, "%s\t*", dialog->filter_description);
    chooser.filter(filter);
    chooser.filter_value(0);
    const char *start = dialog->start_folder;
    if (!is_folder(start)) start = std::getenv("HOME");
    if (is_folder(start)) chooser.directory(start);
    if (chooser.show() != 0) return 0;
    const char *chosen = chooser.filename();
    if (chosen == nullptr) return 0;
    int length = static_cast<int>(std::strlen(chosen));
    if (length == 0 || length >= capacity) return 0;
    std::memcpy(out, chosen, static_cast<std::size_t>(length) + 1);
    return length;
}

void ui_end_process(int exit_code) {
    if (ui.window != nullptr && !ui.window_destroyed) {
        ui.window->hide();
        delete ui.window; // deletes the controls with it
        ui.window = nullptr;
    }
    for (int id = 0; id < MAX_CONTROLS; ++id) {
        delete ui.controls[id].image;
        delete[] ui.controls[id].pixels;
    }
    for (int i = 0; i < ui.icon_count; ++i) delete ui.icons[i];
    if (ui.display_open) fl_close_display();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}
