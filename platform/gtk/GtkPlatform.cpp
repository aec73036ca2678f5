/*
 * A GTK3 back end on X11: a Cairo/Pango canvas, top-level windows that turn GDK signals into
 * IWindowEvents calls, and the platform object that owns timers, the clipboard, key state and
 * calls posted from other threads. Each window connects its static handlers with itself as signal
 * data; the handlers translate coordinates, keys and buttons and forward them to Events, which may
 * be null. The handlers also update the platform's KeyDown table, which KeyState reads. A 10 ms
 * poll source drains the signal ring and the posted calls even inside dialog loops.
 * CreateGtkPlatform must succeed before a platform exists, since it initializes GTK once per
 * process.
 */
#include "platform/gtk/GtkPlatform.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SignalRing.h"
#include "platform/gtk/GtkSupport.h"
#include "platform/gtk/GtkX11.h"

// ---------------------------------------------------------------- canvas

TCairoCanvas::TCairoCanvas(cairo_t* cr, int width, int height) : Cr(cr) {
  SetSurfaceSize(width, height);
  // One Pango layout per canvas, reused by every text call; SetLayoutFont rebuilds its font only
  // when the requested font changes.
  Layout = pango_cairo_create_layout(Cr);
}

TCairoCanvas::~TCairoCanvas() {
  // Only the layout is released; the cairo context belongs to the caller.
  if (Layout) g_object_unref(Layout);
}

namespace {

void SetSource(cairo_t* cr, TColor c) {
  // TColor channels run 0..255 and Cairo takes 0..1, so 255 becomes 1.0 and 128 about 0.502.
  cairo_set_source_rgb(cr, ColorRed(c) / 255.0, ColorGreen(c) / 255.0, ColorBlue(c) / 255.0);
}

}  // namespace

std::string GtkText(const std::string& text) {
  // Valid UTF-8 is returned as it is.
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
  // Not UTF-8: read it as Latin-1 (the single-byte texts of old files).
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += char(c);
    } else {
      // Each byte of 0x80..0xFF becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 =
      // 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void TCairoCanvas::DoFillRect(const TRect& r, TColor color) {
  SetSource(Cr, color);
  cairo_rectangle(Cr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(Cr);
}

void TCairoCanvas::DoLine(int x1, int y1, int x2, int y2, TColor color) {
  SetSource(Cr, color);
  cairo_set_line_width(Cr, 1.0);
  // The half-pixel offset puts a one-pixel line on the centre of a pixel row or column, so it
  // covers one pixel rather than two half-covered ones.
  cairo_move_to(Cr, x1 + 0.5, y1 + 0.5);
  cairo_line_to(Cr, x2 + 0.5, y2 + 0.5);
  cairo_stroke(Cr);
}

void TCairoCanvas::SetLayoutFont(const TFontSpec& font) {
  // LayoutFontSet is needed because the default LayoutFont could equal the first font asked for
  // while the layout still has none.
  if (font == LayoutFont && LayoutFontSet) return;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.Name.empty() ? "Sans" : font.Name.c_str());
  // Absolute size is given in Pango units, so the pixel size is multiplied by PANGO_SCALE.
  pango_font_description_set_absolute_size(d, FontPixelSize(font.Size) * PANGO_SCALE);
  pango_font_description_set_weight(d, (font.Style & fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, (font.Style & fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(Layout, d);
  pango_font_description_free(d);
  LayoutFont = font;
  LayoutFontSet = true;
}

void TCairoCanvas::DoTextOut(int x, int y, const std::string& text, const TFontSpec& font) {
  SetLayoutFont(font);
  std::string t = GtkText(text);
  // The byte length is passed, so text need not end at a null byte.
  pango_layout_set_text(Layout, t.c_str(), int(t.size()));
  SetSource(Cr, font.Color);
  // The point is the top-left corner of the layout, not the baseline.
  cairo_move_to(Cr, x, y);
  pango_cairo_show_layout(Cr, Layout);
}

TPoint TCairoCanvas::DoTextExtent(const std::string& text, const TFontSpec& font) {
  SetLayoutFont(font);
  std::string t = GtkText(text);
  pango_layout_set_text(Layout, t.c_str(), int(t.size()));
  int w = 0, h = 0;
  // The size is in pixels, which is the same unit DoTextOut places text in.
  pango_layout_get_pixel_size(Layout, &w, &h);
  return TPoint{w, h};
}

void TCairoCanvas::DoSetClip(const TRect& clip) {
  // Reset first, so the new rectangle replaces the old clip instead of intersecting it; a negative
  // width or height clamps to an empty clip.
  cairo_reset_clip(Cr);
  cairo_rectangle(Cr, clip.Left, clip.Top, std::max(clip.Width(), 0), std::max(clip.Height(), 0));
  cairo_clip(Cr);
}

// ---------------------------------------------------------------- keys

namespace {

// Maps a GDK keysym to a VK_ style code: both letter cases map to 'A'..'Z' (GDK_KEY_c gives 'A'+2
// = 'C'), and keypad digits map to VK_NUMPAD0 plus the digit. Keys it does not know give 0, which
// the callers treat as no key.
uint16_t VirtualKey(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return uint16_t('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return uint16_t('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return uint16_t('0' + (keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return uint16_t(VK_NUMPAD0 + (keyval - GDK_KEY_KP_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return uint16_t(VK_F1 + (keyval - GDK_KEY_F1));
  switch (keyval) {
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R: return VK_MENU;
    case GDK_KEY_Pause: return VK_PAUSE;
    case GDK_KEY_Caps_Lock: return VK_CAPITAL;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return VK_PRIOR;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return VK_NEXT;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return VK_END;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return VK_HOME;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return VK_DOWN;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return VK_INSERT;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_KP_Multiply: return VK_MULTIPLY;
    case GDK_KEY_KP_Add: return VK_ADD;
    case GDK_KEY_KP_Subtract: return VK_SUBTRACT;
    case GDK_KEY_KP_Decimal: return VK_DECIMAL;
    case GDK_KEY_KP_Divide: return VK_DIVIDE;
    // Punctuation: the codes of the common US layout keys.
    case GDK_KEY_semicolon: return 186;
    case GDK_KEY_equal: return 187;
    case GDK_KEY_comma: return 188;
    case GDK_KEY_minus: return 189;
    case GDK_KEY_period: return 190;
    case GDK_KEY_slash: return 191;
    case GDK_KEY_grave: return 192;
    case GDK_KEY_bracketleft: return 219;
    case GDK_KEY_backslash: return 220;
    case GDK_KEY_bracketright: return 221;
    case GDK_KEY_apostrophe: return 222;
    default: return 0;
  }
}

// Only Shift, Ctrl, Alt (Mod1) and the first three buttons are carried over; other modifier bits
// are dropped.
TShiftState ShiftFromState(guint state) {
  TShiftState s = 0;
  if (state & GDK_SHIFT_MASK) s |= ssShift;
  if (state & GDK_CONTROL_MASK) s |= ssCtrl;
  if (state & GDK_MOD1_MASK) s |= ssAlt;
  if (state & GDK_BUTTON1_MASK) s |= ssLeft;
  if (state & GDK_BUTTON2_MASK) s |= ssMiddle;
  if (state & GDK_BUTTON3_MASK) s |= ssRight;
  return s;
}

// The key's symbol without modifiers (the letter of Ctrl+Shift+A is a).
guint BaseKeyval(GdkEventKey* e) {
  guint keyval = 0;
  GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
  // If the keymap cannot translate the hardware code, the event's own keyval is used.
  if (gdk_keymap_translate_keyboard_state(map, e->hardware_keycode, GdkModifierType(0), e->group, &keyval,
                                          nullptr, nullptr, nullptr))
    return keyval;
  return e->keyval;
}

// The character of a key press, or empty for none.
std::string KeyCharacter(GdkEventKey* e) {
  guint state = e->state;
  // Alt combinations produce no character.
  if (state & GDK_MOD1_MASK) return "";
  if (state & GDK_CONTROL_MASK) {
    guint base = gdk_keyval_to_lower(BaseKeyval(e));
    // Ctrl plus a letter gives the control character 1..26, for example Ctrl+C gives 3; the base
    // keyval makes Ctrl+Shift+A give 1 as well.
    if (base >= GDK_KEY_a && base <= GDK_KEY_z) return std::string(1, char(1 + (base - GDK_KEY_a)));
    return "";
  }
  // These keys give fixed control characters before the Unicode lookup is tried.
  switch (e->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return "\r";
    case GDK_KEY_BackSpace: return "\b";
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return "\t";
    case GDK_KEY_Escape: return "\x1b";
    default: break;
  }
  gunichar u = gdk_keyval_to_unicode(e->keyval);
  // Other control characters and DEL give nothing, and so do keyvals without a Unicode value (0).
  if (u < 32 || u == 127) return "";
  char buf[8];
  // An 8-byte buffer holds the longest sequence g_unichar_to_utf8 can write.
  int n = g_unichar_to_utf8(u, buf);
  return std::string(buf, std::size_t(n));
}

TMouseButton ButtonOf(guint b) {
  // GDK numbers the buttons 1 left, 2 middle, 3 right; any other number is reported as left,
  // though the handlers drop buttons above 3 before this is reached.
  if (b == 3) return TMouseButton::mbRight;
  if (b == 2) return TMouseButton::mbMiddle;
  return TMouseButton::mbLeft;
}

}  // namespace

// ---------------------------------------------------------------- window

TGtkWindow::TGtkWindow(TGtkPlatform& platform, IWindowEvents* events) : Owner(platform), Events(events) {
  // The window holds one drawing area that takes the mouse events and keyboard focus, while key,
  // focus, close and configure signals are taken on the top-level.
  Widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  Area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(Area, TRUE);
  // A 1x1 request keeps the area from forcing a larger minimum size on the window.
  gtk_widget_set_size_request(Area, 1, 1);
  gtk_container_add(GTK_CONTAINER(Widget), Area);
  gtk_widget_add_events(Area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                  GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_widget_add_events(Widget, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  // Every handler gets this object as data, and the destructor disconnects them by that same data.
  g_signal_connect(Area, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(Area, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(Area, "button-release-event", G_CALLBACK(OnButtonRelease), this);
  g_signal_connect(Area, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(Area, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(Area, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(Widget, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(Widget, "key-release-event", G_CALLBACK(OnKeyRelease), this);
  g_signal_connect(Widget, "focus-in-event", G_CALLBACK(OnFocusIn), this);
  g_signal_connect(Widget, "focus-out-event", G_CALLBACK(OnFocusOut), this);
  g_signal_connect(Widget, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(Widget, "configure-event", G_CALLBACK(OnConfigure), this);
  gtk_window_set_default_size(GTK_WINDOW(Widget), 1, 1);
  // Positions are those of the client area, set and reported alike: a
  // window manager's frame goes round it, it does not move it.
  gtk_window_set_gravity(GTK_WINDOW(Widget), GDK_GRAVITY_STATIC);
}

TGtkWindow::~TGtkWindow() {
  // Handlers are cut off before the widget is destroyed, so none can reach a half-destroyed
  // object; the child X windows go before the parent they were created in.
  Events = nullptr;
  g_signal_handlers_disconnect_by_data(Widget, this);
  g_signal_handlers_disconnect_by_data(Area, this);
  for (uint64_t id : ChildWindows) X11DestroyWindow(id);
  gtk_widget_destroy(Widget);
  // Keys held in this window can no longer report their release, so the platform's key table is
  // cleared.
  Owner.ForgetKeys();
}

void TGtkWindow::SetCaption(const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(Widget), GtkText(caption).c_str());
}

void TGtkWindow::SetBorderStyle(TBorderStyle style) {
  Style = style;
  GtkWindow* w = GTK_WINDOW(Widget);
  // A window reparented into a foreign parent stays undecorated whatever its style.
  gtk_window_set_decorated(w, style != TBorderStyle::bsNone && !Reparented);
  gtk_window_set_resizable(w, style == TBorderStyle::bsSizeable || style == TBorderStyle::bsNone);
  gtk_window_set_type_hint(w, style == TBorderStyle::bsDialog ? GDK_WINDOW_TYPE_HINT_DIALOG
                                                             : GDK_WINDOW_TYPE_HINT_NORMAL);
}

void TGtkWindow::SetBounds(const TRect& bounds) {
  // Cached is updated at once, so Show and CopyClientToClipboard use the requested bounds before
  // any configure event confirms them.
  Cached = bounds;
  GtkWindow* w = GTK_WINDOW(Widget);
  gtk_window_move(w, bounds.Left, bounds.Top);
  // Width and height are clamped to at least 1 because GTK does not accept a zero size.
  gtk_window_resize(w, std::max(bounds.Width(), 1), std::max(bounds.Height(), 1));
  ApplyGeometry();
}

void TGtkWindow::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  MinW = minWidth;
  MinH = minHeight;
  MaxW = maxWidth;
  MaxH = maxHeight;
  ApplyGeometry();
}

// A minimum hint is set when either minimum is positive, each side clamped to at least 1; a
// maximum hint is set when either maximum is positive, an unset side becoming 32767 (MaxW 800,
// MaxH 0 gives 800 x 32767).
void TGtkWindow::ApplyGeometry() {
  GdkGeometry g{};
  int mask = 0;
  if (MinW > 0 || MinH > 0) {
    g.min_width = std::max(MinW, 1);
    g.min_height = std::max(MinH, 1);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (MaxW > 0 || MaxH > 0) {
    g.max_width = MaxW > 0 ? MaxW : 32767;
    g.max_height = MaxH > 0 ? MaxH : 32767;
    mask |= GDK_HINT_MAX_SIZE;
  }
  // Placement is ours: the window manager is asked to keep it.
  mask |= GDK_HINT_USER_POS;
  gtk_window_set_geometry_hints(GTK_WINDOW(Widget), nullptr, &g, GdkWindowHints(mask));
}

void TGtkWindow::SetStayOnTop(bool onTop) { gtk_window_set_keep_above(GTK_WINDOW(Widget), onTop); }

void TGtkWindow::SetModal(bool modal) { gtk_window_set_modal(GTK_WINDOW(Widget), modal); }

void TGtkWindow::Show() {
  // The cached position is set again before mapping, so the window appears where the caller put
  // it.
  gtk_window_move(GTK_WINDOW(Widget), Cached.Left, Cached.Top);
  gtk_widget_show_all(Widget);
  gtk_widget_grab_focus(Area);
  Visible = true;
}

void TGtkWindow::Hide() {
  gtk_widget_hide(Widget);
  Visible = false;
}

bool TGtkWindow::IsVisible() const { return Visible; }

void TGtkWindow::BringToFront() {
  if (Visible) gtk_window_present(GTK_WINDOW(Widget));
}

void TGtkWindow::SetFocus() {
  if (Visible) gtk_window_present(GTK_WINDOW(Widget));
  gtk_widget_grab_focus(Area);
}

// Reports whether the top-level is the active window, not whether the drawing area has focus.
bool TGtkWindow::HasFocus() const { return gtk_window_is_active(GTK_WINDOW(Widget)); }

void TGtkWindow::Invalidate(const TRect* r) {
  // Negative sizes are clamped to 0, so an inverted rectangle queues nothing.
  if (r)
    gtk_widget_queue_draw_area(Area, r->Left, r->Top, std::max(r->Width(), 0), std::max(r->Height(), 0));
  else
    gtk_widget_queue_draw(Area);
}

void TGtkWindow::Update() {
  GdkWindow* w = gtk_widget_get_window(Area);
  if (!w) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(w, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

uint64_t TGtkWindow::NativeWindow() {
  return X11WindowOf(Widget);
}

uint64_t TGtkWindow::NativeChildWindow(const TRect& r) {
  uint64_t parent = NativeWindow();
  // Without a native parent no child can be made, and 0 is returned.
  if (!parent) return 0;
  uint64_t child = X11CreateChild(parent, r.Left, r.Top, r.Width(), r.Height());
  // Children are remembered so the destructor can destroy them.
  ChildWindows.push_back(child);
  return child;
}

// A foreignParent of 0 detaches the window; detaching a window that is not reparented succeeds at
// once. Decoration comes back from the stored Style, and the result is that of the X11 call.
bool TGtkWindow::ReparentInto(uint64_t foreignParent, int x, int y) {
  uint64_t self = NativeWindow();
  if (!self) return false;
  if (!foreignParent) {
    // Detach: back to the root window as a window of its own.
    if (!Reparented) return true;
    Reparented = false;
    const bool done = X11Reparent(self, X11RootOf(self), x, y);
    gtk_window_set_decorated(GTK_WINDOW(Widget), Style != TBorderStyle::bsNone);
    return done;
  }
  // The flag is set first, so a later SetBorderStyle keeps the window undecorated.
  Reparented = true;
  gtk_window_set_decorated(GTK_WINDOW(Widget), FALSE);
  return X11Reparent(self, foreignParent, x, y);
}

bool TGtkWindow::CopyClientToClipboard() {
  // Paints the client area through WindowPaint into an off-screen RGB image of the cached size,
  // with the whole area as the dirty rectangle.
  int w = std::max(Cached.Width(), 1), h = std::max(Cached.Height(), 1);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  {
    TCairoCanvas canvas(cr, w, h);
    if (Events) Events->WindowPaint(canvas, TRect{0, 0, w, h});
  }
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
  cairo_surface_destroy(surface);
  if (!pixbuf) return false;
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
  g_object_unref(pixbuf);
  return true;
}

void TGtkWindow::BeginMoveDrag() {
  // Needs a press recorded by OnButtonPress, which also supplies the root position and event time
  // the drag starts from.
  if (!PressButton) return;
  // The window manager (or GDK's own emulation without one) grabs the
  // pointer; the release never reaches us, so the button counts as up.
  Owner.SetButton(PressButton, false);
  gtk_window_begin_move_drag(GTK_WINDOW(Widget), gint(PressButton), PressRootX, PressRootY, PressTime);
}

TRect TGtkWindow::FrameExtents() {
  // A reparented window has no frame of its own, so its extents are empty.
  if (Reparented) return TRect{};
  int e[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (!X11FrameExtents(NativeWindow(), !Visible, e)) return TRect{};
  // TRect fields carry the frame widths: left, top, right, bottom.
  return TRect{e[0], e[2], e[1], e[3]};
}

gboolean TGtkWindow::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (!self->Events) return TRUE;
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  TCairoCanvas canvas(cr, w, h);
  // The clip is widened to whole pixels: x1 3.7 truncates to 3 and x2 10.2 becomes 11, so every
  // partly touched pixel is repainted.
  TRect dirty{int(x1), int(y1), int(x2 + 0.999), int(y2 + 0.999)};
  self->Events->WindowPaint(canvas, dirty);
  return TRUE;
}

gboolean TGtkWindow::OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  // Buttons above 3 are ignored, and a press moves keyboard focus to the area.
  if (!self->Events || e->button > 3) return TRUE;
  gtk_widget_grab_focus(self->Area);
  int x = int(e->x), y = int(e->y);
  // GDK's own double and triple press events follow the plain presses and are dropped here.
  if (e->type != GDK_BUTTON_PRESS) return TRUE;  // doubles are detected here
  self->Owner.SetButton(e->button, true);
  // A second press of the same button soon after the first and near it
  // is a double click (GTK's own double-click time and distance).
  gint time = 400, distance = 5;
  // 400 ms and 5 pixels stay in effect if the settings leave the values unchanged.
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time, "gtk-double-click-distance",
               &distance, nullptr);
  // The time difference is taken in unsigned 32 bits, so it stays small across a wrap of the event
  // clock: last 4294967000 and now 100 give 396, which is within 400.
  bool dbl = e->button == self->LastPressButton && guint32(e->time - self->LastPressTime) <= guint32(time) &&
             std::abs(x - self->LastPressX) <= distance && std::abs(y - self->LastPressY) <= distance;
  TShiftState shift = ShiftFromState(e->state) | (dbl ? TShiftState(ssDouble) : TShiftState(0));
  // A third press starts a new pair.
  self->LastPressButton = dbl ? 0 : e->button;
  self->LastPressTime = e->time;
  self->LastPressX = x;
  self->LastPressY = y;
  self->PressButton = e->button;
  self->PressTime = e->time;
  self->PressRootX = int(e->x_root);
  self->PressRootY = int(e->y_root);
  self->Events->WindowMouseDown(ButtonOf(e->button), shift, x, y);
  // Events is checked again because WindowMouseDown may have cleared it.
  if (dbl && self->Events) self->Events->WindowDblClick(shift, x, y);
  return TRUE;
}

gboolean TGtkWindow::OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  // The button is marked up even without Events, so KeyState does not report it as stuck.
  if (e->button <= 3) self->Owner.SetButton(e->button, false);
  if (!self->Events || e->button > 3) return TRUE;
  self->Events->WindowMouseUp(ButtonOf(e->button), ShiftFromState(e->state), int(e->x), int(e->y));
  return TRUE;
}

gboolean TGtkWindow::OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (self->Events) self->Events->WindowMouseMove(ShiftFromState(e->state), int(e->x), int(e->y));
  return TRUE;
}

gboolean TGtkWindow::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (self->Events) self->Events->WindowMouseLeave();
  // FALSE lets other handlers see the leave event too.
  return FALSE;
}

gboolean TGtkWindow::OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (!self->Events) return TRUE;
  int delta = 0;
  if (e->direction == GDK_SCROLL_UP) delta = 1;
  if (e->direction == GDK_SCROLL_DOWN) delta = -1;
  // Smooth deltas are summed with the sign flipped and only whole notches are sent, the rest being
  // kept: three events of 0.4 give -0.4, -0.8, -1.2, so the third sends -1 and keeps -0.2. Left
  // and right scrolling give no delta.
  if (e->direction == GDK_SCROLL_SMOOTH) {
    self->SmoothScroll -= e->delta_y;
    while (self->SmoothScroll >= 1.0) {
      delta++;
      self->SmoothScroll -= 1.0;
    }
    while (self->SmoothScroll <= -1.0) {
      delta--;
      self->SmoothScroll += 1.0;
    }
  }
  if (delta != 0) self->Events->WindowMouseWheel(ShiftFromState(e->state), delta, int(e->x), int(e->y));
  return TRUE;
}

gboolean TGtkWindow::OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (!self->Events) return TRUE;
  // The unmodified keyval is tried first, so Shift+1 still gives the code of 1; the actual keyval
  // is the fallback.
  uint16_t code = VirtualKey(BaseKeyval(e));
  if (code == 0) code = VirtualKey(e->keyval);
  self->Owner.SetKey(code, true);
  TShiftState shift = ShiftFromState(e->state);
  if (code != 0) {
    uint16_t key = code;
    // The handler receives the code by reference and may set it to 0 to swallow the key.
    self->Events->WindowKeyDown(key, shift);
    if (key == 0) return TRUE;  // swallowed: no character follows
  }
  // WindowKeyDown may have cleared Events.
  if (!self->Events) return TRUE;
  std::string ch = KeyCharacter(e);
  if (!ch.empty()) self->Events->WindowKeyPress(ch);
  return TRUE;
}

gboolean TGtkWindow::OnKeyRelease(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  uint16_t key = VirtualKey(BaseKeyval(e));
  if (key == 0) key = VirtualKey(e->keyval);
  // The release is recorded even without Events, keeping KeyDown in step.
  self->Owner.SetKey(key, false);
  if (self->Events && key != 0) self->Events->WindowKeyUp(key, ShiftFromState(e->state));
  return TRUE;
}

gboolean TGtkWindow::OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (self->Events) self->Events->WindowFocus(true);
  return FALSE;
}

gboolean TGtkWindow::OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  // Releases that happen while the window is unfocused never arrive here, so every held key is
  // forgotten.
  self->Owner.ForgetKeys();
  if (self->Events) self->Events->WindowFocus(false);
  return FALSE;
}

gboolean TGtkWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  if (!self->Events) return TRUE;
  if (self->Events->WindowCloseQuery()) {
    // The window is only hidden; WindowClosed follows, and Events is checked again since
    // WindowCloseQuery may have cleared it.
    self->Hide();
    if (self->Events) self->Events->WindowClosed();
  }
  return TRUE;  // never destroyed by GTK: the owner destroys it
}

gboolean TGtkWindow::OnConfigure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
  auto* self = static_cast<TGtkWindow*>(data);
  int x = e->x, y = e->y;
  // The origin of the GDK window gives the client area's root position, which matches the static
  // gravity set in the constructor; the event's own x and y are only the fallback.
  if (GdkWindow* w = gtk_widget_get_window(widget)) gdk_window_get_origin(w, &x, &y);
  TRect b = Bounds(x, y, e->width, e->height);
  // Only real changes are reported to WindowBoundsChanged.
  if (!(b == self->Cached)) {
    self->Cached = b;
    if (self->Events) self->Events->WindowBoundsChanged(b);
  }
  return FALSE;
}

// ---------------------------------------------------------------- platform

TGtkPlatform::TGtkPlatform() : GuiThread(std::this_thread::get_id()) {
  // A 1x1 surface gives a canvas for measuring text outside any paint.
  MeasureSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  MeasureCr = cairo_create(MeasureSurface);
  Measure = std::make_unique<TCairoCanvas>(MeasureCr, 1, 1);
  // Posted calls and audio signals are drained even while GTK runs a
  // dialog of its own.
  PollSource = g_timeout_add(10, OnPoll, this);
}

TGtkPlatform::~TGtkPlatform() {
  if (PollSource) g_source_remove(PollSource);
  // Each timer's source is removed before the map that owns the entries goes away.
  for (auto& t : Timers) g_source_remove(t.second.Source);
  Measure.reset();
  cairo_destroy(MeasureCr);
  cairo_surface_destroy(MeasureSurface);
}

std::unique_ptr<TPlatformWindow> TGtkPlatform::CreateWindow(IWindowEvents* events) {
  return std::make_unique<TGtkWindow>(*this, events);
}

gboolean TGtkPlatform::OnPoll(gpointer data) {
  static_cast<TGtkPlatform*>(data)->RunQueued();
  return G_SOURCE_CONTINUE;
}

void TGtkPlatform::RunQueued() {
  // Signals run first; then the posted calls are swapped out under the lock and run unlocked, so a
  // call that posts another neither deadlocks nor runs that new call in this round.
  Signals.RunAll();
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> guard(PostLock);
    calls.swap(Posted);
  }
  for (auto& fn : calls) fn();
}

void TGtkPlatform::ProcessMessages() {
  RunQueued();
  // Bounded, so that a flood of events cannot hold the caller forever.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); i++) g_main_context_iteration(nullptr, FALSE);
}

namespace {
// Removes itself after its one run; its only task is to end a blocking iteration.
gboolean WakeUp(gpointer) { return G_SOURCE_REMOVE; }
}  // namespace

void TGtkPlatform::WaitMessage(int timeoutMs) {
  // Blocks for one main-loop iteration, at most about timeoutMs, with a minimum of 1 ms.
  guint source = g_timeout_add(guint(std::max(timeoutMs, 1)), WakeUp, nullptr);
  g_main_context_iteration(nullptr, TRUE);
  // The source is looked up by id because it may have removed itself already; if so, the lookup
  // yields null and nothing is destroyed.
  GSource* s = g_main_context_find_source_by_id(nullptr, source);
  if (s) g_source_destroy(s);
}

// Monotonic microseconds become milliseconds truncated to 32 bits, so the count wraps after about
// 49.7 days.
uint32_t TGtkPlatform::TickCount() { return uint32_t(g_get_monotonic_time() / 1000); }

gboolean TGtkPlatform::OnTimer(gpointer data) {
  auto* entry = static_cast<TTimerEntry*>(data);
  // The callback may kill this timer: run a copy.
  std::function<void()> cb = entry->Callback;
  if (cb) cb();
  return G_SOURCE_CONTINUE;
}

int TGtkPlatform::SetTimer(uint32_t intervalMs, std::function<void()> callback) {
  int id = NextTimerId++;
  // The entry's address is handed to GLib, which relies on the entry not moving while it stays in
  // Timers.
  TTimerEntry& e = Timers[id];
  e.Callback = std::move(callback);
  // An interval of 0 becomes 1 ms.
  e.Source = g_timeout_add(std::max<guint>(intervalMs, 1), OnTimer, &e);
  return id;
}

void TGtkPlatform::KillTimer(int id) {
  auto it = Timers.find(id);
  if (it == Timers.end()) return;
  // A running callback works on its own copy, so the entry can go now.
  g_source_remove(it->second.Source);
  Timers.erase(it);
}

void TGtkPlatform::SetClipboardText(const std::string& text) {
  std::string t = GtkText(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(), int(t.size()));
}

bool TGtkPlatform::GetClipboardText(std::string& text) {
  // Runs the main loop until the clipboard owner answers; on no text the result is false and text
  // is left unchanged.
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!t) return false;
  text = t;
  g_free(t);
  return true;
}

TPoint TGtkPlatform::ScreenSize() {
  GdkWindow* root = gdk_get_default_root_window();
  int x, y, w, h;
  // The root window's geometry is the size of the whole X screen.
  gdk_window_get_geometry(root, &x, &y, &w, &h);
  return TPoint{w, h};
}

TDesktopArea TGtkPlatform::DesktopArea() {
  GdkDisplay* d = gdk_display_get_default();
  // The union of all monitor work areas, as one bounding box even if the monitors leave gaps; with
  // no monitor the whole screen is used.
  int n = gdk_display_get_n_monitors(d);
  TRect all;
  bool any = false;
  for (int i = 0; i < n; i++) {
    GdkRectangle r;
    gdk_monitor_get_workarea(gdk_display_get_monitor(d, i), &r);
    TRect m = Bounds(r.x, r.y, r.width, r.height);
    if (!any) {
      all = m;
      any = true;
    } else {
      all = TRect{std::min(all.Left, m.Left), std::min(all.Top, m.Top), std::max(all.Right, m.Right),
                  std::max(all.Bottom, m.Bottom)};
    }
  }
  if (!any) {
    TPoint s = ScreenSize();
    all = Bounds(0, 0, s.X, s.Y);
  }
  TDesktopArea a;
  a.Left = all.Left;
  a.Top = all.Top;
  a.Width = all.Width();
  a.Height = all.Height();
  return a;
}

void TGtkPlatform::SetKey(uint16_t key, bool down) {
  // Codes past the end of the table are ignored.
  if (key < KeyDown.size()) KeyDown[key] = down;
}

void TGtkPlatform::SetButton(guint button, bool down) {
  // Entry 0 is unused, so the GDK button number indexes the table directly.
  static const uint16_t keys[] = {0, VK_LBUTTON, VK_MBUTTON, VK_RBUTTON};
  if (button >= 1 && button <= 3) SetKey(keys[button], down);
}

void TGtkPlatform::ForgetKeys() { KeyDown.fill(false); }

int8_t TGtkPlatform::KeyState(int virtualKey) {
  // A held key is reported as -128 (high bit set); Shift, Ctrl and Alt are read live from the
  // keymap, and other keys come from the KeyDown table.
  const int8_t held = int8_t(-128);
  if (virtualKey == VK_SHIFT || virtualKey == VK_CONTROL || virtualKey == VK_MENU) {
    guint m = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(gdk_display_get_default()));
    guint bit = virtualKey == VK_SHIFT ? GDK_SHIFT_MASK : virtualKey == VK_CONTROL ? GDK_CONTROL_MASK : GDK_MOD1_MASK;
    return (m & bit) ? held : 0;
  }
  if (virtualKey < 0 || virtualKey >= int(KeyDown.size())) return 0;
  return KeyDown[std::size_t(virtualKey)] ? held : 0;
}

void TGtkPlatform::PostToGuiThread(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> guard(PostLock);
    Posted.push_back(std::move(fn));
  }
  // The wakeup ends a blocking WaitMessage iteration; the call itself runs at the next RunQueued,
  // from the poll source or ProcessMessages.
  g_main_context_wakeup(nullptr);
}

// ---------------------------------------------------------------- start

std::unique_ptr<TPlatform> CreateGtkPlatform(std::string& error) {
  // GTK is initialized at most once per process; later calls reuse the stored result and reason,
  // so a failure stays permanent.
  static std::once_flag once;
  static bool ok = false;
  static std::string reason;
  std::call_once(once, [] {
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
      reason = "DISPLAY is not set";
      return;
    }
    // Only the X11 GDK back end is allowed, since the window code works with X11 window ids.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      reason = std::string("cannot open display ") + display;
      return;
    }
    ok = true;
  });
  if (!ok) {
    error = reason;
    return nullptr;
  }
  return std::make_unique<TGtkPlatform>();
}

// Makes CreateGtkPlatform available as a GUI back end factory.
void RegisterGtkBackend() { RegisterGuiBackend(CreateGtkPlatform); }
